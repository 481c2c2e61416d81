#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.h"
#include "lock.h"
#include "text.h"

namespace quillora {

struct FolderLockHandle {
    int fd;
};

void FolderLockRelease::operator()(FolderLockHandle* handle) const {
    ::close(handle->fd);  // ends the flock
    delete handle;
}

FolderLock try_lock_folder(const std::filesystem::path& dir) {
    const std::filesystem::path path = dir / "lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail(FILE_ERROR, "cannot open " + path_to_utf8(path) + ": " + std::strerror(errno));
    // flock locks belong to the open file, so a second open in this process
    // is refused as well, unlike fcntl's per-process locks.
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int why = errno;
        ::close(fd);
        if (why == EWOULDBLOCK) return FolderLock();
        fail(FILE_ERROR, "cannot lock " + path_to_utf8(path) + ": " + std::strerror(why));
    }
    return FolderLock(new FolderLockHandle{fd});
}

}  // namespace quillora
