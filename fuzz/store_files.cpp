// The three stored files are read from disk whatever they hold: each parser
// must survive any bytes, and whatever it accepts must survive a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/history.h"
#include "store/settings.h"
#include "store/stats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto settings = ondira::parse_settings_text(text)) {
        auto again = ondira::parse_settings_text(ondira::serialize_settings(*settings));
        if (!again || !(*again == *settings)) std::abort();
    }
    if (auto history = ondira::parse_history_text(text)) {
        auto again = ondira::parse_history_text(ondira::serialize_history(*history));
        if (!again || !(*again == *history)) std::abort();
    }
    ondira::Counters counters = ondira::parse_stats_text(text);
    if (!(ondira::parse_stats_text(ondira::serialize_stats(counters)) == counters)) std::abort();
    return 0;
}
