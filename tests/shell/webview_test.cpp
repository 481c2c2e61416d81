// The window on real WebKitGTK: the page's bridge, running scripts from the
// main thread and from others, loading, closing and the window's settings.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "shell/webview.h"
#include "tests/support/test_files.h"
#include "tests/support/webview_host.h"
#include "base/failure.h"

namespace quillora {
namespace {

namespace wv = webview;
using json = nlohmann::json;
using namespace std::chrono_literals;
using test::ExternalLog;
using test::file_url;
using test::host_window;
using test::poll_page;
using test::TempDir;

// Other tests rely on its content: the evaluation cases expect the title "plain", and the
// selection test looks for the p element.
const char* PLAIN_PAGE = "<!doctype html><html><head><title>plain</title></head><body><p>text</p></body></html>";

// Folder, storage and external log for one window; loops make a new one each round, so that rounds
// share nothing.
struct Fixture {
    TempDir dir{"quillora-webview"};
    ExternalLog external;

    std::string page(const std::string& html = PLAIN_PAGE) {
        test::write_text_file(dir.path / "page.html", html);
        return file_url(dir.path / "page.html");
    }
    // Without an address the window starts with no page, for the tests that load one later or need
    // none.
    wv::WindowOptions options(std::optional<std::string> url, std::vector<wv::BridgeOp> bridge = {}) {
        wv::WindowOptions o;
        o.title = "webview test";
        o.url = std::move(url);
        o.hidden = true;
        o.bridge = std::move(bridge);
        o.open_external = external.recorder();
        return o;
    }
    // Names the storage folder without creating it; the private mode test relies on that when it
    // checks that the folder does not exist.
    wv::RunOptions run() {
        wv::RunOptions r;
        r.storage = dir.path / "storage";
        return r;
    }
};

// Starts every named call in the page at once and waits for all answers:
// the JSON list of results, or "ERR <message>" for the first rejection.
std::string call_bridge(wv::Window* w, const std::vector<std::string>& names, double timeout_s = 10) {
    // The variable is cleared first, so that an answer left by an earlier call is not taken for
    // this one. For {"ping"} the script maps over ["ping"]. Promise.all keeps the results in the
    // order of the names, whichever call ends first.
    std::string script = "window.__out = undefined; Promise.all(" + json(names).dump() +
                         ".map(n => window.quillora[n]())).then(v => { window.__out = JSON.stringify(v); }, "
                         "e => { window.__out = 'ERR ' + e.message; }); null";
    wv::eval(w, script);
    // Null tells the poll that there is nothing yet, so undefined is turned into null until one of
    // the two handlers has stored text.
    auto out = poll_page(w, "window.__out === undefined ? null : window.__out", timeout_s);
    // Neither JSON nor an "ERR" text, so a call that timed out cannot pass for either.
    return out.value_or("no answer");
}

TEST(WebviewBridge, AnswersEachOperationWithItsJsonValue) {
    Fixture f;
    const std::vector<std::pair<std::string, json>> cases = {
        {"text", "h\u00e9llo \u2603 \"quoted\""},
        {"number", 42.5},
        {"integer", -7},
        {"yes", true},
        {"no", false},
        {"nothing", nullptr},
        {"record", json{{"state", "ready"}, {"list", {1, "two", nullptr}}, {"nested", {{"x", json::object()}}}}},
        {"empty_list", json::array()},
    };
    std::vector<wv::BridgeOp> ops;
    std::vector<std::string> names;
    for (const auto& [name, value] : cases) {
        // Operations and names are added in the order of the table, so that answer i belongs to
        // case i.
        ops.push_back({name, [value] { return value; }});
        names.push_back(name);
    }
    wv::Window* w = wv::create_window(f.options(f.page(), ops));
    std::string answer;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        answer = call_bridge(w, names);
    });
    json got = json::parse(answer);
    // Must hold before the loop, which pairs answers with cases by index.
    ASSERT_EQ(got.size(), cases.size()) << answer;
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].second) << cases[i].first;
}

