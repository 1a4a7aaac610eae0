// Work to do when the process ends normally (SIGINT, SIGTERM, window closed):
// for example the mDNS goodbye. Hooks run once, in reverse order of adding.
#pragma once

#include <functional>

namespace ondira {

void at_normal_exit(std::function<void()> hook);
void run_exit_hooks();

}  // namespace ondira
