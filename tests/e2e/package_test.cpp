// The Debian packages, built by the one packaging command: the learner's
// package and the publisher's tool apart, their contents and control fields,
// Debian's own checks (lintian, appstreamcli, desktop-file-validate), the
// unpacked program's self-test, the stop when the self-test fails, and the
// refusal of a build that still has placeholder settings. The packaging runs
// need a build whose settings point at the local stubs and hold no
// placeholder (scripts/test-selftest.sh); they are skipped in any other build.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "settings.h"
#include "tests/support/backend_stub.h"
#include "tests/support/test_files.h"
#include "tests/support/process_runner.h"
#include "tests/support/selftest_fixture.h"

namespace quillora::test {
namespace {

// A port of 0 counts as no local stub. Both settings need one, because the packaging tests start a
// server on each of the two ports.
bool stubbed_build() {
    return local_port(settings::BACKEND_ORIGIN) != 0 && local_port(settings::PROBE_OUTSIDE) != 0;
}

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would go on. It belongs at the top of a test, before a server
// is started on a port of 0.
#define NEEDS_STUBS()                                                                                    \
    if (!stubbed_build())                                                                                \
    GTEST_SKIP() << "the backend settings of this build are not local stubs (" << settings::BACKEND_ORIGIN \
                 << "); scripts/test-selftest.sh runs these with a build that has them"

// Runs the packaging script and hands back its status and output without judging them, since some
// tests expect it to fail. The limit is 900 s because a full run includes the self-test and the
// building of both packages.
Finished package(const fs::path& out, const fs::path& build = QUILLORA_BUILD_DIR) {
    ProgramSpec prog;
    prog.exe = "/bin/bash";
    prog.args = {std::string(QUILLORA_SOURCE_DIR) + "/packaging/build-deb.sh", build.string(), out.string()};
    return run_child(prog, 900);
}

// With the error code a missing folder gives an empty list instead of an exception. The result is
// sorted because the caller tells the two packages apart by their position.
std::vector<fs::path> debs_in(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".deb") found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
}

// The default of 120 s suits the quick tools; lintian and the cmake runs are given more by their
// callers.
Finished tool(const std::string& exe, const std::vector<std::string>& args,
              const std::map<std::string, std::optional<std::string>>& env = {}, double timeout_s = 120) {
    return run_child(ProgramSpec{exe, args, env, std::nullopt}, timeout_s);
}

// Every file and link under root, as paths relative to it.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> found;
    // Folders are not listed themselves and show only through the paths of what they hold, so the
    // expected sets can stay lists of files.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) found.insert(fs::relative(e.path(), root).string());
    return found;
}

// getline drops the line end and adds no empty line after the last one: "a\n" gives one line and
// "" none. The refusal test relies on this when it counts the lines of the error output.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The value of a key of the desktop entry, or nothing.
std::optional<std::string> desktop_value(const std::string& entry, const std::string& key) {
    // The "=" is part of the match, so asking for "Name" does not hit "Name[he]=...". The first
    // match wins, and a key with an empty value gives "" rather than nothing.
    for (const auto& l : lines_of(entry))
        if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
    return std::nullopt;
}

// The casts matter where char is signed: the byte D7 would then be -41 and never equal 0xD7.
// Writing the bound as i + 1 < size() keeps the second byte in range and also holds for an empty
// text, where size() - 1 would wrap around.
bool has_hebrew(const std::string& text) {
    // The Hebrew letters U+05D0 to U+05EA are D7 90 to D7 AA in UTF-8.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) == 0xD7 && static_cast<unsigned char>(text[i + 1]) >= 0x90 &&
            static_cast<unsigned char>(text[i + 1]) <= 0xAA)
            return true;
    return false;
}

