// Throw-away installations of the program for end-to-end runs: the built
// program copied into a temporary prefix with a page of the test's choosing,
// its own data folder, and a way to run it with a chosen environment.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process_runner.h"
#include "test_files.h"

namespace quillora::test {

namespace fs = std::filesystem;

struct Install {
    fs::path root;  // removed by the destructor
    fs::path bin;   // root/bin/quillora
    fs::path app;   // the resources folder the program reads
    fs::path data_home;  // XDG_DATA_HOME for the runs
    fs::path data;       // the program's data folder inside it

    Install() = default;
    Install(Install&&) = default;
    Install& operator=(Install&&) = default;
    ~Install();
};

// A packaged layout (bin/ and share/quillora/app/) or, with dev_run, the
// build tree's layout (the development marker and app/ beside the program).
// The key file is the built one unless pubkeys is given.
Install make_install(const std::string& page_html, bool dev_run = false,
                     const std::optional<std::string>& pubkeys = std::nullopt);

// The program's command for a run of the installed copy: XDG_DATA_HOME points
// into the install, VESK_VERSION, VESK_NO_UPDATE and VESK_UPDATE_URL are unset
// unless env names them (an empty optional unsets a variable).
ProgramSpec program(const Install& inst, const std::vector<std::string>& args,
                    const std::map<std::string, std::optional<std::string>>& env = {});

// The log's lines without their time stamps.
std::vector<std::string> log_messages(const Install& inst);

// A small page that meets the page contract: title, APP_VER and a content
// policy whose connect-src is exactly `connect` (the built backend origin
// unless given). head_script runs first, body_script at the end of the body.
std::string test_page(const std::string& title, const std::string& body_script = "",
                      const std::optional<std::string>& connect = std::nullopt,
                      const std::string& head_script = "", const std::string& app_ver = "1.0.7");

// The page shipped with the build (configured with the build's settings).
std::string built_page();

}  // namespace quillora::test
