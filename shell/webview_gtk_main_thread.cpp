// Calls onto GTK's thread: other threads post to the default main context
// and wait for the result; calls on GTK's own thread run at once.
#include <atomic>
#include <exception>
#include <thread>

#include "webview_gtk.h"

namespace quillora::webview {

namespace {

std::thread::id g_main_thread;
std::mutex g_post_lock;
std::atomic<int> g_outstanding{0};  // posted calls not yet carried out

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

}  // namespace

bool become_main_thread() {
    if (g_main_thread == std::thread::id()) g_main_thread = std::this_thread::get_id();
    return on_main_thread();
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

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

void end_posting(Window* w) {
    {
        std::lock_guard lk(g_post_lock);
        std::lock_guard st(w->state_lock);
        w->ended = true;
    }
    // Calls posted before the end still get their answer.
    while (g_outstanding > 0) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace quillora::webview
