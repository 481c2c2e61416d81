#include "webview_host.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <thread>

namespace quillora::test {

void host_window(webview::Window* w, const webview::RunOptions& run, const std::function<void(webview::Window*)>& drive,
                 unsigned limit_s) {
    alarm(limit_s);
    std::exception_ptr failure;
    std::thread driver([&] {
        try {
            drive(w);
        } catch (...) {
            failure = std::current_exception();
        }
        webview::close(w);
    });
    try {
        webview::run(w, run);
    } catch (...) {
        driver.join();
        alarm(0);
        throw;
    }
    driver.join();
    alarm(0);
    if (failure) std::rethrow_exception(failure);
}

std::optional<std::string> poll_page(webview::Window* w, const std::string& expr, double timeout_s) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    do {
        if (auto r = webview::eval(w, expr)) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::string file_url(const std::filesystem::path& p) {
    GFile* f = g_file_new_for_path(p.c_str());
    char* uri = g_file_get_uri(f);
    std::string out = uri;
    g_free(uri);
    g_object_unref(f);
    return out;
}

std::function<void(const std::string&)> ExternalLog::recorder() {
    return [this](const std::string& uri) {
        {
            std::lock_guard lk(lock);
            uris.push_back(uri);
        }
        changed.notify_all();
    };
}

std::vector<std::string> ExternalLog::wait_for(size_t n, double timeout_s) {
    std::unique_lock lk(lock);
    changed.wait_for(lk, std::chrono::duration<double>(timeout_s), [&] { return uris.size() >= n; });
    return uris;
}

}  // namespace quillora::test
