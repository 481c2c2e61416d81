#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "release.h"
#include "updater/failure.h"
#include "updater/keys.h"

namespace quillora::release {

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

[[noreturn]] void fail_openssl(const std::string& what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string message = what;
    if (code) {
        char why[256];
        ERR_error_string_n(code, why, sizeof why);
        message += ": " + std::string(why);
    }
    fail(SIGNATURE_ERROR, message);
}

std::string private_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // PKCS#8, unencrypted: the file's owner-only mode is its protection.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail_openssl("cannot encode the private key");
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

PublicKey read_private_key(const fs::path& path) {
    std::string pem = read_file(path, 65536);
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!key) fail_openssl(path.string() + " holds no readable private key");
    PublicKey owned(key);
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) fail(RELEASE_ERROR, path.string() + " is not an Ed25519 private key");
    return owned;
}

}  // namespace

std::string keygen(const fs::path& private_path, const fs::path& public_path) {
    // Refuse before anything is made, so that neither file is touched.
    std::error_code ec;
    for (const fs::path& p : {private_path, public_path})
        if (fs::exists(fs::symlink_status(p, ec)))
            fail(RELEASE_ERROR, p.string() + " already exists; refusing to overwrite it");
    if (fs::absolute(private_path, ec) == fs::absolute(public_path, ec))
        fail(RELEASE_ERROR, "the private and the public key need two different files");

    PublicKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) fail_openssl("cannot make an Ed25519 key pair");
    std::string raw(32, '\0');
    std::size_t len = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &len) != 1 || len != 32)
        fail_openssl("cannot read the public key");
    std::string line = b64encode(raw);

    write_new_file(private_path, private_pem(key.get()), 0600);
    try {
        write_new_file(public_path, line + "\n", 0644);
    } catch (...) {
        // The private key is of no use without its public half on record.
        fs::remove(private_path, ec);
        throw;
    }
    return line;
}

std::string sign_bytes(const fs::path& private_path, const std::string& data) {
    PublicKey key = read_private_key(private_path);
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    // Pure Ed25519: no digest, no context.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
        len != 64)
        fail_openssl("cannot sign");
    return b64encode(sig);
}

}  // namespace quillora::release
