#include "win_support.h"

#include "tests/support/test_files.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quillora::test {

namespace {

std::pair<int, int> ports() {
    static const std::pair<int, int> p = [] {
        std::ifstream in(server_dir() / "ports");
        int a = 0, b = 0;
        if (!(in >> a >> b)) throw std::runtime_error("the HTTPS test server is not running (no ports file)");
        return std::pair{a, b};
    }();
    return p;
}

// The CA stays in the store only between trust_test_ca and untrust_test_ca; the store is
// committed after each change so that WinHTTP's own opening of it sees it.
void change_root_store(bool add) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    if (!store) throw std::runtime_error("cannot open the CurrentUser ROOT store");
    const std::string der = read_text(server_dir() / "trusted-ca.der");
    const auto* bytes = reinterpret_cast<const BYTE*>(der.data());
    bool ok = true;
    if (add) {
        ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes, static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else {
        PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, bytes, static_cast<DWORD>(der.size()));
        PCCERT_CONTEXT found =
            wanted ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr) : nullptr;
        if (found) ok = CertDeleteCertificateFromStore(found);
        if (wanted) CertFreeCertificateContext(wanted);
    }
    CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    CertCloseStore(store, 0);
    if (!ok) throw std::runtime_error("cannot change the CurrentUser ROOT store");
}

}  // namespace

std::filesystem::path from_linux(const std::string& linux_path) {
    std::string p = "Z:" + linux_path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return std::filesystem::path(p);
}

std::filesystem::path server_dir() {
    const char* d = std::getenv("QUILLORA_HTTPS_DIR");
    if (!d || !*d) throw std::runtime_error("QUILLORA_HTTPS_DIR is not set");
    return from_linux(d);
}

std::string trusted_base() { return "https://localhost:" + std::to_string(ports().first); }
std::string unknown_base() { return "https://localhost:" + std::to_string(ports().second); }

void trust_test_ca() { change_root_store(true); }
void untrust_test_ca() { change_root_store(false); }

}  // namespace quillora::test
