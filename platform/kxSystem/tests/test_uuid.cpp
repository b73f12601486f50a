/*
 * Checks the text forms of identifiers against fixed bytes, then the bits and uniqueness of newly
 * generated ones. Generated values differ on each run, so the second test looks at fixed bit
 * fields, time bounds and text lengths instead of whole values.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kxSystem/kxSystemUtils.h"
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
        // Text already in the output string, which must be replaced. 40 and 50 characters exceed
        // the 32 and 36 written, so a leftover tail would show.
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
        // The form is a template argument, so the number in the table has to be turned into one of
        // three calls.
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

TEST(UUID, NewIdentifiersCarryTheirVersionAndVariant) {
    const int64_t before = kx::kxSystemUtils::GetMSecElapsedSinceEpoch();
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const UUID::Bytes random = UUID::Generate<UUID::Random>();
        EXPECT_EQ(random[6] >> 4, 4);
        // The top two bits of byte 8 are the variant, binary 10.
        EXPECT_EQ(random[8] >> 6, 2);
        const UUID::Bytes ordered = UUID::Generate<UUID::TimeOrdered>();
        EXPECT_EQ(ordered[6] >> 4, 7);
        EXPECT_EQ(ordered[8] >> 6, 2);
        int64_t ms = 0;
        // The first six bytes hold the milliseconds, highest byte first: 0x01 then 0x02 gives
        // 0x0102.
        for (int k = 0; k < 6; ++k) ms = (ms << 8) | ordered[k];
        EXPECT_GE(ms, before);
        EXPECT_LE(ms, kx::kxSystemUtils::GetMSecElapsedSinceEpoch());
        for (const UUID::Bytes* bytes : {&random, &ordered}) {
            std::string text;
            UUID::BinaryToString<UUID::Digits>(bytes->data(), text);
            seen.insert(text);
        }
    }
    // 50 rounds with two identifiers each; a repeated one would make the set smaller.
    EXPECT_EQ(seen.size(), 100u);
    const std::string text = UUID::Create<UUID::TimeOrdered, UUID::Digits>();
    ASSERT_EQ(text.size(), 32u);
    // Two digits per byte put the high half of byte 6, the version, at index 12.
    EXPECT_EQ(text[12], '7');
    const std::string braced = UUID::Create<UUID::Random, UUID::Braced>();
    // 32 digits, 4 hyphens and 2 braces.
    EXPECT_EQ(braced.size(), 38u);
}

}  // namespace
