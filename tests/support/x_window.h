// Reading a program's top-level X window from outside: its title and size,
// through xwininfo and xprop (x11-utils), found by the process id that GTK
// puts on every top-level window.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// The sizes of the images in the window's _NET_WM_ICON, each as "WxH", in
// their order there; empty when the window has no icon.
std::vector<std::string> icon_sizes(const std::string& id);

// Real input through the X server's test extension, as a person would give
// it: the window gets the keyboard focus first. `key` is an X key name
// ("q", "c", "equal", "minus", "0"), pressed with Control held.
void press_control_key(const std::string& id, const std::string& key);
// A click of mouse button `button` (3: right, 4/5: wheel up/down) in the
// window's middle, with Control held when `control`.
void click(const std::string& id, unsigned button, bool control = false);

}  // namespace quillora::test
