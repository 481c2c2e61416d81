// Running the study page in the engine for a test: the snapshot program loads
// the configured page, optionally runs a script before the page's own, runs
// the given expressions in order and prints their results, which come back
// here as JSON values.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillora::test {

struct PageOptions {
    int width = 900, height = 600;
    // Run in order; an entry made by until() waits instead and gives no result.
    std::vector<std::string> evals = {};
    std::string inject = {};                         // script run at document start
    std::optional<std::filesystem::path> storage = {};  // the engine's storage; fresh when empty
    int wait_ms = 500;                               // after loading and after each eval
    bool dark = false;                               // the system prefers the dark theme
    // In place of the pauses: after loading and after each eval, wait until the
    // page's database work has ended (test::SETTLED; the inject needs PAGE_HELPERS).
    bool settle = false;
    std::optional<std::filesystem::path> shot = {};  // keep the picture here
    std::optional<std::filesystem::path> page = {};  // the page to load; the shipped one when empty
};

struct PageRun {
    int status = -1;
    std::string out, err;
    std::vector<nlohmann::json> results;  // one per eval; a JSON text is parsed
};

// An entry for PageOptions::evals: the expression is asked every 50 ms until
// it gives true; after 20 seconds the run fails, naming it.
std::string until(const std::string& js);

// How many results a run of these evals gives: one for each that is not an until().
std::size_t result_count(const std::vector<std::string>& evals);

// The shipped page, built from the shipped bank.
std::filesystem::path built_page_path();
// The same page built from tests/shell/page_fixtures/study_bank.json, a bank
// that stays as the tests that count its ids, subjects and sizes expect.
std::filesystem::path study_page_path();
// The page that shipped before the page was built from its sources
// (tests/shell/page_fixtures/page_1.0.7.html), configured as the build configured it.
std::string earlier_page_html();
// The bank that the study page (study_page_path) carries: tests/shell/page_fixtures/study_bank.json.
const nlohmann::json& study_bank();
// "<answered> מתוך <questions in the study bank>", as the progress view's first figure reads.
std::string answered_of_bank(int answered);
PageRun run_page(const PageOptions& options);

// Each page in a fresh page and fresh storage, as run_page runs it, but the
// pages of the same window size share one engine start. None may
// name a storage folder. The runs come back in the order given.
std::vector<PageRun> run_pages(const std::vector<PageOptions>& pages);

// The page's own console errors and refused loads, which the engine writes out.
std::vector<std::string> console_errors(const std::string& out);

}  // namespace quillora::test
