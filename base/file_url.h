// The file URL of a local file (RFC 8089), made without any toolkit.
#pragma once

#include <filesystem>
#include <string>

#include "system.h"

namespace quillora {

// The URL of an absolute path on this system. Fails with FILE_ERROR for a
// path that is not absolute.
std::string file_url(const std::filesystem::path& path);

// The same for a path given as UTF-8 text in a given system's form: "/" and
// a POSIX path, or a Windows path with a drive ("C:\a b\index.html" gives
// "file:///C:/a%20b/index.html") or a share ("\\server\share\x" gives
// "file://server/share/x"). Every byte other than the unreserved characters
// of RFC 3986 and the separators is percent-encoded, so a name in UTF-8 is
// encoded byte by byte.
std::string file_url(const std::string& utf8_path, System system);

}  // namespace quillora
