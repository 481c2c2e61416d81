#include "ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "failure.h"

namespace quillora {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr unsigned char GROUP_ORDER[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// RFC 8032, 5.1.7: S must lie in 0 <= S < L.
bool canonical_s(const unsigned char* s) {
    for (int i = 31; i >= 0; --i) {
        if (s[i] != GROUP_ORDER[i]) return s[i] < GROUP_ORDER[i];
    }
    return false;  // S == L
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

Key private_key_of(const std::string& private_key) {
    if (private_key.size() != ED25519_KEY_BYTES) fail(SIGNATURE_ERROR, "an Ed25519 private key is 32 bytes");
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(private_key), private_key.size()));
    if (!key) fail(SIGNATURE_ERROR, "cannot read the private key");
    return key;
}

}  // namespace

bool ed25519_verify(const std::string& public_key, const std::string& message, const std::string& signature) {
    if (public_key.size() != ED25519_KEY_BYTES || signature.size() != ED25519_SIGNATURE_BYTES) return false;
    if (!canonical_s(bytes(signature) + 32)) return false;
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(public_key), public_key.size()));
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message), message.size()) == 1;
    ERR_clear_error();
    return ok;
}

std::string ed25519_new_private_key() {
    std::string seed(ED25519_KEY_BYTES, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), static_cast<int>(seed.size())) != 1)
        fail(SIGNATURE_ERROR, "no random bytes");
    return seed;
}

std::string ed25519_public_key(const std::string& private_key) {
    Key key = private_key_of(private_key);
    std::string out(ED25519_KEY_BYTES, '\0');
    std::size_t n = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &n) != 1 || n != 32)
        fail(SIGNATURE_ERROR, "cannot derive the Ed25519 public key");
    return out;
}

std::string ed25519_sign(const std::string& private_key, const std::string& message) {
    Key key = private_key_of(private_key);
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    std::string sig(ED25519_SIGNATURE_BYTES, '\0');
    std::size_t n = sig.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, bytes(message), message.size()) != 1 ||
        n != sig.size()) {
        ERR_clear_error();
        fail(SIGNATURE_ERROR, "cannot sign");
    }
    return sig;
}

}  // namespace quillora
