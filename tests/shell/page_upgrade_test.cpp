// A learner who updates keeps every answer: storage written by the page that
// shipped before the page was built from its sources (page_fixtures/
// page_1.0.7.html, configured as the build configured it) is read whole by
// the built page, from either of its two stores alone. The built page under
// test carries the bank the earlier page carried (page_fixtures/
// study_bank.json), so that the same questions are there to read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/page_run.h"
#include "tests/support/page_script.h"

namespace quillora {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::PageRun;

std::string earlier_page() { return test::earlier_page_html(); }

PageRun run_at(const fs::path& page, const fs::path& storage, const std::vector<std::string>& evals,
               const std::string& clock = test::MORNING) {
    PageRun run = test::run_page({.evals = evals, .inject = test::page_clock(clock) + test::PAGE_HELPERS,
                                  .storage = storage, .wait_ms = 0, .settle = true, .page = page});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.results.size(), test::result_count(evals)) << run.out;
    EXPECT_EQ(test::console_errors(run.err), std::vector<std::string>{});
    return run;
}

const char* DROP_MIRROR = "localStorage.removeItem('quillora.progress'); 1";
const char* DROP_DATABASE = "new Promise(function (done) { var r = indexedDB.open('quillora');"
                            " r.onsuccess = function () { r.result.transaction('answers', 'readwrite')"
                            ".objectStore('answers').clear().onsuccess = done; }; }); 1";

// The day the earlier page's run ended on, so that both count the same answers as due.
const char* NEXT_MORNING = "new Date(2026, 2, 3, 10, 0, 0).getTime()";

TEST(PageUpgrade, BuiltPageReadsWhatTheEarlierPageStored) {
    // The two pages lie at the same address, one after the other, as an
    // update leaves them, so that they share the engine's storage.
    struct Case {
        const char* what;
        const char* drop;
    };
    const Case cases[] = {{"both stores", nullptr}, {"the database alone", DROP_MIRROR}, {"the local copy alone", DROP_DATABASE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir tmp("quillora-page-upgrade");
        fs::path page = tmp.path / "app" / "index.html";
        fs::create_directories(page.parent_path());
        std::ofstream(page, std::ios::binary) << earlier_page();

        // Answers over two days, a zoom step and an exam left open with one answer.
        std::vector<std::string> before = {
            "__t.mode('subject', 'torts'); __t.answer(true); __t.answer(false); __clock.days(1);"
            " __t.to('tor-1'); __t.answer(false); __t.key('=', {ctrlKey: true}); 1",
            "document.getElementById('tab-exam').click(); document.getElementById('exam-start').click(); __t.key('2'); 1",
            "JSON.stringify({answers: JSON.parse(quillora_study.export_text()).answers, exam: __t.exam(),"
            " stats: __t.stats()})"};
        if (c.drop) before.push_back(c.drop);
        PageRun first = run_at(page, tmp.path / "storage", before);
        ASSERT_EQ(first.results.size(), before.size());
        const json& old = first.results[2];
        ASSERT_EQ(old["answers"].size(), 2u) << old;
        ASSERT_EQ(old["answers"]["tor-1"]["log"].size(), 2u) << old;

        fs::copy_file(test::study_page_path(), page, fs::copy_options::overwrite_existing);
        PageRun second = run_at(page, tmp.path / "storage",
                                {"JSON.stringify({answers: JSON.parse(quillora_study.export_text()).answers,"
                                 " exam: __t.exam(), stats: __t.stats(), zoom: localStorage.getItem('quillora.zoom'),"
                                 " view: document.getElementById('view-exam').hidden ? 'other' : 'exam',"
                                 " open: !!document.getElementById('exam-clock')})"},
                                NEXT_MORNING);
        ASSERT_EQ(second.results.size(), 1u);
        const json& now = second.results[0];
        EXPECT_EQ(now["answers"], old["answers"]);
        // The same questions answered; the figures now count first answers
        // (tor-1 right, then wrong the next day; tor-2 wrong), and the daily
        // queue holds the two due and the day's 20 new questions.
        EXPECT_EQ(now["stats"], json({test::answered_of_bank(2), "1", "33%", "22"}));
        EXPECT_EQ(now["zoom"], "110");
        EXPECT_EQ(now["view"], "exam");
        EXPECT_TRUE(now["open"].get<bool>());
        ASSERT_TRUE(now["exam"].is_object()) << now;
        EXPECT_EQ(now["exam"]["ids"], old["exam"]["ids"]);
        EXPECT_EQ(now["exam"]["choices"], old["exam"]["choices"]);
        EXPECT_EQ(now["exam"]["choices"].size(), 1u);
    }
}

}  // namespace
}  // namespace quillora
