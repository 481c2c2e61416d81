// Where things are: the resources shipped with the program, the per-user data
// folder, the running macOS bundle. Each call works its answer out afresh.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/system.h"

namespace quillora {

namespace fs = std::filesystem;

// What the answers depend on, so that every system's rule can be tested here.
struct Environment {
    System system = HOST_SYSTEM;
    std::function<std::optional<std::string>(const char*)> getenv;  // nullopt when unset
    fs::path home;
    fs::path exe;  // the running executable, as the system reports it
};

// The real process's environment.
Environment host_environment();

// A packaged run is one started from an installed layout; a development run
// is one started from the build tree (which holds a marker file beside the
// program, see is_packaged_run).
bool is_packaged_run(const fs::path& exe);

fs::path resources(const Environment& env);
fs::path resources();
fs::path data_dir(const Environment& env);  // creates it; throws on failure
fs::path data_dir();
std::optional<fs::path> app_bundle(const Environment& env, bool packaged);  // throws on < 3 ancestors
std::optional<fs::path> app_bundle();

}  // namespace quillora