TEST(Package, BuiltAfterPassingSelftestAndWorksUnpacked) {
    NEEDS_STUBS();
    // Both servers must be up before packaging starts, because the packaging run includes the
    // self-test. They stay up to the end, since the unpacked program runs its self-test against
    // them once more.
    auto backend = start_backend(local_port(settings::BACKEND_ORIGIN), settings::BACKEND_KEY);
    auto outside = start_outside(local_port(settings::PROBE_OUTSIDE));
    TempDir out("quillora-deb");
    Finished made = package(out.path);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    // The status alone would not show that the self-test ran at all, so its verdict has to be in
    // the output.
    EXPECT_NE(made.out.find("SELFTEST OK \u2014 all checks passed"), std::string::npos) << made.out;
    const std::vector<fs::path> debs = debs_in(out.path);
    // This has to stop the test on another count, because the next step takes both packages by
    // index.
    ASSERT_EQ(debs.size(), 2u) << made.out;
    // Sorted, "quillora-release_..." comes before "quillora_...".
    const fs::path release = debs[0], learner = debs[1];
    // The order comes from '-' (0x2D) sorting before '_' (0x5F). The two name checks confirm it,
    // so a change of names cannot silently swap the packages; what follows the version is left
    // open.
    ASSERT_EQ(learner.filename().string().rfind("quillora_1.0.7_", 0), 0u) << learner;
    ASSERT_EQ(release.filename().string().rfind("quillora-release_1.0.7_", 0), 0u) << release;

    // dpkg-deb prints the requested fields as "Name: value" lines. The line end in the searched
    // text pins the whole value: "Package: quillora\n" does not match "Package:
    // quillora-release\n".
    Finished control = tool("/usr/bin/dpkg-deb", {"-f", learner.string(), "Package", "Version", "Depends", "Recommends"});
    ASSERT_EQ(control.status, 0) << control.err;
    EXPECT_NE(control.out.find("Package: quillora\n"), std::string::npos) << control.out;
    EXPECT_NE(control.out.find("Version: 1.0.7\n"), std::string::npos) << control.out;
    // Depends is searched only for the part that matters here, so other libraries and version
    // bounds may change without touching the test.
    EXPECT_NE(control.out.find("libwebkit2gtk-4.1"), std::string::npos) << control.out;
    EXPECT_NE(control.out.find("Recommends: fonts-noto-core, fonts-dejavu-core\n"), std::string::npos) << control.out;
    control = tool("/usr/bin/dpkg-deb", {"-f", release.string(), "Package", "Version", "Depends"});
    ASSERT_EQ(control.status, 0) << control.err;
    EXPECT_NE(control.out.find("Package: quillora-release\n"), std::string::npos) << control.out;
    EXPECT_NE(control.out.find("Version: 1.0.7\n"), std::string::npos) << control.out;
    EXPECT_NE(control.out.find("libgcrypt20"), std::string::npos) << control.out;  // its signing library
    EXPECT_EQ(control.out.find("webkit"), std::string::npos) << "the release tool needs no window\n" << control.out;

    // Debian's own check of both packages, hardening included (-I shows
    // the informational tags, where the hardening ones are).
    Finished lint = tool("/usr/bin/lintian", {"--pedantic", "-I", "--tag-display-limit", "0", learner.string(),
                                              release.string()}, {}, 600);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    // The status need not reflect warnings, so the tags are read as well. Errors and warnings are
    // refused, and so is a hardening tag of whatever level, while other informational and pedantic
    // tags may stay.
    for (const auto& l : lines_of(lint.out)) {
        EXPECT_FALSE(l.rfind("E: ", 0) == 0 || l.rfind("W: ", 0) == 0) << l;
        EXPECT_EQ(l.find("hardening-"), std::string::npos) << l;
    }

    // Each package gets a root of its own, so a file that landed in the wrong package cannot hide
    // among the other's. dpkg-deb -x only extracts: it needs no root rights, installs nothing and
    // runs no maintainer scripts.
    TempDir root("quillora-deb-root"), tool_root("quillora-deb-release");
    ASSERT_EQ(tool("/usr/bin/dpkg-deb", {"-x", learner.string(), root.path.string()}).status, 0);
    ASSERT_EQ(tool("/usr/bin/dpkg-deb", {"-x", release.string(), tool_root.path.string()}).status, 0);
    // The comparison is exact in both directions: a missing file fails and so does an additional
    // one. Whatever is newly installed has to be entered here as well.
    EXPECT_EQ(files_under(root.path),
              (std::set<std::string>{"usr/bin/quillora", "usr/share/quillora/app/index.html",
                                     "usr/share/quillora/app/update_pubkeys.txt",
                                     "usr/share/applications/co.dunmarrow.vesk.desktop",
                                     "usr/share/icons/hicolor/scalable/apps/co.dunmarrow.vesk.svg",
                                     "usr/share/icons/hicolor/16x16/apps/co.dunmarrow.vesk.png",
                                     "usr/share/icons/hicolor/32x32/apps/co.dunmarrow.vesk.png",
                                     "usr/share/icons/hicolor/48x48/apps/co.dunmarrow.vesk.png",
                                     "usr/share/icons/hicolor/64x64/apps/co.dunmarrow.vesk.png",
                                     "usr/share/icons/hicolor/128x128/apps/co.dunmarrow.vesk.png",
                                     "usr/share/icons/hicolor/256x256/apps/co.dunmarrow.vesk.png",
                                     "usr/share/metainfo/co.dunmarrow.vesk.metainfo.xml",
                                     "usr/share/man/man1/quillora.1.gz", "usr/share/doc/quillora/copyright",
                                     "usr/share/doc/quillora/changelog.gz"}));
    EXPECT_EQ(files_under(tool_root.path),
              (std::set<std::string>{"usr/bin/quillora-release", "usr/share/man/man1/quillora-release.1.gz",
                                     "usr/share/doc/quillora-release/copyright",
                                     "usr/share/doc/quillora-release/changelog.gz"}));
    const fs::path usr = root.path / "usr";
    // The key file that ships is the build's own, not the tree's placeholder.
    EXPECT_EQ(read_text(usr / "share/quillora/app/update_pubkeys.txt"),
              read_text(fs::path(QUILLORA_BUILD_DIR) / "app/update_pubkeys.txt"));
    // Backs up the check before it: if the build had merely copied the tree's file, the two would
    // be equal there and the placeholder would ship unnoticed.
    EXPECT_NE(read_text(usr / "share/quillora/app/update_pubkeys.txt"),
              read_text(fs::path(QUILLORA_SOURCE_DIR) / "app/update_pubkeys.txt"));

    const fs::path desktop = usr / "share/applications/co.dunmarrow.vesk.desktop";
    // Warnings leave the validator's status at 0, so its output has to be empty too.
    Finished valid = tool("/usr/bin/desktop-file-validate", {desktop.string()});
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    EXPECT_EQ(valid.out, "") << "warnings from desktop-file-validate";
    // A missing key is turned into "" below, which holds no Hebrew, so an absent translation and
    // an untranslated one fail in the same way.
    const std::string entry = read_text(desktop);
    for (const char* key : {"Name[he]", "Comment[he]", "Keywords[he]"})
        EXPECT_TRUE(has_hebrew(desktop_value(entry, key).value_or(""))) << key << " in\n" << entry;
    // Without --no-net the tool would try to reach the links in the metadata, and the result would
    // depend on the network.
    Finished meta = tool("/usr/bin/appstreamcli",
                         {"validate", "--no-net", "--pedantic", (usr / "share/metainfo/co.dunmarrow.vesk.metainfo.xml").string()});
    EXPECT_EQ(meta.status, 0) << meta.out << meta.err;
    // "<name>" does not match the tag that carries a language, so both the default text and the
    // Hebrew one must be there.
    const std::string metainfo = read_text(usr / "share/metainfo/co.dunmarrow.vesk.metainfo.xml");
    for (const char* tag : {"<name xml:lang=\"he\">", "<summary xml:lang=\"he\">", "<name>", "<summary>"})
        EXPECT_NE(metainfo.find(tag), std::string::npos) << tag;

    // The unpacked program is a packaged run that finds its page and keys.
    const int posts_before = backend->posts.load();
    // A fresh data folder keeps the state of earlier runs away from this one; the expected verdict
    // below ends in "previous marker=None".
    TempDir data("quillora-deb-data");
    const fs::path result = data.path / "result.json";
    Finished st = tool((usr / "bin/quillora").string(), {"--selftest", "--selftest-out", result.string()},
                       {{"XDG_DATA_HOME", data.path.string()}, {"VESK_VERSION", std::nullopt}});
    EXPECT_EQ(st.status, 0) << st.out << st.err;
    // The whole output is compared, so one additional line on the standard output would fail here.
    EXPECT_EQ(st.out, "SELFTEST OK \u2014 all checks passed; previous marker=None\n");
    EXPECT_EQ(backend->posts.load(), posts_before + 1);
    // No count is taken beforehand as it was for the posts: the outside server has been up since
    // before packaging, so 0 covers both self-test runs.
    EXPECT_EQ(outside->requests.load(), 0);
}

