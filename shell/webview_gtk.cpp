// The window on Linux: a GTK 3 window holding a WebKitGTK view.
//
// GTK lives on the thread that created the first window (the main thread).
// Calls from other threads are posted to the default main context and wait
// for their result; calls on the main thread run at once.
#include "webview.h"

#include <dirent.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/failure.h"
#include "bridge_script.h"
#include "webview_common.h"

namespace quillora::webview {

namespace {

constexpr const char* CLOSED = "window is closed";
constexpr const char* PAGE_LOST = "the page cannot be shown";

struct EvalState {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::optional<std::string> result;
    std::optional<std::string> error;
};

}  // namespace

struct Window {
    WindowOptions options;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GMainLoop* loop = nullptr;
    std::string start;   // the address the window opens, as given (canonical)
    std::string study;   // the study page's address, without fragment
    std::string nonce;   // names the page-side events of this window's bridge
    std::optional<std::pair<std::string, std::string>> pending_html;  // before run()
    std::optional<std::pair<std::string, std::string>> html;  // the text and base last loaded, for a reload
    std::vector<std::shared_ptr<EvalState>> evals;  // in flight, main thread only
    bool closed = false;  // main thread only
    bool page_lost = false;  // the page's process ended too often; main thread only
    GtkWidget* dialog = nullptr;  // a file dialog that is asking; main thread only
    PageEnds ends;            // main thread only
    BridgeWorkers workers;

    // Shared with other threads.
    std::mutex state_lock;
    std::condition_variable state_changed;
    bool loaded = false;
    bool closed_seen = false;  // closed, as other threads see it
    bool ended = false;        // run() has returned: nothing more is posted
};

namespace {

std::thread::id g_main_thread;
std::mutex g_post_lock;
std::atomic<int> g_outstanding{0};  // posted calls not yet carried out

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

struct Posted {
    std::function<void()> fn;
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::exception_ptr error;
};

gboolean run_posted(gpointer data) {
    auto* p = static_cast<std::shared_ptr<Posted>*>(data);
    std::exception_ptr error;
    try {
        (*p)->fn();
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard lk((*p)->lock);
        (*p)->error = error;
        (*p)->done = true;
    }
    (*p)->changed.notify_all();
    --g_outstanding;
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::shared_ptr<Posted>*>(data); }

// Carries fn out on the main thread and waits for it. False when the window's
// event loop has ended, in which case fn does not run at all.
bool on_main(Window* w, std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return true;
    }
    auto p = std::make_shared<Posted>();
    p->fn = std::move(fn);
    {
        std::lock_guard lk(g_post_lock);
        {
            std::lock_guard st(w->state_lock);
            if (w->ended) return false;
        }
        ++g_outstanding;
        g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::shared_ptr<Posted>(p), free_posted);
    }
    std::unique_lock lk(p->lock);
    p->changed.wait(lk, [&] { return p->done; });
    if (p->error) std::rethrow_exception(p->error);
    return true;
}

