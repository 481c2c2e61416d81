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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "base/failure.h"

namespace quillora::webview {

namespace {

// The isolated script world that alone can reach the native message handler.
constexpr const char* BRIDGE_WORLD = "quillora-bridge";
constexpr const char* BRIDGE_HANDLER = "quillora";
constexpr const char* CLOSED = "window is closed";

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
    std::vector<std::shared_ptr<EvalState>> evals;  // in flight, main thread only
    bool closed = false;  // main thread only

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

std::string without_fragment(const std::string& uri) { return uri.substr(0, uri.find('#')); }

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

void open_outside(Window* w, const std::string& uri) {
    if (uri.empty() || uri == "about:blank") return;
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

// --- Signals -------------------------------------------------------------

void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->closed = true;
    w->view = nullptr;
    for (auto& e : w->evals) finish_eval(e, std::nullopt, CLOSED);
    w->evals.clear();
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
    webkit_policy_decision_ignore(decision);
    open_outside(w, uri ? uri : "");
    return TRUE;
}

// window.open and target=_blank: no new view; the address goes outside.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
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
    std::thread([op, reply, context] {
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
    }).detach();
    return TRUE;
}

// --- Set-up --------------------------------------------------------------

std::string make_nonce() {
    std::random_device rd;
    char buf[17];
    snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
    return buf;
}

// The page's side of the bridge (main world, top frame): the frozen object at
// window.quillora. Calls and answers travel as JSON texts in DOM events to and
// from the isolated world, the only one that holds the message handler.
std::string page_script(const Window* w) {
    nlohmann::json names = nlohmann::json::array();
    for (const auto& op : w->options.bridge) names.push_back(op.name);
    return "(() => {\n"
           "  const CALL = 'quillora-call-" + w->nonce + "', ANSWER = 'quillora-answer-" + w->nonce + "';\n"
           "  const names = " + names.dump() + ";\n"
           "  const waiting = new Map();\n"
           "  let next = 0;\n"
           "  const doc = document, Ev = CustomEvent, parse = JSON.parse, text = JSON.stringify;\n"
           "  doc.addEventListener(ANSWER, (e) => {\n"
           "    let m; try { m = parse(e.detail); } catch (_) { return; }\n"
           "    const w = waiting.get(m.id);\n"
           "    if (!w) return;\n"
           "    waiting.delete(m.id);\n"
           "    if (!m.ok) { w.reject(new Error(m.error)); return; }\n"
           "    let v; try { v = parse(m.value); } catch (err) { w.reject(err); return; }\n"
           "    w.resolve(v);\n"
           "  });\n"
           "  const api = Object.create(null);\n"
           "  for (const name of names) {\n"
           "    api[name] = () => new Promise((resolve, reject) => {\n"
           "      const id = ++next;\n"
           "      waiting.set(id, { resolve, reject });\n"
           "      doc.dispatchEvent(new Ev(CALL, { detail: text({ id, op: name }) }));\n"
           "    });\n"
           "  }\n"
           "  Object.defineProperty(window, 'quillora', { value: Object.freeze(api), enumerable: false, writable: false, configurable: false });\n"
           "})();\n";
}

// The isolated world's side: passes calls to the native handler and the
// answers back.
std::string world_script(const Window* w) {
    return "(() => {\n"
           "  const CALL = 'quillora-call-" + w->nonce + "', ANSWER = 'quillora-answer-" + w->nonce + "';\n"
           "  const handler = window.webkit.messageHandlers." + std::string(BRIDGE_HANDLER) + ";\n"
           "  const answer = (m) => document.dispatchEvent(new CustomEvent(ANSWER, { detail: JSON.stringify(m) }));\n"
           "  document.addEventListener(CALL, (e) => {\n"
           "    let m; try { m = JSON.parse(e.detail); } catch (_) { return; }\n"
           "    if (typeof m !== 'object' || m === null || typeof m.op !== 'string') return;\n"
           "    handler.postMessage(m.op).then(\n"
           "      (value) => answer({ id: m.id, ok: true, value }),\n"
           "      (err) => answer({ id: m.id, ok: false, error: String(err && err.message || err) }));\n"
           "  });\n"
           "})();\n";
}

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
        add_script(ucm, world_script(w), BRIDGE_WORLD);
        add_script(ucm, page_script(w), nullptr);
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
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));

    if (w->pending_html) {
        w->study = without_fragment(canonical_address(w->pending_html->second));
        webkit_web_view_load_html(w->view, w->pending_html->first.c_str(), w->pending_html->second.c_str());
        w->pending_html.reset();
    } else if (w->options.url) {
        webkit_web_view_load_uri(w->view, w->start.c_str());
    }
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

bool is_colour(const std::string& s) {
    if (s.size() != 7 || s[0] != '#') return false;
    for (size_t i = 1; i < 7; ++i)
        if (!g_ascii_isxdigit(s[i])) return false;
    return true;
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
    w->nonce = make_nonce();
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
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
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
        if (w->closed) return;
        if (!w->view) {
            w->pending_html = {html, base_url};
            return;
        }
        w->study = without_fragment(canonical_address(base_url));
        webkit_web_view_load_html(w->view, html.c_str(), base_url.c_str());
    });
}

std::optional<std::string> eval(Window* w, const std::string& script) {
    auto e = std::make_shared<EvalState>();
    bool started = on_main(w, [&] {
        if (w->closed) return finish_eval(e, std::nullopt, CLOSED);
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
    {
        std::lock_guard lk(g_post_lock);
        std::lock_guard st(w->state_lock);
        w->ended = true;
    }
    // Calls posted before the end still get their answer.
    while (g_outstanding > 0) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace quillora::webview
