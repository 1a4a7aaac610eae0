// One file chosen for sending, as the page receives it from the pickers and
// from drops on the window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ondira {

struct PickedFile {
    std::string name;
    std::string ext;
    std::uint64_t size = 0;
    std::string type;  // always empty; the page fills what it needs
    std::string path;
    std::optional<std::string> relPath;
};

// The text after the last dot of `name` (a leading dot does not count), lower
// cased over the whole of Unicode; "bin" without one, "" when `name` ends with
// a dot.
std::string extension_of(std::string_view name);

// Describes the regular file at `path`, links followed (a link keeps its own
// name and path, with the target's size). Nothing for folders, anything whose
// attributes cannot be read, and paths that are not valid UTF-8: such a path
// turned into text would name a file that does not exist, so it is left out
// and said so on standard error.
std::optional<PickedFile> describe_file(const std::filesystem::path& path,
                                        std::optional<std::string> rel_path = std::nullopt);

// Says as a diagnostic line (standard error unless redirected) that `path`
// was left out because its name is not valid UTF-8 (the line shows it with
// the invalid bytes replaced).
void report_unrepresentable_path(const std::filesystem::path& path);

nlohmann::ordered_json to_json(const PickedFile& file);
nlohmann::ordered_json to_json(const std::vector<PickedFile>& files);

}  // namespace ondira
