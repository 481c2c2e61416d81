// Reading the manifest's bytes and its entry for this system, as a table.
// Built for Linux and for Windows.
#include <gtest/gtest.h>

#include <string>

#include "base/failure.h"
#include "updater/manifest.h"
#include "tests/support/failure_of.h"

using namespace quillora;
using nlohmann::json;

namespace {

const std::string BASE = "https://updates.example/quillora/";

using test::failure_of;

TEST(ManifestBytes, RefusesWhatIsNotOneJsonObject) {
    struct Case {
        std::string bytes;
        const char* kind;
    } cases[] = {
        {R"({"app": "Quillora"})", "(no failure)"},
        {"\xEF\xBB\xBF{}", JSON_ERROR},
        {std::string("{}\0{}", 5), JSON_ERROR},
        {"{\"a\": \"\xC3\x28\"}", UTF8_ERROR},
        {"[1, 2]", JSON_ERROR},
        {"{\"a\": 1", JSON_ERROR},
        {std::string(65, '[') + std::string(65, ']'), JSON_ERROR},
        {"", JSON_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        EXPECT_EQ(failure_of([&] { parse_manifest(c.bytes); }).kind, c.kind);
    }
}

TEST(ManifestEntry, TakesThisSystemsAssetUnderTheBaseOnly) {
    const json asset = {{"url", BASE + "Quillora-1.0.8.exe"}, {"bytes", 10}, {"sha256", std::string(64, 'a')}};
    struct Case {
        const char* name;
        json manifest;
        std::string key;
        Offer::Kind kind;
        std::string failure;  // empty: none
    } cases[] = {
        {"newer with an entry", {{"app", "Quillora"}, {"version", "1.0.8"}, {"windows", asset}}, "windows",
         Offer::staging, ""},
        {"same version", {{"app", "Quillora"}, {"version", "1.0.7"}, {"windows", asset}}, "windows",
         Offer::up_to_date, ""},
        {"older", {{"app", "Quillora"}, {"version", "1.0.6.9"}, {"windows", asset}}, "windows", Offer::up_to_date, ""},
        {"entry for the other system", {{"app", "Quillora"}, {"version", "1.0.8"}, {"mac", asset}}, "windows",
         Offer::nothing_for_system, ""},
        {"another app", {{"app", "Other"}, {"version", "1.0.8"}}, "windows", Offer::up_to_date,
         "UpdateError: manifest is for another app"},
        {"no version", {{"app", "Quillora"}}, "windows", Offer::up_to_date, "UpdateError: 'version'"},
        {"no url", {{"app", "Quillora"}, {"version", "1.0.8"}, {"windows", {{"bytes", 1}}}}, "windows",
         Offer::up_to_date, "UpdateError: 'url'"},
        {"outside the base",
         {{"app", "Quillora"}, {"version", "1.0.8"}, {"windows", {{"url", "https://elsewhere.example/x.exe"}}}},
         "windows", Offer::up_to_date, "UpdateError: asset outside " + BASE + ": https://elsewhere.example/x.exe"},
        {"climbing out of the base",
         {{"app", "Quillora"}, {"version", "1.0.8"}, {"windows", {{"url", BASE + "../x.exe"}}}}, "windows",
         Offer::up_to_date, "UpdateError: asset outside " + BASE + ": " + BASE + "../x.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Offer offer;
        const Failure f = failure_of([&] { offer = read_manifest(c.manifest, "1.0.7", c.key, BASE); });
        if (!c.failure.empty()) {
            EXPECT_EQ(failure_text(f), c.failure);
            continue;
        }
        EXPECT_EQ(f.kind, "(no failure)") << f.message;
        EXPECT_EQ(offer.kind, c.kind);
        EXPECT_EQ(offer.latest, c.manifest["version"].get<std::string>());
        if (c.kind == Offer::staging) {
            EXPECT_EQ(offer.asset, asset);
        }
    }
}

}  // namespace
