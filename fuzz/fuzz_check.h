// What the fuzz drivers share: a check that stops the run with a message (the
// fuzzer then keeps the input as a crash), and the input as a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/failure.h"

namespace quillora::fuzz {

[[noreturn]] inline void broken(const std::string& what) {
    std::fprintf(stderr, "\nFUZZ CHECK FAILED: %s\n", what.c_str());
    std::abort();
}

inline void check(bool ok, const std::string& what) {
    if (!ok) broken(what);
}

inline std::string text_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Splits at the first NUL byte: the text before it and the text after it.
inline std::pair<std::string, std::string> halves(const std::string& in) {
    std::size_t nul = in.find('\0');
    if (nul == std::string::npos) return {in, ""};
    return {in.substr(0, nul), in.substr(nul + 1)};
}

}  // namespace quillora::fuzz
