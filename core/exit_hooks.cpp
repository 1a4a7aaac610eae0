/*
 * Collects callbacks in one mutex-guarded list and runs them on request, last added first.
 */
#include "core/exit_hooks.h"

#include <mutex>
#include <vector>

namespace ondira {

namespace {
std::mutex g_mutex;
std::vector<std::function<void()>> g_hooks;
}  // namespace

void at_normal_exit(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hooks.push_back(std::move(hook));
}

void run_exit_hooks() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Emptying the list under the lock but running the hooks outside it lets a hook call
        // at_normal_exit without deadlock; such a late hook waits for another run.
        hooks.swap(g_hooks);
    }
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

}  // namespace ondira