// Hands a function to the main thread without waiting for it.
void post(std::function<void()> fn) {
    auto* box = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// An address in the engine's own spelling (percent-encoding, case), so that
// the addresses the engine reports compare equal to the one it was given.
std::string canonical_address(const std::string& uri) {
    WebKitURIRequest* request = webkit_uri_request_new(uri.c_str());
    const char* spelled = webkit_uri_request_get_uri(request);
    std::string out = spelled && *spelled ? spelled : uri;
    g_object_unref(request);
    return out;
}

bool is_study_address(Window* w, const char* uri) {
    return uri && !w->study.empty() && without_fragment(uri) == w->study;
}

bool showing_study_page(Window* w) { return w->view && is_study_address(w, webkit_web_view_get_uri(w->view)); }

void log_line(Window* w, const std::string& line) {
    if (!w->options.log) return;
    try {
        w->options.log(line);
    } catch (...) {
    }
}

void open_outside(Window* w, const std::string& uri) {
    if (uri.empty() || uri == "about:blank") return;
    if (!may_leave_window(uri)) {
        log_line(w, dropped_address_line(uri));
        return;
    }
    if (w->options.open_external) {
        w->options.open_external(uri);
        return;
    }
    GError* error = nullptr;
    gtk_show_uri_on_window(GTK_WINDOW(w->window), uri.c_str(), GDK_CURRENT_TIME, &error);
    if (error) g_error_free(error);
}

void finish_eval(const std::shared_ptr<EvalState>& e, std::optional<std::string> result, std::optional<std::string> error) {
    {
        std::lock_guard lk(e->lock);
        if (e->done) return;
        e->result = std::move(result);
        e->error = std::move(error);
        e->done = true;
    }
    e->changed.notify_all();
}

void fail_evals(Window* w, const char* why) {
    for (auto& e : w->evals) finish_eval(e, std::nullopt, why);
    w->evals.clear();
}

// --- Signals -------------------------------------------------------------

void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->closed = true;
    w->view = nullptr;
    // A dialog still asking would keep its own loop, and so the run, going.
    if (w->dialog) gtk_dialog_response(GTK_DIALOG(w->dialog), GTK_RESPONSE_CANCEL);
    fail_evals(w, CLOSED);
    {
        std::lock_guard lk(w->state_lock);
        w->closed_seen = true;
    }
    w->state_changed.notify_all();
    if (w->loop) g_main_loop_quit(w->loop);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    {
        std::lock_guard lk(w->state_lock);
        w->loaded = true;
    }
    w->state_changed.notify_all();
}

// A main-frame load that failed for an address other than the study page: the
// page stays, and the address goes to the system's browser unless the load
// was merely cancelled or stopped by the response rule below.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (is_study_address(w, uri)) return FALSE;
    if (uri && is_page_made(uri)) return TRUE;  // saved as a download, if at all
    bool stopped = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                   g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    if (!stopped && uri) open_outside(w, uri);
    return TRUE;
}

// Navigation requests do not say which frame they are for, so the rule is
// applied where WebKit does say: at the main resource's response.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (is_study_address(w, uri)) return FALSE;
    if (uri && is_page_made(uri)) {
        // The page's own export, opened in place of the page: save it.
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    open_outside(w, uri ? uri : "");
    return TRUE;
}

// window.open and target=_blank: no new view; the address goes outside.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_page_made(uri) && w->view)
        g_object_unref(webkit_web_view_download_uri(w->view, uri));
    else
        open_outside(w, uri ? uri : "");
    return nullptr;
}

gboolean on_unix_signal(gpointer data) {
    close(static_cast<Window*>(data));
    return G_SOURCE_CONTINUE;
}

