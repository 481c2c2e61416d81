/*
 * Builds a temporary installation around a copy of the built program and prepares commands for it.
 * make_install lays out the folders and records them in an Install; program then points the run's
 * data home into it, and log_messages looks for the log under that same folder. The Install has to
 * outlive the runs, because its destructor deletes the whole tree.
 */
#include "selftest_fixture.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "settings.h"

namespace quillora::test {

namespace {

fs::path fresh_root() {
    std::random_device rd;
    for (;;) {
        fs::path p = fs::temp_directory_path() / ("quillora-st-" + std::to_string(rd()) + std::to_string(rd()));
        // create_directory returns false when the folder already exists, so the loop draws another
        // name and the root is always new.
        if (fs::create_directory(p)) return p;
    }
}

}  // namespace

Install::~Install() {
    if (root.empty()) return;
    std::error_code ec;
    fs::remove_all(root, ec);
}

Install make_install(const std::string& page_html, bool dev_run, const std::optional<std::string>& pubkeys) {
    Install inst;
    // From here on inst owns the folder, so an exception in a later step still removes what was
    // built so far.
    inst.root = fresh_root();
    fs::path bindir = inst.root / "bin";
    fs::create_directories(bindir);
    inst.bin = bindir / "quillora";
    fs::copy_file(QUILLORA_BIN, inst.bin);
    if (dev_run) {
        write_text_file(bindir / "quillora.devrun", "test\n");
        inst.app = bindir / "app";
    } else {
        inst.app = inst.root / "share" / "quillora" / "app";
    }
    fs::create_directories(inst.app);
    write_text_file(inst.app / "index.html", page_html);
    if (pubkeys) write_text_file(inst.app / "update_pubkeys.txt", *pubkeys);
    else fs::copy_file(fs::path(QUILLORA_BUILD_DIR) / "app" / "update_pubkeys.txt", inst.app / "update_pubkeys.txt");
    inst.data_home = inst.root / "data";
    inst.data = inst.data_home / "dunmarrow-vesk";
    return inst;
}

ProgramSpec program(const Install& inst, const std::vector<std::string>& args,
                    const std::map<std::string, std::optional<std::string>>& env) {
    ProgramSpec prog;
    prog.exe = inst.bin;
    prog.args = args;
    prog.env = {{"VESK_VERSION", std::nullopt}, {"VESK_NO_UPDATE", std::nullopt}, {"VESK_UPDATE_URL", std::nullopt},
                {"XDG_DATA_HOME", inst.data_home.string()}};
    // Applied after the defaults, so an entry in env wins, even one for XDG_DATA_HOME.
    for (const auto& [k, v] : env) prog.env[k] = v;
    return prog;
}

std::vector<std::string> log_messages(const Install& inst) {
    std::vector<std::string> lines;
    std::error_code ec;
    // A run that has written no log gives an empty list.
    if (!fs::exists(inst.data / "vesk.log", ec)) return lines;
    std::istringstream in(read_text(inst.data / "vesk.log"));
    std::string line;
    // "YYYY-MM-DD HH:MM:SS " is 20 characters.
    while (std::getline(in, line)) lines.push_back(line.size() >= 20 ? line.substr(20) : line);
    return lines;
}

std::string test_page(const std::string& title, const std::string& body_script,
                      const std::optional<std::string>& connect, const std::string& head_script,
                      const std::string& app_ver) {
    std::string csp = "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src " +
                      connect.value_or(settings::BACKEND_ORIGIN);
    // APP_VER goes through JSON, which quotes and escapes it as a script string. The title, policy
    // and scripts are inserted as they are, so a script that contains a closing script tag would
    // end its element early.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"" + csp + "\">\n"
           "<title>" + title + "</title>\n"
           "<script>" + head_script + "</script>\n"
           "<script>const APP_VER = " + nlohmann::json(app_ver).dump() + ";</script>\n"
           "</head><body><p>test page</p>\n<script>" + body_script + "</script>\n</body></html>\n";
}

std::string built_page() { return read_text(fs::path(QUILLORA_BUILD_DIR) / "app" / "index.html"); }

}  // namespace quillora::test
