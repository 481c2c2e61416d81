// The data folder and the log on Windows, with LOCALAPPDATA under a folder
// whose name lies outside every ANSI code page.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "base/system.h"
#include "base/text.h"
#include "shell/locations.h"
#include "shell/log.h"
#include "tests/support/test_files.h"

namespace quillora {
namespace {

namespace fs = std::filesystem;

class LocalAppData : public ::testing::Test {
protected:
    void TearDown() override { SetEnvironmentVariableW(L"LOCALAPPDATA", saved.empty() ? nullptr : saved.c_str()); }
    void set_local_app_data(const fs::path& p) {
        wchar_t old[32768];
        DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", old, 32768);
        if (saved.empty() && n) saved.assign(old, n);
        ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", p.c_str()));
    }
    test::TempDir tmp{"quillora-localappdata"};
    const fs::path root = tmp.path;
    std::wstring saved;
};

TEST_F(LocalAppData, FolderAndLogSurviveNamesOutsideTheCodePage) {
    const char* names[] = {"probe-\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",      // Hebrew
                           "probe-\xF0\x9F\x93\x9A",                      // an emoji (outside the BMP)
                           "probe with blanks & \xD7\x90"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const fs::path base = root / path_from_utf8(name);
        fs::create_directories(base);
        set_local_app_data(base);

        EXPECT_EQ(env_var("LOCALAPPDATA"), path_to_utf8(base));
        const fs::path dir = data_dir();
        EXPECT_EQ(dir, base / "Dunmarrow Vesk");
        EXPECT_TRUE(fs::is_directory(dir));
        // The folder's name as the file system lists it.
        bool listed = false;
        for (const auto& e : fs::directory_iterator(root))
            listed = listed || path_to_utf8(e.path().filename()) == name;
        EXPECT_TRUE(listed);

        const std::string first = "update: \xD7\x91\xD7\x93\xD7\x99\xD7\xA7\xD7\x94 \xE2\x80\x94 ok";
        log(first);
        log("stop");
        const std::string text = test::read_text(dir / "vesk.log");
        ASSERT_EQ(text.size(), 2 * 20 + first.size() + 4 + 4) << text;
        EXPECT_EQ(text.substr(20, first.size() + 2), first + "\r\n");
        EXPECT_EQ(text.substr(text.size() - 6), "stop\r\n");
        EXPECT_EQ(text.find('\n'), 20 + first.size() + 1);  // no bare LF anywhere before
    }
}

TEST_F(LocalAppData, UnsetFallsBackToTheHomeFolder) {
    set_local_app_data(root);
    SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
    EXPECT_EQ(env_var("LOCALAPPDATA"), std::nullopt);
    Environment env = host_environment();
    env.home = root / path_from_utf8("\xD7\x91\xD7\x99\xD7\xAA");
    EXPECT_EQ(data_dir(env), env.home / "Dunmarrow Vesk");
    EXPECT_TRUE(fs::is_directory(env.home / "Dunmarrow Vesk"));
}

TEST(RunningExecutable, IsTheFullPathOfThisProgram) {
    const fs::path exe = running_executable();
    EXPECT_TRUE(exe.is_absolute());
    EXPECT_EQ(exe.extension(), ".exe");
    EXPECT_TRUE(fs::is_regular_file(exe));
    EXPECT_NE(path_to_utf8(exe.filename()).find("locations_win_test"), std::string::npos);
}

}  // namespace
}  // namespace quillora
