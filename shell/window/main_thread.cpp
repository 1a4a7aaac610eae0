#include "shell/window/main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace ondira {

namespace {

// Our own lock around the queue (rather than relying on GLib's internal
// one) also lets ThreadSanitizer see the hand-over between threads.
std::mutex queue_mutex;
std::deque<std::function<void()>> queue;
bool drain_scheduled = false;

gboolean drain(gpointer) {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        work.swap(queue);
        drain_scheduled = false;
    }
    for (auto& w : work) w();
    return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main_thread(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(queue_mutex);
    queue.push_back(std::move(work));
    if (!drain_scheduled) {
        drain_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
    }
}

}  // namespace ondira
