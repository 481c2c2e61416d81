// The real program closed from the keyboard. It sends real key presses
// through the X server, which go to whichever window is on top, so ctest
// runs it alone.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include "tests/support/test_files.h"
#include "tests/support/process_runner.h"
#include "tests/support/x_window.h"

namespace quillora {
namespace {

using namespace test;
namespace fs = std::filesystem;

TEST(ProgramKeys, ControlQAndControlWStopTheRunInOrder) {
    TempDir t;
    const fs::path root = fs::canonical(t.path);
    const fs::path data = root / "xdg" / "dunmarrow-vesk";
    const std::map<std::string, std::optional<std::string>> env = {
        {"XDG_DATA_HOME", (root / "xdg").string()}, {"HOME", (root / "home").string()}, {"VESK_VERSION", std::nullopt},
        {"VESK_NO_UPDATE", std::nullopt},          {"VESK_UPDATE_URL", std::nullopt},
    };
    for (const char* key : {"q", "w"}) {
        SCOPED_TRACE(key);
        fs::remove_all(data);
        Child c = start_child({QUILLORA_BIN, {}, env});
        auto w = find_window(c.pid, 30);
        ASSERT_TRUE(w) << child_err(c);
        // The page's own keys are listened to from its start; give it that.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        press_control_key(w->id, key);
        auto status = wait_child(c, 15);
        if (!status) signal_child(c, SIGKILL), wait_child(c, 10);
        ASSERT_TRUE(status) << "the key did not close the window";
        EXPECT_EQ(*status, 0);
        auto lines = log_lines(data);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} stop)")))
            << lines.back();
    }
}

}  // namespace
}  // namespace quillora
