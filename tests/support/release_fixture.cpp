/*
 * Makes keys, signatures and test data for update tests. Key generation and signing run the
 * release tool through release(), which turns a non-zero exit into an exception, so callers never
 * go on with a missing result.
 */
#include "release_fixture.h"

#include <openssl/evp.h>

#include <random>
#include <stdexcept>

#include "test_files.h"
#include "base/process.h"

namespace quillora::test {

namespace {

void release(const std::vector<std::string>& args) {
    ProcessResult r = run_process(QUILLORA_RELEASE_BIN, args, 60);
    if (r.status != 0) throw std::runtime_error("quillora-release failed: " + r.err);
}

}  // namespace

SigningKey make_signing_key(const fs::path& dir) {
    fs::create_directories(dir);
    SigningKey k{dir / "signing.pem", dir / "update_pubkeys.txt"};
    // A pair left in dir by an earlier call is removed first; a missing file is no error here.
    fs::remove(k.private_pem);
    fs::remove(k.pubkeys);
    release({"keygen", "--private", k.private_pem.string(), "--public", k.pubkeys.string()});
    return k;
}

std::string sign_bytes_with(const SigningKey& key, const std::string& data) {
    TempDir tmp("quillora-sign");
    write_text_file(tmp.path / "data", data);
    release({"sign", "--private", key.private_pem.string(), "--in", (tmp.path / "data").string(), "--out",
             (tmp.path / "sig").string()});
    return read_text(tmp.path / "sig");
}

std::string sha256_hex(const std::string& data) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (EVP_Digest(data.data(), data.size(), sum, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        // The high four bits come first: byte 0xA3 gives "a3".
        hex += digits[sum[i] >> 4];
        hex += digits[sum[i] & 15];
    }
    return hex;
}

std::string some_bytes(std::size_t n, unsigned seed) {
    // The standard fixes this generator's sequence, so the same seed and length give the same
    // bytes on each run.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

}  // namespace quillora::test
