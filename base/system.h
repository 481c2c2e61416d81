// The operating system is a value, not only a build switch, so that the macOS
// and Windows branches of the locations and the updater run in tests here.
// Below it, the few facts about the running process that every system finds
// its own way (system_posix.cpp with system_linux.cpp or system_mac.cpp;
// system_win.cpp).
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace quillora {

enum class System { mac, windows, other };

#if defined(__APPLE__)
inline constexpr System HOST_SYSTEM = System::mac;
#elif defined(_WIN32)
inline constexpr System HOST_SYSTEM = System::windows;
#else
inline constexpr System HOST_SYSTEM = System::other;
#endif

// An environment variable's value as UTF-8, or none when it is not set; a
// variable set to the empty text is set. (Windows reads it as wide text, so a
// value outside the code page survives.)
std::optional<std::string> env_var(const char* name);

// The user's home folder, or an empty path when the system knows none.
std::filesystem::path home_folder();

// The running executable's path as the system reports it (not resolved), or
// an empty path when it cannot say.
std::filesystem::path running_executable();

// t in the local time zone.
std::tm local_time(std::time_t t);

// This process's id.
long current_pid();

}  // namespace quillora
