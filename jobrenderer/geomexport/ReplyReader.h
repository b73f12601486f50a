#pragma once
// Reading the data session's tagged binary replies: little-endian integers, texts as a 32-bit length
// and that many bytes, text lists as a 32-bit count and that many texts. Counts and lengths are
// checked against the bytes left before anything is sized.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace geomexport {
namespace reply {

// Little-endian reader over the reply that knows how many bytes are left.
class Cursor {
public:
    Cursor(const char* data, size_t size)
        : mData(reinterpret_cast<const unsigned char*>(data)), mSize(size) {}

    size_t left() const { return mSize - mPos; }
    bool atEnd() const { return mPos == mSize; }

    bool byte(uint8_t& value) {
        if (left() < 1) return false;
        value = mData[mPos++];
        return true;
    }
    bool u32(uint32_t& value) {
        if (left() < 4) return false;
        const unsigned char* p = mData + mPos;
        value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        mPos += 4;
        return true;
    }
    bool i32(int32_t& value) {
        uint32_t bits = 0;
        if (!u32(bits)) return false;
        value = static_cast<int32_t>(bits);
        return true;
    }
    bool i16(int32_t& value) {
        if (left() < 2) return false;
        const uint16_t bits = uint16_t(mData[mPos] | mData[mPos + 1] << 8);
        mPos += 2;
        value = static_cast<int16_t>(bits);
        return true;
    }
    // size bytes in place; the caller has checked them against left().
    const unsigned char* take(size_t size) {
        const unsigned char* p = mData + mPos;
        mPos += size;
        return p;
    }

private:
    const unsigned char* mData;
    size_t mSize;
    size_t mPos = 0;
};

inline const char kTruncated[] = "Truncated binary protocol";
inline const char kBadCount[] = "Invalid count in binary protocol";

inline bool readText(Cursor& in, std::string& text, std::string& error) {
    uint32_t length = 0;
    if (!in.u32(length)) {
        error = kTruncated;
        return false;
    }
    if (length > in.left()) {
        error = kBadCount;
        return false;
    }
    const unsigned char* p = in.take(length);
    text.assign(reinterpret_cast<const char*>(p), length);
    return true;
}

inline bool readTexts(Cursor& in, std::vector<std::string>& texts, std::string& error) {
    uint32_t count = 0;
    if (!in.u32(count)) {
        error = kTruncated;
        return false;
    }
    // Every text takes at least its 4-byte length.
    if (count > in.left() / 4) {
        error = kBadCount;
        return false;
    }
    texts.resize(count);
    for (std::string& text : texts) {
        if (!readText(in, text, error)) return false;
    }
    return true;
}

}  // namespace reply
}  // namespace geomexport
