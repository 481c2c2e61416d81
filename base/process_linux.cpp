#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "process_sys.h"

namespace quillora {

// Both ends are made close-at-exec atomically, so that a child started by
// another thread at the same moment never inherits them.
int open_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno; }

bool close_all_from(int first) { return ::close_range(static_cast<unsigned>(first), ~0U, 0) == 0; }

}  // namespace quillora
