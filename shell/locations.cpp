#include "locations.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "../updater/failure.h"
#include "constants.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <pwd.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace quillora {

namespace {

constexpr const char* DEVRUN_MARKER = "quillora.devrun";

std::optional<std::string> real_getenv(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

fs::path home_folder() {
#if defined(_WIN32)
    if (const char* p = std::getenv("USERPROFILE")) return p;
    return {};
#else
    if (const char* p = std::getenv("HOME"); p && *p) return p;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
#endif
}

fs::path running_executable() {
#if defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
    return fs::path(buf.c_str());
#elif defined(_WIN32)
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return fs::path(buf);
#else
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
#endif
}

// The executable made absolute with symbolic links resolved; a path that does
// not (yet) exist is made absolute and normal as far as it can be.
fs::path resolved(const fs::path& exe) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(exe, ec);
    if (ec) p = fs::absolute(exe, ec).lexically_normal();
    return p;
}

}  // namespace

Environment host_environment() {
    return Environment{HOST_SYSTEM, real_getenv, home_folder(), running_executable()};
}

bool is_packaged_run(const fs::path& exe) {
    std::error_code ec;
    return !fs::exists(resolved(exe).parent_path() / DEVRUN_MARKER, ec);
}

fs::path resources(const Environment& env) {
    fs::path dir = resolved(env.exe).parent_path();
    if (is_packaged_run(env.exe)) return dir.parent_path() / "share" / "quillora" / "app";
    return dir / "app";
}

fs::path resources() { return resources(host_environment()); }

fs::path data_dir(const Environment& env) {
    auto var = [&](const char* name) { return env.getenv ? env.getenv(name) : std::nullopt; };
    fs::path dir;
    if (env.system == System::mac) {
        dir = env.home / "Library" / "Application Support" / DATA_NAME;
    } else if (env.system == System::windows) {
        auto local = var("LOCALAPPDATA");
        dir = (local ? fs::path(*local) : env.home) / DATA_NAME;
    } else {
        auto xdg = var("XDG_DATA_HOME");
        dir = (xdg ? fs::path(*xdg) : env.home / ".local" / "share") / APP_ID;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    // create_directories tolerates a folder that another thread made a moment
    // ago; what remains is a real failure, such as a file standing in the way.
    if (ec || !fs::is_directory(dir))
        fail(FILE_ERROR, "cannot create the data folder " + dir.string() + ": " +
                             (ec ? ec.message() : std::string("not a directory")));
    return dir;
}

fs::path data_dir() { return data_dir(host_environment()); }

std::optional<fs::path> app_bundle(const Environment& env, bool packaged) {
    if (env.system != System::mac || !packaged) return std::nullopt;
    fs::path exe = resolved(env.exe);
    fs::path bundle = exe;
    for (int i = 0; i < 3; ++i) {
        if (bundle == bundle.parent_path())
            fail(FILE_ERROR, "the executable path has fewer than three ancestors: " + exe.string());
        bundle = bundle.parent_path();
    }
    if (bundle.extension() != ".app") return std::nullopt;
    return bundle;
}

std::optional<fs::path> app_bundle() {
    Environment env = host_environment();
    return app_bundle(env, is_packaged_run(env.exe));
}

}  // namespace quillora
