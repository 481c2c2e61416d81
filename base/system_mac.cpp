/*
 * Asks dyld for the executable's path in two calls, the first only to learn the buffer size.
 */
#include <mach-o/dyld.h>

#include <cstdint>
#include <string>

#include "system.h"

namespace quillora {

std::filesystem::path running_executable() {
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
    return std::filesystem::path(buf.c_str());
}

}  // namespace quillora
