#include "kxSystem/kxUUID.h"

#include "kxSystem/kxHex.h"
#include "kxSystem/kxRandomUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace kx {

namespace {

// Writes the 16 bytes as digit pairs at `out`, with a '-' after the 4th, 6th, 8th and 10th byte
// when `hyphens` is set; returns the number of characters written.
size_t writeDigits(const uint8_t* bytes, char* out, bool hyphens) {
    size_t position = 0;
    for (int i = 0; i < 16; ++i) {
        out[position++] = hex::kLowerDigits[bytes[i] >> 4];
        out[position++] = hex::kLowerDigits[bytes[i] & 0x0F];
        if (hyphens && (i == 3 || i == 5 || i == 7 || i == 9)) {
            out[position++] = '-';
        }
    }
    return position;
}

}  // namespace

template <UUID::Format F>
void UUID::BinaryToString(const uint8_t* bytes, std::string& text) {
    if constexpr (F == Digits) {
        text.resize(32);
        writeDigits(bytes, &text[0], false);
    } else if constexpr (F == Hyphenated) {
        text.resize(36);
        writeDigits(bytes, &text[0], true);
    } else {
        static_assert(F == Braced, "unknown UUID format");
        text.resize(38);
        text[0] = '{';
        const size_t end = 1 + writeDigits(bytes, &text[1], true);
        text[end] = '}';
    }
}

template void UUID::BinaryToString<UUID::Digits>(const uint8_t*, std::string&);
template void UUID::BinaryToString<UUID::Hyphenated>(const uint8_t*, std::string&);
template void UUID::BinaryToString<UUID::Braced>(const uint8_t*, std::string&);

template <UUID::Version V>
UUID::Bytes UUID::Generate() {
    Bytes bytes{};
    if constexpr (V == Random) {
        kxRandomUtils::Rand(bytes.data(), bytes.size());
        bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    } else {
        static_assert(V == TimeOrdered, "unknown UUID version");
        const uint64_t ms = static_cast<uint64_t>(kxSystemUtils::GetMSecElapsedSinceEpoch());
        for (int i = 0; i < 6; ++i) bytes[i] = static_cast<uint8_t>(ms >> (8 * (5 - i)));
        kxRandomUtils::Rand(bytes.data() + 6, 10);
        bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x70);
    }
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

template UUID::Bytes UUID::Generate<UUID::Random>();
template UUID::Bytes UUID::Generate<UUID::TimeOrdered>();

}  // namespace kx
