/*
 * Answers from libc, copying environment and password-database text out of libc's storage before
 * returning it.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "system.h"

namespace quillora {

std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::filesystem::path home_folder() {
    // An empty HOME counts as unset, so the password database decides instead.
    if (const char* p = std::getenv("HOME"); p && *p) return p;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::tm local_time(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

long current_pid() { return static_cast<long>(::getpid()); }

}  // namespace quillora
