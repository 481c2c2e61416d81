// Ed25519 on libgcrypt's curve arithmetic and SHA-512. libgcrypt's own EdDSA
// calls take the message inside an S-expression, whose atoms hold at most
// 65535 bytes; the message here is hashed in a stream instead, so any length
// works, and the RFC 8032 steps are done with the curve's points.
#include "ed25519.h"

#include <gcrypt.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "failure.h"
#include "gcrypt_ready.h"

namespace quillora {

namespace {

struct MpiFree {
    void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
struct PointFree {
    void operator()(gcry_mpi_point_t p) const { gcry_mpi_point_release(p); }
};
struct CtxFree {
    void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
struct MdFree {
    void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiFree>;
using Point = std::unique_ptr<gcry_mpi_point, PointFree>;
using Ctx = std::unique_ptr<gcry_context, CtxFree>;

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr unsigned char GROUP_ORDER[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// RFC 8032, 5.1.7: S must lie in 0 <= S < L. Without this test S + L would
// be a second valid form of every signature.
bool canonical_s(const unsigned char* s) {
    for (int i = 31; i >= 0; --i) {
        if (s[i] != GROUP_ORDER[i]) return s[i] < GROUP_ORDER[i];
    }
    return false;  // S == L
}

const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The curve with its base point "g", group order "n" and field prime "p".
struct Curve {
    Ctx ctx;
    Point base;
    Mpi order;
    Mpi field;
};

Curve ed25519_curve() {
    gcrypt_ready();
    gcry_ctx_t ctx = nullptr;
    if (gcry_error_t e = gcry_mpi_ec_new(&ctx, nullptr, "Ed25519"))
        fail(SIGNATURE_ERROR, std::string("no Ed25519 curve: ") + gcry_strerror(e));
    Curve c{Ctx(ctx), nullptr, nullptr, nullptr};
    c.base.reset(gcry_mpi_ec_get_point("g", ctx, 1));
    c.order.reset(gcry_mpi_ec_get_mpi("n", ctx, 1));
    c.field.reset(gcry_mpi_ec_get_mpi("p", ctx, 1));
    if (!c.base || !c.order || !c.field) fail(SIGNATURE_ERROR, "incomplete Ed25519 curve");
    return c;
}

// A little-endian number of n bytes.
Mpi little_endian(const unsigned char* p, std::size_t n) {
    std::vector<unsigned char> big(p, p + n);
    std::reverse(big.begin(), big.end());
    gcry_mpi_t m = nullptr;
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, big.data(), big.size(), nullptr) != 0)
        fail(SIGNATURE_ERROR, "cannot read a number");
    return Mpi(m);
}

// The 32 little-endian bytes of a number below 2^256.
std::string le32(gcry_mpi_t m) {
    unsigned char big[32];
    std::size_t n = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, big, sizeof big, &n, m) != 0) fail(SIGNATURE_ERROR, "number too large");
    std::string out(32, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(big[n - 1 - i]);
    return out;
}

// RFC 8032, 5.1.2: y in little-endian, the low bit of x in the top bit.
std::string encode(gcry_mpi_point_t p, const Curve& c) {
    Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
    if (gcry_mpi_ec_get_affine(x.get(), y.get(), p, c.ctx.get()) != 0) fail(SIGNATURE_ERROR, "point at infinity");
    // A point decoded from an encoding with y >= p keeps that y unreduced;
    // reduced, it no longer matches such an encoding.
    gcry_mpi_mod(x.get(), x.get(), c.field.get());
    gcry_mpi_mod(y.get(), y.get(), c.field.get());
    std::string out = le32(y.get());
    if (gcry_mpi_test_bit(x.get(), 0)) out[31] = static_cast<char>(out[31] | 0x80);
    return out;
}

// The point of an encoding, only when it is the canonical encoding of a
// point on the curve. Decoding fails where y has no x on the curve; encoding
// the point again refuses y >= p and a sign bit set for x = 0. (libgcrypt
// 1.10's own on-curve test, gcry_mpi_ec_curve_point, aborts the process on a
// point with a small coordinate such as x = 0, so it is not used.)
Point decode(const std::string& encoded, const Curve& c) {
    Mpi value(gcry_mpi_set_opaque_copy(nullptr, encoded.data(), 8 * static_cast<unsigned>(encoded.size())));
    Point p(gcry_mpi_point_new(0));
    if (!value || gcry_mpi_ec_decode_point(p.get(), value.get(), c.ctx.get()) != 0) return nullptr;
    if (encode(p.get(), c) != encoded) return nullptr;
    return p;
}

Point times(gcry_mpi_t k, gcry_mpi_point_t p, const Curve& c) {
    Point out(gcry_mpi_point_new(0));
    gcry_mpi_ec_mul(out.get(), k, p, c.ctx.get());
    return out;
}

// SHA-512 of the parts one after another, as a number reduced mod L.
Mpi hash_mod_order(const std::vector<const std::string*>& parts, const Curve& c) {
    gcry_md_hd_t h = nullptr;
    if (gcry_md_open(&h, GCRY_MD_SHA512, 0) != 0) fail(SIGNATURE_ERROR, "SHA-512 unavailable");
    std::unique_ptr<gcry_md_handle, MdFree> md(h);
    for (const std::string* part : parts) gcry_md_write(h, part->data(), part->size());
    Mpi k = little_endian(gcry_md_read(h, GCRY_MD_SHA512), 64);
    gcry_mpi_mod(k.get(), k.get(), c.order.get());
    return k;
}

// RFC 8032, 5.1.5: the secret scalar a (clamped) and the prefix of a private key.
struct Expanded {
    Mpi scalar;
    std::string prefix;
};

Expanded expand(const std::string& private_key) {
    if (private_key.size() != ED25519_KEY_BYTES) fail(SIGNATURE_ERROR, "an Ed25519 private key is 32 bytes");
    gcrypt_ready();
    unsigned char h[64];
    gcry_md_hash_buffer(GCRY_MD_SHA512, h, private_key.data(), private_key.size());
    h[0] &= 248;
    h[31] &= 127;
    h[31] |= 64;
    Expanded e{little_endian(h, 32), std::string(reinterpret_cast<char*>(h) + 32, 32)};
    gcry_md_hash_buffer(GCRY_MD_SHA512, h, "", 0);  // leave no secret on the stack
    return e;
}

}  // namespace

bool ed25519_verify(const std::string& public_key, const std::string& message, const std::string& signature) {
    if (public_key.size() != ED25519_KEY_BYTES || signature.size() != ED25519_SIGNATURE_BYTES) return false;
    if (!canonical_s(bytes_of(signature) + 32)) return false;
    try {
        const Curve c = ed25519_curve();
        Point a = decode(public_key, c);
        if (!a) return false;
        const std::string r = signature.substr(0, 32);
        Mpi k = hash_mod_order({&r, &public_key, &message}, c);
        Mpi s = little_endian(bytes_of(signature) + 32, 32);
        // [S]B - [k]A must be R, compared in its encoding: a non-canonical R
        // never matches.
        Point sb = times(s.get(), c.base.get(), c);
        Point ka = times(k.get(), a.get(), c);
        Point diff(gcry_mpi_point_new(0));
        gcry_mpi_ec_sub(diff.get(), sb.get(), ka.get(), c.ctx.get());
        return encode(diff.get(), c) == r;
    } catch (...) {
        return false;
    }
}

std::string ed25519_new_private_key() {
    gcrypt_ready();
    std::string seed(ED25519_KEY_BYTES, '\0');
    gcry_randomize(seed.data(), seed.size(), GCRY_VERY_STRONG_RANDOM);
    return seed;
}

std::string ed25519_public_key(const std::string& private_key) {
    const Expanded e = expand(private_key);
    const Curve c = ed25519_curve();
    return encode(times(e.scalar.get(), c.base.get(), c).get(), c);
}

std::string ed25519_sign(const std::string& private_key, const std::string& message) {
    const Expanded e = expand(private_key);
    const Curve c = ed25519_curve();
    const std::string a = encode(times(e.scalar.get(), c.base.get(), c).get(), c);
    Mpi r = hash_mod_order({&e.prefix, &message}, c);
    const std::string r_encoded = encode(times(r.get(), c.base.get(), c).get(), c);
    Mpi k = hash_mod_order({&r_encoded, &a, &message}, c);
    Mpi s(gcry_mpi_new(0));
    gcry_mpi_mulm(s.get(), k.get(), e.scalar.get(), c.order.get());
    gcry_mpi_addm(s.get(), s.get(), r.get(), c.order.get());
    return r_encoded + le32(s.get());
}

}  // namespace quillora