// A call from the page's bridge (isolated world, top frame): the operation's
// name. The operation runs on a thread of its own; its answer returns to the
// page from the main thread.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!showing_study_page(w)) {
        webkit_script_message_reply_return_error_message(reply, "not available here");
        return TRUE;
    }
    const BridgeOp* op = nullptr;
    if (jsc_value_is_string(value)) {
        char* name = jsc_value_to_string(value);
        for (const auto& o : w->options.bridge)
            if (o.name == name) op = &o;
        g_free(name);
    }
    if (!op) {
        webkit_script_message_reply_return_error_message(reply, "unknown operation");
        return TRUE;
    }
    webkit_script_message_reply_ref(reply);
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    bool queued = submit_call(w->workers, [op, reply, context] {
        std::optional<std::string> json, error;
        try {
            json = op->call().dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        } catch (...) {
            error = failure_text(current_failure());
        }
        post([reply, context, json, error] {
            if (json) {
                // The answer crosses to the page as JSON text: handing over a
                // value instead loses the order of an object's members.
                JSCValue* v = jsc_value_new_string(context, json->c_str());
                webkit_script_message_reply_return_value(reply, v);
                g_object_unref(v);
            } else {
                webkit_script_message_reply_return_error_message(reply, error->c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    });
    if (!queued) {
        webkit_script_message_reply_return_error_message(reply, "the bridge cannot take the call now");
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    return TRUE;
}


// --- The page's process ending --------------------------------------------

// The engine's own name for why its process ended ("crashed", "exceeded
// memory limit"), from the reason's registered nick.
std::string termination_reason(WebKitWebProcessTerminationReason reason) {
    GEnumClass* kind = G_ENUM_CLASS(g_type_class_ref(WEBKIT_TYPE_WEB_PROCESS_TERMINATION_REASON));
    GEnumValue* value = g_enum_get_value(kind, reason);
    std::string name = value ? value->value_nick : "reason " + std::to_string(static_cast<int>(reason));
    g_type_class_unref(kind);
    std::replace(name.begin(), name.end(), '-', ' ');
    return name;
}

// WebKitGTK answers the page's prefers-color-scheme from GTK's dark variant,
// and GTK draws the page's native pop-ups (a drop-down's list) with it. Both
// follow the desktop's light or dark preference, GNOME's "color-scheme"
// (also what the desktop's settings portal reports), so the page and its
// pop-ups always match, also when the learner switches while it runs.
bool g_dark_set_here = false;

void apply_colour_scheme(GSettings* settings, gchar*, gpointer) {
    gchar* scheme = g_settings_get_string(settings, "color-scheme");
    bool dark = g_strcmp0(scheme, "prefer-dark") == 0;
    g_free(scheme);
    if (dark || g_dark_set_here)  // leaves a dark variant chosen elsewhere alone
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    g_dark_set_here = dark;
}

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

void load_study_page(Window* w) {
    if (w->html)
        webkit_web_view_load_html(w->view, w->html->first.c_str(), w->html->second.c_str());
    else if (w->options.url)
        webkit_web_view_load_uri(w->view, w->start.c_str());
}

// The message in place of the page, which has gone with its view.
void show_page_lost(Window* w) {
    if (w->closed || w->page_lost) return;
    w->page_lost = true;
    fail_evals(w, PAGE_LOST);
    if (w->view) gtk_container_remove(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    w->view = nullptr;
    GtkWidget* label = gtk_label_new(w->options.page_lost.c_str());
    gtk_widget_set_name(label, "page-lost");
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);  // the log's path can be copied
    gtk_widget_set_margin_start(label, 48);
    gtk_widget_set_margin_end(label, 48);
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = std::string("label { color: ") + (is_dark_colour(w->options.background) ? "#E8E8F2" : "#1A1A1A") +
                       "; font-size: 16pt; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(w->window), label);
    gtk_widget_show(label);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->closed || w->page_lost) return;
    const std::string why = termination_reason(reason);
    // Scripts sent to the ended process get no answer from it.
    fail_evals(w, "the page's process ended");
    if (!page_end_reloads(w->ends, std::chrono::steady_clock::now())) {
        log_line(w, page_given_up_line(why));
        // Not inside the view's own signal: the view goes with the page.
        post([w] { show_page_lost(w); });
        return;
    }
    log_line(w, page_ended_line(why));
    load_study_page(w);  // same context: the page's storage is kept
}

// --- Keys, menu, clipboard ------------------------------------------------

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

// --- Files: the page's export and import -----------------------------------

std::optional<std::filesystem::path> ask_for_file(Window* w, FileChoice kind, const std::string& suggested,
                                                  bool multiple = false, GtkFileFilter* filter = nullptr) {
    if (w->options.choose_file) {
        try {
            return w->options.choose_file(kind, suggested);
        } catch (...) {
            return std::nullopt;
        }
    }
    const bool save = kind == FileChoice::save;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        save ? "\u05e9\u05de\u05d9\u05e8\u05d4" : "\u05e4\u05ea\u05d9\u05d7\u05d4", GTK_WINDOW(w->window),
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_\u05d1\u05d9\u05d8\u05d5\u05dc",
        GTK_RESPONSE_CANCEL, save ? "_\u05e9\u05de\u05d9\u05e8\u05d4" : "_\u05e4\u05ea\u05d9\u05d7\u05d4",
        GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!suggested.empty()) gtk_file_chooser_set_current_name(chooser, suggested.c_str());
    }
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (filter) gtk_file_chooser_set_filter(chooser, filter);
    std::optional<std::filesystem::path> chosen;
    w->dialog = dialog;
    const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    w->dialog = nullptr;
    if (answer == GTK_RESPONSE_ACCEPT && !w->closed) {
        if (char* file = gtk_file_chooser_get_filename(chooser)) {
            chosen = file;
            g_free(file);
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // The page's accept= types, owned by the request.
    GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request);
    auto chosen = ask_for_file(w, FileChoice::open, "", false, filter);
    if (chosen) {
        std::string path = chosen->string();
        const char* files[] = {path.c_str(), nullptr};
        webkit_file_chooser_request_select_files(request, files);
    } else {
        webkit_file_chooser_request_cancel(request);
    }
    return TRUE;
}

gboolean on_decide_destination(WebKitDownload* download, char* suggested, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto chosen = ask_for_file(w, FileChoice::save, suggested ? suggested : "");
    if (!chosen) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // A file already there was confirmed in the dialog.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, chosen->c_str());
    return TRUE;
}

void on_download_finished(WebKitDownload* download, gpointer data) {
    const char* to = webkit_download_get_destination(download);
    if (to) log_line(static_cast<Window*>(data), std::string("page: saved ") + to);
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    log_line(static_cast<Window*>(data), std::string("page: download failed \u2014 ") + error->message);
}

// Downloads start in the window's context; only the study page's are kept.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (webkit_download_get_web_view(download) != w->view) return;
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), w);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), w);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), w);
}

