#include "transfer/receive/destination.h"

#include <string>
#include <system_error>

#include "platform/path_text.h"
#include "transfer/receive/partials.h"

namespace ondira {

namespace {

// The partial folder is the receptions' own: no received path enters it.
bool keep_segment(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == ".." || segment == PARTIAL_FOLDER) return false;
    return segment.find(':') == std::string_view::npos && segment.find('\0') == std::string_view::npos;
}

// An entry of any kind (a dangling link included) makes a name taken. When
// the file system cannot tell, the name counts as free: opening it then
// fails with the real error instead of the search running on for ever.
bool exists_on_disk(const std::filesystem::path& p) {
    std::error_code ec;
    auto st = std::filesystem::symlink_status(p, ec);
    if (ec) return false;
    return st.type() != std::filesystem::file_type::not_found;
}

bool absent_or_regular(const std::filesystem::path& p) {
    std::error_code ec;
    auto st = std::filesystem::symlink_status(p, ec);
    if (ec) return true;
    return st.type() == std::filesystem::file_type::not_found || st.type() == std::filesystem::file_type::regular;
}

// Each segment of `name` that placement keeps, in order.
template <typename Visit>
void for_each_kept_segment(std::string_view name, Visit visit) {
    std::size_t begin = 0;
    while (begin <= name.size()) {
        std::size_t end = name.find_first_of("/\\", begin);
        if (end == std::string_view::npos) end = name.size();
        std::string_view segment = name.substr(begin, end - begin);
        if (keep_segment(segment)) visit(segment);
        begin = end + 1;
    }
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// CON, PRN, AUX, NUL, and COM or LPT followed by one digit (Windows' own
// list counts 0 and the superscripts ¹ ² ³ too).
bool windows_device_name(std::string_view base) {
    for (const char* device : {"con", "prn", "aux", "nul"}) {
        if (equal_ignoring_ascii_case(base, device)) return true;
    }
    if (base.size() < 4) return false;
    const std::string_view prefix = base.substr(0, 3);
    if (!equal_ignoring_ascii_case(prefix, "com") && !equal_ignoring_ascii_case(prefix, "lpt")) return false;
    const std::string_view digit = base.substr(3);
    if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
    return digit == "\u00b9" || digit == "\u00b2" || digit == "\u00b3";
}

}  // namespace

std::filesystem::path sanitize_relative_path(std::string_view name) {
    std::filesystem::path out;
    for_each_kept_segment(name, [&](std::string_view segment) { out /= path_from_utf8(segment); });
    if (out.empty()) return FALLBACK_RECEIVED_NAME;
    return out;
}

bool windows_refuses_segment(std::string_view segment) {
    if (segment.empty()) return false;
    for (char c : segment) {
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            return true;
    }
    if (segment.back() == '.' || segment.back() == ' ') return true;
    // The device is named by what comes before the first dot, spaces
    // before that dot included ("nul .txt" is the device too).
    std::string_view base = segment.substr(0, segment.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    return windows_device_name(base);
}

Status check_received_name(std::string_view name) {
#ifdef _WIN32
    bool refused = false;
    for_each_kept_segment(name,
                          [&](std::string_view segment) { refused = refused || windows_refuses_segment(segment); });
    if (refused) return fail(ErrorCode::name_refused, WINDOWS_NAME_ERROR);
#else
    (void)name;
#endif
    return {};
}

std::filesystem::path choose_destination(Locked<std::set<std::string>>& reserved_paths,
                                         const std::filesystem::path& candidate, std::string_view digest_text) {
    return reserved_paths.with([&](std::set<std::string>& reserved) {
        auto free = [&](const std::filesystem::path& p) {
            const std::filesystem::path partial = partial_path(p, digest_text);
            // A received file never takes a name that an earlier version's
            // partial could have, so such a file can only be one of those.
            return !looks_like_old_partial(utf8_from_path(p.filename())) && !exists_on_disk(p) &&
                   reserved.count(utf8_from_path(p)) == 0 && reserved.count(utf8_from_path(partial)) == 0 &&
                   absent_or_regular(partial);
        };
        std::filesystem::path taken = candidate;
        if (!free(taken)) {
            std::filesystem::path parent = candidate.parent_path();
            std::string stem = utf8_from_path(candidate.stem());
            if (stem.empty()) stem = "received";
            std::string ext = utf8_from_path(candidate.extension());
            for (unsigned long long n = 1;; ++n) {
                taken = parent / path_from_utf8(stem + " (" + std::to_string(n) + ")" + ext);
                if (free(taken)) break;
            }
        }
        reserved.insert(utf8_from_path(taken));
        reserved.insert(utf8_from_path(partial_path(taken, digest_text)));
        return taken;
    });
}

void release_destination(Locked<std::set<std::string>>& reserved_paths, const std::filesystem::path& destination,
                         std::string_view digest_text) {
    reserved_paths.with([&](std::set<std::string>& reserved) {
        reserved.erase(utf8_from_path(destination));
        reserved.erase(utf8_from_path(partial_path(destination, digest_text)));
    });
}

std::filesystem::path partial_path(const std::filesystem::path& destination, std::string_view digest_text) {
    std::string text = utf8_from_path(destination);
    text += '.';
    if (digest_text.empty()) {
        text += "nohash";
    } else {
        text += digest_text.substr(0, 16);
    }
    text += ".part";
    return path_from_utf8(text);
}

}  // namespace ondira
