#include "gcrypt_ready.h"

#include <gcrypt.h>

#include <mutex>

#include "failure.h"

namespace quillora {

namespace {

// The oldest libgcrypt with the Ed25519 calls used here.
constexpr const char* GCRYPT_AT_LEAST = "1.8.0";

// Room for a signing's secret numbers, digest state and libgcrypt's own
// temporaries many times over; libgcrypt rounds it up to whole pages.
constexpr unsigned SECURE_POOL_BYTES = 32768;

enum class Setup { none, failed, plain, secure_locked, secure_unlocked, by_another_library };

std::once_flag once;
Setup setup = Setup::none;

void set_up(bool secure_memory) {
    std::call_once(once, [secure_memory] {
        // Another library in the process may have set it up already.
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            setup = gcry_check_version(GCRYPT_AT_LEAST) ? Setup::by_another_library : Setup::failed;
            return;
        }
        if (!gcry_check_version(GCRYPT_AT_LEAST)) {
            setup = Setup::failed;
            return;
        }
        if (secure_memory) {
            // The tool says itself when the pool is not locked; libgcrypt's
            // own warning would come at the first allocation, unasked.
            gcry_control(GCRYCTL_DISABLE_SECMEM_WARN, 0);
            const bool locked = gcry_control(GCRYCTL_INIT_SECMEM, SECURE_POOL_BYTES, 0) == 0;
            setup = locked ? Setup::secure_locked : Setup::secure_unlocked;
        } else {
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            setup = Setup::plain;
        }
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
    if (setup == Setup::failed) fail(SIGNATURE_ERROR, std::string("libgcrypt older than ") + GCRYPT_AT_LEAST);
}

}  // namespace

void gcrypt_ready() { set_up(false); }

bool gcrypt_ready_with_secure_memory() {
    set_up(true);
    if (setup == Setup::plain) fail(SIGNATURE_ERROR, "libgcrypt was set up without secure memory before the private key was used");
    return setup != Setup::secure_unlocked;
}

}  // namespace quillora
