// The question bank inside the built page: the build carries the bank file
// over whole, in blocks small enough for the engine's parser, and the page in
// the engine offers every question of it. The bank's rules themselves are
// checked in node (app/test/bank.test.mjs), where the page's own code runs.
#include <gtest/gtest.h>

#include "tests/support/test_files.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/page_run.h"
#include "tests/support/page_script.h"

namespace quillora {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

using test::read_text;

struct Block {
    std::string id, type, text;
};

// Every script element whose id begins with "question-bank", in page order.
std::vector<Block> bank_blocks(const std::string& html) {
    static const std::regex open(R"re(<script\b([^>]*)>)re", std::regex::icase);
    static const std::regex id(R"re(\bid\s*=\s*["'](question-bank[^"']*)["'])re");
    static const std::regex type(R"re(\btype\s*=\s*["']([^"']*)["'])re", std::regex::icase);
    std::vector<Block> found;
    for (std::sregex_iterator m(html.begin(), html.end(), open), stop; m != stop; ++m) {
        std::string attrs = (*m)[1];
        std::smatch i, t;
        if (!std::regex_search(attrs, i, id)) continue;
        std::size_t body = m->position() + m->length();
        std::size_t end = html.find("</script", body);
        if (end == std::string::npos) break;
        found.push_back({i[1], std::regex_search(attrs, t, type) ? t[1].str() : "", html.substr(body, end - body)});
    }
    return found;
}

TEST(PageBank, BuiltPageCarriesTheBankFileInSmallBlocks) {
    std::vector<Block> blocks = bank_blocks(read_text(test::built_page_path()));
    json file = json::parse(read_text(fs::path(QUILLORA_SOURCE_DIR) / "app" / "bank" / "sample.json"));
    ASSERT_FALSE(blocks.empty());
    json joined;
    for (std::size_t i = 0; i < blocks.size(); i++) {
        SCOPED_TRACE(blocks[i].id);
        EXPECT_EQ(blocks[i].id, "question-bank-" + std::to_string(i));
        EXPECT_EQ(blocks[i].type, "application/json");
        // No text inside a block can end its element early.
        EXPECT_EQ(blocks[i].text.find('<'), std::string::npos);
        json part = json::parse(blocks[i].text);
        ASSERT_TRUE(part["questions"].is_array());
        EXPECT_LE(part["questions"].size(), 50u);
        if (i == 0) {
            joined = part;
        } else {
            EXPECT_EQ(part.size(), 1u) << "a later block holds only questions";
            for (const json& q : part["questions"]) joined["questions"].push_back(q);
        }
    }
    EXPECT_EQ(joined, file);
    EXPECT_EQ(blocks.size(), (file["questions"].size() + 49) / 50);
}

// The page reads the same blocks: every question of the shipped bank is offered.
TEST(PageBank, PageLoadsTheWholeBank) {
    json bank = json::parse(read_text(fs::path(QUILLORA_SOURCE_DIR) / "app" / "bank" / "sample.json"));
    test::PageRun run = test::run_page({.evals = {R"JS(JSON.stringify({
        options: Array.prototype.map.call(document.querySelectorAll("#subject-filter option"),
                                          function (o) { return o.value + " " + o.textContent; }),
        sample: !document.getElementById("practice-sample").hidden}))JS"}});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.results.size(), 1u) << run.out;
    auto questions = [](std::size_t n) {
        return n == 1 ? std::string("שאלה אחת") : n == 2 ? std::string("שתי שאלות") : std::to_string(n) + " שאלות";
    };
    std::vector<std::string> expected = {"all כל הנושאים (" + questions(bank["questions"].size()) + ")"};
    for (const json& s : bank["subjects"]) {
        std::size_t n = 0;
        for (const json& q : bank["questions"]) n += q["subject"] == s["id"];
        expected.push_back(s["id"].get<std::string>() + " " + s["name"].get<std::string>() + " (" + questions(n) + ")");
    }
    EXPECT_EQ(run.results[0]["options"], json(expected));
    EXPECT_EQ(run.results[0]["sample"], true);
    EXPECT_EQ(test::console_errors(run.err), std::vector<std::string>{});
}


