/*
 * Builds the French question shown before files are received and puts it to the user.
 * build_accept_question words the message and fills the fields beside it, taking sizes from
 * format_size_short; ask_accept reduces the answer to yes or no.
 */
#include "transfer/questions/prompt.h"

#include <charconv>

#include "transfer/channel/header_limits.h"

namespace ondira {

namespace {

// std::to_chars never consults the locale, unlike printf, which would write
// a decimal comma once a toolkit has called setlocale.
std::string fixed(double value, int decimals) {
    // The largest 64-bit size prints as 18446744073.71, 14 characters, so the buffer has ample
    // room. to_chars writes no terminator; r.ptr marks the end.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string format_size_short(std::uint64_t size) {
    double s = static_cast<double>(size);
    // Units are decimal: 1 500 000 gives "1.5 Mo" and 2 340 000 000 gives "2.34 Go".
    if (size > 999999999) return fixed(s / 1000000000.0, 2) + " Go";
    if (size > 999999) return fixed(s / 1000000.0, 1) + " Mo";
    return fixed(s / 1000.0, 0) + " Ko";
}

std::string format_size_comma(std::uint64_t size) {
    std::string text = format_size_short(size);
    for (char& c : text) {
        if (c == '.') c = ',';
    }
    return text;
}

AcceptQuestion build_accept_question(const std::string& peer, const std::string& header_name, std::uint64_t size,
                                     std::uint64_t count, std::optional<std::uint64_t> total) {
    const std::string name = shown_name(header_name);
    std::string description;
    // A count of 0 or 1 reads as a single file. For a batch, the text gives the total when known,
    // not the first file's size.
    if (count < 2) {
        description = "« " + name + " »  (" + format_size_short(size) + ")";
    } else {
        description = std::to_string(count) + " fichiers (dont « " + name + " »)";
        if (total) description += "  (" + format_size_short(*total) + " au total)";
    }
    AcceptQuestion q;
    q.title = ACCEPT_TITLE;
    q.message = peer + " souhaite envoyer :\n\n" + description + "\n\nAccepter la réception ?";
    q.peer = peer;
    q.name = name;
    q.size = size;
    q.count = count;
    q.total = total;
    return q;
}

bool ask_accept(const AppHandle& handle, const std::string& peer, const std::string& name, std::uint64_t size,
                std::uint64_t count) {
    return handle.ask(without_pairing(build_accept_question(peer, name, size, count))) != QuestionAnswer::Refused;
}

}  // namespace ondira
