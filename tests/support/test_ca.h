// Certificates made at test time: a private certificate authority and a
// server certificate it signed for 127.0.0.1 and "localhost".
#pragma once

#include <filesystem>

namespace quillora::test {

namespace fs = std::filesystem;

struct TestCa {
    fs::path dir;
    fs::path ca_pem;    // the authority's certificate: a bundle for SSL_CERT_FILE
    fs::path cert_pem;  // the server certificate (IP 127.0.0.1, DNS localhost)
    fs::path key_pem;   // the server certificate's private key
};

// Makes a fresh authority and a server certificate signed by it in dir.
TestCa make_test_ca(const fs::path& dir);

// The one authority of this test process, made on first use in a temporary
// folder. Also points SSL_CERT_FILE at it, so that the updater's requests
// (and child processes started afterwards) trust it.
const TestCa& test_ca();

}  // namespace quillora::test
