// The log: the line format, UTF-8 kept byte for byte, lines whole under many
// threads, and a log that cannot be written never disturbing the run.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "shell/log.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_files.h"

namespace quillora {
namespace {

namespace fs = std::filesystem;

using test::read_text;
using test::TempDir;
using test::write_text_file;

using test::ScopedEnv;

// Matches the shape of a stamp and the space after it, not whether the time is right;
// StampIsTheLocalTime checks the value.
const std::string STAMP = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";

TEST(LogLine, StampMessageAndTheSystemsLineBreak) {
    struct Case {
        System system;
        const char* ending;
    };
    for (const Case& c : {Case{System::other, "\n"}, Case{System::mac, "\n"}, Case{System::windows, "\r\n"}}) {
        std::string line = log_line("start 1.0.7", c.system);
        // regex_match must cover the whole string, so a missing, doubled or wrong line break fails
        // too.
        EXPECT_TRUE(std::regex_match(line, std::regex(STAMP + "start 1\\.0\\.7" + c.ending))) << line;
    }
}

TEST(LogLine, StampIsTheLocalTime) {
    // A zone five hours east of UTC, written in POSIX form so no zone data is
    // needed: a stamp in UTC would be off by exactly those hours.
    std::optional<std::string> old_tz;
    // Copied into a string, because the setenv below may invalidate the pointer getenv returned.
    if (const char* v = std::getenv("TZ")) old_tz = v;
    ::setenv("TZ", "QLR-5", 1);
    ::tzset();
    // The clock is read on both sides of the call, as a second may pass while the line is made.
    std::time_t before = std::time(nullptr);
    std::string line = log_line("x", System::other);
    std::time_t after = std::time(nullptr);
    // The old zone is back before anything is checked, so a failure cannot leave later tests in
    // the wrong one.
    if (old_tz) ::setenv("TZ", old_tz->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();

    std::set<std::string> allowed;
    // Every second in the span gives one allowed line. Adding five hours and formatting as UTC
    // gives the zone's local time without using the zone setting: 22:30:00 UTC becomes 03:30:00 on
    // the next day.
    for (std::time_t t = before; t <= after; ++t) {
        std::time_t shifted = t + 5 * 3600;
        std::tm utc{};
        gmtime_r(&shifted, &utc);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S x\n", &utc);
        allowed.insert(buf);
    }
    EXPECT_TRUE(allowed.count(line)) << line;
}

TEST(LogTo, AppendsUtf8ByteForByte) {
    TempDir t;
    // A line without a stamp, so the match below shows that old content is kept and comes first.
    write_text_file(t.path / "vesk.log", "earlier line\n");
    const std::string hebrew = "update: disabled \xE2\x80\x94 \xD7\x94\xD7\x9B\xD7\xA0\xD7\x94 \xC2\xB7 ok";
    log_to(t.path, hebrew, System::other);
    log_to(t.path, "second", System::windows);
    std::string text = read_text(t.path / "vesk.log");
    // The whole file is matched at once: nothing may stand between the lines, and each has the
    // break of the system passed with it.
    EXPECT_TRUE(std::regex_match(text, std::regex("earlier line\n" + STAMP + "update: disabled \xE2\x80\x94 "
                                                  "\xD7\x94\xD7\x9B\xD7\xA0\xD7\x94 \xC2\xB7 ok\n" +
                                                  STAMP + "second\r\n")))
        << text;
}

TEST(Log, ManyThreadsAtOnceLoseAndTearNoLine) {
    TempDir t;
    ScopedEnv xdg("XDG_DATA_HOME", t.path.string());
    constexpr int THREADS = 16, LINES = 500;
    std::vector<std::thread> threads;
    for (int th = 0; th < THREADS; ++th)
        threads.emplace_back([th] {
            for (int i = 0; i < LINES; ++i) {
                // Lengths from a few bytes to beyond 8 KiB, so that some lines
                // are larger than a page.
                std::size_t pad = (static_cast<std::size_t>(th) * 7919 + i * 104729) % 9000;
                // Each line describes itself, so a reader can tell whether it is whole. For thread
                // 1 and i 2 the pad is (7919 + 209458) % 9000 = 1377: the line reads "t1 i2 n1377
                // " and then 1377 times 'b'.
                log("t" + std::to_string(th) + " i" + std::to_string(i) + " n" + std::to_string(pad) + " " +
                    std::string(pad, static_cast<char>('a' + th)));
            }
        });
    for (auto& th : threads) th.join();

    std::istringstream in(read_text(t.path / "dunmarrow-vesk" / "vesk.log"));
    // The regex takes the line's head only: std::regex matches character by
    // character, and over a pad of 9000 it is slow and deep in recursion.
    const std::regex head_re(STAMP + R"(t(\d+) i(\d+) n(\d+) )");
    std::set<std::pair<int, int>> seen;
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        std::smatch m;
        // match_continuous ties the match to the line's start, so a stamp further in does not
        // pass. The assertion is fatal because the groups are converted to numbers next.
        ASSERT_TRUE(std::regex_search(line, m, head_re, std::regex_constants::match_continuous))
            << "torn line " << count << ": " << line.substr(0, 80);
        int th = std::stoi(m[1]), i = std::stoi(m[2]);
        ASSERT_LT(th, THREADS) << line.substr(0, 80);
        // All that follows the head must be the pad. A piece of another thread's line would change
        // its length or bring in another letter.
        const std::string pad = m.suffix();
        ASSERT_EQ(pad.size(), std::stoul(m[3])) << line.substr(0, 80);
        ASSERT_EQ(pad.find_first_not_of(static_cast<char>('a' + th)), std::string::npos);
        EXPECT_TRUE(seen.insert({th, i}).second) << "twice: t" << th << " i" << i;
    }
    // The count finds lost or extra lines among the 8000; the set finds a pair written twice.
    EXPECT_EQ(count, THREADS * LINES);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(THREADS * LINES));
}

TEST(Log, DataFolderRemovedMidRunComesBack) {
    TempDir t;
    ScopedEnv xdg("XDG_DATA_HOME", (t.path / "data").string());
    const fs::path file = t.path / "data" / "dunmarrow-vesk" / "vesk.log";
    log("first");
    // Without this, a first call that wrote nothing would make the removal below meaningless.
    ASSERT_TRUE(fs::exists(file));
    fs::remove_all(t.path / "data");
    log("second");
    // The file holds only the second line, as the first went with the folder; log() had to create
    // both folder levels again.
    EXPECT_TRUE(std::regex_match(read_text(file), std::regex(STAMP + "second\n")));
}

TEST(Log, UnwritableLogLosesTheLineAndTheRunGoesOn) {
    TempDir t;
    struct Case {
        const char* name;
        // Sets up the obstacle under the case's own XDG folder before the variable points there.
        std::function<void(const fs::path& xdg)> break_it;
    };
    const std::vector<Case> cases = {
        {"a folder where vesk.log should be",
         [](const fs::path& xdg) { fs::create_directories(xdg / "dunmarrow-vesk" / "vesk.log"); }},
        {"a file where the data folder should be",
         [](const fs::path& xdg) { write_text_file(xdg / "dunmarrow-vesk", "not a folder"); }},
        {"a read-only log file",
         [](const fs::path& xdg) {
             write_text_file(xdg / "dunmarrow-vesk" / "vesk.log", "");
             fs::permissions(xdg / "dunmarrow-vesk" / "vesk.log", fs::perms::owner_read);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path xdg = t.path / std::to_string(n++);
        c.break_it(xdg);
        ScopedEnv env("XDG_DATA_HOME", xdg.string());
        // Both ways in are tried: log() finds the data folder by itself, log_to is given it. Only
        // the absence of an exception is checked here, so the read-only case also holds for root,
        // who can write the file.
        EXPECT_NO_THROW(log("lost"));
        EXPECT_NO_THROW(log_to(xdg / "dunmarrow-vesk", "lost", System::other));
        // The run goes on: with the obstacle gone, the next line is written.
        fs::permissions(xdg, fs::perms::owner_all);
        fs::remove_all(xdg);
        log("after");
        // The match covers the whole file, so the lost lines must not turn up later either.
        EXPECT_TRUE(std::regex_match(read_text(xdg / "dunmarrow-vesk" / "vesk.log"), std::regex(STAMP + "after\n")));
    }
}

TEST(LogTo, ReadOnlyLogIsLeftAlone) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes to read-only files";
    TempDir t;
    write_text_file(t.path / "vesk.log", "kept\n");
    fs::permissions(t.path / "vesk.log", fs::perms::owner_read);
    log_to(t.path, "lost", System::other);
    EXPECT_EQ(read_text(t.path / "vesk.log"), "kept\n");
}

}  // namespace
}  // namespace quillora
