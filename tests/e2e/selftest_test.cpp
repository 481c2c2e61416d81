// The self-test of the built program, end to end, under a display: the
// verdict, the result file, the log line and the exit code.
//
// Runs that need the backend to answer use the local stubs, so they need a
// build whose backend settings point at 127.0.0.1 (scripts/test-selftest.sh
// makes one); in any other build they are skipped. The rest run everywhere.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "settings.h"
#include "shell/selftest.h"
#include "base/failure.h"
#include "shell/webview.h"
#include "tests/support/backend_stub.h"
#include "tests/support/test_files.h"
#include "tests/support/selftest_fixture.h"

namespace quillora::test {
namespace {

using nlohmann::ordered_json;

// Runs the built program with --selftest in an install of its own and checks that stdout, exit
// status, result file and log tell the same verdict. The stubbed tests first start local servers
// for the backend and the outside host, then make an install, run it through selftest() and hand
// the outcome to expect_reported. The Selftest tests work without a backend, so they look at how a
// result is written rather than at a passing verdict. The last test runs the probe script in a
// window of this process, with a second thread driving it.
const std::string NINE = "secure, subtle, digest, storage, server, csp, idb, appver, bridge";

// Both addresses must be local: the tests count requests at the backend and at the outside host,
// so one stub is not enough.
bool stubbed_build() {
    return local_port(settings::BACKEND_ORIGIN) != 0 && local_port(settings::PROBE_OUTSIDE) != 0;
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// body. It comes first in a test, before any server is started.
#define NEEDS_STUBS()                                                                                    \
    if (!stubbed_build())                                                                                \
    GTEST_SKIP() << "the backend settings of this build are not local stubs (" << settings::BACKEND_ORIGIN \
                 << "); scripts/test-selftest.sh runs these with a build that has them"

// Owns the two servers, so a test keeps it in a variable for as long as the program may call them.
struct Stubs {
    std::unique_ptr<StubServer> backend, outside;
};

Stubs start_stubs(BackendMode mode = BackendMode::answer) {
    // Always in this order, so that test programs waiting for the ports never
    // hold one each.
    Stubs s;
    s.backend = start_backend(local_port(settings::BACKEND_ORIGIN), settings::BACKEND_KEY, mode);
    // Takes no mode and answers in every case. A count of zero requests there therefore means that
    // the page was stopped from calling, not that nobody listened.
    s.outside = start_outside(local_port(settings::PROBE_OUTSIDE));
    return s;
}

// With no result file, `file` stays empty and `result` is a JSON null.
struct Outcome {
    Finished run;
    std::string file;      // the result file's text
    ordered_json result;   // parsed
};

Outcome selftest(const Install& inst, const std::map<std::string, std::optional<std::string>>& env = {},
                 double timeout_s = 120) {
    const fs::path out = inst.root / "result.json";
    Outcome o;
    // The file always has the same path within an install, so a second run there replaces the
    // result of the first.
    o.run = run_child(program(inst, {"--selftest", "--selftest-out", out.string()}, env), timeout_s);
    std::error_code ec;
    if (fs::exists(out, ec)) {
        o.file = read_text(out);
        // Throws on text that is not one whole JSON value, which fails the test by itself. The
        // ordered type keeps the keys as written, and the tests compare that order.
        o.result = ordered_json::parse(o.file);
    }
    return o;
}

std::vector<std::string> keys_of(const ordered_json& obj) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : obj.items()) keys.push_back(k);
    return keys;
}

// Compares whole messages, so "stop" is not found inside a longer line.
bool has_line(const Install& inst, const std::string& line) {
    for (const auto& l : log_messages(inst))
        if (l == line) return true;
    return false;
}

// The verdict agrees in every place it is written.
void expect_reported(const Install& inst, const Outcome& o, bool ok, const std::string& why) {
    const std::string line = std::string(ok ? "SELFTEST OK \u2014 " : "SELFTEST FAILED \u2014 ") + why;
    EXPECT_EQ(o.run.status, ok ? 0 : 1) << o.run.err;
    EXPECT_EQ(o.run.out, line + "\n");
    // The fallback is the opposite of what is expected, so a result without "ok" fails instead of
    // passing by default.
    EXPECT_EQ(o.result.value("ok", !ok), ok);
    EXPECT_EQ(o.result.value("why", ""), why);
    EXPECT_EQ(o.result.value("line", ""), line);
    // The log words it differently from stdout: "selftest ok" against "SELFTEST OK", while a
    // failure is in capitals in both.
    EXPECT_TRUE(has_line(inst, std::string("selftest ") + (ok ? "ok" : "FAILED") + " \u2014 " + why));
    EXPECT_FALSE(has_line(inst, "stop")) << "a self-test writes no stop line";
}

TEST(SelftestStubbed, FirstAndSecondRunOnTheShippedPage) {
    NEEDS_STUBS();
    Stubs stubs = start_stubs();
    Install inst = make_install(built_page());

    Outcome first = selftest(inst);
    expect_reported(inst, first, true, "all checks passed; previous marker=None");
    const ordered_json& d1 = first.result["detail"];
    // No "last_error" here: that key appears only when a step failed on the way, as in the title
    // test below.
    EXPECT_EQ(keys_of(first.result), (std::vector<std::string>{"ok", "why", "detail", "line", "version"}));
    EXPECT_EQ(keys_of(d1), (std::vector<std::string>{"title", "secure", "subtle", "digest", "prev", "now", "server",
                                                     "csp", "appver", "bridge", "idb", "updater_keys"}));
    // "expected" is false because local storage held no marker from an earlier run, so an empty
    // IndexedDB is no failure.
    EXPECT_EQ(d1["idb"], (ordered_json{{"ok", true}, {"prev", nullptr}, {"expected", false}}));
    EXPECT_EQ(d1["updater_keys"], 1);
    EXPECT_EQ(first.result["version"], "1.0.7");
    // The probe reached the backend once, with the key; the outside host,
    // which does answer, was never reached.
    EXPECT_EQ(stubs.backend->posts.load(), 1);
    EXPECT_EQ(stubs.backend->apikeys, std::vector<std::string>{settings::BACKEND_KEY});
    EXPECT_EQ(stubs.outside->requests.load(), 0);

    // Uses the same install, so the page finds what the first run stored.
    Outcome second = selftest(inst);
    // The marker that one run reports as "now" has to come back as "prev" in the next.
    const std::string marker = d1.value("now", "?");
    expect_reported(inst, second, true, "all checks passed; previous marker=" + marker);
    const ordered_json& d2 = second.result["detail"];
    EXPECT_EQ(d2["prev"], marker);
    EXPECT_TRUE(std::regex_match(marker, std::regex("[0-9]{13}"))) << marker;
    EXPECT_EQ(d2["idb"]["expected"], true);
    // What the first run wrote into IndexedDB, a moment after its marker.
    ASSERT_TRUE(d2["idb"]["prev"].is_string()) << d2["idb"].dump();
    const long long written = std::stoll(d2["idb"]["prev"].get<std::string>());
    EXPECT_GE(written, std::stoll(marker));
    EXPECT_LT(written - std::stoll(marker), 60000);
}

TEST(SelftestStubbed, IndexedDbLostWhileLocalStorageKept) {
    NEEDS_STUBS();
    Stubs stubs = start_stubs();
    Install inst = make_install(built_page());
    Outcome first = selftest(inst);
    // A passing first run proves that the marker was stored; without it the second run would
    // expect nothing of IndexedDB.
    ASSERT_EQ(first.run.status, 0) << first.run.out;

    int removed = 0;
    // The folders are collected first and removed afterwards, because deleting them during the
    // walk would pull them from under the iterator.
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(inst.data / "webview"))
        if (e.is_directory()) {
            std::string name = e.path().filename().string();
            // Lower-cased so that the search does not depend on how the engine spells the folder's
            // name.
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            if (name == "indexeddb") found.push_back(e.path());
        }
    // remove_all returns how many entries it deleted. A folder that went with its parent gives 0
    // and is not counted.
    for (const auto& p : found) removed += fs::remove_all(p) > 0;
    ASSERT_GT(removed, 0) << "no IndexedDB folder in the storage folder";

