// Reading a program's top-level X window from outside: its title and size,
// through xwininfo and xprop (x11-utils), found by the process id that GTK
// puts on every top-level window.
#pragma once

#include <optional>
#include <string>

namespace quillora::test {

struct XWindow {
    std::string id;     // "0x..."
    std::string title;  // _NET_WM_NAME, UTF-8
    int width = 0, height = 0;
    bool viewable = false;  // mapped and shown
};

// The viewable, titled top-level window of process pid, waiting for it at most
// timeout_s; nothing when none showed.
std::optional<XWindow> find_window(int pid, double timeout_s);

}  // namespace quillora::test
