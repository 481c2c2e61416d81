// Encodings that no Ed25519 key or R may have, for the tests of the Linux and
// the Windows build: the eight points of small order, and every encoding that
// is not canonical (y >= p, or x = 0 with its sign bit set).
#pragma once

#include <string>
#include <vector>

namespace quillora::test {

// The points P with [8]P = (0, 1), little-endian hexadecimal, with their order.
struct SmallOrderPoint {
    const char* hex;
    int order;
};
inline const SmallOrderPoint SMALL_ORDER_POINTS[] = {
    {"0100000000000000000000000000000000000000000000000000000000000000", 1},  // (0, 1)
    {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", 2},  // (0, -1)
    {"0000000000000000000000000000000000000000000000000000000000000000", 4},  // (sqrt(-1), 0), the all-zero key
    {"0000000000000000000000000000000000000000000000000000000000000080", 4},
    {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", 8},
    {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", 8},
    {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", 8},
    {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", 8},
};

// y = p + i for i = 0 ... 18 (all of 2^255 - 19 ... 2^255 - 1; y = p and p + 1
// stand for the small-order y = 0 and y = 1), each with both sign bits, and
// x = 0 with its sign bit set: (0, 1) and (0, -1).
inline std::vector<std::string> non_canonical_encodings() {
    std::vector<std::string> out;
    for (int i = 0; i <= 18; ++i) {
        for (bool sign : {false, true}) {
            std::string e(32, '\xff');
            e[0] = static_cast<char>(0xed + i);
            e[31] = sign ? '\xff' : '\x7f';
            out.push_back(e);
        }
    }
    std::string one(32, '\0'), minus_one(32, '\xff');
    one[0] = '\x01';
    one[31] = '\x80';
    minus_one[0] = '\xec';
    out.push_back(one);
    out.push_back(minus_one);
    return out;
}

}  // namespace quillora::test
