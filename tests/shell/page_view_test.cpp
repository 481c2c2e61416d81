// How the study page looks and reacts to the window: both themes after the
// system's preference, zoom in steps that persist, and every view at the
// window's smallest and default sizes and zoomed in, with nothing cut off at
// the side and no Tab stop on something that cannot be seen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/page_run.h"
#include "tests/support/page_script.h"

namespace quillora {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::console_errors;
using test::PageRun;

// Evaluated after a zoom action to read its outcome in one result. The style holds a factor and
// the storage a percentage, so one step up reads as "1.1" and "110"; after Ctrl+0 the style is
// empty while the storage holds "100".
const char* ZOOM = R"JS(JSON.stringify({zoom: document.documentElement.style.zoom, kept: localStorage.getItem("quillora.zoom"),
    classes: document.documentElement.className}))JS";

// Builds one script that presses the key the given number of times and ends in ZOOM, so however
// many presses there are, the call adds a single result showing the state after the last one. Both
// strings are pasted into single-quoted JavaScript unescaped, so neither may hold a quote or a
// backslash.
std::string ctrl(const std::string& key, const std::string& code, int times) {
    return "for (var i = 0; i < " + std::to_string(times) + "; i++) __t.key('" + key + "', {ctrlKey: true, code: '" + code +
           "'}); " + ZOOM;
}

TEST(PageView, ZoomStepsClampAndPersistAcrossRuns) {
    // Shared by the three runs below, which must stay in this order: each starts from the zoom
    // that the one before it left in storage.
    test::TempDir storage("quillora-page-zoom");
    // As the lambda returns a value, it cannot use the ASSERT macros, which need a void function.
    // It only records failures, so callers assert the number of results again before they index
    // into them.
    auto run = [&](const std::vector<std::string>& evals) {
        PageRun r = test::run_page(
            {.evals = evals, .inject = test::PAGE_HELPERS, .storage = storage.path, .wait_ms = 0, .settle = true});
        EXPECT_EQ(r.status, 0) << r.err;
        // One result for each script holds here because none of them is a test::until wait; those
        // add no result of their own.
        EXPECT_EQ(r.results.size(), evals.size()) << r.out;
        EXPECT_EQ(console_errors(r.err), std::vector<std::string>{});
        return r;
    };
    // From 100%, one press gives 110%. The eleven that follow are more than are needed to reach
    // 200%, and the keypad press then tries to go past it. The plus sign, the equals sign and the
    // keypad key must all zoom in.
    PageRun first = run({ZOOM, ctrl("+", "Equal", 1), ctrl("=", "Equal", 11), ctrl("+", "NumpadAdd", 1)});
    ASSERT_EQ(first.results.size(), 4u);
    EXPECT_EQ(first.results[0]["zoom"], "");
    EXPECT_EQ(first.results[1]["zoom"], "1.1");
    EXPECT_EQ(first.results[1]["kept"], "110");
    // 200% is the last step; at 900 pixels the page then lays out for 450.
    EXPECT_EQ(first.results[2], json({{"zoom", "2"}, {"kept", "200"}, {"classes", "narrow slim"}}));
    // A press at the upper limit leaves the stored value as it was.
    EXPECT_EQ(first.results[3]["kept"], "200");

    // Continues from the stored 200%. Three presses down land on 125%, so the steps up there are
    // wider than the 10 points between 100% and 110%. Twenty more run into the lower limit of 50%,
    // Ctrl+0 returns to 100%, and one turn of the wheel with Ctrl held goes up to 110%.
    PageRun second = run({ZOOM, ctrl("-", "Minus", 3), ctrl("-", "NumpadSubtract", 20), ctrl("0", "Digit0", 1),
                          "document.body.dispatchEvent(new WheelEvent('wheel', {deltaY: -120, ctrlKey: true,"
                          " bubbles: true, cancelable: true})); " + std::string(ZOOM),
                          // Without Ctrl the wheel scrolls and leaves the zoom alone.
                          "document.body.dispatchEvent(new WheelEvent('wheel', {deltaY: -120, bubbles: true,"
                          " cancelable: true})); " + std::string(ZOOM)});
    ASSERT_EQ(second.results.size(), 6u);
    EXPECT_EQ(second.results[0]["zoom"], "2") << "kept from the first run";
    EXPECT_EQ(second.results[1]["kept"], "125");
    EXPECT_EQ(second.results[2]["zoom"], "0.5");
    EXPECT_EQ(second.results[2]["kept"], "50");
    // At 100% the page leaves the inline style empty instead of writing "1", yet still stores the
    // value.
    EXPECT_EQ(second.results[3]["zoom"], "");
    EXPECT_EQ(second.results[3]["kept"], "100");
    EXPECT_EQ(second.results[4]["kept"], "110");
    EXPECT_EQ(second.results[5]["kept"], "110");

    // The last zoom change of the second run came from the wheel, so this shows that a wheel step
    // is kept across runs just as a key press is.
    PageRun third = run({ZOOM});
    ASSERT_EQ(third.results.size(), 1u);
    EXPECT_EQ(third.results[0]["zoom"], "1.1");
}