// --- Set-up --------------------------------------------------------------

void add_script(WebKitUserContentManager* ucm, const std::string& source, const char* world) {
    WebKitUserScript* s = world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                                   nullptr, nullptr)
                                : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
}

WebKitSettings* make_settings(const RunOptions& options) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options.devtools);
    // A hidden window (the self-test never shows one) would otherwise have
    // its timers slowed to one a second.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* f = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0)
            webkit_settings_set_feature_enabled(settings, f, FALSE);
    }
    webkit_feature_list_unref(features);
    return settings;
}

WebKitWebContext* make_context(const RunOptions& options) {
    if (options.private_mode) return webkit_web_context_new_ephemeral();
    if (options.storage.empty()) throw std::invalid_argument("a storage folder is needed outside private mode");
    std::string data = options.storage.string();
    std::string cache = (options.storage / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

void start_view(Window* w, const RunOptions& options) {
    WebKitWebContext* context = make_context(options);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    if (!w->options.text_select) {
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
            "*, *::before, *::after { -webkit-user-select: none !important; user-select: none !important; }",
            WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(ucm, sheet);
        webkit_user_style_sheet_unref(sheet);
    }
    if (!w->options.bridge.empty()) {
        g_signal_connect(ucm, "script-message-with-reply-received::quillora", G_CALLBACK(on_bridge_message), w);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, BRIDGE_HANDLER, BRIDGE_WORLD);
        std::vector<std::string> names;
        for (const auto& op : w->options.bridge) names.push_back(op.name);
        add_script(ucm, bridge_world_script(std::string("window.webkit.messageHandlers.") + BRIDGE_HANDLER, w->nonce),
                   BRIDGE_WORLD);
        add_script(ucm, bridge_page_script(names, w->nonce), nullptr);
    }
    WebKitSettings* settings = make_settings(options);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                           "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    g_object_unref(context);  // the view keeps it

    GdkRGBA colour;
    gdk_rgba_parse(&colour, w->options.background.c_str());
    webkit_web_view_set_background_color(w->view, &colour);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
    g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), w);
    g_signal_connect(w->view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), w);
    g_signal_connect(webkit_web_view_get_context(w->view), "download-started", G_CALLBACK(on_download_started), w);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));

    if (w->pending_html) {
        w->study = without_fragment(canonical_address(w->pending_html->second));
        w->html = std::move(w->pending_html);
        w->pending_html.reset();
    }
    load_study_page(w);
}

// --- Shut-down -----------------------------------------------------------

// How long run() waits for the engine to write the page's storage to disk.
constexpr int ENGINE_END_LIMIT_MS = 4000;

