/*
 * Computes SHA-256 with libgcrypt: begin opens a context owned by the Sha256 object, add feeds it
 * in order, and end yields the digest; the string and file forms run that same sequence.
 */
#include "sha256.h"

#include <gcrypt.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "failure.h"
#include "gcrypt_ready.h"
#include "text.h"

namespace quillora {

void Sha256Free::operator()(void* handle) const { gcry_md_close(static_cast<gcry_md_hd_t>(handle)); }

Sha256 sha256_begin() {
    gcrypt_ready();
    gcry_md_hd_t h = nullptr;
    if (gcry_error_t e = gcry_md_open(&h, GCRY_MD_SHA256, 0))
        fail(SIGNATURE_ERROR, std::string("SHA-256 unavailable: ") + gcry_strerror(e));
    return Sha256{std::unique_ptr<void, Sha256Free>(h)};
}

void sha256_add(Sha256& digest, const void* data, std::size_t n) {
    gcry_md_write(static_cast<gcry_md_hd_t>(digest.handle.get()), data, n);
}

// Leaves the handle null, so the object takes no further add or end.
std::string sha256_end(Sha256& digest) {
    auto h = static_cast<gcry_md_hd_t>(digest.handle.get());
    const unsigned char* sum = gcry_md_read(h, GCRY_MD_SHA256);
    // The sum is 32 raw bytes, not hex, inside the context: copy them before the reset frees it.
    std::string out(reinterpret_cast<const char*>(sum), 32);
    digest.handle.reset();
    return out;
}

std::string sha256(const std::string& bytes) {
    Sha256 d = sha256_begin();
    sha256_add(d, bytes.data(), bytes.size());
    return sha256_end(d);
}

std::string sha256_file(const std::filesystem::path& path, std::size_t chunk) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(FILE_ERROR, "cannot read " + path_to_utf8(path) + ": " + std::strerror(errno));
    Sha256 d = sha256_begin();
    // A zero-length read succeeds without reaching end of file, so chunk 0 would loop forever.
    std::vector<char> buf(chunk ? chunk : 1);
    // A short last read fails but still has bytes: 10 bytes with chunk 4 add 4, 4, then 2.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
        sha256_add(d, buf.data(), static_cast<std::size_t>(in.gcount()));
    if (in.bad()) fail(FILE_ERROR, "cannot read " + path_to_utf8(path) + ": " + std::strerror(errno));
    return sha256_end(d);
}

}  // namespace quillora
