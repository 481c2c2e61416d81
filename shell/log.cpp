#include "log.h"

#include <ctime>

#include "base/files.h"
#include "locations.h"

namespace quillora {

std::string log_line(const std::string& msg, System system) {
    const std::tm local = local_time(std::time(nullptr));
    char stamp[32];
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::string line(stamp, n);
    line += msg;
    line += system == System::windows ? "\r\n" : "\n";
    return line;
}

void log_to(const std::filesystem::path& folder, const std::string& msg, System system) {
    try {
        // One write on a file opened for appending: each line lands whole at
        // the end, so lines from other threads (and from the macOS apply
        // script in another process) never mix. A line that cannot be written
        // is lost; the log never fails its caller.
        append_once(folder / "vesk.log", log_line(msg, system));
    } catch (...) {
    }
}

void log(const std::string& msg) {
    try {
        log_to(data_dir(), msg);
    } catch (...) {
    }
}

}  // namespace quillora
