// Temporary folders and whole files for tests, on every system.
#pragma once

#include <filesystem>
#include <string>

namespace quillora::test {

namespace fs = std::filesystem;

// The fake tools' folder in the source tree (ditto, codesign, record, open).
fs::path fakes_dir();

// A fresh empty folder under the system's temporary folder; removed by the
// caller (see TempDir).
fs::path fresh_dir(const std::string& stem);

// A fresh folder that is removed with everything in it at the end of the scope.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& stem = "quillora-test") : path(fresh_dir(stem)) {}
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// The file's bytes; fails with FILE_ERROR when it cannot be read.
std::string read_text(const fs::path& p);

// Writes the bytes, making the parent folders; throws when it cannot.
void write_text_file(const fs::path& p, const std::string& text);

}  // namespace quillora::test
