#include "test_files.h"

#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>

#include "base/files.h"

namespace quillora::test {

fs::path fakes_dir() { return fs::path(QUILLORA_SOURCE_DIR) / "tests" / "updater" / "fakes"; }

fs::path fresh_dir(const std::string& stem) {
    // A random part per process keeps test programs that run side by side
    // apart; the counter keeps the folders of one program apart.
    static const std::string run = [] {
        std::random_device rd;
        return std::to_string(rd()) + std::to_string(rd());
    }();
    static std::atomic<int> counter{0};
    fs::path p = fs::temp_directory_path() / (stem + "-" + run + "-" + std::to_string(counter++));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string read_text(const fs::path& p) { return read_file(p); }

void write_text_file(const fs::path& p, const std::string& text) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace quillora::test
