// The system's open dialogs (GtkFileChooserNative, so desktop portals are
// used where present): no title, filter, start folder or default name.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "core/app_handle.h"

namespace ondira {

// Main thread only; returns at once. `done` runs on the main thread when the
// dialog closes, with what was chosen (empty when cancelled).
void open_path_dialog(GtkWindow* parent, PathDialog kind, std::function<void(ChosenPaths)> done);

}  // namespace ondira
