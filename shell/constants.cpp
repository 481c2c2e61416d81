#include "constants.h"

#include <cstdlib>

namespace quillora {

const std::string& VERSION() {
    // Read once: the running version never changes during a run.
    static const std::string version = [] {
        const char* v = std::getenv("VESK_VERSION");
        return std::string(v ? v : DEFAULT_VERSION);
    }();
    return version;
}

}  // namespace quillora
