#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "release.h"
#include "updater/failure.h"

namespace quillora::release {

namespace {

[[noreturn]] void fail_errno(const std::string& what, const fs::path& path) {
    fail(FILE_ERROR, what + " " + path.string() + ": " + std::strerror(errno));
}

void write_all(int fd, const std::string& text, const fs::path& path) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail_errno("cannot write", path);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail_errno("cannot write", path);
}

}  // namespace

std::string read_file(const fs::path& path, std::uintmax_t limit) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) fail(FILE_ERROR, "cannot read " + path.string() + ": is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) fail_errno("cannot open", path);
    std::string text;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (limit && text.size() > limit)
            fail(RELEASE_ERROR, path.string() + ": larger than " + std::to_string(limit) + " bytes");
    }
    if (in.bad()) fail_errno("cannot read", path);
    return text;
}

void write_new_file(const fs::path& path, const std::string& text, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) fail(RELEASE_ERROR, path.string() + " already exists; refusing to overwrite it");
        fail_errno("cannot create", path);
    }
    try {
        // The mode given to open() is narrowed by the umask; set it exactly.
        if (::fchmod(fd, mode) != 0) fail_errno("cannot set the mode of", path);
        write_all(fd, text, path);
    } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        ::unlink(path.c_str());
        fail_errno("cannot write", path);
    }
}

void write_file_replacing(const fs::path& path, const std::string& text) {
    fs::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail_errno("cannot create", temp);
    try {
        write_all(fd, text, temp);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        fail_errno("cannot write", path);
    }
}

}  // namespace quillora::release
