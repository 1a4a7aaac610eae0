#include "shell/window/app_window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace ondira {

namespace {

// The last primary-button press on the content: a move started from the
// page reuses its position and time, as the window manager expects.
struct LastPress {
    bool valid = false;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
} last_press;

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer) {
    if (event->button == GDK_BUTTON_PRIMARY) last_press = {true, event->x_root, event->y_root, event->time};
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer) {
    if (event->button == GDK_BUTTON_PRIMARY) last_press.valid = false;
    return FALSE;
}

// 32 x 32 RGBA in the dark palette's primary blue (#4f72f5), with softened
// corners.
GdkPixbuf* window_icon() {
    GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    gdk_pixbuf_fill(icon, 0x4f72f5ffu);
    guchar* pixels = gdk_pixbuf_get_pixels(icon);
    const int stride = gdk_pixbuf_get_rowstride(icon);
    for (int y : {0, 31})
        for (int x : {0, 31}) pixels[y * stride + x * 4 + 3] = 0;
    return icon;
}

// Without a compositor GTK cannot draw the shadow and frames the window with
// a solid border instead; the page draws its own edges, so the border goes
// and the window is exactly the page's size.
void drop_solid_border(GtkWindow* window) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    ".solid-csd decoration, .solid-csd decoration:backdrop"
                                    " { padding: 0; border: none; box-shadow: none; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_window_get_screen(window), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

GtkWindow* create_app_window(GtkWidget* content) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, "Ondira");
    gtk_window_set_default_size(window, WINDOW_WIDTH, WINDOW_HEIGHT);
    gtk_window_set_resizable(window, TRUE);
    // An empty, never shown title bar: the window manager draws no frame,
    // while GTK keeps its client-side shadow and resize edges.
    gtk_window_set_titlebar(window, gtk_event_box_new());
    drop_solid_border(window);
    GdkPixbuf* icon = window_icon();
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);

    gtk_widget_set_size_request(content, WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);
    gtk_container_add(GTK_CONTAINER(window), content);
    g_signal_connect(content, "button-press-event", G_CALLBACK(on_button_press), nullptr);
    g_signal_connect(content, "button-release-event", G_CALLBACK(on_button_release), nullptr);
    return window;
}

bool apply_window_op(GtkWindow* window, std::string_view op) {
    if (op == "minimize") {
        gtk_window_iconify(window);
    } else if (op == "toggleMaximize") {
        if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
    } else if (op == "close") {
        gtk_window_close(window);
    } else if (op == "startDragging") {
        if (last_press.valid)
            gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, static_cast<gint>(last_press.x_root),
                                       static_cast<gint>(last_press.y_root), last_press.time);
        last_press.valid = false;
    } else {
        return false;
    }
    return true;
}

}  // namespace ondira
