// An exclusive lock on a folder between processes: two running copies of
// the program never stage into, or clean up, the same update folder at once.
// The lock belongs to an open file "lock" in the folder and ends when that
// file is closed, also when the process ends in any way.
#pragma once

#include <filesystem>
#include <memory>

namespace quillora {

struct FolderLockHandle;  // the open lock file; one definition per system
struct FolderLockRelease {
    void operator()(FolderLockHandle* handle) const;
};
using FolderLock = std::unique_ptr<FolderLockHandle, FolderLockRelease>;

// Takes the folder's lock without waiting; empty when another process (or
// another FolderLock in this one) holds it. The folder must exist. Fails with
// FILE_ERROR when the lock file cannot be opened.
FolderLock try_lock_folder(const std::filesystem::path& dir);

}  // namespace quillora
