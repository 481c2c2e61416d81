// SHA-256 and hexadecimal text.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/failure.h"
#include "base/hex.h"
#include "base/sha256.h"
#include "tests/support/test_files.h"

namespace quillora {
namespace {

using test::TempDir;
using test::write_text_file;

// FIPS 180-2 examples, and one million "a", which spans many read chunks.
TEST(Sha256, GivesTheKnownDigestsWholeInPiecesAndOfAFile) {
    struct Case {
        const char* name;
        std::string data;
        const char* digest;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_hex(sha256(c.data)), c.digest);

        Sha256 d = sha256_begin();
        for (std::size_t i = 0; i < c.data.size(); i += 4097) sha256_add(d, c.data.data() + i, std::min<std::size_t>(4097, c.data.size() - i));
        EXPECT_EQ(to_hex(sha256_end(d)), c.digest);

        const auto file = dir.path / "data";
        write_text_file(file, c.data);
        EXPECT_EQ(to_hex(sha256_file(file)), c.digest);
        EXPECT_EQ(to_hex(sha256_file(file, 65536)), c.digest);
    }
}

TEST(Sha256, AFileThatCannotBeReadIsAFileFailure) {
    TempDir dir;
    for (const auto& p : {dir.path / "absent", dir.path}) {
        SCOPED_TRACE(p.string());
        try {
            sha256_file(p);
            ADD_FAILURE() << "no failure";
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind, FILE_ERROR);
            EXPECT_NE(f.message.find(p.string()), std::string::npos) << f.message;
        }
    }
}

TEST(Hex, WritesLowerCaseAndReadsEitherCaseOnlyWhole) {
    EXPECT_EQ(to_hex(std::string("\x00\x01\xab\xff", 4)), "0001abff");
    EXPECT_EQ(to_hex(""), "");
    EXPECT_EQ(from_hex("0001ABff"), std::string("\x00\x01\xab\xff", 4));
    EXPECT_EQ(from_hex(""), std::string());
    for (const char* bad : {"0", "abc", "0g", "g0", " 00", "00 ", "0x00"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(from_hex(bad).has_value());
    }
}

}  // namespace
}  // namespace quillora
