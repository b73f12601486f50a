#pragma once
// The working block of a filter: compressed bytes read from the target (decompressors) or not yet
// written to it (compressors). It holds at most the size its creator asked for, but starts at
// kFirstBlock and doubles as the data fills it, and it is never zeroed: a short stream neither maps
// nor touches the whole of a large block (a 25 MiB block set up for every small pack cost more than
// the pack itself).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/kxIoDevice.h"

namespace kx {
namespace impl {

class kxFilterBlock {
public:
    static constexpr size_t kFirstBlock = 64 * 1024;

    explicit kxFilterBlock(size_t capacity)
        : mSize(std::min(kFirstBlock, std::max<size_t>(capacity, 1))),
          mCapacity(std::max<size_t>(capacity, 1)),
          mBytes(new uint8_t[mSize]) {}

    uint8_t* data() { return mBytes.get(); }
    const uint8_t* data() const { return mBytes.get(); }
    size_t size() const { return mSize; }
    // The size asked for, which the block grows to.
    size_t capacity() const { return mCapacity; }

    // Doubles the block, up to its capacity, keeping its first `keep` bytes; false when it has its
    // capacity already.
    bool grow(size_t keep) {
        if (mSize >= mCapacity) return false;
        const size_t size = mSize > mCapacity / 2 ? mCapacity : 2 * mSize;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
        std::memcpy(bytes.get(), mBytes.get(), std::min(keep, mSize));
        mBytes = std::move(bytes);
        mSize = size;
        return true;
    }

    // Replaces the block's bytes, all of them consumed, by the next ones of source (after growing the
    // block when the last fill filled it); their count.
    size_t fill(kxIoDevice& source) {
        if (mLastFull) grow(0);
        const size_t got = source.readBytes(reinterpret_cast<char*>(mBytes.get()), mSize);
        mLastFull = got == mSize;
        return got;
    }

private:
    size_t mSize;                       // bytes of mBytes
    size_t mCapacity;                   // what mSize may grow to
    std::unique_ptr<uint8_t[]> mBytes;  // the block
    bool mLastFull = false;             // the last fill filled the block
};

}  // namespace impl
}  // namespace kx