TEST(WebviewBridge, RecordKeepsTheOrderOfItsMembers) {
    // The page shows what it gets, and "current" is meant to come last.
    Fixture f;
    // A plain json object sorts its keys, which would give current, notes, state, version;
    // ordered_json keeps them as they were added.
    std::vector<wv::BridgeOp> ops = {{"status", [] {
        nlohmann::ordered_json r;
        r["state"] = "ready";
        r["version"] = "1.0.8";
        r["notes"] = "n";
        r["current"] = "1.0.7";
        return r;
    }}};
    wv::Window* w = wv::create_window(f.options(f.page(), ops));
    std::optional<std::string> keys;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        // Object.keys lists names like these in the order they were created, so the joined text
        // shows the order in which the page received them.
        wv::eval(w, "window.__keys = undefined; window.quillora.status().then("
                    "v => { window.__keys = Object.keys(v).join(','); }); null");
        keys = poll_page(w, "window.__keys === undefined ? null : window.__keys", 10);
    });
    EXPECT_EQ(keys.value_or("no answer"), "state,version,notes,current");
}

TEST(WebviewBridge, FailingOperationRejectsWithItsFailure) {
    Fixture f;
    // The return type is written out because the body has no return statement and would otherwise
    // count as void. The failure's kind and message reach the page as "UpdateError: no state", and
    // call_bridge puts "ERR " in front.
    std::vector<wv::BridgeOp> ops = {{"broken", []() -> json { fail(UPDATE_ERROR, "no state"); }},
                                     {"fine", [] { return json(1); }}};
    wv::Window* w = wv::create_window(f.options(f.page(), ops));
    std::string broken, fine;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        // Two separate calls: a shared Promise.all would end at the rejection and lose the other
        // answer.
        broken = call_bridge(w, {"broken"});
        fine = call_bridge(w, {"fine"});
    });
    EXPECT_EQ(broken, "ERR UpdateError: no state");
    EXPECT_EQ(fine, "[1]");  // the bridge still works after a failure
}

TEST(WebviewBridge, OverlappingCallsAreAllAnswered) {
    Fixture f;
    // in_flight counts the calls running now, most keeps its highest value, and count numbers the
    // finished calls. They are atomic because the calls are meant to overlap.
    std::atomic<int> count{0}, in_flight{0}, most{0};
    std::vector<wv::BridgeOp> ops = {{"slow", [&] {
                                          int now = ++in_flight;
                                          int seen = most.load();
                                          // Raises most to now without a lock. A failed exchange
                                          // puts the current value into seen, so the loop ends
                                          // when now has been stored or another call has already
                                          // stored as much.
                                          while (now > seen && !most.compare_exchange_weak(seen, now)) {
                                          }
                                          // Long enough for calls started together to overlap;
                                          // without it each could end before the next began.
                                          std::this_thread::sleep_for(300ms);
                                          --in_flight;
                                          return json(++count);
                                      }}};
    wv::Window* w = wv::create_window(f.options(f.page(), ops));
    std::string answer;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        answer = call_bridge(w, std::vector<std::string>(6, "slow"));
    });
    json got = json::parse(answer);
    // Calls may finish in a different order from the one they were started in, so the numbers are
    // compared as a set. Six different ones show that no answer was lost or given twice.
    std::set<int> values;
    for (const auto& v : got) values.insert(v.get<int>());
    EXPECT_EQ(values, (std::set<int>{1, 2, 3, 4, 5, 6})) << answer;
    // Two at once are enough to rule out a strict queue, and the test does not depend on how many
    // threads there are.
    EXPECT_GE(most.load(), 2) << "the calls ran one after the other";
}

// Starts a call that takes 1.5 s, closes the window as soon as it has begun, and expects the run
// to return only after the call has ended.
TEST(WebviewBridge, CallStillRunningWhenTheWindowClosesEndsBeforeTheRun) {
    // Nothing of the bridge may run on while the program's shut-down does.
    Fixture f;
    std::atomic<bool> started{false}, finished{false};
    std::vector<wv::BridgeOp> ops = {{"slow", [&] {
                                          started = true;
                                          std::this_thread::sleep_for(1500ms);
                                          finished = true;
                                          return json(true);
                                      }}};
    wv::Window* w = wv::create_window(f.options(f.page(), ops));
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        wv::eval(w, "window.quillora.slow(); null");
        // Waits at most 2 s for the call to begin. It usually leaves within 10 ms of that, with
        // most of the call's sleep still ahead.
        for (int i = 0; i < 200 && !started; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(started);
    });  // closes the window at once
    // The flag is set after the sleep, so it is true here only if the run waited for the call.
    EXPECT_TRUE(finished) << "run() returned with a bridge call still running";
}

