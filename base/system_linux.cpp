/*
 * Finds the executable by reading the /proc/self/exe link, with an empty path on failure.
 */
#include <system_error>

#include "system.h"

namespace quillora {

std::filesystem::path running_executable() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

}  // namespace quillora
