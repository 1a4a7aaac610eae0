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

}  // namespace

std::filesystem::path sanitize_relative_path(std::string_view name) {
    std::filesystem::path out;
    std::size_t begin = 0;
    while (begin <= name.size()) {
        std::size_t end = name.find_first_of("/\\", begin);
        if (end == std::string_view::npos) end = name.size();
        std::string_view segment = name.substr(begin, end - begin);
        if (keep_segment(segment)) out /= path_from_utf8(segment);
        begin = end + 1;
    }
    if (out.empty()) return FALLBACK_RECEIVED_NAME;
    return out;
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