TEST(WebviewBridge, PageSeesOneFrozenObjectWithOnlyTheOperations) {
    Fixture f;
    std::atomic<int> calls{0};
    std::vector<wv::BridgeOp> ops = {{"update_status", [&] { ++calls; return json{{"state", "none"}}; }},
                                     {"restart_now", [&] { ++calls; return json(false); }}};
    wv::Window* w = wv::create_window(f.options(f.page(), ops));
    json seen;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        // Each attempt to change the bridge has its own try, so that one that throws does not end
        // the script. Whether it had any effect is read from the object afterwards.
        auto r = wv::eval(w, R"JS((() => {
            const q = window.quillora;
            const before = q.update_status;
            try { q.update_status = () => 'replaced'; } catch (_) {}
            try { q.extra = 1; } catch (_) {}
            try { window.quillora = {}; } catch (_) {}
            try { delete window.quillora; } catch (_) {}
            return JSON.stringify({
              frozen: Object.isFrozen(q),
              keys: Object.getOwnPropertyNames(q).sort(),
              kinds: Object.values(q).map(v => typeof v),
              same: window.quillora === q && q.update_status === before,
              extra: 'extra' in q,
              handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillora),
              promise: q.restart_now() instanceof Promise,
            });
        })())JS");
        seen = json::parse(r.value());
    });
    EXPECT_EQ(seen["frozen"], true);
    // The script sorts the names, so the order in which the operations were given does not matter.
    // getOwnPropertyNames also lists properties that are not enumerable, so a hidden helper on the
    // object would show up.
    EXPECT_EQ(seen["keys"], json({"restart_now", "update_status"}));
    EXPECT_EQ(seen["kinds"], json({"function", "function"}));
    EXPECT_EQ(seen["same"], true);
    EXPECT_EQ(seen["extra"], false);
    EXPECT_EQ(seen["handler"], false) << "the native handler is visible to the page's own scripts";
    EXPECT_EQ(seen["promise"], true);
}

// A script and what must come of it. With error set, the call must fail and its message contain
// that text; with json set, the values are compared after parsing; otherwise the text must match
// exactly, and no result means no value.
struct EvalCase {
    const char* script;
    std::optional<std::string> result;  // text, or JSON (compared as JSON) when json is set
    const char* error;                  // a part of the failure's message, or none
    bool json = false;
};

// The order of the rows matters: they run one after the other in the same page, and the row
// "window.ran" reads what an earlier row has set.
const EvalCase EVAL_CASES[] = {
    {"'plain ' + 'text'", "plain text", nullptr},
    {"'\\u05d4\\u05db\\u05e0\\u05d4'", "\u05d4\u05db\u05e0\u05d4", nullptr},
    {"''", "", nullptr},
    {"6 * 7", "42", nullptr, true},
    {"1.5", "1.5", nullptr, true},
    {"true", "true", nullptr, true},
    {"({a: [1, 'x', null], b: {c: false, d: 'y'}})", R"({"a":[1,"x",null],"b":{"c":false,"d":"y"}})", nullptr, true},
    {"[]", "[]", nullptr, true},
    {"null", std::nullopt, nullptr},
    {"undefined", std::nullopt, nullptr},
    {"document.title", "plain", nullptr},
    // The script runs even when its value cannot leave the page.
    {"window.ran = 'yes'; (async () => 1)()", std::nullopt, nullptr},
    {"window.ran", "yes", nullptr},
    {"(function () {})", std::nullopt, nullptr},
    {"document.body", std::nullopt, nullptr},
    {"(() => { const a = {}; a.self = a; return a; })()", std::nullopt, nullptr},
    {"throw new Error('boom in page')", std::nullopt, "boom in page"},
    {"no_such_name.x", std::nullopt, "no_such_name"},
    {"this is not javascript (", std::nullopt, "SyntaxError"},
};

// Runs every case and records what happened, as "=<text>", "none" or
// "<kind>|<message>".
std::vector<std::string> run_eval_cases(wv::Window* w) {
    std::vector<std::string> out;
    for (const auto& c : EVAL_CASES) {
        try {
            auto r = wv::eval(w, c.script);
            // The "=" keeps an empty string, recorded as "=", apart from no value, recorded as
            // "none".
            out.push_back(r ? "=" + *r : "none");
        } catch (const Failure& e) {
            // Kind first, so that the check can test it as a prefix and then search for the
            // message part.
            out.push_back(e.kind + "|" + e.message);
        }
    }
    return out;
}

