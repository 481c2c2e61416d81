// The engine's helper processes (its web and network processes) that this
// process started, each as a descriptor that becomes readable once the
// process has ended. Nothing where the system cannot say.
#pragma once

#include <vector>

namespace quillora::webview {

std::vector<int> engine_processes();

}  // namespace quillora::webview
