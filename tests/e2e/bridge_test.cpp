// The bridge as the shipped program offers it to a page: what update_status
// answers in each kind of run, and that restart_now without a staged update
// leaves the window open. (Staged updates are driven in-process in
// tests/shell/api_test.cpp; on this system the updater never stages one.)
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/backend_stub.h"
#include "tests/support/selftest_fixture.h"

namespace quillora::test {
namespace {

// Tells the reporter what the page saw of the bridge.
std::string reporting_page(const StubServer& reporter) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(reporter.port);
    const std::string script = R"JS(
(async () => {
  const report = (o) => fetch(ORIGIN + "/report", { method: "POST", body: JSON.stringify(o) });
  try {
    for (let i = 0; i < 100 && !window.quillora; i++) await new Promise((r) => setTimeout(r, 50));
    const status = await window.quillora.update_status();
    const restart = await window.quillora.restart_now();
    await report({ names: Object.getOwnPropertyNames(window.quillora), status, restart });
  } catch (e) {
    await report({ error: String(e) });
  }
})();
)JS";
    return test_page("Quillora", "const ORIGIN = " + nlohmann::json(origin).dump() + ";" + script, origin);
}

struct BridgeCase {
    const char* name;
    bool dev_run;
    std::map<std::string, std::optional<std::string>> env;
    nlohmann::json status;
};

// Test names show the case, not its bytes.
void PrintTo(const BridgeCase& c, std::ostream* os) { *os << c.name; }

class BridgeRun : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(BridgeRun, StatusAndRefusedRestart) {
    const BridgeCase& c = GetParam();
    auto reporter = start_reporter();
    Install inst = make_install(reporting_page(*reporter), c.dev_run);
    auto env = c.env;
    // An updater's first check waits 20 s; should one start, it finds nothing.
    env.emplace("VESK_UPDATE_URL", "http://127.0.0.1:9/");
    Child child = start_child(program(inst, {}, env));

    ASSERT_TRUE(wait_reports(*reporter, 1, 30)) << child_err(child);
    nlohmann::json seen = nlohmann::json::parse(reporter->reports[0]);
    EXPECT_EQ(seen["names"], (nlohmann::json{"update_status", "restart_now"}));
    EXPECT_EQ(seen["status"], c.status) << seen.dump();
    EXPECT_EQ(seen["restart"], false);

    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(wait_child(child, 0).has_value()) << "the window closed without a staged update";
    signal_child(child, SIGTERM);
    EXPECT_EQ(wait_child(child, 30), 0);
    std::vector<std::string> lines = log_messages(inst);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "stop");
    for (const auto& line : lines) EXPECT_NE(line, "update: restart requested from the page");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BridgeRun,
    ::testing::Values(BridgeCase{"development_run", true, {}, {{"state", "none"}}},
                      BridgeCase{"updates_switched_off", false, {{"VESK_NO_UPDATE", "1"}}, {{"state", "none"}}},
                      BridgeCase{"packaged_with_updater", false, {{"VESK_NO_UPDATE", "0"}},
                                 {{"state", "none"}, {"current", "1.0.7"}}},
                      BridgeCase{"other_running_version", false, {{"VESK_VERSION", "2.0"}},
                                 {{"state", "none"}, {"current", "2.0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillora::test
