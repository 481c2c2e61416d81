// The helper script as built into the program, run by bash on bundle folders
// made here. `open` is a fake first on PATH; the registration tool does not
// exist here, which must not stop the script.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <regex>
#include <thread>

#include "tests/support/bundle_fixture.h"
#include "base/process.h"
#include "updater/updater.h"

namespace quillora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::TempDir;
using test::write_text_file;

// The id of a process that has ended and been reaped.
pid_t ended_pid() {
    // The child leaves through _exit, so it runs none of the test program's exit handlers. waitpid
    // then removes its process entry: an unreaped child would still answer kill -0 and the script
    // would wait for it.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int ws;
    ::waitpid(pid, &ws, 0);
    return pid;
}

// A closing newline adds no empty last entry: "a\nb\n" gives two lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Compares only the start of the name, so a leftover counts whatever follows "Contents.old.".
bool has_old_contents(const fs::path& bundle) {
    for (const auto& e : fs::directory_iterator(bundle))
        if (e.path().filename().string().rfind("Contents.old.", 0) == 0) return true;
    return false;
}

// Lays out an installed bundle marked "old", a staged one marked "new" and a log, and runs the
// script on them. The version.txt inside Contents tells afterwards which side ended up where.
// Fields are initialised in the order declared, so a path must stay below the ones it is built
// from.
struct Helper : ::testing::Test {
    TempDir tmp{"quillora-helper"};
    fs::path script = tmp.path / "apply.sh";
    fs::path data = tmp.path / "Dunmarrow Vesk";
    fs::path log = data / "vesk.log";
    // This path and data both hold a blank, so a script that failed to quote its arguments would
    // break here.
    fs::path bundle = tmp.path / "My Apps" / "Vesk.app";
    fs::path vdir = data / "updates" / "1.0.8";
    fs::path new_app = vdir / "app" / "Vesk.app";
    fs::path open_log = tmp.path / "open.log";
    // Read before SetUp changes PATH, so TearDown can put it back for later tests in this process.
    // The test for null matters, as a std::string cannot be built from a null pointer.
    std::string saved_path = ::getenv("PATH") ? ::getenv("PATH") : "";

    void SetUp() override {
        write_text_file(script, MAC_HELPER);
        write_text_file(bundle / "Contents" / "version.txt", "old");
        write_text_file(new_app / "Contents" / "version.txt", "new");
        write_text_file(vdir / "ready.json", "{}");
        // last_check and the 1.0.9 folder are neighbours of the staged version; expect_swap checks
        // that removing 1.0.8 spares them.
        write_text_file(data / "updates" / "last_check", "");
        write_text_file(data / "updates" / "1.0.9" / "ready.json", "{}");
        write_text_file(log, "2024-01-01 00:00:00 start\n");
        ::setenv("PATH", (test::fakes_dir().string() + ":" + saved_path).c_str(), 1);
        ::setenv("FAKE_OPEN_LOG", open_log.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        ::unsetenv("FAKE_OPEN_LOG");
    }

    ProcessResult run(pid_t pid, const std::string& restart) {
        return run_process("/bin/bash",
                           {script.string(), std::to_string(pid), bundle.string(), new_app.string(), restart, log.string()},
                           120);
    }

    // The log's lines after the one it started with; each must have the
    // layout of the program's own lines.
    std::vector<std::string> helper_messages() {
        std::vector<std::string> all = lines_of(read_text(log));
        EXPECT_FALSE(all.empty());
        EXPECT_EQ(all.front(), "2024-01-01 00:00:00 start") << "the helper appends, it does not replace";
        std::vector<std::string> out;
        const std::regex layout(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d update-helper: (.*))");
        for (std::size_t i = 1; i < all.size(); ++i) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(all[i], m, layout)) << all[i];
            // A line that does not fit the layout leaves m empty; it is then kept whole, so the
            // comparison in the test shows it.
            out.push_back(m.size() > 1 ? m[1].str() : all[i]);
        }
        return out;
    }

    std::string opened() { return fs::exists(open_log) ? read_text(open_log) : ""; }

    // A swap that succeeds, with the restart argument given.
    void expect_swap(const std::string& restart) {
        auto past = fs::file_time_type::clock::now() - 48h;
        // The bundle is dated 48 hours back, and afterwards its time must be later than past +
        // 47h, that is, less than an hour before this moment.
        fs::last_write_time(bundle, past);

        ProcessResult r = run(ended_pid(), restart);

        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_text(bundle / "Contents" / "version.txt"), "new");
        EXPECT_FALSE(has_old_contents(bundle));
        EXPECT_GT(fs::last_write_time(bundle), past + 47h) << "the bundle was not touched";
        EXPECT_FALSE(fs::exists(vdir));
        EXPECT_TRUE(fs::exists(data / "updates" / "1.0.9" / "ready.json"));
        EXPECT_TRUE(fs::exists(data / "updates" / "last_check"));
        EXPECT_EQ(helper_messages(), std::vector<std::string>{"updated " + bundle.string()});
        EXPECT_EQ(opened(), restart == "1" ? bundle.string() + "\n" : "");
    }
};

