// Start-up of the real program against a bare WebKitGTK window: the time
// from exec until the page's own script has run, and the peak memory of the
// program's own process (its VmHWM), in alternating runs, with medians and
// their ratio.
//
// Both programs open the same copy of the study page, which ends with a tiny
// beacon script that fetches http://127.0.0.1:<port>/ran from this program's
// listener. The real program runs from a temporary installed layout
// (P/bin/quillora, P/share/quillora/app), as a packaged run does.
#include <httplib.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Shared between the server's handler, which writes count and last, and run_once, which waits for
// count to grow. Both fields are touched only with lock held, so a waiter that sees a new count
// also sees its time.
struct Beacon {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
    Clock::time_point last;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
    // Creating the parents here also builds the folders of the test install that later copies rely
    // on.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string sha256_base64(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
    // Base64 turns 3 bytes into 4 characters plus a final null, so four times the largest digest
    // is ample; the 32 bytes of SHA-256 become 44 characters.
    unsigned char b64[4 * EVP_MAX_MD_SIZE];
    int len = EVP_EncodeBlock(b64, digest, static_cast<int>(n));
    return std::string(reinterpret_cast<char*>(b64), len);
}

// Adds source to one directive of the page's Content-Security-Policy meta
// element (or adds the directive).
std::string allow_in_csp(std::string html, const std::string& directive, const std::string& source) {
    // A page without a policy, or without a content attribute after its name, comes back
    // unchanged, as there is nothing to widen.
    size_t meta = html.find("Content-Security-Policy");
    if (meta == std::string::npos) return html;
    size_t start = html.find("content=\"", meta);
    if (start == std::string::npos) return html;
    // Skips the 9 characters of content=" so that start is the first character of the policy
    // itself.
    start += 9;
    size_t end = html.find('"', start);
    std::string policy = html.substr(start, end - start);
    // The trailing space keeps a longer name from matching: a search for script-src does not stop
    // at script-src-elem.
    size_t at = policy.find(directive + " ");
    if (at == std::string::npos) {
        policy += "; " + directive + " " + source;
    } else {
        size_t stop = policy.find(';', at);
        if (stop == std::string::npos) stop = policy.size();
        // The source goes at the end of its own directive, before the semicolon: "script-src
        // 'self'; img-src data:" becomes "script-src 'self' SOURCE; img-src data:".
        policy.insert(stop, " " + source);
    }
    return html.replace(start, end - start, policy);
}

// The page with the beacon after its own scripts.
std::string beacon_page(std::string html, int port) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    // This exact text is both hashed for the policy and placed between the script tags. A single
    // differing byte, even a space, would make the browser refuse the script.
    const std::string code = "fetch('" + origin + "/ran', {mode: 'no-cors'});";
    html = allow_in_csp(html, "connect-src", origin);
    size_t meta = html.find("Content-Security-Policy");
    // An inline script needs its hash in the policy unless 'unsafe-inline' is there. Adding a hash
    // beside that keyword would make browsers ignore the keyword and block the page's other inline
    // scripts.
    if (meta != std::string::npos && html.find("'unsafe-inline'", meta) == std::string::npos)
        html = allow_in_csp(html, "script-src", "'sha256-" + sha256_base64(code) + "'");
    size_t body = html.rfind("</body>");
    if (body == std::string::npos) body = html.size();
    return html.insert(body, "<script>" + code + "</script>");
}

// Maps each process id to its parent's id, as a snapshot of /proc; tree_peak_kib walks it upwards.
std::map<int, int> parents() {
    std::map<int, int> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        // Names that are not numbers, such as "self", convert to 0 and are skipped.
        int pid = atoi(e.path().filename().c_str());
        if (pid <= 0) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // The process name stands in parentheses and may itself hold spaces or a closing one, so
        // fields are counted from the last: "12 (a) b) S 7" gives state S and parent 7. A process
        // that ended meanwhile leaves an empty line and is skipped.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2) out[pid] = ppid;
    }
    return out;
}

// Gives 0 when the process is gone or shows no such line, so callers can add the result or take a
// maximum without a check.
long vm_hwm_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return atol(line.c_str() + 6);
    return 0;
}

