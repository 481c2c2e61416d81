#include "x_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>
#include <sstream>
#include <vector>

#include "process_runner.h"

namespace quillora::test {

namespace {

std::string x_tool(const std::vector<std::string>& args) {
    // UTF-8 locale, so that xprop prints the title's characters as they are.
    Finished f = run_child({"/usr/bin/env", args, {{"LC_ALL", "C.UTF-8"}}}, 10);
    return f.status == 0 ? f.out : std::string();
}

std::optional<XWindow> inspect(const std::string& id, int pid) {
    std::string props = x_tool({"xprop", "-id", id, "-notype", "_NET_WM_PID", "_NET_WM_NAME"});
    std::smatch m;
    if (!std::regex_search(props, m, std::regex(R"(_NET_WM_PID = (\d+))")) || std::stoi(m[1]) != pid)
        return std::nullopt;
    XWindow w;
    w.id = id;
    if (std::regex_search(props, m, std::regex(R"(_NET_WM_NAME = "(.*)\")"))) w.title = m[1];
    std::string info = x_tool({"xwininfo", "-id", id});
    if (std::regex_search(info, m, std::regex(R"(Width: (\d+))"))) w.width = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex(R"(Height: (\d+))"))) w.height = std::stoi(m[1]);
    w.viewable = info.find("Map State: IsViewable") != std::string::npos;
    return w;
}

}  // namespace

std::optional<XWindow> find_window(int pid, double timeout_s) {
    std::optional<XWindow> found;
    wait_until(
        [&] {
            std::string tree = x_tool({"xwininfo", "-root", "-children"});
            // Only named windows can be the program's; GTK's hidden helper
            // windows have no name.
            const std::regex named(R"(^\s+(0x[0-9a-f]+) ")");
            std::istringstream lines(tree);
            for (std::string line; std::getline(lines, line);) {
                std::smatch m;
                if (!std::regex_search(line, m, named)) continue;
                auto w = inspect(m[1], pid);
                if (w && w->viewable && !w->title.empty()) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        timeout_s);
    return found;
}

std::vector<std::string> icon_sizes(const std::string& id) {
    const std::string props = x_tool({"xprop", "-id", id, "_NET_WM_ICON"});
    const std::regex image(R"(Icon \((\d+) x (\d+)\))");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(props.begin(), props.end(), image); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str() + "x" + (*it)[2].str());
    return out;
}

namespace {

struct Display_ {
    ::Display* d = XOpenDisplay(nullptr);
    ~Display_() {
        if (d) XCloseDisplay(d);
    }
};

::Window window_of(::Display* d, const std::string& id) {
    if (!d) throw std::runtime_error("no X display");
    ::Window w = std::stoul(id, nullptr, 16);
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return w;
}

void key(::Display* d, KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down, CurrentTime);
    XSync(d, False);
}

}  // namespace

void press_control_key(const std::string& id, const std::string& name) {
    Display_ x;
    window_of(x.d, id);
    KeySym sym = XStringToKeysym(name.c_str());
    if (sym == NoSymbol) throw std::invalid_argument("no key named " + name);
    key(x.d, XK_Control_L, true);
    key(x.d, sym, true);
    key(x.d, sym, false);
    key(x.d, XK_Control_L, false);
}

void click(const std::string& id, unsigned button, bool control) {
    Display_ x;
    ::Window w = window_of(x.d, id);
    XWindowAttributes a;
    XGetWindowAttributes(x.d, w, &a);
    XWarpPointer(x.d, None, w, 0, 0, 0, 0, a.width / 2, a.height / 2);
    XSync(x.d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (control) key(x.d, XK_Control_L, true);
    XTestFakeButtonEvent(x.d, button, True, CurrentTime);
    XSync(x.d, False);
    XTestFakeButtonEvent(x.d, button, False, CurrentTime);
    XSync(x.d, False);
    if (control) key(x.d, XK_Control_L, false);
}

}  // namespace quillora::test