TEST(PageView, ThemeFollowsTheSystemPreference) {
    const char* look = R"JS(JSON.stringify({dark: matchMedia("(prefers-color-scheme: dark)").matches,
        bg: getComputedStyle(document.body).backgroundColor, text: getComputedStyle(document.body).color}))JS";
    const bool looks[] = {false, true, false};  // and back: a load follows the preference of its own
    // Filled in the order of looks, since the loop below pairs each run with its preference by
    // index.
    std::vector<test::PageOptions> pages;
    for (bool dark : looks)
        pages.push_back({.evals = {look}, .inject = test::PAGE_HELPERS, .wait_ms = 0, .dark = dark, .settle = true});
    std::vector<PageRun> runs = test::run_pages(pages);
    for (std::size_t i = 0; i < std::size(looks); i++) {
        bool dark = looks[i];
        const PageRun& run = runs[i];
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.results.size(), 1u) << run.out;
        // Checked before the colours: if this fails, the preference did not reach the page, and a
        // mismatch in the colours says nothing about its styles.
        EXPECT_EQ(run.results[0]["dark"], dark);
        // Exact computed colours, so a change to the page's background or text colour in either
        // theme has to be made here as well.
        EXPECT_EQ(run.results[0]["bg"], dark ? "rgb(8, 8, 26)" : "rgb(244, 245, 250)");
        EXPECT_EQ(run.results[0]["text"], dark ? "rgb(236, 236, 246)" : "rgb(23, 24, 44)");
    }
}

// Elements that reach past the page's sides, and Tab stops that cannot be
// seen: too small, transparent, hidden, or clipped away by a container.
const char* LAYOUT = R"JS(JSON.stringify((function () {
  var root = document.documentElement.getBoundingClientRect();
  function name(e) { return e.tagName.toLowerCase() + (e.id ? "#" + e.id : "") + (e.className && e.className.baseVal === undefined ? "." + e.className : ""); }
  function scrolled(e) {
    // Inside a box that scrolls; the body's own overflow is the page's, not a box's.
    for (var p = e.parentElement; p && p !== document.body; p = p.parentElement) {
      var o = getComputedStyle(p);
      if (o.overflowX === "auto" || o.overflowX === "scroll" || o.overflowY === "auto") return true;
    }
    return false;
  }
  var outside = [];
  Array.prototype.forEach.call(document.querySelectorAll("body *"), function (e) {
    if (e.closest("svg") && e.tagName.toLowerCase() !== "svg") return;
    var r = e.getBoundingClientRect();
    if (!r.width || !r.height || scrolled(e) || e.classList.contains("visually-hidden")) return;
    if (r.left < root.left - 1 || r.right > root.right + 1) outside.push(name(e));
  });
  function seen(e) {
    var r = e.getBoundingClientRect();
    if (r.width < 4 || r.height < 4 || getComputedStyle(e).visibility !== "visible") return false;
    var box = {l: r.left, r: r.right, t: r.top, b: r.bottom};
    for (var p = e; p; p = p.parentElement) {
      var s = getComputedStyle(p);
      if (Number(s.opacity) === 0) return false;
      if (p !== e && s.overflow !== "visible") {
        var q = p.getBoundingClientRect();
        box = {l: Math.max(box.l, q.left), r: Math.min(box.r, q.right), t: Math.max(box.t, q.top), b: Math.min(box.b, q.bottom)};
      }
    }
    return box.r - box.l >= 4 && box.b - box.t >= 4;
  }
  var stops = [], unseen = [];
  Array.prototype.forEach.call(document.querySelectorAll("a[href], button, input, select, textarea, [tabindex]"), function (e) {
    if (e.disabled || e.tabIndex < 0) return;
    e.focus();
    if (document.activeElement !== e) return;
    stops.push(name(e));
    if (!seen(e)) unseen.push(name(e));
  });
  if (document.activeElement) document.activeElement.blur();
  window.scrollTo(0, 0);
  return {outside: outside.slice(0, 8), stops: stops.length, unseen: unseen};
})()))JS";

