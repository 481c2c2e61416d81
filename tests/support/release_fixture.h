// Signing keys and signatures for update manifests, made with the publisher's
// tool (build/quillora-release), the same way a release is signed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quillora::test {

namespace fs = std::filesystem;

struct SigningKey {
    fs::path private_pem;  // the publisher's private key
    fs::path pubkeys;      // an update_pubkeys.txt holding its public key
};

// `quillora-release keygen` into dir.
SigningKey make_signing_key(const fs::path& dir);

// `quillora-release sign` over the exact bytes: the text of update.json.sig.
std::string sign_bytes_with(const SigningKey& key, const std::string& data);

// The SHA-256 digest in lower-case hexadecimal.
std::string sha256_hex(const std::string& data);

// n bytes that differ from run to run position by position (seeded).
std::string some_bytes(std::size_t n, unsigned seed = 1);

}  // namespace quillora::test
