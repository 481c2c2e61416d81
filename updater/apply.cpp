// Applying a staged update once the window has closed: a detached helper on
// macOS, the silent installer through the command interpreter on Windows.
#include <cstdio>

#include "base/failure.h"
#include "base/files.h"
#include "base/process.h"
#include "base/system.h"
#include "base/text.h"
#include "manifest.h"
#include "updater.h"

namespace quillora {

namespace {

// CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS
constexpr unsigned long INSTALLER_FLAGS = 0x08000208;

const char* flag_text(bool b) { return b ? "True" : "False"; }

// The installer's and the program's paths stand in double quotes inside a
// line that cmd.exe parses. There "%" still expands variables, a '"' ends the
// quoted part, and a control character ends or splits the command, so a path
// holding any of them would run something other than the given file. The
// character found, or 0 for a path that passes as written.
char command_line_hazard(const std::string& utf8) {
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '%' || c == '"' || u < 0x20 || u == 0x7F) return c;
    }
    return 0;
}

std::string shown(char c) {
    if (c == '%' || c == '"') return std::string("\"") + c + "\"";
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(c));
    return std::string("control character ") + code;
}

}  // namespace

bool Updater::apply_on_exit() {
    try {
        const UpdateState copy = current_state();
        if (copy.state != "ready") return false;
        switch (system) {
            case System::mac: return _apply_mac(path_from_utf8(copy.path), copy);
            case System::windows:
                if (!_still_staged(copy)) {
                    log("update: staged file changed since staging \u2014 not applied");
                    return false;
                }
                return _apply_win(path_from_utf8(copy.path));
            default: return false;
        }
    } catch (...) {
        try {
            log(cut("update: apply failed — " + failure_text(current_failure()), 300));
        } catch (...) {
        }
        return false;
    }
}

bool Updater::_apply_mac(const fs::path& new_app, const UpdateState& staged) {
    if (!writable()) {
        log("update: bundle not writable at exit — skipped");
        return false;
    }
    check_mac_bundle(new_app, staged.version, tools.codesign);

    const fs::path script = dir / "apply.sh";
    replace_file(script, MAC_HELPER);
    const bool again = restart.load();
    start_detached(tools.bash, {script.string(), std::to_string(current_pid()), app_bundle->string(), new_app.string(),
                                again ? "1" : "0", (dir.parent_path() / "vesk.log").string()});
    log(std::string("update: helper started (restart=") + flag_text(again) + ")");
    return true;
}

// The installer is about to run: it must still be the file that was
// downloaded and checked, as its record describes it. A missing installer is
// left to _apply_win, which then starts nothing and logs nothing.
bool Updater::_still_staged(const UpdateState& staged) const {
    const fs::path setup = path_from_utf8(staged.path);
    std::error_code ec;
    if (!fs::exists(setup, ec)) return true;
    const fs::path record = setup.parent_path() / "ready.json";  // the version folder's record
    if (!fs::exists(record, ec)) return false;
    const StagingRecord r = read_record(read_file(record), path_to_utf8(record));
    if (!r.sha256 || r.path != staged.path) return false;
    return file_matches(setup, r.bytes, *r.sha256);
}

bool Updater::_apply_win(const fs::path& setup) {
    std::error_code ec;
    if (!fs::exists(setup, ec)) return false;
    const std::string program = exe ? path_to_utf8(*exe) : "";
    const bool again = restart.load();
    for (const std::string& path : {path_to_utf8(setup), again ? program : std::string()}) {
        if (const char c = command_line_hazard(path)) {
            log(cut("update: install skipped — " + shown(c) + " in " + path + " would change the command line", 300));
            return false;
        }
    }

    std::string line = "start \"\" /wait \"" + path_to_utf8(setup) + "\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS";
    if (again && !program.empty()) line += " & start \"\" \"" + program + "\"";
    start_windows_command(tools.cmd, "cmd.exe /c " + line, INSTALLER_FLAGS);
    log(std::string("update: silent installer started (restart=") + flag_text(again) + ")");
    return true;
}

}  // namespace quillora
