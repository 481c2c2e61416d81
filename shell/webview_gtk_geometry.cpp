// The window's size and maximised state: the size asked for is cut to the
// screen's work area, and what the window shows from then on is kept, so
// that the caller can give the same size and state to the next run.
#include <algorithm>

#include "webview_gtk.h"

namespace quillora::webview {

namespace {

void publish(Window* w) {
    std::lock_guard lk(w->state_lock);
    w->geometry_seen = w->geometry;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    publish(w);
    return FALSE;
}

// The size of the window as the learner left it: a maximised or full-screen
// window's size is the screen's, which the next run must not take as its own.
void on_size_allocate(GtkWidget* widget, GdkRectangle*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GtkWindow* window = GTK_WINDOW(widget);
    GdkWindow* shown = gtk_widget_get_window(widget);
    const bool full = shown && (gdk_window_get_state(shown) & GDK_WINDOW_STATE_FULLSCREEN);
    if (gtk_window_is_maximized(window) || full) return;
    gtk_window_get_size(window, &w->geometry.width, &w->geometry.height);
    publish(w);
}

}  // namespace

void set_up_geometry(Window* w) {
    int width = w->options.width, height = w->options.height;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        if (area.width > 0) width = std::min(width, area.width);
        if (area.height > 0) height = std::min(height, area.height);
    }
    // A screen smaller than the window's minimum still gets the minimum.
    width = std::max(width, w->options.min_width);
    height = std::max(height, w->options.min_height);
    gtk_window_set_default_size(GTK_WINDOW(w->window), width, height);
    w->geometry = {width, height, w->options.maximized};
    publish(w);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
    g_signal_connect(w->window, "size-allocate", G_CALLBACK(on_size_allocate), w);
    if (w->options.maximized) gtk_window_maximize(GTK_WINDOW(w->window));
}

}  // namespace quillora::webview
