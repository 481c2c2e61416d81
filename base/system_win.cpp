/*
 * Answers the process questions through the wide Windows API, converting text at the edges with
 * widen and narrow.
 */
#include <windows.h>

#include <process.h>

#include "system.h"
#include "text_win.h"

namespace quillora {

std::optional<std::string> env_var(const char* name) {
    const std::wstring wname = widen(name);
    // A return of 0 can mean missing or empty, and only the last error tells them apart; clearing
    // it first keeps an old code from being read.
    SetLastError(0);
    DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();  // set to the empty text
    }
    std::wstring value(size, L'\0');
    DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), size);
    // On success got leaves out the terminating null and so is below size. A value that grew
    // between the two calls gives a larger count and ends up as empty text.
    value.resize(got < size ? got : 0);
    return narrow(value);
}

std::filesystem::path home_folder() {
    if (auto p = env_var("USERPROFILE"); p && !p->empty()) return std::filesystem::path(widen(*p));
    auto drive = env_var("HOMEDRIVE");
    auto rest = env_var("HOMEPATH");
    if (drive && rest) return std::filesystem::path(widen(*drive + *rest));
    return {};
}

// GetModuleFileNameW cuts the name when the buffer is short, without saying
// how long it is: grow until it fits.
std::filesystem::path running_executable() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        // Doubling from 260 goes 520, 1040 and on to 66560, the last size tried.
        if (buf.size() >= 32768 * 2) return {};
        buf.resize(buf.size() * 2);
    }
}

std::tm local_time(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

long current_pid() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace quillora
