// The window's own keys (Ctrl+Q and Ctrl+W close it), no engine menu, and
// copying that never empties the clipboard.
#include "bridge_script.h"
#include "webview_gtk.h"

namespace quillora::webview {

namespace {

// The key as on a Latin layout, so that Ctrl+Q works as well with a Hebrew
// layout active.
guint latin_key(GdkEventKey* event) {
    guint key = gdk_keyval_to_lower(event->keyval);
    if (key >= GDK_KEY_a && key <= GDK_KEY_z) return key;
    guint level0 = 0;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
    if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(0), 0, &level0, nullptr,
                                            nullptr, nullptr))
        return gdk_keyval_to_lower(level0);
    return key;
}

// Whether the page holds a selection worth copying; asked in the bridge's
// world, which the page cannot change.
constexpr const char* HAS_SELECTION = R"JS((() => {
  const a = document.activeElement;
  if (a && typeof a.selectionStart === 'number' && a.type !== 'password')
    return a.selectionEnd > a.selectionStart;
  const s = getSelection();
  return !!s && s.toString().length > 0;
})())JS";

// Copies (or cuts) only when something is selected: the engine would put an
// empty text on the clipboard otherwise, losing what the learner had there.
void copy_if_selected(Window* w, const char* command) {
    if (!w->view) return;
    webkit_web_view_evaluate_javascript(
        w->view, HAS_SELECTION, -1, BRIDGE_WORLD, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
            if (value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value))
                webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), static_cast<const char*>(data));
            if (value) g_object_unref(value);
        },
        const_cast<char*>(command));
}

// Only the window's own keys are taken here; the rest (the page's zoom keys
// among them) go on to the page.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    if (mods != GDK_CONTROL_MASK) return FALSE;
    switch (latin_key(event)) {
        case GDK_KEY_q:
        case GDK_KEY_w:
            close(w);  // as the close button: the loop ends and the run stops in order
            return TRUE;
        case GDK_KEY_c:
            copy_if_selected(w, WEBKIT_EDITING_COMMAND_COPY);
            return TRUE;
        case GDK_KEY_x:
            copy_if_selected(w, WEBKIT_EDITING_COMMAND_CUT);
            return TRUE;
        default:
            return FALSE;
    }
}

// The engine's menu (Back, Reload, ...) belongs to a browser; the page has
// its own controls.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

}  // namespace

void connect_window_keys(Window* w) { g_signal_connect(w->window, "key-press-event", G_CALLBACK(on_key_press), w); }

void connect_view_input(Window* w) { g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), w); }

}  // namespace quillora::webview
