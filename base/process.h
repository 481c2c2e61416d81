// Child processes, always started by absolute path with an argument list and
// never through a shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillora {

struct ProcessResult {
    int status = -1;  // the exit status
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs and waits at most timeout_s seconds; at the time-out the child is killed
// and the call fails with PROCESS_ERROR, as does a child that cannot start.
ProcessResult run_process(const std::filesystem::path& exe, const std::vector<std::string>& args, double timeout_s);

// Starts a process that outlives the program: a new session, the null device on
// its standard streams, every other descriptor closed. Not waited for.
void start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args);

// Windows: CreateProcess with a raw command line and creation flags, nothing
// inherited, the null device on the standard streams. Elsewhere a stand-in that
// starts `exe` detached with the command line as its one argument, so that the
// exact line can be observed.
void start_windows_command(const std::filesystem::path& exe, const std::string& command_line, unsigned long flags);

}  // namespace quillora
