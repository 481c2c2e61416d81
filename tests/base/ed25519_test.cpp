// Ed25519 signing and verification, checked against RFC 8032 and OpenSSL.
#include "base/ed25519.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>

#include "base/failure.h"
#include "base/hex.h"

namespace quillora {
namespace {

std::string unhex(const std::string& h) { return *from_hex(h); }

// RFC 8032, section 7.1: TESTs 1, 2, 3 and 1024 (the last one's message is
// made below, 1023 bytes).
struct Vector {
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
};
const Vector RFC8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

struct OpensslKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// OpenSSL's pure Ed25519 signature: an implementation other than the one under test.
std::string openssl_sign(const std::string& secret, const std::string& message) {
    std::unique_ptr<EVP_PKEY, OpensslKeyFree> key(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(secret.data()), secret.size()));
    std::string sig(64, '\0');
    std::size_t n = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = key && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? sig : "";
}

TEST(Ed25519, MatchesTheRfc8032Vectors) {
    for (const Vector& v : RFC8032) {
        SCOPED_TRACE(v.public_key);
        const std::string secret = unhex(v.secret), pub = unhex(v.public_key), message = unhex(v.message),
                          sig = unhex(v.signature);
        EXPECT_EQ(to_hex(ed25519_public_key(secret)), v.public_key);
        EXPECT_EQ(to_hex(ed25519_sign(secret, message)), v.signature);
        EXPECT_TRUE(ed25519_verify(pub, message, sig));
        EXPECT_FALSE(ed25519_verify(pub, message + "x", sig));
        std::string other_r = sig;
        other_r[0] ^= 0x01;
        EXPECT_FALSE(ed25519_verify(pub, message, other_r));
        std::string other_key = pub;
        other_key[5] ^= 0x20;
        EXPECT_FALSE(ed25519_verify(other_key, message, sig));
    }
}

// Messages of every size, above all those past 65535 bytes (where libgcrypt's
// own EdDSA calls, holding the message in an S-expression, cannot go).
TEST(Ed25519, SignsAsOpensslDoesAndVerifiesAtEveryLength) {
    const std::string secret = ed25519_new_private_key();
    ASSERT_EQ(secret.size(), 32u);
    EXPECT_NE(ed25519_new_private_key(), secret);
    const std::string pub = ed25519_public_key(secret);
    for (std::size_t size : {0u, 1u, 1023u, 65535u, 65536u, 65537u, 1048576u}) {
        SCOPED_TRACE(size);
        std::string message(size, '\0');
        for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<char>(i * 7 + i / 251);
        const std::string theirs = openssl_sign(secret, message);
        ASSERT_EQ(theirs.size(), 64u);
        EXPECT_EQ(ed25519_sign(secret, message), theirs);
        EXPECT_TRUE(ed25519_verify(pub, message, theirs));
        if (size > 0) {
            message[size / 2] ^= 0x01;
            EXPECT_FALSE(ed25519_verify(pub, message, theirs));
        }
    }
}

TEST(Ed25519, RefusesWrongSizesAndKeysThatAreNoCurvePoint) {
    const Vector& v = RFC8032[0];
    const std::string pub = unhex(v.public_key), sig = unhex(v.signature);
    EXPECT_FALSE(ed25519_verify(pub.substr(0, 31), "", sig));
    EXPECT_FALSE(ed25519_verify(pub + "x", "", sig));
    EXPECT_FALSE(ed25519_verify(pub, "", sig.substr(0, 63)));
    EXPECT_FALSE(ed25519_verify(pub, "", sig + "x"));
    EXPECT_FALSE(ed25519_verify(std::string(32, '\0') + "", "", sig));
    // y = p = 2^255 - 19, y = p + 1: not the canonical encodings of y = 0 and
    // y = 1. The first, a point of order 4, once passed an all-zero signature.
    for (const char* key : {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                            "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(ed25519_verify(unhex(key), "", sig));
        EXPECT_FALSE(ed25519_verify(unhex(key), "", std::string(64, '\0')));
    }
    // x = 0 with its sign bit set; and the valid small points x = 0, which
    // libgcrypt's own on-curve test cannot take without ending the process.
    for (const char* key : {"0100000000000000000000000000000000000000000000000000000000000080",
                            "0100000000000000000000000000000000000000000000000000000000000000",
                            "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(ed25519_verify(unhex(key), "", sig));
    }
    // y = 2 has no x on the curve.
    EXPECT_FALSE(ed25519_verify(unhex("0200000000000000000000000000000000000000000000000000000000000000"), "", sig));
    for (std::size_t n : {0u, 31u, 33u}) {
        SCOPED_TRACE(n);
        for (const std::function<void()>& use : std::initializer_list<std::function<void()>>{
                 [&] { ed25519_public_key(std::string(n, 'k')); }, [&] { ed25519_sign(std::string(n, 'k'), "m"); }}) {
            try {
                use();
                ADD_FAILURE() << "no failure";
            } catch (const Failure& f) {
                EXPECT_EQ(f.kind, SIGNATURE_ERROR);
                EXPECT_EQ(f.message, "an Ed25519 private key is 32 bytes");
            }
        }
    }
}

}  // namespace
}  // namespace quillora
