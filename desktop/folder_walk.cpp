// What the folder walks of both systems share: the order a batch is sent in.
#include "desktop/folder_walk.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/diagnostics.h"
#include "platform/path_text.h"
#include "platform/unicode.h"

namespace ondira {

namespace {

// A path whose separators sort below every byte a name can hold, so that
// plain comparison orders it folder by folder.
std::string name_order_key(const PickedFile& f) {
    std::string key = f.relPath.value_or(f.name);
    std::replace(key.begin(), key.end(), '/', '\0');
    return key;
}

}  // namespace

void report_link_left_out(const std::filesystem::path& path) {
    log_desktop("left out, link leads outside the chosen folder: " + make_valid_utf8(utf8_from_path(path)));
}

std::vector<PickedFile> in_name_order(std::vector<PickedFile> files) {
    std::vector<std::pair<std::string, PickedFile>> keyed;
    keyed.reserve(files.size());
    for (PickedFile& f : files) keyed.emplace_back(name_order_key(f), std::move(f));
    // std::string compares its bytes as unsigned, so UTF-8 names sort by code point.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    files.clear();
    for (auto& [key, f] : keyed) files.push_back(std::move(f));
    return files;
}

}  // namespace ondira
