#include "kxSystem/kxUUID.h"

#include <random>

namespace kx {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes the 16 bytes as digit pairs at `out`, with a '-' after the 4th, 6th, 8th and 10th byte
// when `hyphens` is set; returns the number of characters written.
size_t writeDigits(const uint8_t* bytes, char* out, bool hyphens) {
    size_t position = 0;
    for (int i = 0; i < 16; ++i) {
        out[position++] = kHexDigits[bytes[i] >> 4];
        out[position++] = kHexDigits[bytes[i] & 0x0F];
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

UUID::Bytes UUID::Generate() {
    std::random_device source;
    Bytes bytes{};
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t word = source();
        for (size_t k = 0; k < 4; ++k) {
            bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
        }
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

}  // namespace kx
