/*
 * Turns a path into the record of one file to send, and that record into JSON. describe_file reads
 * the status and size through error codes, derives the extension from the file name and answers
 * with an empty optional when it refuses the path. The JSON functions then lay out one record, or
 * a list that keeps the order of the vector.
 */
#include "desktop/picked_file.h"

#include <system_error>

#include "core/json_record.h"
#include "platform/diagnostics.h"
#include "platform/path_text.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

namespace ondira {

// "Photo.JPG" gives "jpg", "a.tar.gz" gives "gz" and ".profile" gives "bin", since its one dot is
// at index 0.
std::string extension_of(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "bin";
    std::string_view ext = name.substr(dot + 1);
    return lower_case(ext);
}

void report_unrepresentable_path(const std::filesystem::path& path) {
    log_desktop("left out, name is not valid UTF-8: " + make_valid_utf8(utf8_from_path(path)));
}

std::optional<PickedFile> describe_file(const std::filesystem::path& path, std::optional<std::string> rel_path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    // Tested after the regular-file check, so folders and unreadable paths vanish without a
    // diagnostic line. The relative path comes from the caller and needs its own test.
    if (!is_valid_utf8(utf8_from_path(path)) || (rel_path && !is_valid_utf8(*rel_path))) {
        report_unrepresentable_path(path);
        return std::nullopt;
    }
    PickedFile file;
    file.name = utf8_from_path(path.filename());
    file.ext = extension_of(file.name);
    file.size = static_cast<std::uint64_t>(size);
    file.path = utf8_from_path(path);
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
