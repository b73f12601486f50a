#pragma once
// In-memory random-access devices:
//   kxIoDeviceByteContainerReadOnly   read-only view over a borrowed byte range;
//   kxIoDeviceByteContainer<C>        read-write view over a caller's contiguous byte container
//                                     (std::vector<char>, std::vector<unsigned char>, std::string, ...)
//                                     that grows when written or seeked past its end;
//   kxIoDeviceNullWriteOnly           write-only sink keeping only a position and the largest one.
//
// Refusals are recorded on the device (first message wins) and reported through the return value;
// recording does not stop the device, later reads and writes go on.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/kxIoDevice.h"

namespace kx {

class kxIoDeviceByteContainerReadOnly : public kxIoDeviceRandomAccess {
public:
    // data/size are borrowed: the creator keeps the bytes alive and unchanged while the device lives.
    kxIoDeviceByteContainerReadOnly(const char* data, size_t size)
        : kxIoDeviceRandomAccess(Read), mData(data), mSize(data != nullptr ? size : 0) {}
    template <typename Byte, typename Alloc>
    explicit kxIoDeviceByteContainerReadOnly(const std::vector<Byte, Alloc>& bytes)
        : kxIoDeviceByteContainerReadOnly(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {
        static_assert(sizeof(Byte) == 1, "byte vector expected");
    }
    ~kxIoDeviceByteContainerReadOnly() override = default;

    size_t readBytes(char* data, size_t size) override {
        const size_t n = std::min(size, mSize - mPosition);
        if (n == 0) {
            return 0;
        }
        std::memcpy(data, mData + mPosition, n);
        mPosition += n;
        return n;
    }

    size_t writeBytes(const char*, size_t) override {
        setDeviceError("Write is not supported");
        return 0;
    }

    bool atEnd() const override { return mPosition >= mSize; }

    // Out-of-range targets are clamped to [0, size] and recorded; the result is good().
    bool seek(int64_t offset, SeekStart from) override {
        int64_t target = 0;
        if (!computeSeekTarget(offset, from, mPosition, mSize, target)) {
            setDeviceError("seek unhandled enum");
        }
        if (target < 0) {
            setDeviceError("seek offset is negative");
            mPosition = 0;
        } else if (static_cast<uint64_t>(target) > mSize) {
            setDeviceError("seek offset is bigger than buffer");
            mPosition = mSize;
        } else {
            mPosition = static_cast<size_t>(target);
        }
        return good();
    }

    int64_t getCurrentPos() const override { return static_cast<int64_t>(mPosition); }

    size_t getSize() const { return mSize; }
    // The borrowed bytes, getSize() of them (null when none were given).
    const char* getData() const { return mData; }

private:
    const char* mData;     // first borrowed byte
    size_t mSize;          // number of borrowed bytes
    size_t mPosition = 0;  // next byte to read, never above mSize
};

// Container: a contiguous, resizable container of one-byte elements (data(), size(), resize(),
// max_size()). It is borrowed: owned by the creator, outliving the device, and not shrunk by anyone
// else while the device is in use. Growing it may reallocate its storage.
template <typename Container>
class kxIoDeviceByteContainer : public kxIoDeviceRandomAccess {
    static_assert(sizeof(typename Container::value_type) == 1, "one-byte elements expected");
    static_assert(std::is_trivially_copyable<typename Container::value_type>::value,
                  "trivially copyable elements expected");

public:
    // startAtEnd: position at the container's current size, to append to existing content.
    // With data way Read, seeks past the end are refused instead of growing the container.
    explicit kxIoDeviceByteContainer(Container& container, bool startAtEnd = false, DataWay way = ReadWrite)
        : kxIoDeviceRandomAccess(way), mContainer(container), mPosition(startAtEnd ? container.size() : 0) {}
    ~kxIoDeviceByteContainer() override = default;

    size_t readBytes(char* data, size_t size) override {
        const size_t available = mContainer.size() > mPosition ? mContainer.size() - mPosition : 0;
        const size_t n = std::min(size, available);
        if (n == 0) {
            return 0;
        }
        std::memcpy(data, bytes() + mPosition, n);
        mPosition += n;
        return n;
    }

    // Overwrites from the position on and extends the container when the write passes its end.
    size_t writeBytes(const char* data, size_t size) override {
        if (size == 0) {
            return 0;
        }
        if (size > mContainer.max_size() || mPosition > mContainer.max_size() - size) {
            setDeviceError("Write exceeds the container's capacity");
            return 0;
        }
        const size_t end = mPosition + size;
        if (mPosition == mContainer.size()) {
            // Appended in one copy, without zeroing the new bytes first.
            const auto* first = reinterpret_cast<const typename Container::value_type*>(data);
            mContainer.insert(mContainer.end(), first, first + size);
        } else {
            if (end > mContainer.size()) {
                mContainer.resize(end);
            }
            std::memcpy(bytes() + mPosition, data, size);
        }
        mPosition = end;
        return size;
    }

    bool atEnd() const override { return mPosition >= mContainer.size(); }

    // A target past the end grows the container with zero bytes unless the data way is Read.
    bool seek(int64_t offset, SeekStart from) override {
        const int64_t size = toSeekBase(mContainer.size());
        int64_t target = 0;
        if (!computeSeekTarget(offset, from, mPosition, mContainer.size(), target)) {
            setDeviceError("Unhandled seek enum");
        }
        if (target < 0) {
            setDeviceError("try to seek before begin");
            return false;
        }
        if (target <= size) {
            mPosition = static_cast<size_t>(target);
            return good();
        }
        if (getSupportedDataWay() == Read) {
            setDeviceError("try to seek past the end");
            return false;
        }
        mContainer.resize(static_cast<size_t>(target));
        mPosition = static_cast<size_t>(target);
        return true;
    }

    int64_t getCurrentPos() const override { return static_cast<int64_t>(mPosition); }

    Container& getContainer() { return mContainer; }
    const Container& getContainer() const { return mContainer; }

private:
    char* bytes() { return reinterpret_cast<char*>(mContainer.data()); }

    Container& mContainer;  // caller's container
    size_t mPosition;       // next byte to read or write, never above the container's size
};

// Discards what it is given; counts bytes, e.g. to measure what a writer would produce.
class kxIoDeviceNullWriteOnly : public kxIoDeviceRandomAccess {
public:
    kxIoDeviceNullWriteOnly() : kxIoDeviceRandomAccess(Write) {}
    ~kxIoDeviceNullWriteOnly() override = default;

    size_t readBytes(char*, size_t) override {
        setDeviceError("readBytes is not supported");
        return 0;
    }

    // data is not read.
    size_t writeBytes(const char*, size_t size) override {
        mPosition += size;
        mEnd = std::max(mEnd, mPosition);
        return size;
    }

    bool atEnd() const override { return true; }

    // No range check: the position becomes the target taken as an unsigned count.
    bool seek(int64_t offset, SeekStart from) override {
        int64_t target = 0;
        if (!computeSeekTarget(offset, from, mPosition, mEnd, target)) {
            setDeviceError("Unhandled seekp enum");
        }
        mPosition = static_cast<uint64_t>(target);
        mEnd = std::max(mEnd, mPosition);
        return good();
    }

    int64_t getCurrentPos() const override { return static_cast<int64_t>(mPosition); }

    // Largest position reached: the byte count of what was written.
    uint64_t getEnd() const { return mEnd; }

private:
    uint64_t mPosition = 0;  // current write position
    uint64_t mEnd = 0;       // largest position reached, never below mPosition
};

}  // namespace kx
