/*
 * Runs programs as child processes and records what they print. start_child forks the child into
 * its own process group with its output going to files in a fresh folder, and wait_child polls for
 * its end and stores the decoded status in the Child. A stored status means the pid has been
 * reaped, so signal_child and the destructor no longer signal it. run_child joins these steps into
 * one bounded call.
 */
#include "process_runner.h"

#include "test_files.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quillora::test {

namespace {

using Clock = std::chrono::steady_clock;

// The pid keeps test processes that run side by side apart, and the counter does so for the
// children of one process.
fs::path capture_dir() {
    static int counter = 0;
    fs::path dir = fs::temp_directory_path() /
                   ("quillora-child-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    return dir;
}

// An exit with code 3 gives 3; an end by SIGKILL, signal 9, gives 137.
int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

Child::Child(Child&& other) noexcept
    : pid(other.pid), out_file(std::move(other.out_file)), err_file(std::move(other.err_file)), status(other.status) {
    // The moved-from object must not own the child any more, or its destructor would kill the
    // group and remove the folder that the new object still uses.
    other.pid = -1;
}

Child::~Child() {
    if (pid <= 0) return;
    // Without a status the child has not been reaped, so its pid cannot have passed to another
    // process, and the negative pid reaches its whole group. The wait afterwards leaves no zombie.
    if (!status) {
        ::kill(-pid, SIGKILL);
        int st = 0;
        ::waitpid(pid, &st, 0);
    }
    // The error_code form keeps remove_all from reporting a failure by an exception, which would
    // end the process if it left a destructor.
    std::error_code ec;
    fs::remove_all(out_file.parent_path(), ec);
}

Child start_child(const ProgramSpec& prog) {
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : prog.env) {
        if (v) vars[k] = *v;
        else vars.erase(k);
    }
    std::vector<std::string> env_text;
    for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    // Pointers are taken only after env_text is complete, since a growing vector could move its
    // strings and leave them dangling. The list ends with a null pointer, as execve requires; argv
    // is built the same way.
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text{prog.exe.string()};
    argv_text.insert(argv_text.end(), prog.args.begin(), prog.args.end());
    std::vector<char*> argv;
    for (auto& s : argv_text) argv.push_back(s.data());
    argv.push_back(nullptr);

    Child c;
    fs::path dir = capture_dir();
    c.out_file = dir / "stdout";
    c.err_file = dir / "stderr";
    // The close-on-exec flag shuts these descriptors at execve, while the copies made by dup2 do
    // not carry it and stay open as the child's standard streams.
    int out = ::open(c.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open(c.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0) throw std::runtime_error("cannot open the capture files");
    std::string cwd = prog.cwd ? prog.cwd->string() : std::string();
    std::string exe = prog.exe.string();

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // 126 stands for a folder that cannot be entered, 127 for a program that cannot be
        // started. A relative exe is looked up from the new folder.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also here, so the group exists whichever runs first
    ::close(in);
    ::close(out);
    ::close(err);
    c.pid = pid;
    return c;
}

std::optional<int> wait_child(Child& c, double timeout_s) {
    if (c.status) return c.status;
    const auto until = Clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(c.pid, &st, WNOHANG);
        if (r == c.pid) {
            c.status = decode(st);
            // The engine's helper processes end with the program; make sure
            // none outlives the test.
            ::kill(-c.pid, SIGKILL);
            return c.status;
        }
        // The deadline is tested after waitpid, so a child that ended during the last pause is
        // still reported, and a timeout of 0 checks once.
        if (Clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void signal_child(const Child& c, int sig) {
    if (c.pid > 0 && !c.status) ::kill(c.pid, sig);
}

std::string child_out(const Child& c) { return read_text(c.out_file); }
std::string child_err(const Child& c) { return read_text(c.err_file); }

Finished run_child(const ProgramSpec& prog, double timeout_s) {
    Child c = start_child(prog);
    Finished f;
    if (auto st = wait_child(c, timeout_s)) f.status = *st;
    else {
        ::kill(-c.pid, SIGKILL);
        // Reaps the killed child and sets its status, so the destructor does not signal it again;
        // the 137 this would give is replaced by -1.
        wait_child(c, 10);
        f.status = -1;
    }
    f.out = child_out(c);
    f.err = child_err(c);
    return f;
}

bool wait_until(const std::function<bool()>& cond, double timeout_s) {
    const auto until = Clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
        if (cond()) return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::vector<std::string> log_lines(const fs::path& data_dir) {
    std::vector<std::string> lines;
    const fs::path log = data_dir / "vesk.log";
    std::error_code ec;
    if (!fs::exists(log, ec)) return lines;
    std::istringstream in(read_text(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void install_build(const fs::path& prefix) {
    // execve does not search PATH, so env is started to find cmake there.
    Finished f = run_child({"/usr/bin/env", {"cmake", "--install", QUILLORA_BUILD_DIR, "--prefix", prefix.string()}}, 120);
    if (f.status != 0) throw std::runtime_error("cmake --install failed: " + f.out + f.err);
}

}  // namespace quillora::test
