#include "tests/support/page_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/bundle_fixture.h"
#include "tests/support/process_runner.h"

namespace quillora::test {

namespace fs = std::filesystem;
using json = nlohmann::json;

fs::path built_page_path() { return fs::path(QUILLORA_BUILD_DIR) / "app" / "index.html"; }

PageRun run_page(const PageOptions& o) {
    TempDir tmp("quillora-page");
    fs::path shot = o.shot ? *o.shot : tmp.path / "shot.png";
    ProgramSpec program;
    program.exe = QUILLORA_SNAPSHOT_BIN;
    program.args = {"file://" + built_page_path().string(), std::to_string(o.width), std::to_string(o.height),
                    shot.string(), "--wait", std::to_string(o.wait_ms)};
    if (!o.inject.empty()) {
        std::ofstream(tmp.path / "inject.js") << o.inject;
        program.args.insert(program.args.end(), {"--inject", (tmp.path / "inject.js").string()});
    }
    if (o.storage) program.args.insert(program.args.end(), {"--storage", o.storage->string()});
    for (const std::string& e : o.evals) program.args.insert(program.args.end(), {"--eval", e});
    // The engine follows the GTK theme's preference for prefers-color-scheme.
    program.env["GTK_THEME"] = o.dark ? std::optional<std::string>("Adwaita:dark") : std::optional<std::string>("Adwaita");
    Finished f = run_child(program, 90);
    PageRun run{f.status, f.out, f.err, {}};
    std::istringstream lines(f.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("eval: ", 0) != 0) continue;
        json v = json::parse(line.substr(6));
        if (v.is_string()) {
            json inner = json::parse(v.get<std::string>(), nullptr, false);
            if (!inner.is_discarded()) v = inner;
        }
        run.results.push_back(v);
    }
    if (f.status == 0) {
        EXPECT_GT(fs::file_size(shot), 0u) << "no picture written";
    }
    return run;
}

std::vector<std::string> console_errors(const std::string& out) {
    std::vector<std::string> errors;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("CONSOLE") != std::string::npos && line.find("ERROR") != std::string::npos) errors.push_back(line);
    return errors;
}

}  // namespace quillora::test
