// The self-test: the driver that probes the page from its own thread, and the
// report that prints the verdict, writes the result file and gives the exit code.
#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "webview.h"

namespace quillora {

struct SelftestResult {
    std::mutex lock;
    bool ok = false;
    std::string why;
    nlohmann::ordered_json detail = nlohmann::ordered_json::object();
    std::optional<std::string> last_error;
};

// The probe script, with the backend's origin and key and the outside origin.
std::string probe_script(const std::string& backend, const std::string& key, const std::string& outside);

// How long the driver waits for the page's title, and then, beyond that
// deadline, for the probe's record.
struct SelftestWaits {
    double page_s = 30;
    double record_s = 20;
};

// The driver; runs on its own thread and closes the window when done.
void selftest(webview::Window* win, SelftestResult& result, const std::filesystem::path& pubkey_path,
              SelftestWaits waits = {});

// Returns the exit code, 0 or 1. A result file that cannot be written throws.
int selftest_report(SelftestResult& result, const std::optional<std::string>& out, const std::string& version);

}  // namespace quillora
