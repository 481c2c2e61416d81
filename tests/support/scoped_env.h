// An environment variable set (or removed) for a scope, on every system.
#pragma once

#include <optional>
#include <string>

namespace quillora::test {

// Sets name to value (removes it when value is empty) and puts back the old
// value, or its absence, at the end of the scope. Names and values are UTF-8.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(const std::string& name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
};

// Sets or removes one variable of this process.
void set_env(const std::string& name, const std::optional<std::string>& value);

}  // namespace quillora::test
