#include "messages_he.h"

namespace quillora::messages {

std::string page_lost(const std::string& log_path) {
    return "\u05dc\u05d0 \u05e0\u05d9\u05ea\u05df \u05dc\u05d4\u05e6\u05d9\u05d2 \u05d0\u05ea "
           "\u05d4\u05d3\u05e3.\n\u05d9\u05e9 \u05dc\u05e1\u05d2\u05d5\u05e8 \u05d0\u05ea "
           "\u05d4\u05ea\u05d5\u05db\u05e0\u05d4 \u05d5\u05dc\u05e4\u05ea\u05d5\u05d7 \u05d0\u05d5\u05ea\u05d4 "
           "\u05de\u05d7\u05d3\u05e9.\n\u05d4\u05d9\u05d5\u05de\u05df: " +
           log_path;
}

}  // namespace quillora::messages
