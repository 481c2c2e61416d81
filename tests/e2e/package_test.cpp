// The Debian package, built by the one packaging command: its contents, its
// desktop entry, the unpacked program's self-test, and the stop when the
// self-test fails. Needs a build whose backend settings point at the local
// stubs (scripts/test-selftest.sh); skipped in any other build.
#include <gtest/gtest.h>

#include "settings.h"
#include "tests/support/backend_stub.h"
#include "tests/support/bundle_fixture.h"
#include "tests/support/process_runner.h"

namespace quillora::test {
namespace {

bool stubbed_build() {
    return local_port(settings::BACKEND_ORIGIN) != 0 && local_port(settings::PROBE_OUTSIDE) != 0;
}

#define NEEDS_STUBS()                                                                                    \
    if (!stubbed_build())                                                                                \
    GTEST_SKIP() << "the backend settings of this build are not local stubs (" << settings::BACKEND_ORIGIN \
                 << "); scripts/test-selftest.sh runs these with a build that has them"

Finished package(const fs::path& out) {
    ProgramSpec prog;
    prog.exe = "/bin/bash";
    prog.args = {std::string(QUILLORA_SOURCE_DIR) + "/packaging/build-deb.sh", QUILLORA_BUILD_DIR, out.string()};
    return run_child(prog, 900);
}

std::vector<fs::path> debs_in(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".deb") found.push_back(e.path());
    return found;
}

Finished tool(const std::string& exe, const std::vector<std::string>& args,
              const std::map<std::string, std::optional<std::string>>& env = {}) {
    return run_child(ProgramSpec{exe, args, env, std::nullopt}, 120);
}

TEST(Package, BuiltAfterPassingSelftestAndWorksUnpacked) {
    NEEDS_STUBS();
    auto backend = start_backend(local_port(settings::BACKEND_ORIGIN), settings::BACKEND_KEY);
    auto outside = start_outside(local_port(settings::PROBE_OUTSIDE));
    TempDir out("quillora-deb");
    Finished made = package(out.path);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_NE(made.out.find("SELFTEST OK \u2014 all checks passed"), std::string::npos) << made.out;
    std::vector<fs::path> debs = debs_in(out.path);
    ASSERT_EQ(debs.size(), 1u) << made.out;

    Finished control = tool("/usr/bin/dpkg-deb", {"-f", debs[0].string(), "Package", "Version", "Depends"});
    ASSERT_EQ(control.status, 0) << control.err;
    EXPECT_NE(control.out.find("Package: quillora\n"), std::string::npos) << control.out;
    EXPECT_NE(control.out.find("Version: 1.0.7\n"), std::string::npos) << control.out;
    EXPECT_NE(control.out.find("libwebkit2gtk-4.1"), std::string::npos) << control.out;

    TempDir root("quillora-deb-root");
    ASSERT_EQ(tool("/usr/bin/dpkg-deb", {"-x", debs[0].string(), root.path.string()}).status, 0);
    const fs::path usr = root.path / "usr";
    for (const char* f : {"bin/quillora", "bin/quillora-release", "share/quillora/app/index.html",
                          "share/quillora/app/update_pubkeys.txt", "share/applications/co.dunmarrow.vesk.desktop",
                          "share/icons/hicolor/scalable/apps/co.dunmarrow.vesk.svg"})
        EXPECT_TRUE(fs::is_regular_file(usr / f)) << f;
    Finished valid = tool("/usr/bin/desktop-file-validate", {(usr / "share/applications/co.dunmarrow.vesk.desktop").string()});
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    EXPECT_EQ(valid.out, "") << "warnings from desktop-file-validate";

    // The unpacked program is a packaged run that finds its page and keys.
    const int posts_before = backend->posts.load();
    TempDir data("quillora-deb-data");
    const fs::path result = data.path / "result.json";
    Finished st = tool((usr / "bin/quillora").string(), {"--selftest", "--selftest-out", result.string()},
                       {{"XDG_DATA_HOME", data.path.string()}, {"VESK_VERSION", std::nullopt}});
    EXPECT_EQ(st.status, 0) << st.out << st.err;
    EXPECT_EQ(st.out, "SELFTEST OK \u2014 all checks passed; previous marker=None\n");
    EXPECT_EQ(backend->posts.load(), posts_before + 1);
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
    EXPECT_NE(made.out.find("SELFTEST FAILED \u2014 failed: server; previous marker=None\n"), std::string::npos)
        << made.out;
    EXPECT_NE(made.err.find("packaging stopped: the self-test failed"), std::string::npos) << made.err;
    EXPECT_TRUE(debs_in(out.path).empty());
}

}  // namespace
}  // namespace quillora::test
