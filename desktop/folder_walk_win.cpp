// The folder walk on Windows, with FindFirstFileExW. A reparse point (a
// symbolic link or a junction) below the chosen folder is never entered nor
// sent: Windows resolves them in ways (mount points, other volumes) that the
// "inside the chosen folder" rule of Linux cannot check by path, so each is
// left out and said, like a link leading outside on Linux.
#include "desktop/folder_walk.h"

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/path_text.h"
#include "platform/utf8.h"
#include "platform/windows_text.h"

namespace ondira {

namespace {

struct Entry {
    std::wstring name;
    DWORD attributes = 0;
};

struct Frame {
    std::filesystem::path folder;
    std::string rel;  // below the root, "" for the root itself
    std::vector<Entry> entries;
    std::size_t next = 0;
};

// Read at once and the search closed, so a deep tree does not hold one
// handle per level. Nothing when the folder cannot be listed ("*" always
// matches "." in a folder that can).
std::optional<std::vector<Entry>> list_entries(const std::filesystem::path& folder) {
    std::vector<Entry> entries;
    WIN32_FIND_DATAW data{};
    const std::filesystem::path pattern = folder / L"*";
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") entries.push_back({name, data.dwFileAttributes});
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return entries;
}

}  // namespace

std::vector<PickedFile> walk_folder(const std::filesystem::path& chosen, std::vector<std::string>* skipped_links,
                                    std::vector<std::string>* unreadable) {
    std::vector<PickedFile> files;
    std::filesystem::path root = chosen;
    while (root.has_relative_path() && root.filename().empty()) root = root.parent_path();
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return files;
    const std::string root_name = utf8_from_path(root.filename());
    const std::string prefix = root_name.empty() ? std::string() : root_name + "/";

    std::vector<Frame> stack;
    auto root_entries = list_entries(root);
    if (!root_entries) return files;
    stack.push_back({root, "", std::move(*root_entries)});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        const Entry entry = top.entries[top.next++];
        const std::string name = utf8_from_wide(entry.name);
        std::filesystem::path path = top.folder / entry.name;
        std::string rel = top.rel.empty() ? name : top.rel + "/" + name;
        if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            report_link_left_out(path);
            if (skipped_links) skipped_links->push_back(prefix + rel);
            continue;
        }
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            auto entries = list_entries(path);
            if (!entries) {
                if (unreadable) unreadable->push_back(prefix + rel);
                continue;
            }
            stack.push_back({std::move(path), std::move(rel), std::move(*entries)});
            continue;
        }
        if (auto file = describe_file(path, prefix + rel)) files.push_back(std::move(*file));
    }
    return files;
}

}  // namespace ondira
