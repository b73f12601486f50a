/*
 * Keeps a byte string as an owning pointer and a 32-bit size, with deep copies and moves that just
 * hand over the pointer. Construction from data and copying both go through assign, which
 * allocates exactly the bytes needed. Comparisons go through toStringView, so contents decide and
 * not addresses. Size zero and a null pointer go together, and moves keep this by zeroing the
 * source's size.
 */
#pragma once
// An immutable byte string of at most 2^32 - 1 bytes held in one allocation: a key of a
// source model or of a cached file. Empty arrays allocate nothing.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace kx {

class kxByteArrayLowFootprint {
public:
    kxByteArrayLowFootprint() = default;
    kxByteArrayLowFootprint(const void* data, uint32_t size) { assign(data, size); }
    explicit kxByteArrayLowFootprint(std::string_view bytes) { assign(bytes.data(), uint32_t(bytes.size())); }
    kxByteArrayLowFootprint(const kxByteArrayLowFootprint& other) {
        assign(other.constRawData(), other.mSize);
    }
    kxByteArrayLowFootprint(kxByteArrayLowFootprint&& other) noexcept
        : mData(std::move(other.mData)), mSize(other.mSize) {
        other.mSize = 0;
    }
    kxByteArrayLowFootprint& operator=(const kxByteArrayLowFootprint& other) {
        if (this != &other) assign(other.constRawData(), other.mSize);
        return *this;
    }
    kxByteArrayLowFootprint& operator=(kxByteArrayLowFootprint&& other) noexcept {
        mData = std::move(other.mData);
        mSize = other.mSize;
        // On self-move the pointer survives, so zeroing the size would lose the bytes still held.
        if (this != &other) other.mSize = 0;
        return *this;
    }

    uint32_t size() const { return mSize; }
    bool isEmpty() const { return mSize == 0; }
    const uint8_t* constRawData() const { return mData.get(); }
    std::string_view toStringView() const {
        return mSize == 0 ? std::string_view()
                          : std::string_view(reinterpret_cast<const char*>(mData.get()), mSize);
    }
    bool operator==(const kxByteArrayLowFootprint& other) const {
        return toStringView() == other.toStringView();
    }
    bool operator!=(const kxByteArrayLowFootprint& other) const { return !(*this == other); }
    // Orders bytewise as unsigned values, a prefix first: "ab" comes before "abc", and 0x7f before
    // 0x80.
    bool operator<(const kxByteArrayLowFootprint& other) const {
        return toStringView() < other.toStringView();
    }

private:
    void assign(const void* data, uint32_t size) {
        // Null data gives an empty array whatever the size says, so the copy below never reads
        // from null.
        mSize = data != nullptr ? size : 0;
        mData.reset(mSize != 0 ? new uint8_t[mSize] : nullptr);
        if (mSize != 0) std::memcpy(mData.get(), data, mSize);
    }

    std::unique_ptr<uint8_t[]> mData;
    uint32_t mSize = 0;
};

}  // namespace kx
