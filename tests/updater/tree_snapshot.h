// A record of everything under a folder, to show that the updater wrote
// nothing outside its own update folder.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/test_files.h"
#include "tests/support/release_fixture.h"

namespace quillora::test {

// Every entry under root except skip and what lies under it: its kind, and
// for a file its content's digest, for a link its target.
inline std::map<std::string, std::string> tree_snapshot(const fs::path& root, const fs::path& skip) {
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        if (p == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const auto st = it->symlink_status();
        std::string what;
        if (fs::is_symlink(st)) what = "link -> " + fs::read_symlink(p).string();
        else if (fs::is_directory(st)) what = "folder";
        else what = "file " + sha256_hex(read_text(p));
        seen[fs::relative(p, root).string()] = what;
    }
    return seen;
}

}  // namespace quillora::test
