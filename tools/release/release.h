// The publisher's side of updates: the Ed25519 key pair, the manifest with its
// files' sizes and digests, the detached signature, and the check of a
// published manifest and signature against the shipped key file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillora::release {

namespace fs = std::filesystem;

inline constexpr const char* RELEASE_ERROR = "ReleaseError";  // the tool's own checks

// Makes a key pair: the private key as PEM PKCS#8 in a new owner-only file, the
// public key as its key-file line in a new file. Returns that line (no break).
std::string keygen(const fs::path& private_path, const fs::path& public_path);

// The Base64 text of the pure Ed25519 signature of data (88 characters).
std::string sign_bytes(const fs::path& private_path, const std::string& data);

struct AssetFile {
    std::string url;
    std::int64_t bytes = 0;
    std::string sha256;  // lower-case hexadecimal
};

// Size and SHA-256 of a file, read in pieces, and its address base + name.
AssetFile describe_asset(const fs::path& file, const std::string& base);

// The manifest text, checked against the limits the program applies.
std::string manifest_text(const std::string& version, const std::string& base, const nlohmann::json& notes,
                          const std::optional<fs::path>& mac, const std::optional<fs::path>& windows);

// Reads manifest bytes as the program does (UTF-8, no byte-order mark, a JSON
// object, app "Quillora", a version text) and describes what they announce.
std::string manifest_summary(const std::string& bytes);

}  // namespace quillora::release