// Used for both threads' results, and called after the window has closed, so a failed check cannot
// leave the loop running.
void check_eval_cases(const std::vector<std::string>& got) {
    ASSERT_EQ(got.size(), std::size(EVAL_CASES));
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& c = EVAL_CASES[i];
        if (c.error) {
            // rfind with position 0 can match at the start only, so a result of 0 means that the
            // text begins with the kind.
            EXPECT_EQ(got[i].rfind(std::string(SCRIPT_ERROR) + "|", 0), 0u) << c.script << " -> " << got[i];
            EXPECT_NE(got[i].find(c.error), std::string::npos) << c.script << " -> " << got[i];
        } else if (c.json) {
            // The mark must be there before the next line cuts it off and parses the rest.
            ASSERT_EQ(got[i].substr(0, 1), "=") << c.script << " -> " << got[i];
            // Compared as parsed values, so the spacing and the order of keys in the text do not
            // matter.
            EXPECT_EQ(json::parse(got[i].substr(1)), json::parse(*c.result)) << c.script;
        } else {
            EXPECT_EQ(got[i], c.result ? "=" + *c.result : "none") << c.script;
        }
    }
}

// The body given to host_window runs beside the window's loop, so each eval here crosses from one
// thread to the other.
TEST(WebviewEval, ResultsFromAnotherThread) {
    Fixture f;
    wv::Window* w = wv::create_window(f.options(f.page()));
    std::vector<std::string> got;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        got = run_eval_cases(w);
    });
    check_eval_cases(got);
}

TEST(WebviewEval, ResultsOnTheWindowsOwnThread) {
    Fixture f;
    wv::Window* w = wv::create_window(f.options(f.page()));
    // Carries the window to the idle callback and the results back, since a GLib callback gets a
    // single pointer. It lives on the test's stack and is declared before host_window runs, so it
    // outlasts the loop.
    struct Shared {
        wv::Window* w;
        std::vector<std::string> got;
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    } shared{w, {}, {}, {}, false};
    // Inside the running loop, as a signal handler of the program would.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Shared*>(data);
            // These calls are made from inside the loop they wait for. A wait that simply blocked
            // would stop the page's answers from being delivered and never end.
            if (wv::wait_loaded(s->w, 20)) s->got = run_eval_cases(s->w);
            {
                // Set under the lock, so that the change cannot fall between the waiter's check
                // and its going to sleep. It also makes the results written before it visible to
                // the waiter.
                std::lock_guard lk(s->lock);
                s->done = true;
            }
            s->changed.notify_all();
            // Takes the callback out of the loop, so the cases run once.
            return G_SOURCE_REMOVE;
        },
        &shared);
    // The window closes when this body returns, so it stays until the idle callback is done.
    host_window(w, f.run(), [&](wv::Window*) {
        std::unique_lock lk(shared.lock);
        shared.changed.wait(lk, [&] { return shared.done; });
    });
    check_eval_cases(shared.got);
}

TEST(WebviewLoad, StudyPageInAnOddlyNamedFolderKeepsItsBridge) {
    Fixture f;
    // Blanks, Hebrew letters and marks that some encoders escape and others leave alone. The page
    // must be known as the study page however its address is spelled.
    const std::filesystem::path folder = f.dir.path / "a b \u05e2\u05de\u05d5\u05d3 (x)!~'";
    std::filesystem::create_directories(folder);
    test::write_text_file(folder / "page.html", PLAIN_PAGE);
    std::vector<wv::BridgeOp> ops = {{"ping", [] { return json("pong"); }}};
    wv::Window* w = wv::create_window(f.options(file_url(folder / "page.html"), ops));
    std::string answer;
    std::optional<std::string> title;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        title = wv::eval(w, "document.title");
        answer = call_bridge(w, {"ping"});
    });
    EXPECT_EQ(title, "plain");
    EXPECT_EQ(answer, R"(["pong"])");
    // The page's own address must not be taken for a foreign one and handed out.
    EXPECT_TRUE(f.external.uris.empty());
}

