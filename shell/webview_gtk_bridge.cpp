// The bridge's dispatch: the page's calls arrive in the bridge's isolated
// script world, run on the window's bridge workers, and their answers return
// to the page from the main thread.
#include "base/failure.h"
#include "bridge_script.h"
#include "webview_gtk.h"

namespace quillora::webview {

namespace {

void add_script(WebKitUserContentManager* ucm, const std::string& source, const char* world) {
    WebKitUserScript* s = world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                                   nullptr, nullptr)
                                : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
}

// A call from the page's bridge (isolated world, top frame): the operation's
// name. The operation runs on a worker; its answer returns to the page from
// the main thread.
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

}  // namespace

void add_bridge(Window* w, WebKitUserContentManager* ucm) {
    if (w->options.bridge.empty()) return;
    g_signal_connect(ucm, "script-message-with-reply-received::quillora", G_CALLBACK(on_bridge_message), w);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, BRIDGE_HANDLER, BRIDGE_WORLD);
    std::vector<std::string> names;
    for (const auto& op : w->options.bridge) names.push_back(op.name);
    add_script(ucm, bridge_world_script(std::string("window.webkit.messageHandlers.") + BRIDGE_HANDLER, w->nonce),
               BRIDGE_WORLD);
    add_script(ucm, bridge_page_script(names, w->nonce), nullptr);
}

}  // namespace quillora::webview
