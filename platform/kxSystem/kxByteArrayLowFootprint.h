#pragma once
// A byte array of one allocation and a 32-bit length: keys and identifiers held by the million.
// Copies copy the bytes. Not thread-safe for writers; const use from any number of threads.

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kx {

class kxByteArrayLowFootprint {
public:
    kxByteArrayLowFootprint() = default;
    // Bytes are copied; data may be null when size is 0. size is truncated to 32 bits by no caller:
    // a larger size throws std::length_error.
    kxByteArrayLowFootprint(const void* data, size_t size) { assign(data, size); }
    explicit kxByteArrayLowFootprint(std::string_view bytes) { assign(bytes.data(), bytes.size()); }
    kxByteArrayLowFootprint(const kxByteArrayLowFootprint& other) { assign(other.mData.get(), other.mSize); }
    kxByteArrayLowFootprint& operator=(const kxByteArrayLowFootprint& other) {
        if (this != &other) assign(other.mData.get(), other.mSize);
        return *this;
    }
    kxByteArrayLowFootprint(kxByteArrayLowFootprint&&) noexcept = default;
    kxByteArrayLowFootprint& operator=(kxByteArrayLowFootprint&&) noexcept = default;

    void assign(const void* data, size_t size) {
        if (size > UINT32_MAX) throw std::length_error("kxByteArrayLowFootprint: more than 4 GiB");
        std::unique_ptr<uint8_t[]> bytes;
        if (size > 0) {
            bytes.reset(new uint8_t[size]);
            std::memcpy(bytes.get(), data, size);
        }
        mData = std::move(bytes);
        mSize = static_cast<uint32_t>(size);
    }
    void clear() {
        mData.reset();
        mSize = 0;
    }

    size_t size() const { return mSize; }
    bool isEmpty() const { return mSize == 0; }
    // Null when empty.
    const uint8_t* constRawData() const { return mData.get(); }
    std::string_view toStringView() const {
        return std::string_view(reinterpret_cast<const char*>(mData.get()), mSize);
    }
    bool operator==(const kxByteArrayLowFootprint& other) const {
        return toStringView() == other.toStringView();
    }
    bool operator!=(const kxByteArrayLowFootprint& other) const { return !(*this == other); }

private:
    std::unique_ptr<uint8_t[]> mData;  // mSize bytes, null when empty
    uint32_t mSize = 0;
};

}  // namespace kx
