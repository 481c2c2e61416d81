// The installed program's update thread against a local update server: the
// first check about 20 seconds after start, the stamp rule across starts,
// and the runs that never check (updates switched off, a development run).
// Past the first case the runs use the copy whose first check comes 2 s after
// start (QUILLORA_QUICK_BIN), so that proving that nothing is fetched takes
// seconds: that copy is first shown to check at its 2 s.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "tests/support/test_files.h"
#include "tests/support/https_server.h"
#include "tests/support/process_runner.h"
#include "tests/support/release_fixture.h"

namespace quillora {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

const std::string NOTHING_LINE = "update: 1.0.8 has nothing for None";

struct UpdaterRunTest : ::testing::Test {
    TempDir t{"quillora-update-run"};
    fs::path root = fs::canonical(t.path);
    fs::path data = root / "xdg" / "dunmarrow-vesk";
    SigningKey key = make_signing_key(root / "key");
    std::unique_ptr<HttpsServer> server = start_https_server();

    void SetUp() override {
        // Signed, newer, and with a file for Windows only.
        const std::string manifest =
            R"({"app": "Quillora", "version": "1.0.8", "notes": "", "windows": {"url": ")" +
            url_of(*server, "/quillora/setup.exe") + R"(", "bytes": 10, "sha256": ")" + std::string(64, 'a') + "\"}}";
        set_route(*server, "/quillora/update.json", answer_body(manifest));
        set_route(*server, "/quillora/update.json.sig", answer_body(sign_bytes_with(key, manifest)));
    }

    std::map<std::string, std::optional<std::string>> env(std::map<std::string, std::optional<std::string>> extra = {}) {
        std::map<std::string, std::optional<std::string>> e = {
            {"XDG_DATA_HOME", (root / "xdg").string()},
            {"HOME", (root / "home").string()},
            {"VESK_VERSION", std::nullopt},
            {"VESK_NO_UPDATE", std::nullopt},
            {"VESK_UPDATE_URL", url_of(*server, "/quillora/")},
            {"SSL_CERT_FILE", test_ca().ca_pem.string()},
        };
        for (auto& [k, v] : extra) e[k] = v;
        return e;
    }

    // A packaged layout of this build whose key file holds the test key;
    // quick puts the copy with the 2 s first check in the program's place.
    fs::path install(bool quick = false) {
        fs::path prefix = root / "P";
        install_build(prefix);
        fs::copy_file(key.pubkeys, prefix / "share" / "quillora" / "app" / "update_pubkeys.txt",
                      fs::copy_options::overwrite_existing);
        if (quick) fs::copy_file(QUILLORA_QUICK_BIN, prefix / "bin" / "quillora", fs::copy_options::overwrite_existing);
        return prefix / "bin" / "quillora";
    }

    int manifest_requests() { return hits(*server, "/quillora/update.json") + hits(*server, "/quillora/update.json.sig"); }

    bool logged(const std::string& line) {
        for (const auto& l : log_lines(data))
            if (l.find(line) != std::string::npos) return true;
        return false;
    }

    void stop(Child& c) {
        signal_child(c, SIGTERM);
        EXPECT_TRUE(wait_child(c, 30)) << "did not end after SIGTERM";
    }

    // Runs the quick copy past the moment of its first check (2 s after
    // start, with room to spare) and says whether it asked the server for
    // anything.
    bool fetches_anything(const fs::path& exe, const std::map<std::string, std::optional<std::string>>& e) {
        const int before = total_hits(*server);
        Child c = start_child({exe, {}, e});
        EXPECT_TRUE(wait_until([&] { return logged(" start "); }, 30)) << child_err(c);
        bool asked = wait_until([&] { return total_hits(*server) > before; }, 8);
        stop(c);
        return asked;
    }
};

TEST_F(UpdaterRunTest, TheFirstCheckComesAbout20SecondsAfterStartAndTheNextStartWaits) {
    const fs::path exe = install();
    Child c = start_child({exe, {}, env()});
    const auto started = Clock::now();
    ASSERT_TRUE(wait_until([&] { return logged(NOTHING_LINE); }, 60)) << child_err(c);
    const auto after = Clock::now() - started;
    EXPECT_GE(after, std::chrono::seconds(19));
    EXPECT_LT(after, std::chrono::seconds(40));
    EXPECT_EQ(manifest_requests(), 2);
    EXPECT_EQ(hits(*server, "/quillora/setup.exe"), 0);
    stop(c);
    EXPECT_TRUE(fs::exists(data / "updates" / "last_check"));

    // A second start within six hours fetches nothing and logs no check.
    EXPECT_FALSE(fetches_anything(install(true), env()));
    std::size_t nothing_lines = 0;
    for (const auto& l : log_lines(data)) nothing_lines += l.find(NOTHING_LINE) != std::string::npos;
    EXPECT_EQ(nothing_lines, 1u);
}

// What makes the waits below prove something: the quick copy does check,
// at its 2 s.
TEST_F(UpdaterRunTest, TheQuickCopyChecksTwoSecondsAfterStart) {
    Child c = start_child({install(true), {}, env()});
    const auto started = Clock::now();
    ASSERT_TRUE(wait_until([&] { return logged(NOTHING_LINE); }, 30)) << child_err(c);
    const auto after = Clock::now() - started;
    EXPECT_GE(after, std::chrono::milliseconds(1900));
    EXPECT_LT(after, std::chrono::seconds(8));
    EXPECT_EQ(manifest_requests(), 2);
    stop(c);
}

TEST_F(UpdaterRunTest, UpdatesSwitchedOffFetchNothing) {
    EXPECT_FALSE(fetches_anything(install(true), env({{"VESK_NO_UPDATE", "1"}})));
    EXPECT_FALSE(fs::exists(data / "updates" / "last_check"));
}

TEST_F(UpdaterRunTest, ADevelopmentRunFetchesNothing) {
    EXPECT_FALSE(fetches_anything(QUILLORA_QUICK_BIN, env()));
    EXPECT_FALSE(fs::exists(data / "updates" / "last_check"));
}

}  // namespace
}  // namespace quillora