    Outcome second = selftest(inst);
    expect_reported(inst, second, false, "failed: idb; previous marker=" + first.result["detail"].value("now", "?"));
    // The database itself works, so "ok" is true. The check fails because the marker kept in local
    // storage says there should be a previous value and there is none.
    EXPECT_EQ(second.result["detail"]["idb"], (ordered_json{{"ok", true}, {"prev", nullptr}, {"expected", true}}));
}

// One way to make a single check fail. mode, env, pubkeys and outside_allowed set up the run,
// `why` is the verdict's text after the dash, and check looks at the details.
struct FailureCase {
    const char* name;
    BackendMode mode;
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::string> pubkeys;
    bool outside_allowed;  // a page whose policy also lets the outside host in
    std::string why;
    // Gets the stubs as well, because some cases are proved only by the number of requests that
    // arrived.
    std::function<void(const ordered_json& detail, const Stubs&)> check;
};

// Test names show the case, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SelftestFails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SelftestFails, NamesTheFailedCheck) {
    NEEDS_STUBS();
    const FailureCase& c = GetParam();
    Stubs stubs = start_stubs(c.mode);
    // The policy can only be loosened in a made page, which lists both addresses separated by a
    // space; the other cases run the built page.
    std::string page = c.outside_allowed
                           ? test_page("Quillora test", "", std::string(settings::BACKEND_ORIGIN) + " " +
                                                                settings::PROBE_OUTSIDE)
                           : built_page();
    Install inst = make_install(page, false, c.pubkeys);
    Outcome o = selftest(inst, c.env);
    expect_reported(inst, o, false, c.why);
    // The stubs are still alive here, so their counters can be read.
    c.check(o.result["detail"], stubs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelftestFails,
    ::testing::Values(
        FailureCase{"backend_refuses_key", BackendMode::refuse_key, {}, std::nullopt, false,
                    "failed: server; previous marker=None",
                    [](const ordered_json& d, const Stubs& s) {
                        // An answer from the backend is recorded as its HTTP status, a number; a
                        // request that got no answer is recorded as text starting with "ERR ".
                        EXPECT_EQ(d["server"], 401);
                        EXPECT_EQ(s.backend->posts.load(), 1);
                    }},
        FailureCase{"backend_down", BackendMode::down, {}, std::nullopt, false,
                    "failed: server; previous marker=None",
                    [](const ordered_json& d, const Stubs&) {
                        ASSERT_TRUE(d["server"].is_string()) << d.dump();
                        EXPECT_EQ(d["server"].get<std::string>().rfind("ERR ", 0), 0u);
                        // The policy check still passes with the backend gone, so the verdict
                        // names the server alone.
                        EXPECT_EQ(d["csp"], "blocked");
                    }},
        FailureCase{"other_running_version", BackendMode::answer, {{"VESK_VERSION", "2.0"}}, std::nullopt, false,
                    "failed: appver; previous marker=None",
                    [](const ordered_json& d, const Stubs&) { EXPECT_EQ(d["appver"], "1.0.7"); }},
        FailureCase{"key_file_without_key", BackendMode::answer, {}, std::string("# no key here\n"), false,
                    "failed: updater; previous marker=None",
                    [](const ordered_json& d, const Stubs&) {
                        ASSERT_TRUE(d["updater_keys"].is_string()) << d.dump();
                        EXPECT_EQ(d["updater_keys"].get<std::string>().rfind("ERR ", 0), 0u);
                    }},
        FailureCase{"policy_lets_outside_in", BackendMode::answer, {}, std::nullopt, true,
                    "failed: csp; previous marker=None",
                    [](const ordered_json& d, const Stubs& s) {
                        EXPECT_EQ(d["csp"], "OPEN");
                        // The request really arrived, so "OPEN" is not just the page's own word
                        // for it.
                        EXPECT_GE(s.outside->requests.load(), 1);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Runs that need no backend ---------------------------------------------

// A title that never matches and a probe that never publishes, which end
// only when the driver's waits run out, are driven in-process with short
// waits in tests/shell/selftest_test.cpp.

// Reading the title fails twice before it works: the last failure stays in
// the record, and text outside ASCII reaches the file as itself.
TEST(Selftest, TitleFailureKeptAndTextWrittenAsUtf8) {
    const std::string title = "Quillora \u00b7 \u05d1\u05d3\u05d9\u05e7\u05d4";
    // The script gives the document its own title getter, which hides the one on
    // Document.prototype. Reads 1 and 2 throw, and from the third on it calls the real getter.
    Install inst = make_install(test_page(title, "", std::nullopt,
                                          "let reads = 0;"
                                          "const real = Object.getOwnPropertyDescriptor(Document.prototype, 'title');"
                                          "Object.defineProperty(document, 'title', { get() {"
                                          " if (++reads <= 2) throw new Error('title not ready');"
                                          " return real.get.call(document); } });"));
    Outcome o = selftest(inst);
    ASSERT_FALSE(o.file.empty()) << o.run.out << o.run.err;
    // last_error stands between detail and line, and is kept although the title was read in the
    // end.
    EXPECT_EQ(keys_of(o.result), (std::vector<std::string>{"ok", "why", "detail", "last_error", "line", "version"}));
    const std::string last_error = o.result.value("last_error", "");
    EXPECT_EQ(last_error.rfind("ScriptError: ", 0), 0u) << last_error;
    EXPECT_NE(last_error.find("title not ready"), std::string::npos) << last_error;
    // Searches the raw text, since parsing would hide both the spacing after colons and commas and
    // any escaping.
    EXPECT_NE(o.file.find("\"detail\": {\"title\": \"" + title + "\", \"secure\": "), std::string::npos) << o.file;
    EXPECT_EQ(o.file.find("\\u"), std::string::npos) << "escaped text in " << o.file;
    EXPECT_EQ(o.file.find('\n'), std::string::npos);
    EXPECT_EQ(o.result["detail"]["title"], title);
}

TEST(Selftest, ExistingResultFileReplaced) {
    Install inst = make_install(test_page("Quillora"));
    // Longer than a result is expected to be, so writing over it without cutting it short would
    // leave x's after the closing brace.
    write_text_file(inst.root / "result.json", std::string(5000, 'x'));
    Outcome o = selftest(inst);
    EXPECT_EQ(o.file.rfind("{\"ok\": false, ", 0), 0u);
    EXPECT_EQ(o.file.back(), '}');
}

TEST(Selftest, EmptyOutPathWritesNoFile) {
    Install inst = make_install(test_page("Quillora"));
    // An empty folder to run in: a file made by mistake from the empty path would most likely turn
    // up here.
    const fs::path cwd = inst.root / "cwd";
    fs::create_directories(cwd);
    ProgramSpec prog = program(inst, {"--selftest", "--selftest-out", ""});
    prog.cwd = cwd;
    Finished f = run_child(prog, 120);
    // Either verdict will do, as no backend is promised; the status and the log only have to agree
    // with it.
    const bool ok = f.out.rfind("SELFTEST OK \u2014 ", 0) == 0;
    ASSERT_TRUE(ok || f.out.rfind("SELFTEST FAILED \u2014 ", 0) == 0) << f.out << f.err;
    EXPECT_EQ(f.status, ok ? 0 : 1);
    const std::string why = f.out.substr(f.out.find("\u2014 ") + std::string("\u2014 ").size());
    EXPECT_TRUE(has_line(inst, std::string("selftest ") + (ok ? "ok" : "FAILED") + " \u2014 " +
                                   why.substr(0, why.size() - 1)));
    EXPECT_TRUE(fs::is_empty(cwd));
}

TEST(Selftest, OutWithoutSelftestIsANormalRun) {
    Install inst = make_install(test_page("Quillora"));
    const fs::path out = inst.root / "result.json";
    Child c = start_child(program(inst, {"--selftest-out", out.string()}));
    ASSERT_TRUE(wait_until([&] { return has_line(inst, "start 1.0.7 (pid " + std::to_string(c.pid) + ") page=" +
                                                           (inst.app / "index.html").string()); },
                           30));
    // Time for a self-test, had one been started, to begin and end the program before the next
    // check.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // With no time to wait this only asks whether the child has ended; an empty result means it
    // still runs.
    EXPECT_FALSE(wait_child(c, 0).has_value()) << "a normal run waits for its window";
    signal_child(c, SIGTERM);
    // wait_child returns an optional, and an empty one is not equal to 0, so a run that does not
    // end fails here as well.
    EXPECT_EQ(wait_child(c, 30), 0);
    EXPECT_EQ(child_out(c), "");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(log_messages(inst).back(), "stop");
}

TEST(Selftest, UnwritableResultFileEndsWithoutVerdict) {
    Install inst = make_install(test_page("Quillora"));
    const fs::path out = inst.root / "no-such-folder" / "result.json";
    Finished f = run_child(program(inst, {"--selftest", "--selftest-out", out.string()}), 120);
    // A failed verdict also ends with 1. The empty stdout and the absence of a "selftest" log line
    // are what tell this case apart.
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_FALSE(fs::exists(out.parent_path()));
    for (const auto& line : log_messages(inst)) EXPECT_EQ(line.rfind("selftest ", 0), std::string::npos) << line;
}

// In this process: the probe in a hidden window without a bridge. Its twenty
// 250 ms waits for the bridge must not be slowed to a second each (the page
// is hidden), and settings full of quotes and line breaks stay data.
TEST(SelftestProbe, HiddenWindowTimersAndHostileSettings) {
    TempDir dir("quillora-probe");
    write_text_file(dir.path / "page.html", "<!DOCTYPE html><title>Quillora probe</title><p>probe</p>");
    webview::WindowOptions wo;
    wo.title = "probe";
    wo.url = "file://" + (dir.path / "page.html").string();
    wo.hidden = true;
    webview::Window* win = webview::create_window(wo);
    // Written by the driver thread and read here only after join(), so they need no lock.
    std::optional<std::string> text, injected;
    std::string error;
    double took = -1;
    // A thread of its own, because run() below keeps this one busy until the window is closed.
    std::thread driver([&] {
        try {
            webview::wait_loaded(win, 20);
            // Taken after the page has loaded, so that the time measured is the probe's and not
            // the engine's start.
            auto start = std::chrono::steady_clock::now();
            // The first address tries to break out of a double-quoted string and the last out of a
            // single-quoted one; either would set window.__injected. The key adds a backslash, a
            // line break, a closing script tag, U+2028 and a template.
            webview::eval(win, probe_script("http://127.0.0.1:9\"+(window.__injected = 1)+\"", "k'\\\n</script>\u2028`${x}`",
                                            "http://127.0.0.1:9/'+(window.__injected = 2)+'"));
            // At most 300 tries 100 ms apart, about 30 s plus the calls themselves, which leaves
            // room for a throttled probe to finish and be measured.
            for (int i = 0; i < 300 && !text; ++i) {
                // A JavaScript null comes back as an empty optional, so the loop goes on until the
                // probe has published its record.
                text = webview::eval(win, "window.__qz_st ? JSON.stringify(window.__qz_st) : null");
                if (!text) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            injected = webview::eval(win, "window.__injected === undefined ? null : String(window.__injected)");
        } catch (...) {
            // An exception that left the thread's function would end the whole test program, so
            // its text is kept and checked after join().
            error = failure_text(current_failure());
        }
        // Outside the try, so the window is closed after a failure too; otherwise run() would not
        // return and the test would hang.
        webview::close(win);
    });
    webview::run(win, webview::RunOptions{false, dir.path / "webview", false});
    driver.join();
    // Checked first, because a failure in the driver would also explain a missing record.
    ASSERT_EQ(error, "");
    ASSERT_TRUE(text.has_value()) << "the probe never published";
    EXPECT_EQ(injected, std::nullopt) << "a setting ran as code";
    auto rec = ordered_json::parse(*text);
    // This window has no bridge, so the probe goes through its full wait before recording this;
    // that wait is what the time limit below measures.
    EXPECT_EQ(rec["bridge"], "missing");
    EXPECT_EQ(rec["digest"], 32);
    EXPECT_EQ(rec["csp"], "blocked");
    ASSERT_TRUE(rec["server"].is_string()) << rec.dump();
    EXPECT_EQ(rec["server"].get<std::string>().rfind("ERR ", 0), 0u);
    EXPECT_EQ(rec["idb"]["ok"], true) << rec.dump();
    // Unthrottled, the bridge wait is 5 s; at one timer a second it is 20 s.
    EXPECT_LT(took, 12.0) << "the hidden page's timers are throttled";
}

}  // namespace
}  // namespace quillora::test
