// Staging: downloads this system's file into its version folder, checks it
// against the manifest's size and digest, and records the result last.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/failure.h"
#include "base/files.h"
#include "base/hex.h"
#include "base/http.h"
#include "base/sha256.h"
#include "base/text.h"
#include "manifest.h"
#include "updater.h"

namespace quillora {

using nlohmann::json;

namespace {

[[noreturn]] void fail_file(const std::string& what, const fs::path& p) {
    fail(FILE_ERROR, what + " " + path_to_utf8(p) + ": " + std::strerror(errno));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Above MAX_FILE every value is as bad as any other; clamp so nothing overflows.
constexpr std::int64_t TOO_BIG = MAX_FILE + 1;

std::int64_t size_of(const json& bytes) {
    if (bytes.is_number_unsigned()) return bytes.get<std::uint64_t>() > std::uint64_t(MAX_FILE) ? TOO_BIG : bytes.get<std::int64_t>();
    if (bytes.is_number_integer()) return bytes.get<std::int64_t>();
    if (bytes.is_number_float()) {
        double t = std::trunc(bytes.get<double>());
        return t > double(MAX_FILE) ? TOO_BIG : t < 0 ? -1 : std::int64_t(t);
    }
    if (bytes.is_string()) {
        const std::string& s = bytes.get_ref<const std::string&>();
        std::size_t b = 0, e = s.size();
        while (b < e && is_space(s[b])) ++b;
        while (e > b && is_space(s[e - 1])) --e;
        bool negative = false;
        if (b < e && (s[b] == '+' || s[b] == '-')) negative = s[b++] == '-';
        if (b == e) fail(UPDATE_ERROR, "'bytes' is not a whole number");
        std::int64_t v = 0;
        for (std::size_t i = b; i < e; ++i) {
            if (s[i] < '0' || s[i] > '9') fail(UPDATE_ERROR, "'bytes' is not a whole number");
            if (v <= MAX_FILE) v = v * 10 + (s[i] - '0');
        }
        if (v > MAX_FILE) v = TOO_BIG;
        return negative ? -v : v;
    }
    fail(UPDATE_ERROR, "'bytes' is not a whole number");
}

bool is_digest(const std::string& d) {
    if (d.size() != 64) return false;
    for (char c : d)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool something_at(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The path recorded in a staging record whose digest matches, or nothing
// when there is no record or it is for another file. A record that cannot
// be read fails the staging before anything is removed.
std::optional<fs::path> reusable(const fs::path& record, const std::string& sha256) {
    if (!something_at(record)) return std::nullopt;
    const auto p = recorded_path(read_file(record), sha256, path_to_utf8(record));
    if (!p) return std::nullopt;
    const fs::path staged = path_from_utf8(*p);
    if (!something_at(staged)) return std::nullopt;
    return staged;
}

}  // namespace

fs::path Updater::_stage(const std::string& latest, const json& asset) {
    if (!asset.is_object()) fail(UPDATE_ERROR, "asset entry is not an object");
    auto bytes = asset.find("bytes");
    if (bytes == asset.end()) fail(UPDATE_ERROR, "'bytes'");
    const std::int64_t size = size_of(*bytes);
    auto digest_field = asset.find("sha256");
    if (digest_field == asset.end()) fail(UPDATE_ERROR, "'sha256'");
    if (!digest_field->is_string()) fail(UPDATE_ERROR, "'sha256' is not text");
    std::string sha256 = digest_field->get<std::string>();
    for (char& c : sha256) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!(size > 0 && size <= MAX_FILE) || !is_digest(sha256)) fail(UPDATE_ERROR, "bad asset size/hash");

    auto url_field = asset.find("url");
    if (url_field == asset.end()) fail(UPDATE_ERROR, "'url'");
    if (!url_field->is_string()) fail(UPDATE_ERROR, "'url' is not text");
    const std::string url = url_field->get<std::string>();
    const fs::path vdir = dir / latest;
    const std::string name = url.substr(url.rfind('/') + 1);
    const fs::path target = vdir / name;
    const fs::path record = vdir / "ready.json";

    if (auto staged = reusable(record, sha256)) return *staged;

    // remove_all removes a symbolic link itself, never what it points to.
    std::error_code ignored;
    if (something_at(vdir)) fs::remove_all(vdir, ignored);
    if (something_at(vdir)) fail(FILE_ERROR, "cannot remove the earlier attempt at " + path_to_utf8(vdir));
    fs::create_directories(vdir);

    Sha256 digest = sha256_begin();
    File out;
    std::int64_t total = 0;
    const Headers headers{{"User-Agent", UA}};
    http_stream(
        url, headers, download_timeout, CHUNK,
        [&] { out = open_file(target, "wb"); },
        [&](const char* data, std::size_t n) {
            total += std::int64_t(n);
            if (total > size) fail(UPDATE_ERROR, "download larger than the manifest says");
            sha256_add(digest, data, n);
            if (std::fwrite(data, 1, n, out.get()) != n) fail_file("cannot write", target);
            return true;
        });
    if (!out || std::fclose(out.release()) != 0) fail_file("cannot write", target);

    if (total != size || to_hex(sha256_end(digest)) != sha256) {
        fs::remove(target, ignored);
        fail(UPDATE_ERROR, "download does not match the manifest (bytes " + std::to_string(total) + "/" +
                               std::to_string(size) + ")");
    }

    const fs::path staged = system == System::mac ? _unpack_mac(target, vdir, latest) : target;
    // Replaced whole, so that a crash never leaves half a record that a later
    // staging would trust or trip over.
    replace_file(record, record_text(sha256, path_to_utf8(staged), latest));
    return staged;
}

}  // namespace quillora
