// The engine's process that runs the window's page, seen from outside the
// window layer: how a test ends it as a crash or the memory limit would.
#pragma once

#include <sys/types.h>

#include <vector>

namespace quillora::test {

// The page processes this process's windows have now.
std::vector<pid_t> page_processes();

// Ends the one page process at once (SIGKILL); false when there is not
// exactly one.
bool end_page_process();

}  // namespace quillora::test
