// The real program from outside: its command line, the start and stop lines,
// the missing page, its window, and the page's storage across two runs.
#include <gtest/gtest.h>

#include <csignal>
#include <httplib.h>
#include <mutex>
#include <regex>
#include <thread>

#include "shell/constants.h"
#include "tests/support/bundle_fixture.h"
#include "tests/support/process_runner.h"
#include "tests/support/x_window.h"

namespace quillora {
namespace {

using namespace test;

const std::string STAMP = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";

std::string literal(const std::string& s) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

// A run's own home and data folder, and an environment without the
// program's variables unless a test sets them.
struct ProgramTest : ::testing::Test {
    TempDir t;
    fs::path root = fs::canonical(t.path);
    fs::path data = root / "xdg" / "dunmarrow-vesk";

    std::map<std::string, std::optional<std::string>> env(std::map<std::string, std::optional<std::string>> extra = {}) {
        std::map<std::string, std::optional<std::string>> e = {
            {"XDG_DATA_HOME", (root / "xdg").string()},
            {"HOME", (root / "home").string()},
            {"VESK_VERSION", std::nullopt},
            {"VESK_NO_UPDATE", std::nullopt},
            {"VESK_UPDATE_URL", std::nullopt},
        };
        for (auto& [k, v] : extra) e[k] = v;
        return e;
    }

    // A packaged layout of this build under root/P.
    fs::path install() {
        fs::path prefix = root / "P";
        install_build(prefix);
        return prefix;
    }

    // Starts the program, waits for its window, closes it with SIGTERM and
    // returns the exit status; the window seen is kept in `window`.
    std::optional<XWindow> window;
    int run_until_shown(const fs::path& exe, const std::vector<std::string>& args,
                        const std::map<std::string, std::optional<std::string>>& e,
                        const std::function<void()>& while_shown = {}) {
        Child c = start_child({exe, args, e});
        window = find_window(c.pid, 30);
        EXPECT_TRUE(window) << "no window; stderr: " << child_err(c);
        if (window && while_shown) while_shown();
        signal_child(c, SIGTERM);
        auto status = wait_child(c, 30);
        EXPECT_TRUE(status) << "did not end after SIGTERM";
        last_pid = c.pid;
        return status.value_or(-1);
    }
    int last_pid = -1;
};

TEST_F(ProgramTest, NormalRunShowsTheWindowAndLogsStartThenStop) {
    EXPECT_EQ(run_until_shown(QUILLORA_BIN, {}, env()), 0);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, TITLE);
    EXPECT_EQ(window->width, 1280);
    EXPECT_EQ(window->height, 860);

    const fs::path page = fs::canonical(fs::path(QUILLORA_BUILD_DIR) / "app" / "index.html");
    auto lines = log_lines(data);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(STAMP + "start 1\\.0\\.7 \\(pid " + std::to_string(last_pid) +
                                                      "\\) page=" + literal(page.string()))))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(STAMP + "stop"))) << lines[1];
    EXPECT_TRUE(fs::is_directory(data / "webview"));
}

TEST_F(ProgramTest, StartLineNamesTheVersionFromTheEnvironment) {
    for (std::string version : {"2.0", ""}) {
        SCOPED_TRACE("VESK_VERSION=" + version);
        fs::remove_all(data);
        EXPECT_EQ(run_until_shown(QUILLORA_BIN, {}, env({{"VESK_VERSION", version}})), 0);
        auto lines = log_lines(data);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(STAMP + "start " + literal(version) + " \\(pid \\d+\\) page=.*")))
            << lines[0];
    }
}

