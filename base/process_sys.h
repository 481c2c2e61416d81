// What the POSIX child processes need that each system does its own way;
// process_linux.cpp and process_mac.cpp implement it.
#pragma once

namespace quillora {

// A pipe whose two ends close at exec. Returns 0, or the error number.
int open_pipe(int fds[2]);

// Closes every descriptor from first on in one call, where the system has
// one; returns false when it has none (the caller then closes them one by
// one). Async-signal-safe: it runs between fork and exec.
bool close_all_from(int first);

}  // namespace quillora
