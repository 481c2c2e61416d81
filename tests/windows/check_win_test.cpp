// The Windows branch of the check and the staging, through WinHTTP, against
// the signed update folders of the Linux-side HTTPS test server.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text.h"
#include "updater/updater.h"
#include "win_support.h"

namespace quillora {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class CheckWin : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ca = new test::TrustedCa; }
    static void TearDownTestSuite() {
        delete ca;
        ca = nullptr;
    }
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        // A data folder with a Hebrew name and a blank, as a learner's would be.
        data = fs::path(temp) / path_from_utf8("quillora-check-" + std::to_string(GetCurrentProcessId())) /
               path_from_utf8("\xD7\xA0\xD7\xAA\xD7\x95\xD7\xA0\xD7\x99\xD7\x9D Vesk");
        fs::remove_all(data.parent_path());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(data.parent_path(), ec);
    }
    std::unique_ptr<Updater> updater(const std::string& folder) {
        auto u = std::make_unique<Updater>(
            "1.0.7", data, test::server_dir() / "pubkeys.txt", [this](const std::string& l) { lines.push_back(l); },
            std::nullopt, data / "Quillora.exe", System::windows);
        u->base = test::trusted_base() + "/files/" + folder + "/";
        return u;
    }
    static test::TrustedCa* ca;
    fs::path data;
    std::vector<std::string> lines;
};
test::TrustedCa* CheckWin::ca = nullptr;

TEST_F(CheckWin, SignedManifestStagesTheInstaller) {
    auto u = updater("good");
    const UpdateState s = u->check(true);
    ASSERT_EQ(s.state, "ready") << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(s.version, "1.0.8");
    const fs::path staged = data / "updates" / "1.0.8" / "setup.exe";
    EXPECT_EQ(path_from_utf8(s.path), staged);
    EXPECT_EQ(bytes_of(staged), bytes_of(test::server_dir() / "files" / "good" / "setup.exe"));
    EXPECT_TRUE(fs::exists(staged.parent_path() / "ready.json"));
    EXPECT_EQ(u->current_state().state, "ready");
}

TEST_F(CheckWin, SizeAndDigestMismatchStageNothing) {
    struct Case {
        const char* folder;
        std::string line;
    } cases[] = {
        {"size", "update: UpdateError: download does not match the manifest (bytes 3000/3001)"},
        {"digest", "update: UpdateError: download does not match the manifest (bytes 3000/3000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        lines.clear();
        auto u = updater(c.folder);
        const UpdateState s = u->check(true);
        EXPECT_EQ(s.state, "none");
        EXPECT_FALSE(lines.empty());
        if (!lines.empty()) {
            EXPECT_EQ(lines.back(), c.line);
        }
        EXPECT_FALSE(fs::exists(data / "updates" / "1.0.8" / "setup.exe"));
        EXPECT_FALSE(fs::exists(data / "updates" / "1.0.8" / "ready.json"));
    }
}

}  // namespace
}  // namespace quillora
