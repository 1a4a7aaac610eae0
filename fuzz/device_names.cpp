// Names and TXT values arrive from the network as arbitrary bytes; the badge
// initials and the routing-table reader must take anything without reading
// out of bounds, and always produce valid UTF-8 of bounded size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "discovery/initials.h"
#include "platform/net_routes.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string initials = ondira::device_initials(text);
    // Two characters, each at most three times longer when upper-cased.
    if (!ondira::is_valid_utf8(initials) || initials.empty() || initials.size() > 2 * 3 * 4) std::abort();
    std::string local = ondira::local_initials(text);
    if (!ondira::is_valid_utf8(local) || local.size() > 2 * 3 * 4) std::abort();

    for (const auto& name : ondira::parse_default_route_interfaces(text)) {
        if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos) std::abort();
    }
    return 0;
}
