// WebKitGTK answers the page's prefers-color-scheme from GTK's dark variant,
// and GTK draws the page's native pop-ups (a drop-down's list) with it. Both
// follow the desktop's light or dark preference, GNOME's "color-scheme"
// (also what the desktop's settings portal reports), so the page and its
// pop-ups always match, also when the learner switches while it runs.
#include "webview_gtk.h"

namespace quillora::webview {

namespace {

bool g_dark_set_here = false;

void apply_colour_scheme(GSettings* settings, gchar*, gpointer) {
    gchar* scheme = g_settings_get_string(settings, "color-scheme");
    bool dark = g_strcmp0(scheme, "prefer-dark") == 0;
    g_free(scheme);
    if (dark || g_dark_set_here)  // leaves a dark variant chosen elsewhere alone
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    g_dark_set_here = dark;
}

}  // namespace

void follow_desktop_colour_scheme() {
    static GSettings* desktop = []() -> GSettings* {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema =
            source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
        if (!schema) return nullptr;
        GSettings* settings = nullptr;
        if (g_settings_schema_has_key(schema, "color-scheme")) {
            settings = g_settings_new_full(schema, nullptr, nullptr);
            g_signal_connect(settings, "changed::color-scheme", G_CALLBACK(apply_colour_scheme), nullptr);
        }
        g_settings_schema_unref(schema);
        return settings;
    }();
    if (desktop) apply_colour_scheme(desktop, nullptr, nullptr);
}

}  // namespace quillora::webview
