/*
 * Checks the name and digest text of a header against fixed bounds, by size and characters alone
 * and without touching the file system.
 */
#include "transfer/channel/header_limits.h"

namespace ondira {

Status check_header_name(std::string_view name) {
    if (name.size() > MAX_RELATIVE_PATH) return fail(NAME_TOO_LONG_ERROR);
    std::size_t segments = 0;
    std::size_t begin = 0;
    // Includes begin == size, so an empty name or a trailing slash gives one last empty segment
    // and then ends.
    while (begin <= name.size()) {
        std::size_t end = name.find_first_of("/\\", begin);
        if (end == std::string_view::npos) end = name.size();
        const std::size_t length = end - begin;
        if (length > MAX_SEGMENT) return fail(SEGMENT_TOO_LONG_ERROR);
        // "a//b\c" counts three; the 65th non-empty segment fails.
        if (length > 0 && ++segments > MAX_PATH_SEGMENTS) return fail(NAME_TOO_DEEP_ERROR);
        begin = end + 1;
    }
    return {};
}

Status check_header_digest(std::string_view digest) {
    if (digest.empty()) return {};
    if (digest.size() != 64) return fail(DIGEST_TEXT_ERROR);
    for (char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return fail(DIGEST_TEXT_ERROR);
    }
    return {};
}

}  // namespace ondira