TEST(Package, StopsWithTheVerdictWhenSelftestFails) {
    NEEDS_STUBS();
    // The backend's port is held but refuses connections.
    auto backend = start_backend(local_port(settings::BACKEND_ORIGIN), settings::BACKEND_KEY, BackendMode::down);
    auto outside = start_outside(local_port(settings::PROBE_OUTSIDE));
    TempDir out("quillora-deb");
    Finished made = package(out.path);
    EXPECT_NE(made.status, 0);
    // The text from "failed:" to ";" is fixed, so the server check must be the only one that
    // failed. The verdict is expected on the standard output and the script's own reason on the
    // error output.
    EXPECT_NE(made.out.find("SELFTEST FAILED \u2014 failed: server; previous marker=None\n"), std::string::npos)
        << made.out;
    EXPECT_NE(made.err.find("packaging stopped: the self-test failed"), std::string::npos) << made.err;
    // A failed self-test must leave neither of the two packages behind, not just report an error.
    EXPECT_TRUE(debs_in(out.path).empty());
}

// Packaging refuses, before it builds or runs anything, a build folder that
// still has placeholder settings or the tree's placeholder key file, with one
// line that names what to replace. Runs in every build: the refused folders
// are made here.
TEST(Package, RefusesPlaceholdersWithOneLineNamingEach) {
    // These are the names the refusal may list, and the map below gives each of them a usable
    // value. A setting added to one has to be added to the other: with no value to pass, it would
    // stay at its placeholder in every configured case.
    const std::vector<std::string> all = {"QUILLORA_UPDATE_BASE", "QUILLORA_BACKEND_ORIGIN", "QUILLORA_BACKEND_KEY",
                                          "QUILLORA_PROBE_OUTSIDE", "QUILLORA_TEAM_ID"};
    // The hosts end in .test, a top-level domain reserved for testing, so they belong to nobody.
    const std::map<std::string, std::string> real = {
        {"QUILLORA_UPDATE_BASE", "https://updates.dunmarrow.test/quillora/"},
        {"QUILLORA_BACKEND_ORIGIN", "https://backend.dunmarrow.test"},
        {"QUILLORA_BACKEND_KEY", "pk_live_test_0123456789abcdefghijklmnopqrstuvw"},
        {"QUILLORA_PROBE_OUTSIDE", "https://outside.dunmarrow.test"},
        {"QUILLORA_TEAM_ID", "DUNMARROW1"}};
    const std::string tree_keys = std::string(QUILLORA_SOURCE_DIR) + "/app/update_pubkeys.txt";
    struct Case {
        const char* what;
        bool configure;                  // false: a folder that was never configured
        std::vector<std::string> left;   // settings kept at their placeholder
        // True passes a freshly generated key file to the build; false passes the tree's own,
        // which the refusal then has to name by its path.
        bool own_keys;
    };
    // The first row is a folder cmake has never seen, where every setting counts as left. The
    // second has only the key file wrong and the last two only settings, so each kind of complaint
    // is also seen without the other.
    const Case cases[] = {
        {"a fresh build folder", false, all, false},
        {"real settings, the tree's key file", true, {}, false},
        {"only the team left, own keys", true, {"QUILLORA_TEAM_ID"}, true},
        {"the update address and the key left", true, {"QUILLORA_UPDATE_BASE", "QUILLORA_BACKEND_KEY"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("quillora-refuse");
        // Neither folder is created here, so finding no output folder at the end proves that the
        // script stopped before making one.
        const fs::path build = dir.path / "build", out = dir.path / "out";
        std::string keys = tree_keys;
        if (c.own_keys) {
            keys = (dir.path / "update_pubkeys.txt").string();
            // keygen writes the private and the public half; only the public file is handed to the
            // build. A failure must end the test, because the row would otherwise be configured
            // with a key file that does not exist.
            ASSERT_EQ(tool(QUILLORA_RELEASE_BIN, {"keygen", "--private", (dir.path / "signing.pem").string(),
                                                  "--public", keys}).status, 0);
        }
        if (c.configure) {
            // The folder is only configured, never built, so a program found in it later could
            // only come from the packaging script. Tests and benchmarks are switched off because
            // this copy does not need them.
            std::vector<std::string> args = {"-S", QUILLORA_SOURCE_DIR, "-B", build.string(), "-DQUILLORA_TESTS=OFF",
                                             "-DQUILLORA_BENCH=OFF", "-DQUILLORA_UPDATE_KEYS=" + keys};
            // A setting that is to stay a placeholder is simply not passed, which leaves it at the
            // project's default.
            for (const auto& [name, value] : real)
                if (std::find(c.left.begin(), c.left.end(), name) == c.left.end()) args.push_back("-D" + name + "=" + value);
            Finished conf = tool("/usr/bin/cmake", args, {}, 300);
            ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
        }
        Finished made = package(out, build);
        // Exactly 1 is expected, not just some failure, so a script that died of another error
        // with a different status is not taken for a refusal.
        EXPECT_EQ(made.status, 1) << made.out << made.err;
        const std::vector<std::string> err = lines_of(made.err);
        // Stops the test when there is no line at all, since the first one is read next. More than
        // one line fails too: the refusal must fit on one.
        ASSERT_EQ(err.size(), 1u) << made.err;
        const std::string& line = err[0];
        EXPECT_EQ(line.rfind("packaging refused: replace ", 0), 0u) << line;
        // A name counts only when a comma or a space follows, so a longer name that begins the
        // same way is not taken for it. Both directions are checked: in the third row
        // QUILLORA_TEAM_ID must be named, and QUILLORA_BACKEND_KEY, which was given a value, must
        // not.
        for (const auto& name : all) {
            const bool named = line.find(name + ",") != std::string::npos || line.find(name + " ") != std::string::npos;
            const bool left = std::find(c.left.begin(), c.left.end(), name) != c.left.end();
            EXPECT_EQ(named, left) << name << " in: " << line;
        }
        // No row gives this setting a value, and still the refusal must not ask for it.
        EXPECT_EQ(line.find("QUILLORA_PAGE_BASE_URL"), std::string::npos) << line;
        // The path of the tree's key file has to appear exactly when that file was used, so the
        // row with its own keys must not mention it.
        EXPECT_EQ(line.find(tree_keys) != std::string::npos, !c.own_keys) << line;
        // Nothing was built, self-tested or packaged.
        EXPECT_EQ(made.out, "");
        // Together with the empty output this shows that the refusal came first: no program was
        // compiled into the build folder and no output folder was made.
        EXPECT_FALSE(fs::exists(build / "quillora"));
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
}  // namespace quillora::test
