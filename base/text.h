// Paths to and from UTF-8 text. A path's own string() is in the ANSI code page
// on Windows, which loses every name outside it; these go through u8string
// and hold on every system.
#pragma once

#include <filesystem>
#include <string>

namespace quillora {

std::filesystem::path path_from_utf8(const std::string& utf8);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace quillora