// Peak resident memory of root and every process below it, summed.
long tree_peak_kib(int root) {
    auto pp = parents();
    // Pages shared between processes count once in each of them, so the sum can exceed the memory
    // really in use.
    long sum = 0;
    for (const auto& [pid, _] : pp) {
        // Climbs from each process towards the root: with 50 under 40 under 30 and root 30,
        // process 50 passes 40, reaches 30 and is added. The climb ends at process 1 or at an
        // unknown parent, and the count check keeps the lookup from adding entries to the map
        // being walked.
        for (int p = pid; p > 1; p = pp.count(p) ? pp[p] : 0) {
            if (p == root) {
                sum += vm_hwm_kib(pid);
                break;
            }
        }
    }
    return sum;
}

// One run's figures. A negative ms means that the beacon never came, which main reports as an
// incomplete benchmark.
struct Sample {
    double ms = -1;        // exec to beacon
    long hwm_kib = 0;      // the program's own process (VmHWM)
    long tree_kib = 0;     // with the engine's processes, at the beacon
};

// Starts the program with its own storage under home, waits for the beacon, samples memory while
// the processes still live, then stops the child and reaps it. Runs must not overlap, since a
// beacon does not say which program sent it.
Sample run_once(const std::vector<std::string>& argv, const fs::path& home, Beacon& beacon) {
    fs::create_directories(home / "data");
    fs::create_directories(home / "cache");
    fs::create_directories(home / "config");
    int before;
    {
        std::lock_guard lk(beacon.lock);
        // Taken before the fork, so even a beacon that arrives before the wait below begins is
        // seen as new.
        before = beacon.count;
    }
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // Set in the child only, so this process's environment stays as it was for the next run.
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails. Unlike exit, _exit runs no exit handlers and does not
        // flush the output buffers copied from the parent, which would print their text twice.
        _exit(127);
    }
    Sample s;
    {
        std::unique_lock lk(beacon.lock);
        // The time comes from the handler's own timestamp, so a delay in waking this thread is not
        // charged to the program.
        if (beacon.changed.wait_for(lk, std::chrono::seconds(60), [&] { return beacon.count > before; }))
            s.ms = std::chrono::duration<double, std::milli>(beacon.last - t0).count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the first paint settle
    // Has to come before the signal: once the processes end, their marks and their links to the
    // parent are gone.
    s.tree_kib = tree_peak_kib(pid);
    // The child's own high-water mark. wait4's ru_maxrss would not do: a
    // forked child starts from this process's mark, which exec keeps. The
    // mark is read until the process has ended, since it may still rise
    // while it stops; a finished process no longer shows one.
    s.hwm_kib = vm_hwm_kib(pid);
    kill(pid, SIGTERM);
    int status = 0;
    // The child gets 15 seconds to stop after SIGTERM, polled every 20 ms; after that it is killed
    // and reaped with a blocking wait, so no child is left for the next run.
    auto deadline = Clock::now() + std::chrono::seconds(15);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        s.hwm_kib = std::max(s.hwm_kib, vm_hwm_kib(pid));
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return s;
}

