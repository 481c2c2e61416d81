#include "failure_of.h"

namespace quillora::test {

Failure failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (...) {
        return current_failure();
    }
    return {NO_FAILURE, ""};
}

}  // namespace quillora::test
