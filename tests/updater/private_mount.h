// A small file system of the test's own: a tmpfs mounted in a mount
// namespace that only this process sees, so that nothing mounted here shows
// outside or outlives the process. Needs root (CI runs as root) and must be
// called before the process starts a thread.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace quillora::test {

// Mounts a tmpfs with the given options ("size=16m") at dir, creating dir.
// Returns why it could not, or "" once mounted.
inline std::string mount_private_tmpfs(const std::filesystem::path& dir, const std::string& options) {
    static bool own_namespace = false;
    if (!own_namespace) {
        if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        // Without this a mount here could propagate back to the machine's own.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("making / private: ") + std::strerror(errno);
        own_namespace = true;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return std::string("mount -t tmpfs: ") + std::strerror(errno);
    return "";
}

// Makes the mount at dir read-only.
inline std::string remount_read_only(const std::filesystem::path& dir) {
    if (::mount("none", dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
        return std::string("remount read-only: ") + std::strerror(errno);
    return "";
}

inline void unmount(const std::filesystem::path& dir) { ::umount2(dir.c_str(), MNT_DETACH); }

}  // namespace quillora::test
