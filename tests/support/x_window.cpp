#include "x_window.h"

#include <regex>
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

}  // namespace quillora::test