// One state of the page to measure. The setup script ends in 1 so that it adds exactly one result,
// which keeps the layout report at a fixed index in fits().
struct View {
    const char* name;
    const char* setup;
};
// Each view is set up on a page load of its own, so a setup cannot build on an earlier one:
// "results" has to start, answer and finish an exam itself.
const View VIEWS[] = {
    {"home", "document.getElementById('tab-home').click(); 1"},
    {"practice", "__t.mode('subject', 'all'); __t.key('4'); __t.key('Enter'); 1"},
    {"exam", "document.getElementById('tab-exam').click(); document.getElementById('exam-start').click(); __t.key('2'); 1"},
    {"results", "document.getElementById('tab-exam').click(); document.getElementById('exam-start').click(); __t.key('2');"
                " __t.key('Enter'); document.getElementById('exam-finish').click();"
                " document.getElementById('finish-confirm').click(); 1"},
    {"progress", "__t.mode('subject', 'all'); __t.answer(true); __t.answer(false); __t.answer(true);"
                 " document.getElementById('tab-progress').click(); 1"},
};

// A bridge that reports a staged update with long notes, so the banner is shown too.
const char* BRIDGE = "window.__calls = {update_status: 0};"
                     " window.quillora = Object.freeze({update_status: function () { window.__calls.update_status++; return Promise.resolve("
                     "{state: 'ready', version: '1.0.8', notes: 'x'.repeat(400), current: '1.0.7'}); },"
                     " restart_now: function () { return Promise.resolve(false); }});\n";

// Loads every view in each look at the given window size and checks the LAYOUT report of each. The
// pages are all prepared first and run as one batch, and the results are matched to them by index.
void fits(int width, int height) {
    // Null when the variable is not set, and then no pictures are asked for.
    const char* keep = std::getenv("QUILLORA_PAGE_SHOTS");  // a folder to keep the pictures in
    struct Look {
        // In percent, the form in which the page stores it.
        int zoom;
        bool dark;
    };
    std::vector<std::string> names;
    std::vector<test::PageOptions> pages;
    // A selection, not every pairing: both themes at 100%, then only dark at 150% and only light
    // at 200%. With five views that makes 20 pages for each window size.
    for (Look look : {Look{100, false}, Look{100, true}, Look{150, true}, Look{200, false}}) {
        for (const View& v : VIEWS) {
            std::string what = std::string(v.name) + " " + std::to_string(width) + "x" + std::to_string(height) + " " +
                               std::to_string(look.zoom) + "% " + (look.dark ? "dark" : "light");
            // The view is set up once the page has asked the bridge and had its
            // answer, and the database has been read: what a learner meets.
            test::PageOptions o{.width = width, .height = height,
                                .evals = {test::until(std::string(test::SETTLED) + " && __calls.update_status > 0"), v.setup, LAYOUT}, .wait_ms = 0, .dark = look.dark};
            // The zoom is put under the storage key that the page restores its zoom from, so no
            // key presses are needed to reach it.
            o.inject = std::string(BRIDGE) + test::PAGE_HELPERS + "localStorage.setItem('quillora.zoom', '" +
                       std::to_string(look.zoom) + "');\n";
            if (keep) {
                // Turns the trace name into a plain file name: "exam 900x600 150% dark" becomes
                // "exam-900x600-150p-dark.png". View, size, zoom and theme are all part of it, so
                // no two pictures share a file.
                std::string file = what;
                std::replace(file.begin(), file.end(), ' ', '-');
                std::replace(file.begin(), file.end(), '%', 'p');
                o.shot = fs::path(keep) / (file + ".png");
            }
            // Added together with its page, so that names, pages and runs keep the same index.
            names.push_back(what);
            pages.push_back(o);
        }
    }
    std::vector<PageRun> runs = test::run_pages(pages);
    for (std::size_t i = 0; i < pages.size(); i++) {
        SCOPED_TRACE(names[i]);
        const PageRun& run = runs[i];
        // A failed ASSERT returns from fits(), so the pages after this one go unchecked; the
        // EXPECTs below let the loop carry on.
        ASSERT_EQ(run.status, 0) << run.err;
        // Three scripts but two results, as the wait adds none: index 0 is the setup's 1 and index
        // 1 the layout report.
        ASSERT_EQ(run.results.size(), 2u) << run.out;
        const json& r = run.results[1];
        // The report names at most eight such elements, so a longer list is cut short, but it is
        // empty only when there are none.
        EXPECT_EQ(r["outside"], json::array()) << "reaches past the side";
        EXPECT_EQ(r["unseen"], json::array()) << "Tab stops that cannot be seen";
        // Without a minimum, a page on which nothing took the focus would pass the check above
        // with an empty list.
        EXPECT_GE(r["stops"], 5);
        EXPECT_EQ(console_errors(run.err), std::vector<std::string>{});
    }
}

