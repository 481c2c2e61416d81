#include "manifest.h"

#include "base/failure.h"
#include "versions.h"

namespace quillora {

using nlohmann::json;

namespace {

// Counts the nesting of arrays and objects outside strings, before the text
// is handed to the JSON reader. Malformed text is left for the reader.
bool nested_deeper_than(const std::string& text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// Missing, null, false, zero, "" , [] and {} all mean "no asset entry".
bool asset_set(const json& a) {
    if (a.is_null()) return false;
    if (a.is_boolean()) return a.get<bool>();
    if (a.is_number()) return a.get<double>() != 0;
    // json::empty() is false for every string, so texts are tested apart.
    if (a.is_string()) return !a.get_ref<const std::string&>().empty();
    if (a.is_array() || a.is_object()) return !a.empty();
    return true;
}

}  // namespace

json parse_manifest(const std::string& bytes) {
    if (!valid_utf8(bytes)) fail(UTF8_ERROR, "manifest is not valid UTF-8");
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) fail(JSON_ERROR, "manifest starts with a byte-order mark");
    // The JSON reader stops at a NUL byte as if the text ended there, so
    // "{...}<NUL>anything" would pass for one object. JSON text never holds
    // one outside a string, and inside a string it must be escaped.
    if (bytes.find('\0') != std::string::npos) fail(JSON_ERROR, "manifest holds a NUL byte");
    if (nested_deeper_than(bytes, MAX_MANIFEST_DEPTH))
        fail(JSON_ERROR, "manifest nested deeper than " + std::to_string(MAX_MANIFEST_DEPTH) + " levels");
    json m;
    try {
        m = json::parse(bytes);
    } catch (const json::exception& e) {
        fail(JSON_ERROR, std::string("manifest: ") + e.what());
    }
    if (!m.is_object()) fail(JSON_ERROR, "manifest is not a JSON object");
    return m;
}

Offer read_manifest(const json& m, const std::string& running, const std::optional<std::string>& key,
                    const std::string& base) {
    auto app = m.find("app");
    if (app == m.end() || !app->is_string() || app->get<std::string>() != "Quillora")
        fail(UPDATE_ERROR, "manifest is for another app");

    auto version_field = m.find("version");
    if (version_field == m.end()) fail(UPDATE_ERROR, "'version'");
    Offer offer;
    const VersionValue latest_value = vtuple(*version_field);
    offer.latest = version_field->get<std::string>();
    if (latest_value <= vtuple(running)) return offer;
    if (m.contains("notes")) offer.notes = m.at("notes");

    const json asset = key && m.contains(*key) ? m.at(*key) : json();
    if (!asset_set(asset)) {
        offer.kind = Offer::nothing_for_system;
        return offer;
    }
    if (!asset.is_object()) fail(UPDATE_ERROR, "asset entry for " + *key + " is not an object");
    auto url_field = asset.find("url");
    if (url_field == asset.end()) fail(UPDATE_ERROR, "'url'");
    if (!url_field->is_string()) fail(UPDATE_ERROR, "'url' is not text");
    const std::string url = url_field->get<std::string>();
    if (url.rfind(base, 0) != 0 || url.find("..", base.size()) != std::string::npos)
        fail(UPDATE_ERROR, "asset outside " + base + ": " + url);
    offer.kind = Offer::staging;
    offer.asset = asset;
    return offer;
}

std::string record_text(const std::string& sha256, const std::string& staged_path, const std::string& latest) {
    auto text = [](const std::string& v) { return json(v).dump(-1, ' ', true); };
    return "{\"sha256\": " + text(sha256) + ", \"path\": " + text(staged_path) + ", \"version\": " + text(latest) +
           "}";
}

std::optional<std::string> recorded_path(const std::string& text, const std::string& sha256, const std::string& name) {
    if (!valid_utf8(text)) fail(UTF8_ERROR, name + " is not valid UTF-8");
    if (text.find('\0') != std::string::npos) fail(JSON_ERROR, name + " holds a NUL byte");
    json r;
    try {
        r = json::parse(text);
    } catch (const json::exception& e) {
        fail(JSON_ERROR, name + ": " + e.what());
    }
    if (!r.is_object()) fail(UPDATE_ERROR, name + " is not a JSON object");
    auto digest = r.find("sha256");
    if (digest == r.end() || !digest->is_string() || digest->get<std::string>() != sha256) return std::nullopt;
    auto path = r.find("path");
    if (path == r.end()) fail(UPDATE_ERROR, "'path'");
    if (!path->is_string()) fail(UPDATE_ERROR, "'path' is not text in " + name);
    return path->get<std::string>();
}

}  // namespace quillora
