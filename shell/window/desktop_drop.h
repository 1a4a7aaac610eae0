// Files and folders dropped on the window from other applications. The web
// view would hand the page only names and sizes; the shell takes such drops
// itself, so the page's own drop handling does not also fire, and passes on
// the local paths. Drags that start inside the page are left to it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace ondira {

using DroppedPaths = std::function<void(std::vector<std::string>)>;

// Main thread; `dropped` runs on the main thread, once per drop.
void take_desktop_drops(GtkWidget* view, DroppedPaths dropped);

// The local paths among the URIs of a drop ("file:///a%20b" -> "/a b").
std::vector<std::string> local_paths_of(const char* const* uris);

}  // namespace ondira