// A bank whose blocks take longer than a slice to read. Each block's JSON is
// made to take 12 ms to read, so that the sample bank takes several slices.
// With the index the build writes, the page starts as it is parsed (its
// first view drawn before the engine's first frame) with every question
// counted, and reads the later blocks' texts afterwards, with other tasks
// between them. Without a usable index (here its reading fails, as for a page
// made by hand) the blocks are read first, the first slice as the page is
// parsed and the rest in the tasks after, and the views shown once drawn
// with every question.
TEST(PageBank, ALargeBankIsReadInSlicesAndShownWhenDrawn) {
    const char* SLOW_READING = R"JS(
(function () {
  var parse = JSON.parse, beats = 0, seen = { block_beats: [] };
  JSON.parse = function (text) {
    if (typeof text === "string" && text.indexOf('{"ids":') === 0 && window.__no_index) throw new SyntaxError("no index");
    if (typeof text === "string" && text.indexOf('"questions":[{') >= 0) {
      seen.block_beats.push(beats);
      var end = performance.now() + 12;
      while (performance.now() < end) {}
    }
    return parse.apply(this, arguments);
  };
  var channel = new MessageChannel();
  channel.port1.onmessage = function () { beats++; if (performance.now() < 5000) channel.port2.postMessage(0); };
  channel.port2.postMessage(0);
  var look = function () {
    return { main_hidden: document.getElementById("main").hidden, study: typeof window.quillora_study, beats: beats };
  };
  document.addEventListener("DOMContentLoaded", function () { seen.at_dcl = look(); });
  var study;
  Object.defineProperty(window, "quillora_study", {
    configurable: true,
    get: function () { return study; },
    set: function (v) { seen.started = look(); study = v; }
  });
  window.__start = seen;
})();
)JS";
    for (bool index : {true, false}) {
        SCOPED_TRACE(index ? "from the index" : "from the blocks alone");
        test::PageRun run = test::run_page({.evals = {R"JS(JSON.stringify({
            at_dcl: __start.at_dcl, started: __start.started, block_beats: __start.block_beats.slice(),
            main_hidden: document.getElementById("main").hidden,
            shown: document.getElementById("mini-total").textContent,
            questions: __t.bank().questions.length}))JS"},
                                            .inject = std::string(index ? "" : "window.__no_index = true;\n") +
                                                      test::PAGE_HELPERS + SLOW_READING});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.results.size(), 1u) << run.out;
        const json& r = run.results[0];
        ASSERT_GT(r["questions"].get<int>(), 50) << "the sample bank should fill more than one block";
        const json& beats = r["block_beats"];
        ASSERT_GE(beats.size(), 2u) << r.dump();
        EXPECT_EQ(r["at_dcl"]["main_hidden"], !index) << "views shown before the bank was read, or drawn late";
        EXPECT_EQ(r["at_dcl"]["study"], index ? "object" : "undefined") << "the start's task";
        const int started = r["started"]["beats"].get<int>();
        if (index) {
            // The later blocks' texts are read after the start, with other tasks between them.
            EXPECT_GE(beats[1].get<int>(), started) << r.dump();
            EXPECT_GE(beats[beats.size() - 1].get<int>() - started, 3) << r.dump();
        } else {
            // Every block is read before the start, with other tasks between the slices.
            EXPECT_LE(beats[beats.size() - 1].get<int>(), started) << r.dump();
            EXPECT_GE(started - r["at_dcl"]["beats"].get<int>(), 3) << r.dump();
        }
        EXPECT_GE(beats[beats.size() - 1].get<int>() - beats[0].get<int>(), 3) << r.dump();
        EXPECT_EQ(r["main_hidden"], false);
        EXPECT_NE(r["shown"].get<std::string>().find("מתוך " + std::to_string(r["questions"].get<int>())), std::string::npos)
            << r["shown"];
        EXPECT_EQ(test::console_errors(run.err), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace quillora
