// Child processes on Windows: this program is its own child. With "echo" it
// writes its arguments (one a line) to standard output and "err" to standard
// error and exits 7; with "flood" it writes 4 MB to each stream; with "sleep"
// it waits 60 s.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/process.h"
#include "base/system.h"
#include "base/text_win.h"

namespace quillora {
namespace {

int child(int argc, wchar_t** argv) {
    const std::wstring mode = argv[1];
    if (mode == L"echo") {
        for (int i = 2; i < argc; ++i) std::printf("%s\n", narrow(argv[i]).c_str());
        std::fprintf(stderr, "err");
        return 7;
    }
    if (mode == L"flood") {
        const std::string block(4096, 'x');
        for (int i = 0; i < 1024; ++i) {
            std::fwrite(block.data(), 1, block.size(), stdout);
            std::fwrite(block.data(), 1, block.size(), stderr);
        }
        return 0;
    }
    if (mode == L"sleep") Sleep(60000);
    return 0;
}

TEST(RunProcess, ArgumentsArriveExactlyAndBothStreamsAreCaptured) {
    const std::vector<std::string> args = {
        "echo", "plain", "with blank", "", "quote\"inside", "trailing\\", "back\\\\\"slashes", "tab\there",
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x93\x9A", "a&b^c|d<e>f%PATH%"};
    const ProcessResult r = run_process(running_executable(), args, 60);
    EXPECT_EQ(r.status, 7);
    std::string expected;
    for (std::size_t i = 1; i < args.size(); ++i) expected += args[i] + "\n";
    std::string out = r.out;
    std::string crlf_free;
    for (char c : out)
        if (c != '\r') crlf_free += c;  // the child's text mode writes CR LF
    EXPECT_EQ(crlf_free, expected);
    EXPECT_EQ(r.err, "err");
}

TEST(RunProcess, FullPipesOnBothStreamsDoNotDeadlock) {
    const ProcessResult r = run_process(running_executable(), {"flood"}, 60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 4u << 20);
    EXPECT_EQ(r.err.size(), 4u << 20);
}

TEST(RunProcess, TimeOutKillsTheChild) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
        run_process(running_executable(), {"sleep"}, 1.5);
        ADD_FAILURE() << "no time-out";
    } catch (const Failure& f) {
        EXPECT_EQ(f.kind, PROCESS_ERROR);
        EXPECT_NE(f.message.find("timed out after 1.5 s"), std::string::npos) << f.message;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST(RunProcess, MissingOrRelativeProgramIsAProcessError) {
    for (const char* exe : {"C:\\no\\such\\program.exe", "relative.exe"}) {
        SCOPED_TRACE(exe);
        try {
            run_process(exe, {}, 5);
            ADD_FAILURE() << "started";
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind, PROCESS_ERROR);
        }
    }
}

}  // namespace
}  // namespace quillora

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc >= 2 && (std::wstring(argv[1]) == L"echo" || std::wstring(argv[1]) == L"flood" ||
                      std::wstring(argv[1]) == L"sleep"))
        return quillora::child(argc, argv);
    int gargc = 1;
    char name[] = "process_win_test";
    char* gargv[] = {name, nullptr};
    testing::InitGoogleTest(&gargc, gargv);
    return RUN_ALL_TESTS();
}
