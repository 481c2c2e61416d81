// libgcrypt must be set up once per process before its first use, by
// whichever thread comes first.
#pragma once

namespace quillora {

// Sets libgcrypt up without a secure memory pool: the program itself handles
// only public keys and digests.
void gcrypt_ready();

// For a process that holds private keys (the release tool): sets libgcrypt up
// with a secure memory pool, which holds the secret scalars while they are in
// use and is wiped when freed. Must come before any other use of libgcrypt;
// after gcrypt_ready() it fails with SIGNATURE_ERROR. Returns false when the
// pool could not be locked against swapping (it is then still used).
bool gcrypt_ready_with_secure_memory();

}  // namespace quillora
