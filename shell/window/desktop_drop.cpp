/*
 * Claims drops that carry a URI list and hands their local paths to a callback. The two signal
 * handlers share one DropState: on_drag_drop claims the drop and requests the data, then
 * on_drag_data_received turns the reply into paths through local_paths_of and finishes the drag.
 * The awaiting_data flag links them, so the second handler acts only after the first has asked.
 */
#include "shell/window/desktop_drop.h"

namespace ondira {

namespace {

struct DropState {
    DroppedPaths dropped;
    bool awaiting_data = false;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
    return false;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    // GTK knows a source widget only for drags begun in this application; returning FALSE leaves
    // those to the other handlers.
    if (gtk_drag_get_source_widget(context) != nullptr || !offers_uri_list(context)) return FALSE;
    state->awaiting_data = true;
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;  // the web view does not see this drop
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!state->awaiting_data || gtk_selection_data_get_target(selection) != uri_list()) return;
    state->awaiting_data = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    gchar** uris = gtk_selection_data_get_uris(selection);
    std::vector<std::string> paths = uris ? local_paths_of(uris) : std::vector<std::string>{};
    g_strfreev(uris);
    // The drag is finished even when no path came out, then reported as failed; FALSE tells the
    // source not to delete its originals.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (!paths.empty()) state->dropped(std::move(paths));
}

}  // namespace

std::vector<std::string> local_paths_of(const char* const* uris) {
    std::vector<std::string> paths;
    for (const char* const* u = uris; *u != nullptr; ++u) {
        // A URI that is not a local file gives null and is skipped, so the result can be shorter
        // than the list.
        gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
        if (path) paths.emplace_back(path);
        g_free(path);
    }
    return paths;
}

void take_desktop_drops(GtkWidget* view, DroppedPaths dropped) {
    auto* state = new DropState{std::move(dropped)};  // lives as long as the view
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
}

}  // namespace ondira
