#include "test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "test_files.h"

namespace quillora::test {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
    Key k(EVP_EC_gen("P-256"));
    check(k != nullptr, "key generation");
    return k;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// issuer == nullptr makes a self-signed authority.
Cert new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
    Cert c(X509_new());
    check(c != nullptr, "certificate");
    X509_set_version(c.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), 30L * 24 * 3600);
    X509_set_pubkey(c.get(), key);
    X509_NAME* name = X509_get_subject_name(c.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer ? issuer : c.get();
    X509_set_issuer_name(c.get(), X509_get_subject_name(signer));
    if (!issuer) {
        add_ext(c.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(c.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(c.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_ext(c.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(c.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_ext(c.get(), signer, NID_ext_key_usage, "serverAuth");
        add_ext(c.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_ext(c.get(), signer, NID_authority_key_identifier, "keyid");
    }
    check(X509_sign(c.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return c;
}

void write_pem(const fs::path& p, X509* cert, EVP_PKEY* key) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    check(f != nullptr, "cannot write a PEM file");
    bool ok = cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    check(std::fclose(f) == 0 && ok, "cannot write a PEM file");
}

}  // namespace

TestCa make_test_ca(const fs::path& dir) {
    fs::create_directories(dir);
    Key ca_key = new_key();
    Cert ca = new_cert(ca_key.get(), "Quillora Test CA", nullptr, nullptr, 1);
    Key server_key = new_key();
    Cert server = new_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);
    TestCa out{dir, dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    write_pem(out.ca_pem, ca.get(), nullptr);
    write_pem(out.cert_pem, server.get(), nullptr);
    write_pem(out.key_pem, nullptr, server_key.get());
    return out;
}

const TestCa& test_ca() {
    static const TestCa ca = [] {
        static TempDir dir("quillora-ca");
        TestCa made = make_test_ca(dir.path);
        setenv("SSL_CERT_FILE", made.ca_pem.c_str(), 1);
        return made;
    }();
    return ca;
}

}  // namespace quillora::test
