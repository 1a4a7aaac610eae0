// The page, embedded in the executable at build time (Brotli-compressed) and
// served from memory; nothing of it is read from disk at run time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ondira {

struct EmbeddedAsset {
    const char* path;  // relative to the page folder, "/" separators
    const unsigned char* data;
    std::size_t size;
    std::size_t original_size;
};

std::span<const EmbeddedAsset> embedded_page_assets();
bool embedded_page_is_placeholder();
const char* page_bridge_script();

struct PageAsset {
    std::string bytes;
    std::string mime_type;
};

// Where the page comes from: the embedded copy, or (for tests only) a folder
// read at request time.
struct PageSource {
    std::optional<std::filesystem::path> test_folder;
};

// The asset at `path` ("index.html", "assets/app.js"); nothing when there is
// none, or when the path tries to leave the page folder.
std::optional<PageAsset> load_page_asset(const PageSource& source, std::string_view path);

std::string mime_type_of(std::string_view path);

}  // namespace ondira