TEST(WebviewLoad, WaitLoadedTrueOnceThePageHasLoaded) {
    Fixture f;
    wv::Window* w = wv::create_window(f.options(f.page()));
    // Starts as the opposite of what is expected, so a body that never ran cannot pass.
    bool loaded = false;
    std::optional<std::string> state;
    host_window(w, f.run(), [&](wv::Window* w) {
        loaded = wv::wait_loaded(w, 20);
        state = wv::eval(w, "document.readyState");
    });
    EXPECT_TRUE(loaded);
    EXPECT_EQ(state, "complete");
}

TEST(WebviewLoad, WaitLoadedGivesUpAtItsBoundWithoutAPage) {
    Fixture f;
    wv::Window* w = wv::create_window(f.options(std::nullopt));
    // Starts true, the opposite of the expected result, so that the check means something only if
    // the call was made.
    bool loaded = true;
    double waited = 0;
    host_window(w, f.run(), [&](wv::Window* w) {
        auto t0 = std::chrono::steady_clock::now();
        loaded = wv::wait_loaded(w, 1.5);
        waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    EXPECT_FALSE(loaded);
    // The bound is 1.5 s. A tenth less allows for coarse timing, and the wide upper limit below is
    // for a machine under load.
    EXPECT_GE(waited, 1.4);
    EXPECT_LT(waited, 10.0);
}

TEST(WebviewLoad, HtmlWithBaseAddressBecomesTheStudyPage) {
    // Loaded from another thread into an empty window (the macOS hand-over),
    // and queued before the loop starts.
    for (bool before_run : {false, true}) {
        SCOPED_TRACE(before_run ? "loaded before run" : "loaded from another thread");
        Fixture f;
        const std::string base = "https://app.quillora.invalid/";
        std::vector<wv::BridgeOp> ops = {{"update_status", [] { return json{{"state", "none"}}; }}};
        wv::Window* w = wv::create_window(f.options(std::nullopt, ops));
        // The inline script sets APP_VER, so the title check below also shows that scripts of the
        // handed-over text run.
        const std::string html = "<!doctype html><title>Quillora page</title><script>window.APP_VER='9.9'</script>";
        if (before_run) wv::load_html(w, html, base);
        std::optional<std::string> href, title, secure;
        std::string answer;
        host_window(w, f.run(), [&](wv::Window* w) {
            if (!before_run) {
                // With no page yet the wait must run out, and it must not spoil the second wait
                // after the load.
                EXPECT_FALSE(wv::wait_loaded(w, 0.5));
                wv::load_html(w, html, base);
            }
            ASSERT_TRUE(wv::wait_loaded(w, 20));
            poll_page(w, "document.readyState === 'complete' ? 1 : null", 10);
            href = wv::eval(w, "location.href");
            title = wv::eval(w, "document.title + ' ' + APP_VER");
            // True because the base address is https; with a plain http address of that host it
            // would be false.
            secure = wv::eval(w, "isSecureContext");
            answer = call_bridge(w, {"update_status"});
        });
        // The page must carry the base as its own address, and the bridge answers it there.
        EXPECT_EQ(href, base);
        EXPECT_EQ(title, "Quillora page 9.9");
        EXPECT_EQ(secure, "true");
        EXPECT_EQ(answer, R"([{"state":"none"}])");
    }
}

TEST(WebviewLoad, RejectsABaseThatIsNoAddress) {
    Fixture f;
    wv::Window* w = wv::create_window(f.options(std::nullopt));
    // An empty text, a relative path and plain words: none of them has a scheme.
    for (const char* base : {"", "app/index.html", "not an address"})
        EXPECT_THROW(wv::load_html(w, "<p>x</p>", base), std::invalid_argument) << base;
    // This window is never run, so no loop's end closes it.
    wv::close(w);
}

// The test's main thread runs the loop while another closes the window twice. Afterwards close,
// eval and load_html are called on the closed window from both kinds of thread.
TEST(WebviewLifecycle, CloseFromAnotherThreadEndsTheLoopAndRepeatsHarmlessly) {
    Fixture f;
    wv::Window* w = wv::create_window(f.options(f.page()));
    std::thread closer([&] {
        // Closing waits for the page, which the last check needs: it expects the window to
        // remember that it had loaded.
        wv::wait_loaded(w, 20);
        wv::close(w);
        wv::close(w);
    });
    // If the loop never ended, SIGALRM would end the whole program after 60 s instead of leaving
    // it hanging.
    alarm(60);
    wv::run(w, f.run());
    alarm(0);
    closer.join();
    // After the loop: closing does nothing, scripts fail, loads are dropped.
    wv::close(w);
    std::thread([&] { wv::close(w); }).join();
    // Once on the thread that ran the loop and once on another, since a call may take a different
    // path on each.
    for (bool other_thread : {false, true}) {
        Failure seen;
        auto attempt = [&] {
            try {
                wv::eval(w, "1");
            } catch (const Failure& e) {
                seen = e;
            }
            // Must return quietly. An exception that left the attempt on the other thread would
            // end the program.
            wv::load_html(w, "<p>late</p>", "https://app.quillora.invalid/");
        };
        if (other_thread)
            std::thread(attempt).join();
        else
            attempt();
        EXPECT_EQ(seen.kind, SCRIPT_ERROR);
        EXPECT_EQ(seen.message, "window is closed");
    }
    EXPECT_TRUE(wv::wait_loaded(w, 0.1));  // it had loaded; that stays so
}

TEST(WebviewLifecycle, CallsRacingTheCloseAllReturn) {
    // Every call made around the moment the loop ends gets an answer: a
    // value, or the closed window's failure; none is left waiting.
    Fixture f;
    // Four callers keep evaluating while the window closes. Each stops at its first failure, so
    // joining them also proves that none was left waiting.
    wv::Window* w = wv::create_window(f.options(f.page()));
    // answered counts values returned, refused the closed window's failure, and other anything
    // else, which must stay at zero.
    std::atomic<int> answered{0}, refused{0}, other{0};
    std::vector<std::thread> callers;
    // This thread fills callers, and the main thread reads the list only after joining it, so the
    // list needs no lock.
    std::thread closer([&] {
        wv::wait_loaded(w, 20);
        for (int i = 0; i < 4; ++i)
            callers.emplace_back([&] {
                for (;;) {
                    try {
                        // The result arrives as text, so the number 1 is compared with "1".
                        if (wv::eval(w, "1") == "1") ++answered;
                        else ++other;
                    } catch (const Failure& e) {
                        (e.message == "window is closed" ? refused : other)++;
                        return;
                    }
                }
            });
        // Time for some calls to be answered, so that the close falls among running ones.
        std::this_thread::sleep_for(300ms);
        wv::close(w);
    });
    alarm(60);
    wv::run(w, f.run());
    // Joined first, as the list of callers is complete only when this thread has ended.
    closer.join();
    for (auto& t : callers) t.join();
    // Switched off after the joins, so the time limit also covers a caller that never gets its
    // answer.
    alarm(0);
    EXPECT_GT(answered.load(), 0);
    // One refusal for each of the four callers, since a caller returns at its first.
    EXPECT_EQ(refused.load(), 4);
    EXPECT_EQ(other.load(), 0);
}

TEST(WebviewLifecycle, ClosedBeforeTheLoopRunsReturnsAtOnce) {
    Fixture f;
    wv::Window* w = wv::create_window(f.options(f.page()));
    // The close comes before there is a loop to end, so run must still find out about it;
    // otherwise it would wait until the alarm.
    wv::close(w);
    alarm(30);
    wv::run(w, f.run());
    alarm(0);
    // The window was closed before any loop could load the page.
    EXPECT_FALSE(wv::wait_loaded(w, 0.1));
}

TEST(WebviewLifecycle, TerminationSignalsCloseTheWindow) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        Fixture f;
        wv::Window* w = wv::create_window(f.options(f.page()));
        // raise() sends the signal to the thread that calls it, so it arrives on a thread other
        // than the one running the loop.
        std::thread sender([&] {
            wv::wait_loaded(w, 20);
            raise(sig);
        });
        alarm(60);
        wv::run(w, f.run());  // returns instead of the process ending
        alarm(0);
        sender.join();
        // Shows that the window was really closed, and not just that the loop returned.
        EXPECT_THROW(wv::eval(w, "1"), Failure);
    }
}

