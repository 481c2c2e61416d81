// Removing staged versions that the running version has reached.
#include "base/failure.h"
#include "base/files.h"
#include "base/lock.h"
#include "base/text.h"
#include "updater.h"
#include "versions.h"

namespace quillora {

void Updater::cleanup_old() {
    try {
        // A running version that is no version text reaches nothing: there
        // is nothing to remove, and nothing has failed.
        if (!is_version_text(version)) return;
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
            // nor what it points to is touched. (On Windows the standard
            // library reports a junction as the folder itself.)
            if (!fs::is_directory(entry.symlink_status(ec)) || ec || is_link(entry.path())) continue;
            const std::string name = path_to_utf8(entry.path().filename());
            if (!is_version_text(name) || vtuple(name) > running) continue;
            if (!remove_tree(entry.path()))
                log(cut("update: cleanup could not remove all of " + path_to_utf8(entry.path()), 300));
        }
    } catch (...) {
        // Whatever stays is removed at a later start.
        try {
            log(cut("update: cleanup failed \u2014 " + failure_text(current_failure()), 300));
        } catch (...) {
        }
    }
}

}  // namespace quillora
