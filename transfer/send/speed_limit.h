// The process's one send-rate limit: every sender worker takes its bytes from
// this bucket, so all transfers of this instance together stay under it.
// The settings set it at start-up and on every save; a command line may set
// it directly with set_limit_mbits.
#pragma once

#include <cstdint>
#include <optional>

#include "store/settings.h"
#include "transfer/send/rate_limiter.h"

namespace ondira {

RateLimiter& send_rate_limiter();

// The limit the settings ask for, in Mbit/s; nothing when it is switched
// off. A limit of 0 would stall every send for good, so it counts as the
// smallest the panel offers (1).
std::optional<std::uint32_t> send_limit_mbits(const AppSettings& settings);

void apply_send_limit(const AppSettings& settings);

}  // namespace ondira
