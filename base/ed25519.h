// Pure Ed25519 (RFC 8032: no pre-hash, no context) on raw keys: a 32-byte
// public key, a 32-byte private key (the seed), a 64-byte signature R || S.
#pragma once

#include <cstddef>
#include <string>

namespace quillora {

inline constexpr std::size_t ED25519_KEY_BYTES = 32;
inline constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;

// True when the signature over message verifies under the public key. A key
// or signature of another size, and a signature whose S is not below the
// group order L (a second, malleated form of a valid one), give false. Never
// fails.
bool ed25519_verify(const std::string& public_key, const std::string& message, const std::string& signature);

// A new private key from the system's strong random source.
std::string ed25519_new_private_key();

// The public key of a private key. Fails with SIGNATURE_ERROR.
std::string ed25519_public_key(const std::string& private_key);

// The signature of message. Fails with SIGNATURE_ERROR.
std::string ed25519_sign(const std::string& private_key, const std::string& message);

}  // namespace quillora
