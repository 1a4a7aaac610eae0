/*
 * Turns the speed settings into an optional Mbit/s cap and hands it to the limiter that stream
 * sends draw from.
 */
#include "transfer/send/speed_limit.h"

#include <algorithm>

namespace ondira {

RateLimiter& send_rate_limiter() {
    // Built on the first call, exactly once even when several threads arrive together.
    static RateLimiter limiter;
    return limiter;
}

std::optional<std::uint32_t> send_limit_mbits(const AppSettings& settings) {
    if (!settings.limitSpeed) return std::nullopt;
    return std::max<std::uint32_t>(settings.limitValue, 1);
}

void apply_send_limit(const AppSettings& settings) { send_rate_limiter().set_limit_mbits(send_limit_mbits(settings)); }

}  // namespace ondira
