// Reading and writing the small JSON files of the application-data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ondira {

// `name` inside the application-data folder; nothing when there is none.
std::optional<std::filesystem::path> app_data_file(std::string_view name);

// Whole file as text, or nothing when missing, unreadable or not UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// Drops Unicode white space (White_Space property) at both ends.
std::string_view trim_space(std::string_view text);

// Drops leading U+FEFF characters, then Unicode white space at both ends.
std::string_view strip_bom_and_space(std::string_view text);

// Creates the folder (and parents), writes a temporary file next to `path`,
// flushes it and renames it over `path`, so readers see the old or the new
// file, never a partial one. Failures are silent (returns false).
// The file is readable and writable by its owner only.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporaries that writes cut short by a crash left in `folder`;
// run at start-up, before anything is written there.
void remove_leftover_temporaries(const std::filesystem::path& folder);

}  // namespace ondira