TEST(WebviewLifecycle, EvalInFlightWhenTheWindowClosesFails) {
    Fixture f;
    wv::Window* w = wv::create_window(f.options(f.page()));
    Failure seen;
    host_window(w, f.run(), [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        // Closes 300 ms into a script that keeps the page busy for 3 s, so the answer is still
        // outstanding.
        std::thread closer([&] {
            std::this_thread::sleep_for(300ms);
            wv::close(w);
        });
        try {
            // A busy loop, not a timer: the script cannot finish early, and 'finished' would come
            // back only if the call outlived the close.
            wv::eval(w, "const t = Date.now() + 3000; while (Date.now() < t) {} 'finished'");
        } catch (const Failure& e) {
            seen = e;
        }
        // Joined inside the body, because destroying a thread that is still joinable ends the
        // program.
        closer.join();
    });
    EXPECT_EQ(seen.kind, SCRIPT_ERROR);
}

// The GTK window and web view that the layer made, found by title.
GtkWindow* find_window(const std::string& title) {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    // A window without a title gives null, which g_strcmp0 accepts. When nothing matches, found
    // stays null.
    for (GList* l = all; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title.c_str()) == 0) found = GTK_WINDOW(l->data);
    // Frees the list but not the windows in it, which belong to GTK.
    g_list_free(all);
    return found;
}

