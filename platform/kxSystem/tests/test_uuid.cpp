#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kxSystem/kxUUID.h"

namespace {

using kx::UUID;

TEST(UUID, TextForms) {
    uint8_t ascending[16];
    uint8_t ones[16];
    for (int i = 0; i < 16; ++i) {
        ascending[i] = static_cast<uint8_t>(i);
        ones[i] = 0xFF;
    }
    struct Case {
        std::string before;
        const uint8_t* bytes;
        int format;
        const char* expected;
    };
    const Case cases[] = {
        {"", ascending, 1, "000102030405060708090a0b0c0d0e0f"},
        {std::string(40, 'x'), ascending, 1, "000102030405060708090a0b0c0d0e0f"},
        {"", ascending, 3, "{00010203-0405-0607-0809-0a0b0c0d0e0f}"},
        {"", ones, 3, "{ffffffff-ffff-ffff-ffff-ffffffffffff}"},
        {std::string(50, 'y'), ones, 2, "ffffffff-ffff-ffff-ffff-ffffffffffff"},
    };
    for (const Case& c : cases) {
        std::string text = c.before;
        if (c.format == 1) {
            UUID::BinaryToString<UUID::Digits>(c.bytes, text);
        } else if (c.format == 2) {
            UUID::BinaryToString<UUID::Hyphenated>(c.bytes, text);
        } else {
            UUID::BinaryToString<UUID::Braced>(c.bytes, text);
        }
        EXPECT_EQ(text, c.expected);
    }
}

TEST(UUID, GeneratedIdentifiersAreVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const UUID::Bytes bytes = UUID::Generate();
        EXPECT_EQ(bytes[6] >> 4, 4);
        EXPECT_EQ(bytes[8] >> 6, 2);
        std::string text;
        UUID::BinaryToString<UUID::Digits>(bytes.data(), text);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