// The engine's helper processes that this process started (the web and
// network processes), each as a descriptor that becomes readable once the
// process has ended.
std::vector<int> engine_processes() {
    std::vector<int> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    const pid_t self = getpid();
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        if (*end || pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        size_t close_at = line.rfind(')');
        size_t open_at = line.find('(');
        if (close_at == std::string::npos || open_at == std::string::npos) continue;
        std::string name = line.substr(open_at + 1, close_at - open_at - 1);
        char state = 0;
        long ppid = 0;
        if (sscanf(line.c_str() + close_at + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (ppid != self || name.rfind("WebKit", 0) != 0 || state == 'Z') continue;
        int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        if (fd >= 0) out.push_back(fd);
    }
    closedir(proc);
    return out;
}

// The network process holds the page's local storage and writes it to disk
// in batches; what it still holds is committed as it shuts down, which it
// does once the view, its context and its data manager (released with the
// window) have gone. Were this process to end right after the window, that
// commit could be cut short or come after the next start has read the
// storage, and the learner's last write would be lost. So the main loop turns
// until the engine's processes have ended, for a bounded time, so that a hung
// engine never keeps the program from exiting.
void wait_for_engine_end(const std::vector<int>& fds) {
    int running = static_cast<int>(fds.size());
    bool too_long = false;
    std::vector<guint> sources;
    for (int fd : fds)
        sources.push_back(g_unix_fd_add(
            fd, G_IO_IN,
            [](int, GIOCondition, gpointer data) -> gboolean {
                --*static_cast<int*>(data);
                return G_SOURCE_REMOVE;
            },
            &running));
    guint timer = g_timeout_add(
        ENGINE_END_LIMIT_MS,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &too_long);
    while (running > 0 && !too_long) g_main_context_iteration(nullptr, TRUE);
    if (!too_long) g_source_remove(timer);
    for (guint id : sources)
        if (GSource* source = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(source);
    for (int fd : fds) ::close(fd);
}

}  // namespace

Window* create_window(const WindowOptions& options) {
    if (!is_colour(options.background))
        throw std::invalid_argument("background colour must be #RRGGBB, not \"" + options.background + "\"");
    if (options.width <= 0 || options.height <= 0 || options.min_width < 0 || options.min_height < 0)
        throw std::invalid_argument("window sizes must be positive");
    if (g_main_thread == std::thread::id()) {
        if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
        g_main_thread = std::this_thread::get_id();
    } else if (!on_main_thread()) {
        throw std::logic_error("windows are created on the main thread");
    }

    auto* w = new Window;
    w->options = options;
    w->nonce = bridge_nonce();
    if (options.url) {
        w->start = canonical_address(*options.url);
        w->study = without_fragment(w->start);
    }

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), options.width, options.height);
    if (options.min_width > 0 || options.min_height > 0)
        gtk_widget_set_size_request(w->window, options.min_width, options.min_height);
    // The window's own background too, or the theme's shows before the page.
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = "window { background-color: " + options.background + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    if (!options.icon.empty()) {
        GError* error = nullptr;
        if (!gtk_window_set_icon_from_file(GTK_WINDOW(w->window), options.icon.c_str(), &error))
            log_line(w, "page: no window icon — " + std::string(error ? error->message : options.icon.string()));
        if (error) g_error_free(error);
    }
    follow_desktop_colour_scheme();
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
    g_signal_connect(w->window, "key-press-event", G_CALLBACK(on_key_press), w);
    w->workers.wake = [] { g_main_context_wakeup(nullptr); };
    return w;
}

bool wait_loaded(Window* w, double timeout_s) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    auto done = [&] {
        std::lock_guard lk(w->state_lock);
        return w->loaded || w->closed_seen;
    };
    if (on_main_thread()) {
        // Keep the loop turning; a timer wakes the wait at the deadline.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        guint timer = g_timeout_add(std::max<long>(ms.count(), 0) + 1, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
        while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
        if (auto* source = g_main_context_find_source_by_id(nullptr, timer)) g_source_destroy(source);
    } else {
        std::unique_lock lk(w->state_lock);
        w->state_changed.wait_until(lk, deadline, [&] { return w->loaded || w->closed_seen; });
    }
    std::lock_guard lk(w->state_lock);
    return w->loaded;
}