// What inspect() read from the live window. Several starting values are the opposite of what the
// test expects, such as true for ephemeral, devtools and throttled, so a window or feature that
// was not found fails the checks.
struct Seen {
    std::string title;
    int width = 0, height = 0, min_width = 0, min_height = 0;
    bool visible = false, ephemeral = true, devtools = true, throttled = true;
    std::string data_dir;
    GdkRGBA view_bg{}, window_bg{};
};

// Read on the window's thread, while the loop runs.
Seen inspect(const std::string& title) {
    Seen s;
    GtkWindow* win = find_window(title);
    // Leaves the starting values in place, and the empty title then fails the comparison.
    if (!win) return s;
    s.title = gtk_window_get_title(win);
    // The size asked for, not the one on screen, so it can also be read from a hidden window.
    gtk_window_get_default_size(win, &s.width, &s.height);
    gtk_widget_get_size_request(GTK_WIDGET(win), &s.min_width, &s.min_height);
    s.visible = gtk_widget_get_visible(GTK_WIDGET(win));
    GdkRGBA* bg = nullptr;
    // Hands out a newly allocated colour, which is copied and freed below.
    gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(win)), GTK_STATE_FLAG_NORMAL, "background-color", &bg,
                          nullptr);
    if (bg) {
        s.window_bg = *bg;
        gdk_rgba_free(bg);
    }
    // A GtkBin has a single child, here the web view.
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(win)));
    s.ephemeral = webkit_web_view_is_ephemeral(view);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    s.devtools = webkit_settings_get_enable_developer_extras(settings);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    // The timer feature is looked up by its identifier. If the engine's list has none of that
    // name, throttled stays true and the test fails.
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0)
            s.throttled = webkit_settings_get_feature_enabled(settings, feature);
    }
    // Comes after the loop, because the features are borrowed from the list.
    webkit_feature_list_unref(features);
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
    // May be null, which a std::string cannot be made from; data_dir then stays empty.
    if (const char* d = webkit_website_data_manager_get_base_data_directory(data)) s.data_dir = d;
    webkit_web_view_get_background_color(view, &s.view_bg);
    return s;
}

