// One window per user: the running window listens on a channel only this
// user reaches, and a second start asks it to come forward instead of
// opening another.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/local_channel.h"

namespace ondira {

// Listens for a second start of this user's window; nothing, after a line
// on standard error, when the channel cannot be opened (the window runs on
// without it). Right after the port is claimed: a double click's second
// start waits in the queue until the window answers.
std::optional<LocalListener> listen_for_second_starts();

// Main thread, once the window exists: from now on a request on `listener`
// brings `window` forward (de-iconified, raised, focused).
void answer_presence_requests(GtkWindow* window, LocalListener listener);

// Asks the running window of this user to come forward, handing it the
// launcher's startup notification id (DESKTOP_STARTUP_ID) when there is
// one; true once it said it did. Bounded by a short time-out.
bool ask_running_window_forward(const std::string& startup_id);

// The startup id a request carries ("" for none), or nothing when the
// request is not one to come forward.
std::optional<std::string> startup_id_of_request(std::string_view request);

}  // namespace ondira
