// SHA-256, fed piece by piece (a download as it arrives) or of a whole file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace quillora {

struct Sha256Free {
    void operator()(void* handle) const;
};

// A digest being computed: what sha256_begin makes and sha256_add feeds.
struct Sha256 {
    std::unique_ptr<void, Sha256Free> handle;
};

Sha256 sha256_begin();
void sha256_add(Sha256& digest, const void* data, std::size_t n);
// The 32 bytes of the digest of everything added; the digest is used up.
std::string sha256_end(Sha256& digest);

// The 32-byte digests of some bytes, and of a file read in pieces of chunk
// bytes (FILE_ERROR when it cannot be read).
std::string sha256(const std::string& bytes);
std::string sha256_file(const std::filesystem::path& path, std::size_t chunk = 1048576);

}  // namespace quillora
