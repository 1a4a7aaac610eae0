// The incoming-transfer question as a GTK message box. Several may be open at
// once; each is answered once: "Accepter" accepts, "Associer cet appareil"
// (shown when the question offers pairing) accepts and pairs, anything else
// ("Refuser", closing the box) refuses.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>

#include "core/app_handle.h"

namespace ondira {

// Main thread only. `answer` runs once, on the main thread. The returned id
// closes the box from `close_message_box` (counted as a refusal).
std::uint64_t open_message_box(GtkWindow* parent, const AcceptQuestion& question,
                               std::function<void(QuestionAnswer)> answer);

// Main thread only; an id that is no longer open is ignored.
void close_message_box(std::uint64_t id);

}  // namespace ondira