void load_html(Window* w, const std::string& html, const std::string& base_url) {
    if (!g_uri_is_valid(base_url.c_str(), G_URI_FLAGS_NONE, nullptr))
        throw std::invalid_argument("base address is not an absolute address: \"" + base_url + "\"");
    on_main(w, [&] {
        if (w->closed || w->page_lost) return;
        if (!w->view) {
            w->pending_html = {html, base_url};
            return;
        }
        w->study = without_fragment(canonical_address(base_url));
        w->html = {html, base_url};
        load_study_page(w);
    });
}

std::optional<std::string> eval(Window* w, const std::string& script) {
    auto e = std::make_shared<EvalState>();
    bool started = on_main(w, [&] {
        if (w->closed) return finish_eval(e, std::nullopt, CLOSED);
        if (w->page_lost) return finish_eval(e, std::nullopt, PAGE_LOST);
        if (!w->view) return finish_eval(e, std::nullopt, "the page is not running yet");
        w->evals.push_back(e);
        auto* box = new std::pair<Window*, std::shared_ptr<EvalState>>(w, e);
        webkit_web_view_evaluate_javascript(
            w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::pair<Window*, std::shared_ptr<EvalState>>> box(
                    static_cast<std::pair<Window*, std::shared_ptr<EvalState>>*>(data));
                auto& [w, e] = *box;
                std::erase(w->evals, e);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error);
                if (!value) {
                    // The script ran, but its value (a promise, a function, a
                    // node) cannot leave the page: it has no text.
                    if (g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT))
                        finish_eval(e, std::nullopt, std::nullopt);
                    else
                        finish_eval(e, std::nullopt, error ? error->message : "the script did not run");
                    if (error) g_error_free(error);
                    return;
                }
                if (jsc_value_is_string(value)) {
                    char* text = jsc_value_to_string(value);
                    finish_eval(e, std::string(text), std::nullopt);
                    g_free(text);
                } else if (jsc_value_is_null(value) || jsc_value_is_undefined(value)) {
                    finish_eval(e, std::nullopt, std::nullopt);
                } else {
                    // A value without a JSON form (a cycle, a big integer) has no text.
                    char* json = jsc_value_to_json(value, 0);
                    finish_eval(e, json ? std::optional<std::string>(json) : std::nullopt, std::nullopt);
                    jsc_context_clear_exception(jsc_value_get_context(value));
                    g_free(json);
                }
                g_object_unref(value);
            },
            box);
    });
    if (!started) fail(SCRIPT_ERROR, CLOSED);
    std::unique_lock lk(e->lock);
    if (on_main_thread()) {
        while (!e->done) {
            lk.unlock();
            g_main_context_iteration(nullptr, TRUE);
            lk.lock();
        }
    } else {
        e->changed.wait(lk, [&] { return e->done; });
    }
    if (e->error) fail(SCRIPT_ERROR, *e->error);
    return e->result;
}

void close(Window* w) {
    on_main(w, [&] {
        if (!w->closed) gtk_widget_destroy(w->window);
    });
}

void run(Window* w, const RunOptions& options) {
    if (!on_main_thread()) throw std::logic_error("the event loop runs on the main thread");
    if (!w->closed) {
        start_view(w, options);
        if (!w->options.hidden) gtk_widget_show(w->window);
        guint term = g_unix_signal_add(SIGTERM, on_unix_signal, w);
        guint intr = g_unix_signal_add(SIGINT, on_unix_signal, w);
        w->loop = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(w->loop);
        g_main_loop_unref(w->loop);
        w->loop = nullptr;
        g_source_remove(term);
        g_source_remove(intr);
        wait_for_engine_end(engine_processes());
    }
    // No bridge call runs on once the run is over; their answers find the
    // page gone.
    drain_calls(w->workers, [] { g_main_context_iteration(nullptr, TRUE); });
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    {
        std::lock_guard lk(g_post_lock);
        std::lock_guard st(w->state_lock);
        w->ended = true;
    }
    // Calls posted before the end still get their answer.
    while (g_outstanding > 0) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace quillora::webview
