// One window per user: the running window listens on a channel only this
// user reaches, and a second start asks it to come forward instead of
// opening another.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

namespace ondira {

// Main thread, once the window exists: from now on a request brings
// `window` forward (de-iconified, raised, focused). Said on standard error
// when the channel cannot be opened; the window runs on without it.
void answer_presence_requests(GtkWindow* window);

// Asks the running window of this user to come forward, handing it the
// launcher's startup notification id (DESKTOP_STARTUP_ID) when there is
// one; true once it said it did. Bounded by a short time-out.
bool ask_running_window_forward(const std::string& startup_id);

// The startup id a request carries ("" for none), or nothing when the
// request is not one to come forward.
std::optional<std::string> startup_id_of_request(std::string_view request);

}  // namespace ondira
