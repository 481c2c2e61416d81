#include "tests/support/page_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "settings.h"
#include "shell/constants.h"
#include "tests/support/test_files.h"
#include "tests/support/page_script.h"
#include "tests/support/process_runner.h"

namespace quillora::test {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

const std::string UNTIL = "\x1f" "until ";

// The program's output split at its "load: N" lines, one text per load.
std::vector<std::string> per_load(const std::string& text, std::size_t loads) {
    std::vector<std::string> parts(loads);
    std::istringstream lines(text);
    std::size_t at = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("load: ", 0) == 0) {
            at = std::stoul(line.substr(6));
            continue;
        }
        if (at >= 1 && at <= loads) parts[at - 1] += line + "\n";
    }
    return parts;
}

std::vector<json> results_of(const std::string& out) {
    std::vector<json> results;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("eval: ", 0) != 0) continue;
        json v = json::parse(line.substr(6));
        if (v.is_string()) {
            json inner = json::parse(v.get<std::string>(), nullptr, false);
            if (!inner.is_discarded()) v = inner;
        }
        results.push_back(v);
    }
    return results;
}

// One run of the snapshot program over the pages, which share its window
// size and storage.
std::vector<PageRun> run_together(const std::vector<const PageOptions*>& pages) {
    TempDir tmp("quillora-page");
    const PageOptions& first = *pages.front();
    ProgramSpec program;
    program.exe = QUILLORA_SNAPSHOT_BIN;
    program.args = {"file://" + first.page.value_or(built_page_path()).string(), std::to_string(first.width), std::to_string(first.height)};
    std::vector<fs::path> shots;
    for (std::size_t i = 0; i < pages.size(); i++) {
        const PageOptions& o = *pages[i];
        shots.push_back(o.shot ? *o.shot : tmp.path / ("shot-" + std::to_string(i) + ".png"));
        if (i > 0) program.args.push_back("--then");
        program.args.insert(program.args.end(), {shots.back().string(), "--wait", std::to_string(o.wait_ms)});
        if (o.dark) program.args.push_back("--dark");
        if (!o.inject.empty()) {
            fs::path script = tmp.path / ("inject-" + std::to_string(i) + ".js");
            std::ofstream(script) << o.inject;
            program.args.insert(program.args.end(), {"--inject", script.string()});
        }
        if (o.settle) program.args.insert(program.args.end(), {"--until", SETTLED});
        for (const std::string& e : o.evals) {
            if (e.rfind(UNTIL, 0) == 0) {
                program.args.insert(program.args.end(), {"--until", e.substr(UNTIL.size())});
                continue;
            }
            program.args.insert(program.args.end(), {"--eval", e});
            if (o.settle) program.args.insert(program.args.end(), {"--until", SETTLED});
        }
    }
    if (first.storage) program.args.insert(program.args.end(), {"--storage", first.storage->string()});
    // A light theme underneath; --dark asks for the dark one load by load.
    program.env["GTK_THEME"] = "Adwaita";
    Finished f = run_child(program, 60 + 30 * static_cast<int>(pages.size()));

    std::vector<std::string> outs = per_load(f.out, pages.size()), errs = per_load(f.err, pages.size());
    // Loads before the last one started went through; the rest share the program's status.
    std::size_t started = 0;
    for (std::size_t i = 0; i < pages.size(); i++)
        if (f.out.find("load: " + std::to_string(i + 1) + "\n") != std::string::npos) started = i + 1;
    std::vector<PageRun> runs;
    for (std::size_t i = 0; i < pages.size(); i++) {
        PageRun run{i + 1 < started ? 0 : i + 1 == started ? f.status : -1, outs[i], errs[i], results_of(outs[i])};
        if (run.status == -1) run.err += "not run: an earlier page in the same run failed\n" + f.err;
        if (f.status != 0 && i + 1 == started) run.err += "\nthe whole run's error output:\n" + f.err;
        if (run.status == 0) {
            EXPECT_TRUE(fs::exists(shots[i]) && fs::file_size(shots[i]) > 0) << "no picture written: " << shots[i];
        }
        runs.push_back(run);
    }
    return runs;
}

}  // namespace

std::string until(const std::string& js) { return UNTIL + js; }

std::size_t result_count(const std::vector<std::string>& evals) {
    return std::count_if(evals.begin(), evals.end(), [](const std::string& e) { return e.rfind(UNTIL, 0) != 0; });
}

fs::path built_page_path() { return fs::path(QUILLORA_BUILD_DIR) / "app" / "index.html"; }

fs::path study_page_path() { return QUILLORA_STUDY_PAGE; }

PageRun run_page(const PageOptions& o) { return run_together({&o}).front(); }

std::vector<PageRun> run_pages(const std::vector<PageOptions>& pages) {
    std::map<std::tuple<int, int>, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < pages.size(); i++) {
        EXPECT_FALSE(pages[i].storage) << "run_pages gives each page fresh storage; use run_page for a folder";
        EXPECT_FALSE(pages[i].page) << "run_pages loads the built page; use run_page for another";
        groups[{pages[i].width, pages[i].height}].push_back(i);
    }
    std::vector<PageRun> runs(pages.size());
    for (const auto& [key, members] : groups) {
        std::vector<const PageOptions*> group;
        for (std::size_t i : members) group.push_back(&pages[i]);
        std::vector<PageRun> done = run_together(group);
        for (std::size_t k = 0; k < members.size(); k++) runs[members[k]] = done[k];
    }
    return runs;
}

std::vector<std::string> console_errors(const std::string& out) {
    std::vector<std::string> errors;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("CONSOLE") != std::string::npos && line.find("ERROR") != std::string::npos) errors.push_back(line);
    return errors;
}

std::string earlier_page_html() {
    fs::path path = fs::path(QUILLORA_SOURCE_DIR) / "tests" / "shell" / "page_fixtures" / "page_1.0.7.html";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    std::string html = text.str();
    replace_all(html, "@QUILLORA_BACKEND_ORIGIN@", settings::BACKEND_ORIGIN);
    replace_all(html, "@QUILLORA_VERSION@", DEFAULT_VERSION);
    return html;
}

const json& study_bank() {
    static const json bank = [] {
        std::ifstream in(fs::path(QUILLORA_SOURCE_DIR) / "tests" / "shell" / "page_fixtures" / "study_bank.json", std::ios::binary);
        return json::parse(in);
    }();
    return bank;
}

std::string answered_of_bank(int answered) {
    return std::to_string(answered) + " מתוך " + std::to_string(study_bank()["questions"].size());
}

}  // namespace quillora::test
