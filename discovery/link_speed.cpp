#include "discovery/link_speed.h"

#include <mutex>

#include "platform/link_speed.h"

namespace ondira {

// Read once per run: later link changes show at the next start. Concurrent
// first callers wait for the one query in progress.
std::string link_speed() {
    static std::once_flag once;
    static std::string text;
    std::call_once(once, [] { text = link_speed_text(fastest_physical_link_mbps()); });
    return text;
}

}  // namespace ondira
