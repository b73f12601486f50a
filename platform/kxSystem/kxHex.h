#pragma once
// Hexadecimal text of bytes: the one coder of the project. Header-only, so that code compiled in
// without the base system library (the foreign data wrapper) uses it too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {
namespace hex {

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

// Value of one hexadecimal digit of either case; -1 for any other character.
constexpr int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends two digits per byte of data[0, size), high nibble first, to text.
inline void append(const void* data, size_t size, std::string& text, bool upperCase = false) {
    const char* digits = upperCase ? kUpperDigits : kLowerDigits;
    const auto* bytes = static_cast<const uint8_t*>(data);
    text.reserve(text.size() + 2 * size);
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
}

// The lower-case digits of data[0, size).
inline std::string encode(const void* data, size_t size) {
    std::string text;
    append(data, size, text);
    return text;
}

// Value of the digits of text, most significant first (at most 16 digits); false when text is empty,
// longer, or holds a non-digit.
inline bool readNumber(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 16) return false;
    value = 0;
    for (char c : text) {
        const int digit = digitValue(c);
        if (digit < 0) return false;
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return true;
}

// Replaces bytes by the bytes of text, two digits each (either case). False, with bytes emptied, when
// the length is odd or a character is not a digit.
inline bool decode(std::string_view text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 2 != 0) return false;
    bytes.resize(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = digitValue(text[2 * i]);
        const int low = digitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            bytes.assign(bytes.size(), '\0');
            bytes.clear();
            return false;
        }
        bytes[i] = static_cast<char>((high << 4) | low);
    }
    return true;
}

}  // namespace hex
}  // namespace kx
