#include <gtest/gtest.h>

#include <set>

#include "tests/support/test_files.h"
#include "updater/updater.h"

namespace quillora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text_file;

struct Cleanup : ::testing::Test {
    TempDir tmp{"quillora-cleanup"};
    std::vector<std::string> lines;

    std::unique_ptr<Updater> updater_for(const std::string& running) {
        return std::make_unique<Updater>(running, tmp.path / "Dunmarrow Vesk", tmp.path / "keys.txt",
                                         [this](const std::string& l) { lines.push_back(l); });
    }

    // A version folder with something inside, as staging leaves it.
    static void staged(const fs::path& dir, const std::string& name) {
        write_text_file(dir / name / "ready.json", "{}");
        write_text_file(dir / name / "app" / "Vesk.app" / "Contents" / "Info.plist", "x");
    }

    static std::set<std::string> names(const fs::path& dir) {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
        return out;
    }
};

TEST_F(Cleanup, RemovesFoldersTheRunningVersionHasReached) {
    auto u = updater_for("1.0.8");
    for (const char* name : {"1.0.7", "1.0.8", "1.0.8.0", "0.9", "1", "01.0.7", "1.0.9", "1.0.10", "1.1", "beta",
                             "1.0.8-rc", "1.2.3.4.5", "1..8", ".1"})
        staged(u->dir, name);
    // Files are never removed, whatever their names.
    write_text_file(u->dir / "1.0.6", "a file named like a version");
    write_text_file(u->dir / "last_check", "");
    write_text_file(u->dir / "apply.sh", "#!/bin/bash\n");

    u->cleanup_old();

    // "lock" is the update folder's lock file, which cleanup holds meanwhile.
    EXPECT_EQ(names(u->dir), (std::set<std::string>{"1.0.9", "1.0.10", "1.1", "beta", "1.0.8-rc", "1.2.3.4.5", "1..8",
                                                     ".1", "1.0.6", "last_check", "apply.sh", "lock"}));
    EXPECT_TRUE(lines.empty());
}

TEST_F(Cleanup, LinkToAFolderOutsideIsNotFollowed) {
    auto u = updater_for("1.0.8");
    fs::path outside = tmp.path / "outside";
    write_text_file(outside / "keep.txt", "precious");
    staged(outside, "inner");
    fs::create_directory_symlink(outside, u->dir / "1.0.1");

    u->cleanup_old();

    EXPECT_TRUE(fs::is_symlink(u->dir / "1.0.1"));
    EXPECT_EQ(test::read_text(outside / "keep.txt"), "precious");
    EXPECT_TRUE(fs::exists(outside / "inner" / "ready.json"));
}

// A staged folder that holds a link to the outside goes, the outside stays.
TEST_F(Cleanup, RemovalInsideAFolderDoesNotFollowLinks) {
    auto u = updater_for("1.0.8");
    fs::path outside = tmp.path / "outside";
    write_text_file(outside / "keep.txt", "precious");
    staged(u->dir, "1.0.7");
    fs::create_directory_symlink(outside, u->dir / "1.0.7" / "link");

    u->cleanup_old();

    EXPECT_FALSE(fs::exists(u->dir / "1.0.7"));
    EXPECT_EQ(test::read_text(outside / "keep.txt"), "precious");
}

// A lock that cannot be taken is no reason to stop silently: the line says
// what failed, and nothing is removed.
TEST_F(Cleanup, ALockThatCannotBeTakenIsLogged) {
    auto u = updater_for("1.0.8");
    staged(u->dir, "1.0.7");
    fs::create_symlink(tmp.path / "nowhere", u->dir / "lock");
    u->cleanup_old();
    EXPECT_TRUE(fs::exists(u->dir / "1.0.7"));
    EXPECT_EQ(lines, std::vector<std::string>{"update: cleanup failed \u2014 FileError: cannot open " +
                                              (u->dir / "lock").string() + ": Too many levels of symbolic links"});
}

TEST_F(Cleanup, EndsSilentlyWhenItCannotWork) {
    {
        auto u = updater_for("dev");
        staged(u->dir, "1.0.7");
        u->cleanup_old();
        EXPECT_TRUE(fs::exists(u->dir / "1.0.7")) << "a running version that is no version text removes nothing";
    }
    {
        auto u = updater_for("1.0.8");
        fs::remove_all(u->dir);
        write_text_file(u->dir, "the update folder is a file now");
        EXPECT_NO_THROW(u->cleanup_old());
    }
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace quillora
