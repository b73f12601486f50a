#pragma once
// Reading the data session's tagged binary replies: little-endian integers, texts as a 32-bit length
// and that many bytes, text lists as a 32-bit count and that many texts. Counts and lengths are
// checked against the bytes left before anything is sized. A reply is a version byte (2), then tagged
// items until the 0x00 tag: 'A' (nothing), the reply's record tag, 0x40 (the backend's error text).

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

// Walks the frame of a reply whose records carry recordTag; readRecord(in, error) reads one record
// after its tag and returns false on failure (error set). A backend error sets error to
// backendErrorPrefix followed by its text. False on any malformed frame, error saying why.
template <class ReadRecord>
bool readTaggedReply(const char* data, size_t size, uint8_t recordTag, const char* backendErrorPrefix,
                     ReadRecord&& readRecord, std::string& error) {
    error.clear();
    Cursor in(data, size);
    uint8_t version = 0;
    if (!in.byte(version) || version != 2) {
        error = "Invalid binary protocol version";
        return false;
    }
    for (;;) {
        uint8_t tag = 0;
        if (!in.byte(tag)) {
            error = kTruncated;
            return false;
        }
        if (tag == 'A') continue;
        if (tag == recordTag) {
            if (!readRecord(in, error)) return false;
            continue;
        }
        if (tag == 0x40) {
            std::string message;
            if (!readText(in, message, error)) return false;
            error = backendErrorPrefix + message;
            return false;
        }
        if (tag == 0x00) {
            if (!in.atEnd()) {
                error = "Unexpected remaining data in binary protocol";
                return false;
            }
            return true;
        }
        error = "Unexpected enum in binary protocol";
        return false;
    }
}

}  // namespace reply
}  // namespace geomexport
