// Running a step on GTK's (the window's) thread from a test's driver thread.
#pragma once

#include <glib.h>

#include <future>

namespace quillora::test {

// Runs fn on the window's (main) thread and waits for its result.
template <typename F>
auto on_gtk(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    auto task = new std::packaged_task<R()>(std::move(fn));
    auto result = task->get_future();
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* t = static_cast<std::packaged_task<R()>*>(data);
            (*t)();
            delete t;
            return G_SOURCE_REMOVE;
        },
        task);
    return result.get();
}

}  // namespace quillora::test
