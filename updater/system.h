// The operating system is a value, not only a build switch, so that the macOS
// and Windows branches of the locations and the updater run in tests here.
#pragma once

namespace quillora {

enum class System { mac, windows, other };

#if defined(__APPLE__)
inline constexpr System HOST_SYSTEM = System::mac;
#elif defined(_WIN32)
inline constexpr System HOST_SYSTEM = System::windows;
#else
inline constexpr System HOST_SYSTEM = System::other;
#endif

}  // namespace quillora