// After its start the page lays out each hidden view once, ahead of its first
// showing; the views stay as the learner left them, whether they open one
// before that work reaches it or not.
TEST(PageView, HiddenViewsAreLaidOutAheadAndStayHidden) {
    // The measure for the progress view is taken as the end of the work: once it exists, the lists
    // below expect the other views' measures to be there too.
    const std::string warmed =
        std::string(test::SETTLED) + " && performance.getEntriesByName('quillora:warm layout progress').length > 0";
    // offsetParent is null for a view that is not displayed, which is how the shown ones are
    // picked out. The measure names are sorted, so the comparison does not depend on the order in
    // which the views were laid out.
    const char* SEEN = R"JS(JSON.stringify({
        shown: Array.prototype.filter.call(document.querySelectorAll(".view"), function (v) { return v.offsetParent !== null; })
            .map(function (v) { return v.id; }),
        warming: document.querySelectorAll(".warming").length,
        warmed: performance.getEntriesByType("measure").map(function (m) { return m.name; })
            .filter(function (n) { return n.indexOf("quillora:warm layout ") === 0; }).sort()}))JS";
    // The first page waits for the work to end and only then opens a view; the second opens the
    // exam view before it waits. The waits add no results, so the pages give three and two.
    std::vector<test::PageOptions> pages = {
        {.evals = {test::until(warmed), SEEN, "document.getElementById('tab-progress').click(); 1", SEEN},
         .inject = test::PAGE_HELPERS, .wait_ms = 0},
        {.evals = {"document.getElementById('tab-exam').click(); 1", test::until(warmed), SEEN},
         .inject = test::PAGE_HELPERS, .wait_ms = 0},
    };
    std::vector<PageRun> runs = test::run_pages(pages);
    ASSERT_EQ(runs.size(), 2u);
    for (const PageRun& r : runs) {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(console_errors(r.err), std::vector<std::string>{});
    }
    ASSERT_EQ(runs[0].results.size(), 3u) << runs[0].out;
    // The home view is already on screen at the start, so it has no measure among these.
    EXPECT_EQ(runs[0].results[0], json({{"shown", {"view-home"}}, {"warming", 0},
                                        {"warmed", {"quillora:warm layout exam", "quillora:warm layout practice",
                                                    "quillora:warm layout progress"}}}));
    EXPECT_EQ(runs[0].results[2]["shown"], json({"view-progress"}));
    // The exam view, opened before its turn, is not laid out again, and stays on screen.
    ASSERT_EQ(runs[1].results.size(), 2u) << runs[1].out;
    EXPECT_EQ(runs[1].results[1], json({{"shown", {"view-exam"}}, {"warming", 0},
                                        {"warmed", {"quillora:warm layout practice", "quillora:warm layout progress"}}}));
}

// At 200% this width leaves the page only 450 pixels to lay out in, the narrowest case of the two
// sizes.
TEST(PageView, FitsTheSmallestWindowInEveryView) { fits(900, 600); }
TEST(PageView, FitsTheDefaultWindowInEveryView) { fits(1280, 860); }

}  // namespace
}  // namespace quillora
