// Test bundles laid out like macOS application bundles, "signed" for the fake
// code-signing tool in tests/updater/fakes, and zip archives made from folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/test_files.h"

namespace quillora::test {

namespace fs = std::filesystem;

enum class PlistFormat { xml, binary };

struct BundleOptions {
    std::optional<std::string> version = "1.0.8";  // CFBundleShortVersionString; none leaves it out
    std::string team;                              // empty: the built-in team
    std::string identifier = "co.dunmarrow.vesk";
    PlistFormat format = PlistFormat::xml;
    bool sign = true;
};

// Makes <parent>/<name> with Contents/Info.plist, an executable and, when
// options.sign, a seal and signing details for the fake codesign.
fs::path make_bundle(const fs::path& parent, const std::string& name, const BundleOptions& options = {});

// Seals the bundle's present files for the fake codesign (a later change to
// any file breaks the seal) and writes its signing details.
void sign_bundle(const fs::path& bundle, const std::string& team, const std::string& identifier);

// Writes an Info.plist holding these keys (string values) in the given format.
void write_info_plist(const fs::path& bundle, const std::optional<std::string>& version, PlistFormat format);

// Zips the contents of folder (not the folder itself) into zip, keeping links.
void zip_folder(const fs::path& folder, const fs::path& zip);

}  // namespace quillora::test
