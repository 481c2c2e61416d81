// Starting any program from a test: arguments, environment changes and a
// working folder; standard output and error captured to files; a bounded wait;
// signals. The child leads its own process group, and a Child that goes out
// of scope kills that group, so a failed test leaves nothing running.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillora::test {

namespace fs = std::filesystem;

struct ProgramSpec {
    fs::path exe;
    std::vector<std::string> args = {};
    // Over the test's own environment: a value sets the variable, an empty
    // optional unsets it.
    std::map<std::string, std::optional<std::string>> env = {};
    std::optional<fs::path> cwd = std::nullopt;
};

struct Child {
    int pid = -1;
    fs::path out_file, err_file;  // the captured streams
    std::optional<int> status;    // once ended: exit code, or 128 + signal

    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();
};

Child start_child(const ProgramSpec& prog);

// The exit status (exit code, or 128 + signal), or nothing when the child has
// not ended within timeout_s (it keeps running).
std::optional<int> wait_child(Child& c, double timeout_s);

void signal_child(const Child& c, int sig);

// What the child wrote so far.
std::string child_out(const Child& c);
std::string child_err(const Child& c);

struct Finished {
    int status = -1;  // exit code, or 128 + signal; -1 when it had to be killed
    std::string out, err;
};

// Starts, waits at most timeout_s (then kills the child and reports -1).
Finished run_child(const ProgramSpec& prog, double timeout_s);

// Checks cond every 50 ms until it holds, at most timeout_s.
bool wait_until(const std::function<bool()>& cond, double timeout_s);

// The lines of the log file, without their line breaks; none when missing.
std::vector<std::string> log_lines(const fs::path& data_dir);

// Installs the build tree (cmake --install) into prefix: prefix/bin/quillora
// and prefix/share/quillora/app, a packaged run's layout.
void install_build(const fs::path& prefix);

}  // namespace quillora::test
