// The page bridge: the one object through which the page reaches the
// application. The page sees only its two operations.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "webview.h"

namespace quillora {

class Updater;

class Api {
public:
    // The update state for the page: the updater's record without "path",
    // with "current" (the running version) last; {"state": "none"} without
    // an updater.
    nlohmann::ordered_json update_status();
    // Sets the restart flag and closes the window 0.2 s later, when an update
    // is staged; false otherwise.
    bool restart_now();

    // The two operations, for the window's bridge.
    std::vector<webview::BridgeOp> operations();

    // Set by the entry point before the event loop starts, never afterwards.
    void set_window(webview::Window* win);
    void set_updater(Updater* upd);

private:
    Updater* _upd = nullptr;
    webview::Window* _win = nullptr;
};

}  // namespace quillora
