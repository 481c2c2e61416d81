#include "files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "failure.h"
#include "text.h"

namespace quillora {

void FileClose::operator()(std::FILE* f) const { std::fclose(f); }

std::string read_file(const std::filesystem::path& path, std::uintmax_t limit) {
    const std::string name = path_to_utf8(path);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) fail(FILE_ERROR, "cannot read " + name + ": is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(FILE_ERROR, "cannot read " + name + ": " + std::strerror(errno));
    std::string text;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (limit && text.size() > limit) fail(FILE_ERROR, name + ": larger than " + std::to_string(limit) + " bytes");
    }
    if (in.bad()) fail(FILE_ERROR, "cannot read " + name + ": " + std::strerror(errno));
    return text;
}

}  // namespace quillora
