// macOS has neither pipe2 nor close_range: the same two jobs with the calls
// it does have.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "process_sys.h"

namespace quillora {

// The close-at-exec flag is set just after the pipe is made, not with it: a
// child that another thread forks in between inherits both ends, but every
// child this library starts closes all descriptors above 2 before exec.
int open_pipe(int fds[2]) {
    if (::pipe(fds) != 0) return errno;
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
            int e = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            return e;
        }
    }
    return 0;
}

// getdtablesize() is the descriptor table's size, one more than the highest
// descriptor the process can hold; close() on a free one only fails.
bool close_all_from(int first) {
    int end = ::getdtablesize();
    for (int fd = first; fd < end; ++fd) ::close(fd);
    return true;
}

}  // namespace quillora
