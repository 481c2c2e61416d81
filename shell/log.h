// The log: one time-stamped line per call, appended to "vesk.log" in the data
// folder with a single write. Never fails; safe from any thread.
#pragma once

#include <filesystem>
#include <string>

#include "base/system.h"

namespace quillora {

void log(const std::string& msg);

// The same, into a given folder, with a given system's line break.
void log_to(const std::filesystem::path& folder, const std::string& msg, System system = HOST_SYSTEM);

// "%Y-%m-%d %H:%M:%S <msg>" and the line break, as one piece.
std::string log_line(const std::string& msg, System system = HOST_SYSTEM);

}  // namespace quillora
