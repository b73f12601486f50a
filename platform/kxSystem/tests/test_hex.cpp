/*
 * Checks the hexadecimal helpers in both directions: bytes to text, text to bytes, single digits
 * and whole 64-bit numbers. Malformed text must be refused as a whole, without a partial result.
 */
#include <gtest/gtest.h>

#include <string>

#include "kxSystem/kxHex.h"

namespace {

TEST(Hex, EncodeBothCases) {
    const unsigned char bytes[] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
    EXPECT_EQ(kx::hex::encode(bytes, sizeof(bytes)), "00017f80abff");
    EXPECT_EQ(kx::hex::encode(bytes, 0), "");
    std::string text = "x=";
    // Appending keeps the "x=" already there; the last argument selects capital letters.
    kx::hex::append(bytes, sizeof(bytes), text, true);
    EXPECT_EQ(text, "x=00017F80ABFF");
}

TEST(Hex, Decode) {
    const struct Case {
        const char* text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"", true, ""},
        {"00ff", true, std::string("\x00\xff", 2)},
        {"AbCd", true, "\xab\xcd"},
        {"abc", false, ""},
        {"0g", false, ""},
        {" 0", false, ""},
        {"zz00", false, ""},
    };
    for (const Case& c : cases) {
        // The stale text shows that a failed decode empties the output.
        std::string bytes = "stale";
        EXPECT_EQ(kx::hex::decode(c.text, bytes), c.ok) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}

TEST(Hex, DigitsAndNumbers) {
    // Going through all 256 values also covers those that are negative where char is signed, which
    // could go wrong as a table index.
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        const int expected = (ch >= '0' && ch <= '9')   ? ch - '0'
                             : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                             : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                                        : -1;
        EXPECT_EQ(kx::hex::digitValue(ch), expected) << c;
    }
    uint64_t value = 0;
    EXPECT_TRUE(kx::hex::readNumber("00e9", value));
    EXPECT_EQ(value, 0xe9u);
    // Sixteen digits just fill 64 bits. The 17-digit number below must fail and not wrap to 0.
    EXPECT_TRUE(kx::hex::readNumber("ffffffffffffffff", value));
    EXPECT_EQ(value, UINT64_MAX);
    EXPECT_FALSE(kx::hex::readNumber("", value));
    EXPECT_FALSE(kx::hex::readNumber("10000000000000000", value));
    EXPECT_FALSE(kx::hex::readNumber("12x4", value));
}

}  // namespace
