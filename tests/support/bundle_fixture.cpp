#include "bundle_fixture.h"

#include <plist/plist.h>

#include <stdexcept>

#include "base/process.h"
#include "updater/updater.h"

namespace quillora::test {

void write_info_plist(const fs::path& bundle, const std::optional<std::string>& version, PlistFormat format) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(BUNDLE_ID));
    plist_dict_set_item(dict, "CFBundleName", plist_new_string("Vesk"));
    if (version) plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string(version->c_str()));
    char* data = nullptr;
    uint32_t len = 0;
    if (format == PlistFormat::xml) {
        plist_to_xml(dict, &data, &len);
    } else {
        plist_to_bin(dict, &data, &len);
    }
    plist_free(dict);
    std::string text(data, len);
    free(data);
    write_text_file(bundle / "Contents" / "Info.plist", text);
}

void sign_bundle(const fs::path& bundle, const std::string& team, const std::string& identifier) {
    fs::path sig = bundle / "Contents" / "_CodeSignature";
    fs::create_directories(sig);
    write_text_file(sig / "details", "Executable=" + (bundle / "Contents/MacOS/Vesk").string() +
                                         "\nIdentifier=" + identifier +
                                         "\nFormat=app bundle with Mach-O thin (arm64)\nAuthority=Developer ID "
                                         "Application: Dunmarrow\nTeamIdentifier=" +
                                         team + "\n");
    std::error_code ec;
    fs::remove(sig / "seal", ec);
    ProcessResult r = run_process("/bin/bash",
                                  {"-c",
                                   "cd \"$1\" && find . -type f ! -path './Contents/_CodeSignature/*' -print0 | "
                                   "LC_ALL=C sort -z | xargs -0 -r sha256sum > Contents/_CodeSignature/seal",
                                   "seal", bundle.string()},
                                  60);
    if (r.status != 0) throw std::runtime_error("sealing failed: " + r.err);
}

fs::path make_bundle(const fs::path& parent, const std::string& name, const BundleOptions& options) {
    fs::path bundle = parent / name;
    write_info_plist(bundle, options.version, options.format);
    write_text_file(bundle / "Contents" / "MacOS" / "Vesk", "#!/bin/sh\necho vesk\n");
    write_text_file(bundle / "Contents" / "Resources" / "app" / "index.html", "<title>Quillora</title>\n");
    if (options.sign) sign_bundle(bundle, options.team.empty() ? std::string(TEAM_ID) : options.team, options.identifier);
    return bundle;
}

void zip_folder(const fs::path& folder, const fs::path& zip) {
    ProcessResult r = run_process("/bin/bash", {"-c", "cd \"$1\" && /usr/bin/zip -q -r -y \"$2\" .", "zip",
                                                folder.string(), fs::absolute(zip).string()},
                                  120);
    if (r.status != 0) throw std::runtime_error("zip failed: " + r.err + r.out);
}

}  // namespace quillora::test
