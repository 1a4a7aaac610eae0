// Handing work to the window's main thread from any thread. GTK and WebKit
// may only be touched there; work runs in the order it was posted, so events
// from one thread reach the page in the order they were emitted.
#pragma once

#include <functional>

namespace ondira {

void post_to_main_thread(std::function<void()> work);

}  // namespace ondira
