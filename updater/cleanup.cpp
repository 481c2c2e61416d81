// Removing staged versions that the running version has reached.
#include "base/lock.h"
#include "updater.h"
#include "versions.h"

namespace quillora {

void Updater::cleanup_old() {
    try {
        const VersionValue running = vtuple(version);
        std::error_code missing;
        if (!fs::is_directory(dir, missing)) return;
        // A copy of the program that holds the lock is staging into the
        // folder; what it works on stays.
        const FolderLock held = try_lock_folder(dir);
        if (!held) {
            log("update: another copy of the program holds the update folder \u2014 cleanup skipped");
            return;
        }
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::error_code ec;
            // A link is not a folder here, even when it leads to one: neither it
            // nor what it points to is touched.
            if (!fs::is_directory(entry.symlink_status(ec)) || ec) continue;
            const std::string name = entry.path().filename().string();
            if (!is_version_text(name) || vtuple(name) > running) continue;
            fs::remove_all(entry.path(), ec);
        }
    } catch (...) {
        // Cleanup is best effort: whatever stays is removed at a later start.
    }
}

}  // namespace quillora
