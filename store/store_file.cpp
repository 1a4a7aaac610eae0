/*
 * Reads small text files whole, trims Unicode white space and replaces files so that a reader
 * finds either the old content or the new. A write goes to a temporary file in the target's
 * folder, is synced and closed, and only then takes the target's name. create_temporary_beside
 * makes the temporary names and is_temporary_name recognises them for the clean-up, so the two
 * must change together.
 */
#include "store/store_file.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "platform/utf8.h"

namespace ondira {

namespace {

// The UTF-8 forms of every Unicode White_Space character.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",      // U+0085
    "\xC2\xA0",      // U+00A0
    "\xE1\x9A\x80",  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",  // U+2000..U+200A
    "\xE2\x80\xA8",  // U+2028
    "\xE2\x80\xA9",  // U+2029
    "\xE2\x80\xAF",  // U+202F
    "\xE2\x81\x9F",  // U+205F
    "\xE3\x80\x80",  // U+3000
};

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Length in bytes of one white space character at the start, or 0 for none, which is what ends the
// loop in trim_space.
std::size_t leading_space_length(std::string_view text) {
    for (std::string_view ws : WHITE_SPACE)
        if (text.starts_with(ws)) return ws.size();
    return 0;
}

// Each listed form is ASCII or begins with a lead byte, so in valid UTF-8 a match at the end is a
// whole character, not the tail of a longer one.
std::size_t trailing_space_length(std::string_view text) {
    for (std::string_view ws : WHITE_SPACE)
        if (text.ends_with(ws)) return ws.size();
    return 0;
}

// A new, exclusively created file next to `path`; the random part keeps two
// writers of the same file (or a leftover from a crash) out of each other's way.
constexpr std::string_view TEMPORARY_END = ".tmp";
// Must agree with the "%016llx" in create_temporary_beside, which pads a 64-bit tag to exactly 16
// digits.
constexpr std::size_t TEMPORARY_TAG_DIGITS = 16;

// ".<name>.<16 hex digits>.tmp", as made below.
bool is_temporary_name(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(TEMPORARY_END)) return false;
    name.remove_suffix(TEMPORARY_END.size());
    // The shortest name that passes leaves ".a." and 16 digits, 19 characters. The check also
    // keeps the subtractions below from wrapping around.
    if (name.size() < 1 + 1 + 1 + TEMPORARY_TAG_DIGITS) return false;  // ".", a name, "."
    std::string_view tag = name.substr(name.size() - TEMPORARY_TAG_DIGITS);
    if (name[name.size() - TEMPORARY_TAG_DIGITS - 1] != '.') return false;
    // Lowercase only, as "%llx" writes it; a name with "A" to "F" is not one of ours.
    for (char c : tag)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// On failure the path is empty and `out` is left untouched, so the caller tells success by the
// descriptor.
std::filesystem::path create_temporary_beside(const std::filesystem::path& path, FileDescriptor& out) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::uint64_t tag = 0;
        // Without randomness the tags run from 1 to 8, so each retry still tries a different name.
        if (!random_bytes(&tag, sizeof tag)) tag = static_cast<std::uint64_t>(attempt) + 1;
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(tag));
        std::filesystem::path temp = path;
        // The same folder means the same file system, which a rename needs. For "history.json" and
        // tag 255 the name is ".history.json.00000000000000ff.tmp".
        temp.replace_filename(path_from_utf8("." + utf8_from_path(path.filename()) + suffix));
        // Owner only: the stores say what was sent to whom.
        auto created = create_exclusive(temp, /*owner_only=*/true);
        if (created) {
            out = std::move(*created);
            return temp;
        }
        // Only a name already taken is worth another try with a new tag; other errors end the
        // search.
        if (created.error_code() != ErrorCode::already_exists) break;
    }
    return {};
}

}  // namespace

std::optional<std::filesystem::path> app_data_file(std::string_view name) {
    auto folder = app_data_folder();
    if (!folder) return std::nullopt;
    return *folder / name;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    auto fd = open_read_only(path);
    if (!fd) return std::nullopt;
    std::string text;
    char buf[16384];
    for (;;) {
        auto n = read_descriptor(fd->get(), buf, sizeof buf);
        if (!n) return std::nullopt;  // a folder too
        if (*n == 0) break;
        text.append(buf, *n);
    }
    // Checked on the whole text, since a character may be split between two reads of 16384 bytes.
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view trim_space(std::string_view text) {
    while (std::size_t n = leading_space_length(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
    return text;
}

std::string_view strip_bom_and_space(std::string_view text) {
    while (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    return trim_space(text);
}

bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path folder = path.parent_path();
    // A bare file name has an empty parent; "." stands for it in the calls that need a folder.
    if (folder.empty()) folder = ".";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // a real failure shows at open

    FileDescriptor fd;
    std::filesystem::path temp = create_temporary_beside(path, fd);
    if (!fd.valid()) return false;

    // The old file must stay whole until the new one is complete on disk.
    bool written = write_descriptor(fd.get(), bytes).ok() && sync_descriptor(fd.get()).ok();
    // close() comes first so that it runs even after a failed write. An error it reports also
    // counts as a failed write.
    written = fd.close() && written;
    if (!written || !replace_file(temp, path)) {
        remove_file(temp);
        return false;
    }
    // The rename is recorded in the folder, which needs its own sync to survive a power cut. The
    // new file is already in place, so the outcome does not change the result.
    sync_folder(folder);
    return true;
}

// Call this while nothing is writing to the folder: age is not checked, so a temporary still being
// filled would be removed as well.
void remove_leftover_temporaries(const std::filesystem::path& folder) {
    std::error_code ec;
    // The error_code forms make a missing or unreadable folder end the loop instead of throwing.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8_from_path(it->path().filename());
        if (!is_temporary_name(name)) continue;
        std::error_code ignored;
        // A folder that happens to bear such a name is left alone, and a file that cannot be
        // removed does not stop the rest.
        if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
    }
}

}  // namespace ondira
