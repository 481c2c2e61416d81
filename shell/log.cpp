#include "log.h"

#include <ctime>
#include <fcntl.h>

#include "locations.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quillora {

std::string log_line(const std::string& msg, System system) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char stamp[32];
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::string line(stamp, n);
    line += msg;
    line += system == System::windows ? "\r\n" : "\n";
    return line;
}

void log_to(const std::filesystem::path& folder, const std::string& msg, System system) {
    try {
        std::string line = log_line(msg, system);
        fs::path file = folder / "vesk.log";
        // One write on a file opened for appending: the kernel places each line
        // whole at the end, so lines from other threads (and from the macOS
        // apply script in another process) never mix.
#if defined(_WIN32)
        int fd = _wopen(file.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0) return;
        (void)_write(fd, line.data(), static_cast<unsigned>(line.size()));
        _close(fd);
#else
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
        ssize_t written = ::write(fd, line.data(), line.size());
        (void)written;
        ::close(fd);
#endif
    } catch (...) {
        // The log never fails its caller: a line that cannot be written is lost.
    }
}

void log(const std::string& msg) {
    try {
        log_to(data_dir(), msg);
    } catch (...) {
    }
}

}  // namespace quillora