TEST_F(ProgramTest, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out_has, err_has;
    };
    const std::vector<Case> cases = {
        {{"--help"},
         0,
         {"Quillora", "--selftest", "open hidden, check the page and storage, exit", "--selftest-out",
          "also write the self-test result as JSON here (Windows GUI builds have no stdout)"},
         {}},
        {{"-h"}, 0, {"Usage:"}, {}},
        {{"--bogus"}, 2, {}, {"Usage:", "--bogus"}},
        {{"extra"}, 2, {}, {"Usage:", "extra"}},
        {{"--selftest-out"}, 2, {}, {"Usage:", "--selftest-out"}},
        {{"--selftest", "--selftest-out"}, 2, {}, {"Usage:", "--selftest-out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Finished f = run_child({QUILLORA_BIN, c.args, env()}, 30);
        EXPECT_EQ(f.status, c.status) << f.err;
        for (const auto& s : c.out_has) EXPECT_NE(f.out.find(s), std::string::npos) << s << " in\n" << f.out;
        for (const auto& s : c.err_has) EXPECT_NE(f.err.find(s), std::string::npos) << s << " in\n" << f.err;
        if (c.status == 0) EXPECT_EQ(f.err, "");
        else EXPECT_EQ(f.out, "");
        EXPECT_FALSE(fs::exists(data)) << "the command line is checked before anything else";
    }
}

TEST_F(ProgramTest, MissingPageStopsWithCodeTwo) {
    fs::path prefix = install();
    fs::path page = prefix / "share" / "quillora" / "app" / "index.html";
    ASSERT_TRUE(fs::exists(page)) << "the install holds the page";
    fs::remove(page);

    Finished f = run_child({prefix / "bin" / "quillora", {}, env()}, 30);
    EXPECT_EQ(f.status, 2);
    EXPECT_EQ(f.err, "index.html \u05d7\u05e1\u05e8 \u05d1\u05d0\u05e4\u05dc\u05d9\u05e7\u05e6\u05d9\u05d4\n");
    EXPECT_EQ(f.out, "");
    auto lines = log_lines(data);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(STAMP + "missing " + literal(page.string())))) << lines[0];
    EXPECT_FALSE(fs::exists(data / "webview"));
}

TEST_F(ProgramTest, SelftestOutWithoutSelftestIsANormalRun) {
    const fs::path out = root / "result.json";
    EXPECT_EQ(run_until_shown(QUILLORA_BIN, {"--selftest-out", out.string()}, env()), 0);
    ASSERT_TRUE(window) << "the window is shown";
    auto lines = log_lines(data);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find(" start 1.0.7 "), std::string::npos);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(STAMP + "stop")));
    EXPECT_FALSE(fs::exists(out));
}

// A page that counts its runs in local storage and in IndexedDB and reports
// both counts to a listener of the test. The window's title stays the
// program's own, so the page reports through a loopback request instead.
const char* COUNTER_PAGE = R"(<!doctype html><meta charset="utf-8"><title>Quillora counter</title>
<script>
const report = (what) => { new Image().src = 'http://127.0.0.1:@PORT@/' + what; };
(async () => {
  const ls = Number(localStorage.getItem('runs') || 0) + 1;
  localStorage.setItem('runs', String(ls));
  const idb = await new Promise((resolve, reject) => {
    const open = indexedDB.open('counter', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const tx = open.result.transaction('kv', 'readwrite');
      const store = tx.objectStore('kv');
      let n = 0;
      const get = store.get('runs');
      get.onsuccess = () => { n = (get.result || 0) + 1; store.put(n, 'runs'); };
      tx.oncomplete = () => resolve(n);
      tx.onerror = () => reject(tx.error);
    };
  });
  report('runs?ls=' + ls + '&idb=' + idb);
})().catch((e) => report('error?m=' + encodeURIComponent(String(e))));
</script>)";

// Collects the page's reports on a loopback port while it lives.
struct ReportListener {
    httplib::Server server;
    std::mutex lock;
    std::vector<std::string> got;
    int port = 0;
    std::thread thread;

    ReportListener() {
        server.Get(R"(/(runs|error))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string q = req.path;
            for (const auto& [k, v] : req.params) q += " " + k + "=" + v;
            {
                std::lock_guard lk(lock);
                got.push_back(q);
            }
            res.set_content("", "image/gif");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~ReportListener() {
        server.stop();
        thread.join();
    }
    std::vector<std::string> copy() {
        std::lock_guard lk(lock);
        return got;
    }
};

TEST_F(ProgramTest, LocalStorageAndIndexedDbSurviveARestart) {
    ReportListener reports;
    ASSERT_GT(reports.port, 0);
    const int port = reports.port;

    fs::path prefix = install();
    std::string page = COUNTER_PAGE;
    page.replace(page.find("@PORT@"), 6, std::to_string(port));
    write_text_file(prefix / "share" / "quillora" / "app" / "index.html", page);

    const std::vector<std::string> expected = {"/runs idb=1 ls=1", "/runs idb=2 ls=2"};
    for (std::size_t run = 0; run < expected.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        int status = run_until_shown(prefix / "bin" / "quillora", {}, env({{"VESK_NO_UPDATE", "1"}}), [&] {
            EXPECT_TRUE(wait_until([&] { return reports.copy().size() > run; }, 20)) << "the page did not report";
        });
        EXPECT_EQ(status, 0);
        auto got = reports.copy();
        ASSERT_EQ(got.size(), run + 1) << ::testing::PrintToString(got);
        EXPECT_EQ(got[run], expected[run]);
    }
}

}  // namespace
}  // namespace quillora
