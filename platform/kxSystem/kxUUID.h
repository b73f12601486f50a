#pragma once

// 128-bit identifiers: creation and text forms.

#include <array>
#include <cstdint>
#include <string>

namespace kx {

class UUID {
public:
    // Text forms of the 16 bytes, printed in order, lowercase hexadecimal.
    enum Format : int32_t {
        Digits = 1,      // 32 digits: 000102030405060708090a0b0c0d0e0f
        Hyphenated = 2,  // 36 characters: 00010203-0405-0607-0809-0a0b0c0d0e0f
        Braced = 3,      // 38 characters: {00010203-0405-0607-0809-0a0b0c0d0e0f}
    };

    // Kinds of new identifiers (RFC 9562 layouts).
    enum Version : int32_t {
        Random = 1,       // version 4: random bytes
        TimeOrdered = 2,  // version 7: 48-bit big-endian milliseconds since the Unix epoch, then random
    };

    using Bytes = std::array<uint8_t, 16>;

    // Replaces `text` by the text form of the 16 bytes at `bytes`.
    template <Format F>
    static void BinaryToString(const uint8_t* bytes, std::string& text);

    // A new identifier (random bits from kxRandomUtils::Rand).
    template <Version V>
    static Bytes Generate();
    // The text form of a new identifier.
    template <Version V, Format F>
    static std::string Create() {
        const Bytes bytes = Generate<V>();
        std::string text;
        BinaryToString<F>(bytes.data(), text);
        return text;
    }
};

extern template void UUID::BinaryToString<UUID::Digits>(const uint8_t*, std::string&);
extern template void UUID::BinaryToString<UUID::Hyphenated>(const uint8_t*, std::string&);
extern template void UUID::BinaryToString<UUID::Braced>(const uint8_t*, std::string&);
extern template UUID::Bytes UUID::Generate<UUID::Random>();
extern template UUID::Bytes UUID::Generate<UUID::TimeOrdered>();

}  // namespace kx
