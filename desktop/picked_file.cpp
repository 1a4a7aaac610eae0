#include "desktop/picked_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <memory>

#include "core/json_record.h"
#include "platform/fd_write.h"
#include "platform/utf8.h"

namespace ondira {

std::string extension_of(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "bin";
    std::string_view ext = name.substr(dot + 1);
    std::unique_ptr<gchar, decltype(&g_free)> lower(
        g_utf8_strdown(ext.data(), static_cast<gssize>(ext.size())), &g_free);
    return lower ? std::string(lower.get()) : std::string(ext);
}

void report_unrepresentable_path(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    std::unique_ptr<gchar, decltype(&g_free)> shown(
        g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size())), &g_free);
    std::string line = "[desktop] left out, name is not valid UTF-8: ";
    line += shown.get();
    line += '\n';
    write_fully(STDERR_FILENO, line);
}

std::optional<PickedFile> describe_file(const std::filesystem::path& path, std::optional<std::string> rel_path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (!is_valid_utf8(path.native()) || (rel_path && !is_valid_utf8(*rel_path))) {
        report_unrepresentable_path(path);
        return std::nullopt;
    }
    PickedFile file;
    file.name = path.filename().string();
    file.ext = extension_of(file.name);
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.path = path.string();
    file.relPath = std::move(rel_path);
    return file;
}

nlohmann::ordered_json to_json(const PickedFile& file) {
    return json_record({{"name", file.name},
                        {"ext", file.ext},
                        {"size", file.size},
                        {"type", file.type},
                        {"path", file.path},
                        {"relPath", file.relPath}});
}

nlohmann::ordered_json to_json(const std::vector<PickedFile>& files) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const PickedFile& f : files) list.push_back(to_json(f));
    return list;
}

}  // namespace ondira