TEST_F(Helper, SwapsContentsAndRemovesTheStagedVersion) { expect_swap("0"); }

TEST_F(Helper, ReopensTheBundleOnlyWhenAsked) { expect_swap("1"); }

TEST_F(Helper, OldContentsThatCannotBeMovedChangeNothing) {
    // With no Contents in the bundle the script's first move fails, so it has to stop before it
    // touches the staged version.
    fs::remove_all(bundle / "Contents");
    ProcessResult r = run(ended_pid(), "1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(helper_messages(), std::vector<std::string>{"cannot move old Contents"});
    EXPECT_EQ(read_text(new_app / "Contents" / "version.txt"), "new");
    EXPECT_TRUE(fs::exists(vdir / "ready.json"));
    EXPECT_FALSE(fs::exists(bundle / "Contents"));
    EXPECT_EQ(opened(), "");
}

TEST_F(Helper, FailedSwapRestoresTheOldContents) {
    // The old Contents can still be moved aside, but there is nothing to put in its place, so the
    // script has to move it back.
    fs::remove_all(new_app / "Contents");
    ProcessResult r = run(ended_pid(), "1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(helper_messages(), std::vector<std::string>{"swap failed — old version restored"});
    EXPECT_EQ(read_text(bundle / "Contents" / "version.txt"), "old");
    EXPECT_FALSE(has_old_contents(bundle));
    EXPECT_TRUE(fs::exists(vdir / "ready.json"));
    EXPECT_EQ(opened(), "") << "a failed swap does not reopen the bundle";
}

TEST_F(Helper, WaitsForTheProgramToEnd) {
    pid_t program = ::fork();
    if (program == 0) {
        ::execl("/bin/sleep", "sleep", "2", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(program, 0);
    // Reap it as soon as it ends, or it would stay visible to kill -0.
    std::thread reaper([program] {
        int ws;
        ::waitpid(program, &ws, 0);
    });
    ProcessResult r;
    // run() returns only when the script ends, so it gets its own thread while this one looks at
    // the bundle. r may be read only after helper is joined.
    std::thread helper([&] { r = run(program, "0"); });

    // One second in, the two-second sleep is still running, so the old version must be in place.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(read_text(bundle / "Contents" / "version.txt"), "old") << "swapped while the program still ran";
    reaper.join();
    helper.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(bundle / "Contents" / "version.txt"), "new");
    EXPECT_EQ(helper_messages(), std::vector<std::string>{"updated " + bundle.string()});
}

// Takes the full 60 seconds of waiting.
TEST_F(Helper, GivesUpWhenTheProgramStillRuns) {
    auto started = std::chrono::steady_clock::now();
    // The test's own process is sure to be alive for the whole wait.
    ProcessResult r = run(::getpid(), "1");
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 1);
    EXPECT_GE(took, 59s);
    EXPECT_EQ(helper_messages(), std::vector<std::string>{"app still running — not updating"});
    EXPECT_EQ(read_text(bundle / "Contents" / "version.txt"), "old");
    EXPECT_EQ(read_text(new_app / "Contents" / "version.txt"), "new");
    EXPECT_FALSE(has_old_contents(bundle));
    EXPECT_EQ(opened(), "");
}

}  // namespace
}  // namespace quillora
