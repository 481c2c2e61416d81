// The bridge's JavaScript, the same for every backend. Two scripts run at the
// start of the study page's top frame:
//  - the page's side, in the page's own script world: the frozen object at
//    window.quillora, whose operations post calls as DOM events;
//  - the bridge world's side, in an isolated script world that alone can
//    reach the native side: it passes each call on and the answer back as
//    another DOM event.
// The events are named after a nonce per window, and calls and answers travel
// as JSON texts, so that nothing of the page's making reaches the handler but
// an operation's name.
#pragma once

#include <string>
#include <vector>

namespace quillora::webview {

// The isolated script world's name.
inline constexpr const char* BRIDGE_WORLD = "quillora-bridge";

// 16 hex digits from the system's random source.
std::string bridge_nonce();

// The page's side: window.quillora with one function per name.
std::string bridge_page_script(const std::vector<std::string>& names, const std::string& nonce);

// The bridge world's side. `handler` is a script expression of the native
// side: an object whose postMessage(name) returns a promise of the answer's
// JSON text, or rejects with the operation's failure.
std::string bridge_world_script(const std::string& handler, const std::string& nonce);

}  // namespace quillora::webview