// Needs at least one value; main ensures it by raising the number of runs to 1 or more.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    fs::path program = BENCH_PROGRAM, bare = BENCH_BARE, app = BENCH_APP_DIR;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
        else if (a == "--program" && i + 1 < argc) program = argv[++i];
        else if (a == "--app" && i + 1 < argc) app = argv[++i];
        else {
            fprintf(stderr, "usage: startup_bench [--runs N] [--program PATH] [--app FOLDER]\n");
            return 2;
        }
    }
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) {
        fprintf(stderr, "startup_bench needs a display (run it under scripts/with-display.sh)\n");
        return 2;
    }

    Beacon beacon;
    httplib::Server server;
    // Runs on a server thread while the main thread waits in run_once. The time is taken first,
    // before the reply is built, and the waiter is notified after the lock is released so that it
    // can take it at once.
    server.Get("/ran", [&](const httplib::Request&, httplib::Response& res) {
        {
            std::lock_guard lk(beacon.lock);
            beacon.last = Clock::now();
            ++beacon.count;
        }
        beacon.changed.notify_all();
        res.set_header("Access-Control-Allow-Origin", "*");
        res.status = 204;
    });
    // Binding is separate from serving because the chosen port must be known before the page is
    // written.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });

    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/quillora-startup-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    fs::path prefix = root / "prefix";
    fs::path page = prefix / "share/quillora/app/index.html";
    try {
        // Comes first because it creates the app folder that the next copy writes into.
        write_file(page, beacon_page(read_file(app / "index.html"), port));
        fs::copy_file(app / "update_pubkeys.txt", prefix / "share/quillora/app/update_pubkeys.txt");
        fs::create_directories(prefix / "bin");
        fs::copy_file(program, prefix / "bin/quillora");
        // The window's icons as installed, so that their loading counts too.
        if (fs::exists(app.parent_path() / "icons"))
            fs::copy(app.parent_path() / "icons", prefix / "share/icons", fs::copy_options::recursive);
    } catch (const std::exception& e) {
        fprintf(stderr, "cannot lay out the test install: %s\n", e.what());
        return 1;
    }
    const std::string url = "file://" + page.string();

    struct Subject {
        const char* name;
        std::vector<std::string> argv;
        std::vector<Sample> samples;
    };
    // Only the bare window is given the address; the real program gets no arguments and has to
    // find the page from its place in the installed layout.
    Subject subjects[2] = {{"bare WebKitGTK", {bare.string(), url}, {}},
                           {"quillora", {(prefix / "bin/quillora").string()}, {}}};

    printf("start-up to the page's script, %d runs each, alternating\n", runs);
    printf("%-16s %4s %10s %14s %16s\n", "program", "run", "ms", "VmHWM MiB", "with engine MiB");
    // Even i is the bare window and odd i the program, so slow drifts of the machine touch both
    // alike; i = 0 and 1 are run 1 of each, 2 and 3 run 2.
    for (int i = 0; i < 2 * runs; ++i) {
        Subject& s = subjects[i % 2];
        // A new home for each run keeps stored data and caches of earlier runs out of the
        // measurement.
        Sample x = run_once(s.argv, root / ("home-" + std::to_string(i)), beacon);
        s.samples.push_back(x);
        printf("%-16s %4d %10.1f %14.1f %16.1f\n", s.name, i / 2 + 1, x.ms, x.hwm_kib / 1024.0, x.tree_kib / 1024.0);
        fflush(stdout);
    }

    // Rows are the subjects in the order above, columns the time, own memory and memory with the
    // engine.
    double med[2][3];
    bool complete = true;
    for (int k = 0; k < 2; ++k) {
        std::vector<double> ms, rss, tree;
        for (const auto& x : subjects[k].samples) {
            if (x.ms < 0) complete = false;
            ms.push_back(x.ms);
            rss.push_back(x.hwm_kib / 1024.0);
            tree.push_back(x.tree_kib / 1024.0);
        }
        med[k][0] = median(ms);
        med[k][1] = median(rss);
        med[k][2] = median(tree);
    }
    printf("\nmedians          %10s %14s %16s\n", "ms", "VmHWM MiB", "with engine MiB");
    for (int k = 0; k < 2; ++k)
        printf("%-16s %10.1f %14.1f %16.1f\n", subjects[k].name, med[k][0], med[k][1], med[k][2]);
    // Program over bare window, so smaller is better: 550 ms against 500 ms prints 1.100x.
    printf("%-16s %9.3fx %13.3fx %15.3fx\n", "ratio", med[1][0] / med[0][0], med[1][1] / med[0][1],
           med[1][2] / med[0][2]);
    // The targets are only printed for comparison; the exit status depends on whether each run
    // reached the beacon.
    printf("%-16s %10s %14s %16s\n", "target", "<= 1.10x", "<= 1.05x", "<= 1.10x");
    if (!complete) printf("some runs never reached the beacon (shown as -1 ms)\n");

    // The listener thread returns only once the server stops, so joining first would wait forever.
    server.stop();
    listener.join();
    std::error_code ec;
    fs::remove_all(root, ec);
    return complete ? 0 : 1;
}
