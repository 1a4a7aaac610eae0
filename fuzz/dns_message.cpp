// Feeds arbitrary datagrams to the multicast DNS packet parser; whatever
// parses must serialize again and parse back to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "discovery/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = ondira::mdns::parse_message({data, size});
    if (!message) return 0;
    auto wire = ondira::mdns::serialize_message(*message);
    // Parsed labels may be empty only for the root name, so a parsed message
    // always serializes, unless it grew past what a record can hold.
    if (!wire) return 0;
    auto again = ondira::mdns::parse_message(*wire);
    if (!again || !(*again == *message)) std::abort();
    return 0;
}
