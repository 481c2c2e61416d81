// Practice as a learner keeps coming back to it: each list's place kept
// across lists and runs, the order of the questions and of their options,
// flags and notes and the flagged list, taking answers back with Ctrl+Z, the
// number keys after a tab was clicked, and the header kept in sight.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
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

const char* WHERE = "JSON.stringify([__t.current(), __t.position()[0]])";

std::string next(int times) {
    return "for (var i = 0; i < " + std::to_string(times) + "; i++) document.getElementById('next').click(); " + WHERE;
}

std::string order(const char* name) {
    return std::string("(function () { var s = document.getElementById('order-select'); s.value = '") + name +
           "'; s.dispatchEvent(new Event('change')); })(); JSON.stringify(__t.order('subject'))";
}

TEST(PagePractice, EachListKeepsItsPlaceAcrossListsAndRuns) {
    test::TempDir storage("quillora-page-place");
    PageRun first = practice({"__t.mode('subject', 'civil'); " + next(2), "__t.mode('subject', 'ethics'); " + std::string(WHERE),
                              next(4), "__t.mode('subject', 'civil'); " + std::string(WHERE),
                              "__t.mode('subject', 'ethics'); " + std::string(WHERE)},
                             storage.path);
    ASSERT_EQ(first.results.size(), 5u);
    EXPECT_EQ(first.results[0], json({"civ-3", 3}));
    EXPECT_EQ(first.results[1], json({"eth-1", 1})) << "a list of its own starts at its start";
    EXPECT_EQ(first.results[3], json({"civ-3", 3})) << "back where civil was left";
    EXPECT_EQ(first.results[4], json({"eth-5", 5}));
    PageRun second = practice({"document.getElementById('tab-practice').click(); " + std::string(WHERE),
                               "__t.mode('subject', 'civil'); " + std::string(WHERE)},
                              storage.path);
    ASSERT_EQ(second.results.size(), 2u);
    EXPECT_EQ(second.results[0], json({"eth-5", 5})) << "the next run opens where the last one ended";
    EXPECT_EQ(second.results[1], json({"civ-3", 3}));
}

TEST(PagePractice, BankRandomAndUnansweredFirstOrders) {
    PageRun run = practice({"__t.mode('subject', 'civil'); JSON.stringify(__t.order('subject'))",
                            "__t.answer(false); __t.answer(true); 1", order("unanswered"), order("random"), order("random"),
                            order("bank")});
    ASSERT_EQ(run.results.size(), 6u);
    std::vector<std::string> bank = run.results[0];
    ASSERT_GE(bank.size(), 4u);
    EXPECT_EQ(bank[0], "civ-1");
    std::vector<std::string> unanswered(bank.begin() + 2, bank.end());
    unanswered.insert(unanswered.end(), {bank[0], bank[1]});
    EXPECT_EQ(run.results[2], json(unanswered)) << "the two answered go last, each part in the bank's order";
    std::vector<std::string> random1 = run.results[3], random2 = run.results[4];
    EXPECT_EQ(std::set<std::string>(random1.begin(), random1.end()), std::set<std::string>(bank.begin(), bank.end()));
    EXPECT_NE(random1, bank);
    EXPECT_NE(random1, random2) << "choosing random again deals a new order";
    EXPECT_EQ(run.results[5], json(bank));
}

// The options of one question over many showings: where its right answer
// stands, the letter the feedback names, and what the record keeps.
TEST(PagePractice, OptionsMoveEachShowingAndKeysFollowWhatIsShown) {
    const char* show = R"JS(JSON.stringify((function () {
      var q = __t.q("civ-1"), seen = [], letters = [], kept = [];
      for (var i = 0; i < 24; i++) {
        document.getElementById("retry").hidden || document.getElementById("retry").click();
        var shown = Array.prototype.map.call(document.querySelectorAll("#question .option"), function (b) { return Number(b.dataset.index); });
        var wrong = (q.answer + 1) % 4, key = shown.indexOf(wrong) + 1;
        seen.push(shown.indexOf(q.answer));
        __t.key(String(key));
        __t.key("Enter");
        var letter = document.querySelectorAll("#question .option .letter")[shown.indexOf(q.answer)].textContent;
        letters.push(document.querySelector("#feedback .feedback-title").textContent.indexOf(": " + letter + ".") > 0);
        kept.push(JSON.parse(quillora_study.export_text()).answers["civ-1"].choice === wrong);
      }
      return {places: seen.filter(function (p, i) { return seen.indexOf(p) === i; }).length,
              letters: letters.every(Boolean), kept: kept.every(Boolean)};
    })()))JS";
    PageRun run = practice({"__t.mode('subject', 'civil'); " + std::string(show)});
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_GE(run.results[0]["places"], 3) << "in 24 showings the right answer stood in at least three places";
    EXPECT_EQ(run.results[0]["letters"], true) << "the feedback names the letter shown";
    EXPECT_EQ(run.results[0]["kept"], true) << "the record keeps the bank's index of the option chosen";
}

