// The process environment that GetEnvironmentVariableW reads, in UTF-16.
#include <windows.h>

#include <vector>

#include "base/text_win.h"
#include "scoped_env.h"

namespace quillora::test {

void set_env(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wide_name = widen(name);
    // A null value removes the variable. The widened temporary lives until the call has returned.
    SetEnvironmentVariableW(wide_name.c_str(), value ? widen(*value).c_str() : nullptr);
}

ScopedEnv::ScopedEnv(const std::string& n, const std::optional<std::string>& value) : name(n) {
    const std::wstring wide_name = widen(n);
    // This size counts the terminating null, so a variable set to "abc" gives 4 and the second
    // call returns 3, the length without it. A missing variable gives 0 and leaves old empty.
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size > 0) {
        std::vector<wchar_t> buf(size);
        DWORD got = GetEnvironmentVariableW(wide_name.c_str(), buf.data(), size);
        old = narrow(std::wstring(buf.data(), got));
    }
    set_env(name, value);
}

ScopedEnv::~ScopedEnv() { set_env(name, old); }

}  // namespace quillora::test
