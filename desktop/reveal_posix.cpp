/*
 * Shows a path in the desktop's file manager. reveal_path checks that the path exists, then asks
 * the file manager over D-Bus to select a file; a folder, or a file the D-Bus route declines, is
 * opened through xdg-open instead.
 */
#include "desktop/reveal.h"

#include <sys/stat.h>

#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "desktop/launch.h"

namespace ondira {

namespace {

constexpr const char* FILE_MANAGER = "org.freedesktop.FileManager1";

template <class T>
struct GObjectUnref {
    void operator()(T* p) const { g_object_unref(p); }
};

// Handles two bus methods by the shape of the reply: "(b)" is taken as the answer itself, "(as)"
// is searched for FILE_MANAGER. A failed call or one over 1000 ms counts as not known.
bool bus_knows(GDBusConnection* bus, const char* method, const char* name) {
    GVariant* args = name ? g_variant_new("(s)", name) : nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (!reply) return false;
    bool found = false;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        found = owned;
    } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) {
        GVariantIter* iter = nullptr;
        const gchar* each = nullptr;
        g_variant_get(reply, "(as)", &iter);
        // "&s" borrows each string from the reply, so the reply is released after the loop.
        while (g_variant_iter_loop(iter, "&s", &each))
            if (g_strcmp0(each, FILE_MANAGER) == 0) found = true;
        g_variant_iter_free(iter);
    }
    g_variant_unref(reply);
    return found;
}

// Asks the session's file manager to show the file selected. False when
// there is no session bus or no file manager serving the interface; the
// request itself is sent without waiting for the file manager.
bool show_item_over_dbus(const std::string& path) {
    // Without a session address GLib would try to launch a bus of its own.
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
    std::unique_ptr<GDBusConnection, GObjectUnref<GDBusConnection>> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    // A file manager that is not running still counts if the bus can start it on demand.
    if (!bus_knows(bus.get(), "NameHasOwner", FILE_MANAGER) && !bus_knows(bus.get(), "ListActivatableNames", nullptr))
        return false;
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), &g_free);
    if (!uri) return false;
    const gchar* uris[] = {uri.get(), nullptr};
    // Without a callback the outcome is not seen: true means the request was handed over, not that
    // a window opened.
    g_dbus_connection_call(bus.get(), FILE_MANAGER, "/org/freedesktop/FileManager1", FILE_MANAGER, "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
    return true;
}

}  // namespace

std::vector<std::string> xdg_open_argv(const std::string& path, bool is_folder) {
    if (is_folder) return {"xdg-open", path};
    // "/tmp/a.txt" gives "/tmp"; a bare "a.txt" has an empty parent and becomes ".", the current
    // folder.
    std::string parent = std::filesystem::path(path).parent_path().string();
    return {"xdg-open", parent.empty() ? std::string(".") : parent};
}

Status reveal_path(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return fail("Fichier ou dossier introuvable");
    const bool folder = S_ISDIR(st.st_mode);
    // ShowItems would select a folder inside its parent, so folders go straight to xdg-open.
    if (!folder && show_item_over_dbus(path)) return {};
    return launch_detached(xdg_open_argv(path, folder));
}

}  // namespace ondira
