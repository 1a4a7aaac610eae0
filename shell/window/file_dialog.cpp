/*
 * Shows a native file chooser and delivers its outcome through a callback kept on the heap.
 * open_path_dialog returns once the dialog is shown, and on_response later gathers the paths and
 * runs the callback. That handler then releases both the callback and the dialog, so neither may
 * be used afterwards.
 */
#include "shell/window/file_dialog.h"

namespace ondira {

namespace {

using Done = std::function<void(ChosenPaths)>;

ChosenPaths chosen_paths(GtkFileChooser* chooser) {
    ChosenPaths paths;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* it = files; it != nullptr; it = it->next) {
        gchar* path = g_file_get_path(G_FILE(it->data));
        // A choice with no local path keeps its place as nullopt, so the result has one entry for
        // each chosen item.
        if (path) paths.emplace_back(path);
        else paths.emplace_back(std::nullopt);
        g_free(path);
    }
    g_slist_free_full(files, g_object_unref);
    return paths;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    Done* done = static_cast<Done*>(data);
    ChosenPaths paths;
    if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
    (*done)(std::move(paths));
    delete done;
    g_object_unref(dialog);
}

}  // namespace

void open_path_dialog(GtkWindow* parent, PathDialog kind, std::function<void(ChosenPaths)> done) {
    const bool files = kind == PathDialog::OpenFiles;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, parent, files ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), files);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace ondira