TEST(WebviewWindow, TakesItsParametersAndRunSettings) {
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden" : "shown");
        Fixture f;
        auto o = f.options(f.page());
        // Ends in 0 or 1, so find_window cannot mistake one round's window for the other's.
        o.title = "Quillora \u00b7 \u05d4\u05db\u05e0\u05d4 " + std::to_string(hidden);
        o.width = 1280;
        o.height = 860;
        o.min_width = 900;
        o.min_height = 600;
        o.hidden = hidden;
        o.background = "#08081A";
        wv::Window* w = wv::create_window(o);
        Seen seen;
        // Queued before the loop starts and run by it, so that GTK is touched on the window's own
        // thread.
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* s = static_cast<std::pair<Seen*, std::string>*>(data);
                *s->first = inspect(s->second);
                return G_SOURCE_REMOVE;
            },
            new std::pair<Seen*, std::string>(&seen, o.title));  // freed with the process
        // The body keeps the window open until the page has loaded, which gives the idle callback
        // its turn. The values are read after the loop has ended.
        host_window(w, f.run(), [&](wv::Window* w) { wv::wait_loaded(w, 20); });
        EXPECT_EQ(seen.title, o.title);
        EXPECT_EQ(seen.width, 1280);
        EXPECT_EQ(seen.height, 860);
        EXPECT_EQ(seen.min_width, 900);
        EXPECT_EQ(seen.min_height, 600);
        EXPECT_EQ(seen.visible, !hidden);
        EXPECT_FALSE(seen.ephemeral);
        EXPECT_FALSE(seen.devtools);
        EXPECT_FALSE(seen.throttled);
        EXPECT_EQ(seen.data_dir, (f.dir.path / "storage").string());
        // The colour "#08081A" is 8, 8 and 26. GDK keeps channels from 0 to 1, so they are
        // multiplied by 255; half a step of tolerance absorbs rounding.
        for (const GdkRGBA& c : {seen.view_bg, seen.window_bg}) {
            EXPECT_NEAR(c.red * 255, 8, 0.5);
            EXPECT_NEAR(c.green * 255, 8, 0.5);
            EXPECT_NEAR(c.blue * 255, 26, 0.5);
            EXPECT_NEAR(c.alpha, 1, 0.01);
        }
    }
}

TEST(WebviewWindow, PrivateModeKeepsNothingOnDisk) {
    Fixture f;
    wv::Window* w = wv::create_window(f.options(f.page()));
    auto r = f.run();
    // The storage folder is still set, so this shows that private mode wins over it.
    r.private_mode = true;
    std::optional<std::string> stored;
    host_window(w, r, [&](wv::Window* w) {
        ASSERT_TRUE(wv::wait_loaded(w, 20));
        stored = wv::eval(w, "localStorage.setItem('k', 'v'); localStorage.getItem('k')");
    });
    // Local storage still works for as long as the page lives; it just must not reach the disk.
    EXPECT_EQ(stored, "v");
    EXPECT_FALSE(std::filesystem::exists(f.dir.path / "storage"));
}

TEST(WebviewWindow, TextSelectionFollowsTheOption) {
    for (bool select : {true, false}) {
        SCOPED_TRACE(select ? "selectable" : "not selectable");
        Fixture f;
        auto o = f.options(f.page());
        o.text_select = select;
        wv::Window* w = wv::create_window(o);
        std::optional<std::string> styles, selected;
        host_window(w, f.run(), [&](wv::Window* w) {
            ASSERT_TRUE(wv::wait_loaded(w, 20));
            // Asks for the body and for a paragraph inside it, so a style that reached only one of
            // them would show.
            styles = wv::eval(w, "[document.body, document.querySelector('p')].map(e => getComputedStyle(e).webkitUserSelect).join(',')");
            // Selects by script what a user would select with the mouse. Text that may not be
            // selected is missing from the selection's text, which is then empty.
            selected = wv::eval(w, "getSelection().selectAllChildren(document.body); getSelection().toString().trim()");
        });
        if (select) {
            EXPECT_EQ(styles, "text,text");
        } else {
            EXPECT_EQ(styles, "none,none");
            EXPECT_EQ(selected.value_or(""), "");
        }
    }
}

TEST(WebviewWindow, RejectsBadOptions) {
    Fixture f;
    // One fault each: a colour name, five digits, seven digits, letters that are not hexadecimal,
    // a missing '#', and nothing at all.
    for (const char* colour : {"red", "#12345", "#1234567", "#GG0000", "08081A", ""}) {
        auto o = f.options(std::nullopt);
        o.background = colour;
        EXPECT_THROW(wv::create_window(o), std::invalid_argument) << colour;
    }
    auto o = f.options(std::nullopt);
    // Zero is the nearest size that must be refused; the other options are as in the working
    // tests.
    o.width = 0;
    EXPECT_THROW(wv::create_window(o), std::invalid_argument);
    // Keeping storage needs a folder for it.
    wv::Window* w = wv::create_window(f.options(std::nullopt));
    // Neither a storage folder nor private mode is set, so the run has nowhere to keep the page's
    // data.
    wv::RunOptions r;
    EXPECT_THROW(wv::run(w, r), std::invalid_argument);
    // The refused run leaves the window in existence, so the test closes it itself.
    wv::close(w);
}

}  // namespace
}  // namespace quillora
