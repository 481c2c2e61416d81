// What of practice needs the engine: taking answers back with Ctrl+Z from
// both of its stores across runs, and the sticky header kept clear of what
// is scrolled to or focused at 200 %. Practice's flow is tested in node
// (app/test/page/).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/bundle_fixture.h"
#include "tests/support/page_run.h"
#include "tests/support/page_script.h"

namespace quillora {
namespace {

using json = nlohmann::json;
using test::console_errors;
using test::PageRun;

PageRun practice(const std::vector<std::string>& evals, const std::optional<std::filesystem::path>& storage = std::nullopt,
                 const std::string& inject = "") {
    PageRun run = test::run_page({.evals = evals, .inject = test::page_clock(test::MORNING) + test::PAGE_HELPERS + inject,
                                  .storage = storage, .wait_ms = 0, .settle = true});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.results.size(), test::result_count(evals)) << run.out;
    EXPECT_EQ(console_errors(run.err), std::vector<std::string>{});
    return run;
}

TEST(PagePractice, CtrlZTakesBackTheSessionsAnswersFromBothStores) {
    test::TempDir storage("quillora-page-undo");
    const char* state = R"JS(JSON.stringify({at: __t.current(), checked: !document.getElementById("feedback").hidden,
        stats: [parseInt(__t.stats()[0], 10), __t.stats()[1]], kept: Object.keys(localStorage).filter(function (k) { return k.indexOf("quillora.r:") === 0; }).map(function (k) { return k.slice(11); }).sort()}))JS";
    PageRun first = practice({"__t.mode('subject', 'civil'); __t.answer(false); __t.answer(true); __t.answer(true); 1",
                              "__t.key('z', {ctrlKey: true}); " + std::string(state),
                              "__t.key('z', {ctrlKey: true}); " + std::string(state),
                              // The focus on a tab: Ctrl+Z still takes back.
                              "document.getElementById('tab-home').click(); document.getElementById('tab-home').focus();"
                              " __t.key('z', {ctrlKey: true}); " + std::string(state),
                              "__t.key('z', {ctrlKey: true}); " + std::string(state)},
                             storage.path);
    ASSERT_EQ(first.results.size(), 5u);
    first.results.erase(first.results.begin());
    EXPECT_EQ(first.results[0], json({{"at", "civ-3"}, {"checked", false}, {"stats", {2, "1"}}, {"kept", {"civ-1", "civ-2"}}}));
    EXPECT_EQ(first.results[1], json({{"at", "civ-2"}, {"checked", false}, {"stats", {1, "0"}}, {"kept", {"civ-1"}}}));
    EXPECT_EQ(first.results[2], json({{"at", "civ-1"}, {"checked", false}, {"stats", {0, "0"}}, {"kept", json::array()}}));
    EXPECT_EQ(first.results[3], first.results[2]) << "nothing left to take back";
    // The database was emptied too: the next start's merge brings nothing back.
    PageRun second = practice({"JSON.stringify([parseInt(__t.stats()[0], 10), __t.stats()[1]])"}, storage.path);
    ASSERT_EQ(second.results.size(), 1u);
    EXPECT_EQ(second.results[0], json({0, "0"}));
}

TEST(PagePractice, NumberKeysChooseAfterATabWasClickedAndTheHeaderStaysInSight) {
    PageRun run = practice({"var tab = document.getElementById('tab-practice'); tab.focus(); tab.click();"
                            " __t.key('3'); JSON.stringify([document.activeElement.className, __t.chosen() >= 0])",
                            "document.getElementById('tab-progress').click(); window.scrollTo(0, 100000);"
                            " JSON.stringify([window.scrollY > 200, Math.round(document.querySelector('header.top').getBoundingClientRect().top)])"});
    ASSERT_EQ(run.results.size(), 2u);
    EXPECT_EQ(run.results[0], json({"option", true}));
    EXPECT_EQ(run.results[1], json({true, 0}));
}

// At 200 % the header is tall: a heading that takes the focus while it
// stands behind the header is brought out below it, even before the header's
// height has been taken from a drawn frame.
TEST(PagePractice, FocusComesToRestBelowTheStickyHeader) {
    PageRun run = practice({R"JS(document.getElementById('tab-exam').click(); document.getElementById('exam-start').click();
      for (var i = 0; i < 5 && !document.getElementById('exam-wrong'); i++) {
        document.getElementById('exam-finish').click(); document.getElementById('finish-confirm').click();
      }
      var title = document.getElementById('exam-title');
      window.scrollBy(0, title.getBoundingClientRect().top - 20);
      window.__behind = Math.round(title.getBoundingClientRect().top - document.querySelector('header.top').getBoundingClientRect().bottom);
      document.activeElement.blur();
      // As on a busy machine where the header has not been measured yet.
      document.documentElement.style.scrollPaddingTop = '';
      title.focus();
      window.__done = false;
      setTimeout(function () { window.__done = true; }, 300);
      1)JS", test::until("window.__done"),
      R"JS(JSON.stringify({behind: __behind, gap: Math.round(document.getElementById('exam-title').getBoundingClientRect().top -
                                                          document.querySelector('header.top').getBoundingClientRect().bottom)}))JS"},
                           std::nullopt, "localStorage.setItem('quillora.zoom', '200');\n");
    ASSERT_EQ(run.results.size(), 2u);
    EXPECT_LT(run.results[1]["behind"], 0) << "the heading did not start behind the header";
    EXPECT_GE(run.results[1]["gap"], 0) << "the focused heading stays behind the header";
}

}  // namespace
}  // namespace quillora
