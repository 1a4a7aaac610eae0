#include "transfer/receive/partials.h"

#include <system_error>

#include "transfer/channel/header_limits.h"

namespace ondira {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::string> resumable_partial_name(std::string_view digest, std::uint64_t size) {
    if (digest.empty() || !check_header_digest(digest)) return std::nullopt;
    return std::string(digest) + "-" + std::to_string(size) + ".part";
}

std::string private_partial_name(std::string_view transfer_id) {
    return "nohash-" + std::string(transfer_id) + ".part";
}

bool looks_like_old_partial(std::string_view file_name) {
    if (!ends_with(file_name, ".part")) return false;
    std::string_view rest = file_name.substr(0, file_name.size() - 5);
    if (ends_with(rest, ".nohash")) return true;
    // Earlier versions took the first 16 characters of the digest text.
    if (rest.size() < 17 || rest[rest.size() - 17] != '.') return false;
    for (char c : rest.substr(rest.size() - 16))
        if (!is_hex_digit(c)) return false;
    return true;
}

Result<FolderHandle> open_partial_folder(const std::filesystem::path& root) {
    auto folder = open_folder(root);
    if (!folder) return fail(folder.error());
    auto partials = open_child_folder(*folder, PARTIAL_FOLDER, /*create=*/true, /*owner_only=*/true);
    if (!partials) return fail(partials.error());
    return partials;
}

std::optional<std::uint64_t> partial_length(const FolderHandle& folder, const std::string& name) {
    return child_file_length(folder, name);
}

bool adopt_old_partial(const FolderHandle& destination_folder, const std::string& old_name,
                       const FolderHandle& partials, const std::string& name) {
    if (!child_file_length(destination_folder, old_name)) return false;
    return rename_child_no_replace(destination_folder, old_name, partials, name).ok();
}

Result<std::uint64_t> free_bytes(const FolderHandle& folder) {
    auto free = free_space(folder);
    if (!free) return fail(free.error());
    return free;
}

}  // namespace ondira
