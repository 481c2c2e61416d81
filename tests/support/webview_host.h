// Hosting a real window in a test: the event loop on the test's own (main)
// thread, the test's steps on another thread, as the program does it.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/webview.h"

namespace quillora::test {

// Runs w's event loop here while drive(w) runs on a thread of its own; the
// window is closed when drive returns or throws, and a throw is passed on
// after the loop has ended. The process is stopped (SIGALRM) when the whole
// run takes longer than limit_s, so that a hang fails instead of stalling.
void host_window(webview::Window* w, const webview::RunOptions& run, const std::function<void(webview::Window*)>& drive,
                 unsigned limit_s = 120);

// Runs expr in the page every 50 ms until it yields something, at most
// timeout_s; nothing when it never did.
std::optional<std::string> poll_page(webview::Window* w, const std::string& expr, double timeout_s);

// "file://" address of a path.
std::string file_url(const std::filesystem::path& p);

// Collects the addresses that a window hands to the system's browser.
struct ExternalLog {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> uris;

    std::function<void(const std::string&)> recorder();
    // Waits until at least n addresses arrived, at most timeout_s; a copy.
    std::vector<std::string> wait_for(size_t n, double timeout_s);
};

}  // namespace quillora::test
