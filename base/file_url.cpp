#include "file_url.h"

#include <algorithm>

#include "failure.h"
#include "text.h"

namespace quillora {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Each segment encoded, the "/" between them kept.
std::string encoded_path(const std::string& path) {
    static const char* const DIGITS = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (unreserved(c) || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += DIGITS[c >> 4];
            out += DIGITS[c & 0xF];
        }
    }
    return out;
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

[[noreturn]] void not_absolute(const std::string& path) {
    fail(FILE_ERROR, "no file URL for " + path + ": not an absolute path");
}

std::string windows_url(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    // The long-path forms "//?/C:/..." and "//?/UNC/server/share/...".
    if (path.rfind("//?/UNC/", 0) == 0) path = "//" + path.substr(8);
    else if (path.rfind("//?/", 0) == 0) path = path.substr(4);
    if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && path[2] == '/')
        return "file:///" + path.substr(0, 2) + encoded_path(path.substr(2));
    if (path.size() > 2 && path[0] == '/' && path[1] == '/' && path[2] != '/') {
        const std::size_t host_end = path.find('/', 2);
        if (host_end != std::string::npos && host_end > 2)
            return "file://" + encoded_path(path.substr(2, host_end - 2)) + encoded_path(path.substr(host_end));
    }
    not_absolute(path);
}

}  // namespace

std::string file_url(const std::string& utf8_path, System system) {
    if (system == System::windows) return windows_url(utf8_path);
    if (utf8_path.empty() || utf8_path[0] != '/') not_absolute(utf8_path);
    return "file://" + encoded_path(utf8_path);
}

std::string file_url(const std::filesystem::path& path) { return file_url(path_to_utf8(path), HOST_SYSTEM); }

}  // namespace quillora
