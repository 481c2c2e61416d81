/*
 * Turns each byte into two lower-case digits, high half first, and reads such pairs back: 0xAF
 * becomes "af". Decoding is all or nothing, as a single -1 from digit_value discards the whole
 * result.
 */
#include "hex.h"

namespace quillora {

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string to_hex(const void* bytes, std::size_t n) {
    static const char* const DIGITS = "0123456789abcdef";
    // Unsigned bytes keep p[i] >> 4 within 0 to 15; a signed byte of 0x80 or more would give a
    // negative index.
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += DIGITS[p[i] >> 4];
        out += DIGITS[p[i] & 0xF];
    }
    return out;
}

std::string to_hex(const std::string& bytes) { return to_hex(bytes.data(), bytes.size()); }

std::optional<std::string> from_hex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = digit_value(hex[i]), lo = digit_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

}  // namespace quillora