TEST(PagePractice, FlagsAndNotesMakeTheFlaggedListAndTravelInTheProgressFile) {
    test::TempDir storage("quillora-page-marks");
    const char* flag = "document.getElementById('flag').click(); ";
    const char* note = "(function () { var t = document.getElementById('note-text'); t.value = 'סעיף 5 לחוק'; "
                       "t.dispatchEvent(new Event('input')); })(); ";
    PageRun first = practice({"__t.mode('subject', 'civil'); __t.to('civ-4'); " + std::string(flag) + note +
                                  "__t.to('civ-2'); " + flag + "__t.to('civ-7'); " + flag + flag + "1",
                              "JSON.stringify(__t.order('flagged'))", "quillora_study.export_text()"},
                             storage.path);
    ASSERT_EQ(first.results.size(), 3u);
    EXPECT_EQ(first.results[1], json({"civ-2", "civ-4"})) << "flagged twice is not flagged; the bank's order";
    json file = first.results[2];
    EXPECT_EQ(file["marks"]["civ-4"]["note"], "סעיף 5 לחוק");
    EXPECT_EQ(file["marks"]["civ-2"]["flag"], true);
    EXPECT_FALSE(file["marks"].contains("civ-7"));

    PageRun again = practice({"__t.mode('flagged'); __t.to('civ-4'); JSON.stringify([__t.order('flagged'),"
                              " document.getElementById('note-text').value, document.getElementById('flag').getAttribute('aria-pressed')])"},
                             storage.path);
    ASSERT_EQ(again.results.size(), 1u);
    EXPECT_EQ(again.results[0], json({{"civ-2", "civ-4"}, "סעיף 5 לחוק", "true"})) << "kept across runs";

    // Into fresh storage: the file brings the marks; a file of the earlier
    // kind, without marks, still loads; bad marks refuse the whole file.
    std::string text = file.dump();
    json earlier = file;
    earlier.erase("marks");
    json bad = file;
    bad["marks"]["civ-2"]["flag"] = "yes";
    auto load = [](const std::string& t) {
        return "window.__r = undefined; quillora_study.import_text(" + json(t).dump() +
               ").then(function (r) { window.__r = r; }); 1";
    };
    PageRun fresh = practice({load(bad.dump()), test::until("window.__r !== undefined"),
                              "JSON.stringify([__r.ok, localStorage.getItem('quillora.marks')])", load(earlier.dump()),
                              test::until("window.__r !== undefined"), "JSON.stringify(__r.ok)", load(text),
                              test::until("window.__r !== undefined"), "JSON.stringify([__r.ok, __t.order('flagged')])"});
    ASSERT_EQ(fresh.results.size(), 6u);
    EXPECT_EQ(fresh.results[1], json({false, nullptr}));
    EXPECT_EQ(fresh.results[3], true);
    EXPECT_EQ(fresh.results[5], json({true, {"civ-2", "civ-4"}}));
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
// stands behind the header is brought out below it.
TEST(PagePractice, FocusComesToRestBelowTheStickyHeader) {
    PageRun run = practice({R"JS(document.getElementById('tab-exam').click(); document.getElementById('exam-start').click();
      for (var i = 0; i < 5 && !document.getElementById('exam-wrong'); i++) {
        document.getElementById('exam-finish').click(); document.getElementById('finish-confirm').click();
      }
      var title = document.getElementById('exam-title');
      window.scrollBy(0, title.getBoundingClientRect().top - 20);
      window.__behind = Math.round(title.getBoundingClientRect().top - document.querySelector('header.top').getBoundingClientRect().bottom);
      document.activeElement.blur();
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

// A question's source stands under its explanation, in practice and in the exam's results.
TEST(PagePractice, SourceUnderTheExplanation) {
    PageRun run = practice({R"JS(JSON.stringify((function () {
      var q = __t.bank().questions.filter(function (x) { return x.source; })[0];
      if (!q) return null;
      __t.mode('subject', q.subject); __t.to(q.id);
      __t.key(__t.key_of((q.answer + 1) % 4)); __t.key("Enter");
      var practice = document.querySelector("#feedback .source");
      return {id: q.id, source: q.source, practice: practice ? practice.textContent : null,
              after_explanation: !!practice && practice.previousElementSibling.textContent === q.explanation};
    })()))JS"});
    ASSERT_EQ(run.results.size(), 1u);
    if (run.results[0].is_null()) GTEST_SKIP() << "no question of the shipped bank has a source";
    const json& r = run.results[0];
    EXPECT_EQ(r["practice"], "מקור: " + r["source"].get<std::string>());
    EXPECT_EQ(r["after_explanation"], true);
}

TEST(PagePractice, SourceUnderTheExplanationInTheExamResults) {
    // An exam ended with nothing answered lists every question it drew as wrong.
    PageRun run = practice({R"JS(document.getElementById('tab-exam').click(); document.getElementById('exam-start').click();
      for (var i = 0; i < 5 && !document.getElementById('exam-wrong'); i++) {
        document.getElementById('exam-finish').click(); document.getElementById('finish-confirm').click();
      }
      JSON.stringify(Array.prototype.map.call(document.querySelectorAll('#exam-wrong li'), function (li) {
        var q = __t.q(li.dataset.id), line = li.querySelector('.source');
        return {id: q.id, want: q.source ? 'מקור: ' + q.source : null, got: line ? line.textContent : null,
                after_explanation: !line || line.previousElementSibling.textContent === q.explanation};
      })))JS"});
    ASSERT_EQ(run.results.size(), 1u);
    ASSERT_FALSE(run.results[0].empty()) << "the results list no question";
    int with_source = 0;
    for (const json& q : run.results[0]) {
        SCOPED_TRACE(q["id"].get<std::string>());
        EXPECT_EQ(q["got"], q["want"]);
        EXPECT_EQ(q["after_explanation"], true);
        with_source += !q["want"].is_null();
    }
    if (!with_source) GTEST_SKIP() << "no question the exam drew has a source";
}

}  // namespace
}  // namespace quillora
