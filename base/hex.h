// Lower-case hexadecimal text of bytes, and back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quillora {

std::string to_hex(const void* bytes, std::size_t n);
std::string to_hex(const std::string& bytes);

// The bytes of a hexadecimal text (either case), or none when it has an odd
// length or a character that is not a hexadecimal digit.
std::optional<std::string> from_hex(const std::string& hex);

}  // namespace quillora
