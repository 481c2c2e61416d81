#include "process.h"

#include "failure.h"
#include "process_sys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace quillora {

namespace {

std::string seconds_text(double s) {
    std::ostringstream out;
    out << s;
    return out.str();
}

void require_absolute(const std::filesystem::path& exe) {
    if (!exe.is_absolute()) fail(PROCESS_ERROR, exe.string() + ": not an absolute path");
}

std::vector<char*> argv_of(const std::filesystem::path& exe, const std::vector<std::string>& args,
                           std::vector<std::string>& storage) {
    storage.clear();
    storage.push_back(exe.string());
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Reads what is ready on fd into out; returns false at end of file.
bool read_some(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return true;
        return false;
    }
}

int exit_status(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int ws;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
}

// Between fork and exec only async-signal-safe calls are allowed: the parent
// may have other threads.
void reset_signals_in_child() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void close_from(int first) {
    if (close_all_from(first)) return;
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 1048576) max = 1048576;
    for (int fd = first; fd < max; ++fd) ::close(fd);
}

// Starts exe in a session of its own, with the null device on 0-2 and every
// other descriptor closed. A double fork hands the child to init at once, so it
// is never left as a zombie of this program and nobody has to wait for it.
void spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_env) {
    require_absolute(exe);
    std::vector<std::string> storage;
    std::vector<char*> argv = argv_of(exe, args, storage);

    // extra_env entries are "NAME=value" and replace any NAME already set.
    std::vector<std::string> env_storage;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& x : extra_env)
            if (entry.rfind(x.substr(0, x.find('=') + 1), 0) == 0) replaced = true;
        if (!replaced) env_storage.push_back(entry);
    }
    env_storage.insert(env_storage.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& s : env_storage) envp.push_back(s.data());
    envp.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful exec
    // closes it (O_CLOEXEC) and the parent reads end of file.
    int report[2];
    if (int e = open_pipe(report)) fail(PROCESS_ERROR, std::string("pipe: ") + std::strerror(e));
    Fd report_read{report[0]};
    Fd report_write{report[1]};

    pid_t middle = ::fork();
    if (middle < 0) fail(PROCESS_ERROR, "cannot start " + exe.string() + ": " + std::strerror(errno));
    if (middle == 0) {
        pid_t child = ::fork();
        if (child != 0) {
            if (child < 0) {
                int e = errno;
                (void)!::write(report[1], &e, sizeof e);
            }
            ::_exit(0);
        }
        int wfd = report[1];
        ::setsid();
        reset_signals_in_child();
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0) {
            int e = errno;
            (void)!::write(wfd, &e, sizeof e);
            ::_exit(127);
        }
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Keep only 0-2 and the report pipe, which closes itself at exec.
        for (int fd = 3; fd < wfd; ++fd) ::close(fd);
        close_from(wfd + 1);
        ::execve(argv[0], argv.data(), envp.data());
        int e = errno;
        (void)!::write(wfd, &e, sizeof e);
        ::_exit(127);
    }
    report_write.close();
    int ws;
    while (::waitpid(middle, &ws, 0) < 0 && errno == EINTR) {
    }
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report_read.fd, &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n > 0) fail(PROCESS_ERROR, "cannot start " + exe.string() + ": " + std::strerror(child_errno));
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& exe, const std::vector<std::string>& args, double timeout_s) {
    require_absolute(exe);
    std::vector<std::string> storage;
    std::vector<char*> argv = argv_of(exe, args, storage);

    int out_pipe[2], err_pipe[2];
    if (int e = open_pipe(out_pipe)) fail(PROCESS_ERROR, std::string("pipe: ") + std::strerror(e));
    Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};
    if (int e = open_pipe(err_pipe)) fail(PROCESS_ERROR, std::string("pipe: ") + std::strerror(e));
    Fd err_read{err_pipe[0]}, err_write{err_pipe[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);

    // Its own process group, so that a time-out stops whatever it started too.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) fail(PROCESS_ERROR, "cannot start " + exe.string() + ": " + std::strerror(rc));
    out_write.close();
    err_write.close();

    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout_s));
    auto left_ms = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        return left < 0 ? 0 : left;
    };

    ProcessResult result;
    bool reaped = false;
    int wstatus = 0;
    auto try_reap = [&] {
        if (reaped) return;
        pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
        if (r == pid) reaped = true;
    };

    while (out_read.fd >= 0 || err_read.fd >= 0) {
        if (left_ms() == 0) {
            if (reaped) break;
            kill_and_reap(pid);
            fail(PROCESS_ERROR, exe.string() + " timed out after " + seconds_text(timeout_s) + " s");
        }
        pollfd fds[2];
        nfds_t n = 0;
        if (out_read.fd >= 0) fds[n++] = {out_read.fd, POLLIN, 0};
        if (err_read.fd >= 0) fds[n++] = {err_read.fd, POLLIN, 0};
        // A child that has ended while something it started still holds the
        // pipes open must not make us wait for that something.
        int wait = reaped ? 0 : static_cast<int>(std::min<long long>(left_ms(), 100));
        int ready = ::poll(fds, n, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            if (!reaped) kill_and_reap(pid);
            fail(PROCESS_ERROR, std::string("poll: ") + std::strerror(errno));
        }
        if (ready == 0) {
            if (reaped) break;
            try_reap();
            continue;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            bool is_out = fds[i].fd == out_read.fd;
            if (!read_some(fds[i].fd, is_out ? result.out : result.err)) (is_out ? out_read : err_read).close();
        }
    }
    while (!reaped) {
        try_reap();
        if (reaped) break;
        if (left_ms() == 0) {
            kill_and_reap(pid);
            fail(PROCESS_ERROR, exe.string() + " timed out after " + seconds_text(timeout_s) + " s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.status = exit_status(wstatus);
    return result;
}

void start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    spawn_detached(exe, args, {});
}

// Stand-in for the Windows start: the command line arrives as the one argument
// and the creation flags in QUILLORA_CREATION_FLAGS, so both can be observed.
void start_windows_command(const std::filesystem::path& exe, const std::string& command_line, unsigned long flags) {
    spawn_detached(exe, {command_line}, {"QUILLORA_CREATION_FLAGS=" + std::to_string(flags)});
}

}  // namespace quillora
