/*
 * Changes process variables with setenv and unsetenv; ScopedEnv saves the old value before its
 * change, and its destructor restores it through the same set_env.
 */
#include <cstdlib>

#include "scoped_env.h"

namespace quillora::test {

void set_env(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

ScopedEnv::ScopedEnv(const std::string& n, const std::optional<std::string>& value) : name(n) {
    if (const char* v = std::getenv(n.c_str())) old = v;
    set_env(name, value);
}

ScopedEnv::~ScopedEnv() { set_env(name, old); }

}  // namespace quillora::test
