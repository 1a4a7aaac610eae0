/*
 * Finds one page file by its relative path and returns its bytes with a MIME type. load_page_asset
 * first puts the path through stays_inside, then reads the test folder if the source names one, or
 * else decompresses the matching embedded entry. A refused path, an unknown one and a failed
 * decompression all end as nullopt, so the caller cannot tell them apart.
 */
#include "shell/window/page_assets.h"

#include <brotli/decode.h>

#include <fstream>
#include <iterator>

namespace ondira {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool stays_inside(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    // The bound includes path.size() so that a trailing slash is refused: for "a/" the second pass
    // starts at 2, the size, and finds an empty segment.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        if (segment == ".." || segment == "." || segment.empty()) return false;
        start = end + 1;
    }
    // A NUL would cut the name short when the file is opened, so the name checked would differ
    // from the name read.
    return path.find('\0') == std::string_view::npos;
}

std::optional<std::string> embedded(std::string_view path) {
    for (const EmbeddedAsset& asset : embedded_page_assets()) {
        if (path != asset.path) continue;
        std::string out(asset.original_size, '\0');
        // Goes in as the room available and comes back as the bytes written: longer output fails
        // to decode, and shorter output is caught by the comparison.
        std::size_t size = out.size();
        if (BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
                BROTLI_DECODER_RESULT_SUCCESS ||
            size != asset.original_size)
            return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> from_folder(const std::filesystem::path& folder, std::string_view path) {
    std::ifstream in(folder / std::string(path), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string mime_type_of(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> TYPES[] = {
        {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},     {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},    {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},    {".webp", "image/webp"},       {".ico", "image/x-icon"},
        {".woff2", "font/woff2"}, {".woff", "font/woff"},        {".ttf", "font/ttf"},
        {".txt", "text/plain"},   {".wasm", "application/wasm"}, {".map", "application/json"},
    };
    // The comparison is case-sensitive, so "a.PNG" falls through to the generic type.
    for (const auto& [ext, type] : TYPES)
        if (ends_with(path, ext)) return std::string(type);
    return "application/octet-stream";
}

std::optional<PageAsset> load_page_asset(const PageSource& source, std::string_view path) {
    if (!stays_inside(path)) return std::nullopt;
    auto bytes = source.test_folder ? from_folder(*source.test_folder, path) : embedded(path);
    if (!bytes) return std::nullopt;
    return PageAsset{std::move(*bytes), mime_type_of(path)};
}

}  // namespace ondira
