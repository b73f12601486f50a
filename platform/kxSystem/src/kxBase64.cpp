#include "kxSystem/kxBase64.h"

#include <array>
#include <cstdint>

namespace kx {

namespace {

const char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrlSafeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool isUrlSafe(Base64CharSet charSet) {
    return charSet == Base64CharSet::UrlSafe || charSet == Base64CharSet::UrlSafeUnpadded;
}

bool isPadded(Base64CharSet charSet) {
    return charSet == Base64CharSet::Standard || charSet == Base64CharSet::UrlSafe;
}

using DecodeTable = std::array<int8_t, 256>;

DecodeTable makeDecodeTable(const char* alphabet) {
    DecodeTable table;
    table.fill(-1);
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    }
    return table;
}

const DecodeTable& decodeTable(Base64CharSet charSet) {
    static const DecodeTable standard = makeDecodeTable(kStandardAlphabet);
    static const DecodeTable urlSafe = makeDecodeTable(kUrlSafeAlphabet);
    return isUrlSafe(charSet) ? urlSafe : standard;
}

}  // namespace

bool base64Decode(const char* text, size_t length, std::vector<unsigned char>& out, Base64CharSet charSet) {
    out.clear();
    if (length == 0) {
        return true;
    }
    if (text == nullptr) {
        return false;
    }
    // Padding: at most two '=' that complete the last group of four.
    size_t dataLength = length;
    while (dataLength > 0 && length - dataLength < 2 && text[dataLength - 1] == '=') {
        --dataLength;
    }
    const size_t padding = length - dataLength;
    const size_t tail = dataLength % 4;
    if (tail == 1) {
        return false;
    }
    if (padding != 0 && (tail == 0 || tail + padding != 4)) {
        return false;
    }

    const DecodeTable& table = decodeTable(charSet);
    out.reserve(dataLength / 4 * 3 + (tail == 0 ? 0 : tail - 1));
    uint32_t group = 0;
    int bits = 0;
    for (size_t i = 0; i < dataLength; ++i) {
        const int8_t value = table[static_cast<unsigned char>(text[i])];
        if (value < 0) {
            out.clear();
            return false;
        }
        group = (group << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>(group >> bits));
            group &= (1u << bits) - 1;
        }
    }
    return true;
}

bool base64Decode(const std::string& text, std::vector<unsigned char>& out, Base64CharSet charSet) {
    return base64Decode(text.data(), text.size(), out, charSet);
}

std::string base64Encode(const void* data, size_t length, Base64CharSet charSet) {
    std::string text;
    if (data == nullptr || length == 0) {
        return text;
    }
    const char* alphabet = isUrlSafe(charSet) ? kUrlSafeAlphabet : kStandardAlphabet;
    const bool padded = isPadded(charSet);
    const auto* bytes = static_cast<const unsigned char*>(data);
    text.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        text.push_back(alphabet[(group >> 18) & 63]);
        text.push_back(alphabet[(group >> 12) & 63]);
        text.push_back(alphabet[(group >> 6) & 63]);
        text.push_back(alphabet[group & 63]);
    }
    const size_t rest = length - i;
    if (rest != 0) {
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (rest == 2) {
            group |= uint32_t(bytes[i + 1]) << 8;
        }
        text.push_back(alphabet[(group >> 18) & 63]);
        text.push_back(alphabet[(group >> 12) & 63]);
        if (rest == 2) {
            text.push_back(alphabet[(group >> 6) & 63]);
        }
        if (padded) {
            text.append(rest == 1 ? "==" : "=");
        }
    }
    return text;
}

std::string base64Encode(const std::vector<unsigned char>& data, Base64CharSet charSet) {
    return base64Encode(data.data(), data.size(), charSet);
}

}  // namespace kx
