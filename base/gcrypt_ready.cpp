#include "gcrypt_ready.h"

#include <gcrypt.h>

#include <mutex>

#include "failure.h"

namespace quillora {

namespace {

// The oldest libgcrypt with the Ed25519 calls used here.
constexpr const char* GCRYPT_AT_LEAST = "1.8.0";

}  // namespace

void gcrypt_ready() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        // Another library in the process may have set it up already.
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            ok = gcry_check_version(GCRYPT_AT_LEAST) != nullptr;
            return;
        }
        if (!gcry_check_version(GCRYPT_AT_LEAST)) return;
        // Only public keys and digests pass through here in the program, and
        // the release tool's private key is held in ordinary memory for the
        // moment it signs: no secure memory pool is needed.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        ok = true;
    });
    if (!ok) fail(SIGNATURE_ERROR, std::string("libgcrypt older than ") + GCRYPT_AT_LEAST);
}

}  // namespace quillora
