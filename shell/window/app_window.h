// The one application window: no system frame (the page draws its own title
// bar) but the shadow kept, 1120 x 720 at start, at least 900 x 560, placed by
// the window manager, and the four operations the page's title bar uses.
#pragma once

#include <gtk/gtk.h>

#include <string_view>

namespace ondira {

inline constexpr int WINDOW_WIDTH = 1120;
inline constexpr int WINDOW_HEIGHT = 720;
inline constexpr int WINDOW_MIN_WIDTH = 900;
inline constexpr int WINDOW_MIN_HEIGHT = 560;

// Main thread. `content` fills the window and carries its minimum size;
// presses on it are remembered so a drag can start from the page.
GtkWindow* create_app_window(GtkWidget* content);

// "minimize", "toggleMaximize", "close", "startDragging"; false for any
// other name. Main thread.
bool apply_window_op(GtkWindow* window, std::string_view op);

}  // namespace ondira
