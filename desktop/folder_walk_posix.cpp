#include "desktop/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/utf8.h"

namespace ondira {

namespace {

struct FolderId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FolderId&) const = default;
};

// One folder being walked: its entries are read at once and the handle
// closed, so a deep tree does not hold one descriptor per level.
struct Frame {
    std::filesystem::path folder;
    std::string rel;  // below the root, "" for the root itself
    std::vector<std::string> entries;
    std::size_t next = 0;
};

struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Nothing when the folder cannot be listed.
std::optional<std::vector<std::string>> list_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) return std::nullopt;
    while (const dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    return names;
}

std::filesystem::path without_trailing_separators(std::filesystem::path p) {
    std::string s = p.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// The target of the link at `path`, all links resolved; empty when broken.
std::string resolved(const std::filesystem::path& path) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    return real ? std::string(real.get()) : std::string();
}

bool inside(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace

std::vector<PickedFile> walk_folder(const std::filesystem::path& chosen, std::vector<std::string>* skipped_links,
                                    std::vector<std::string>* unreadable) {
    std::vector<PickedFile> files;
    const std::filesystem::path root = without_trailing_separators(chosen);
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return files;
    if (!is_valid_utf8(root.native())) {
        report_unrepresentable_path(root);
        return files;
    }
    const std::string root_name = root.filename().string();
    const std::string prefix = root_name.empty() ? std::string() : root_name + "/";

    const std::string real_root = resolved(root);
    if (real_root.empty()) return files;

    auto left_out = [&](const std::string& rel) {
        if (unreadable) unreadable->push_back(prefix + rel);
    };
    std::set<FolderId> seen{{st.st_dev, st.st_ino}};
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
        const std::string& name = top.entries[top.next++];
        std::filesystem::path path = top.folder / name;
        std::string rel = top.rel.empty() ? name : top.rel + "/" + name;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) left_out(rel);  // else vanished
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            const std::string target = resolved(path);
            if (target.empty()) continue;  // broken
            if (!inside(target, real_root)) {
                report_link_left_out(path);
                if (skipped_links) skipped_links->push_back(prefix + rel);
                continue;
            }
        }
        if (::stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) left_out(rel);  // else vanished meanwhile
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!seen.insert({st.st_dev, st.st_ino}).second) continue;
            if (!is_valid_utf8(name)) {
                report_unrepresentable_path(path);
                continue;
            }
            auto entries = list_entries(path);
            if (!entries) {
                left_out(rel);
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
