#pragma once
// Binary values over a device, in a fixed byte order.
//
// Byte order 0 (LittleEndian) writes the least significant byte first, 1 (BigEndian) the most
// significant first. Floats and doubles travel as their IEEE-754 bit patterns in that order; bool as
// one byte (0 or 1). A text is its byte length as an unsigned 32-bit integer in the stream's order,
// then that many UTF-8 bytes, no terminator. A container is its element count (unsigned 32-bit), then
// its elements one after another.
//
// Errors: the first failure (short write, short read, a length the device cannot hold) puts the
// stream in error with a message; later operations do nothing and reads leave their targets at a
// zero value. The device is borrowed and must outlive the stream; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "base/kxIoDevice.h"

namespace kx {

class kxDataStream {
public:
    enum Endianness : int { LittleEndian = 0, BigEndian = 1 };

    // byteOrder: 0 little-endian, 1 big-endian; any other value is taken as little-endian.
    explicit kxDataStream(kxIoDevice& device, int byteOrder = LittleEndian)
        : mDevice(device), mBigEndian(byteOrder == BigEndian) {}
    kxDataStream(const kxDataStream&) = delete;
    kxDataStream& operator=(const kxDataStream&) = delete;

    kxIoDevice& getDevice() { return mDevice; }
    Endianness getByteOrder() const { return mBigEndian ? BigEndian : LittleEndian; }

    bool hasError() const { return mInError; }
    bool good() const { return !mInError; }
    const std::string& getErrorMsg() const { return mErrorMessage; }
    // Enters the error state; the first message is kept (an empty one is allowed).
    void setInError(const std::string& message);
    void clearError() {
        mInError = false;
        mErrorMessage.clear();
    }

    // Raw bytes, unchanged by the byte order. Return the number of bytes moved; a short count also
    // puts the stream in error.
    size_t writeRawData(const void* data, size_t size);
    size_t readRawData(void* data, size_t size);

    template <typename T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
    kxDataStream& operator<<(T value) {
        using U = typename std::make_unsigned<T>::type;
        writeUnsigned<sizeof(T)>(static_cast<uint64_t>(static_cast<U>(value)));
        return *this;
    }
    kxDataStream& operator<<(bool value) {
        writeUnsigned<1>(value ? 1u : 0u);
        return *this;
    }
    kxDataStream& operator<<(float value) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return *this << bits;
    }
    kxDataStream& operator<<(double value) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return *this << bits;
    }
    kxDataStream& operator<<(const std::string& text);
    kxDataStream& operator<<(const char* text) { return *this << std::string(text != nullptr ? text : ""); }

    template <typename T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
    kxDataStream& operator>>(T& value) {
        using U = typename std::make_unsigned<T>::type;
        value = static_cast<T>(static_cast<U>(readUnsigned(sizeof(T))));
        return *this;
    }
    kxDataStream& operator>>(bool& value) {
        value = readUnsigned(1) != 0;
        return *this;
    }
    kxDataStream& operator>>(float& value);
    kxDataStream& operator>>(double& value);
    // A length beyond what the device still holds fails before allocating (when the device can tell).
    kxDataStream& operator>>(std::string& text);

    // Count (unsigned 32-bit), then each element with operator<<.
    template <typename Container>
    bool writeContainer(const Container& container) {
        if (container.size() > std::numeric_limits<uint32_t>::max()) {
            setInError("");
            return false;
        }
        *this << static_cast<uint32_t>(container.size());
        for (const auto& element : container) {
            *this << element;
        }
        return good();
    }

    // Replaces the content; elements are read one by one, so a false count cannot allocate ahead.
    template <typename Container>
    bool readContainer(Container& container) {
        container.clear();
        uint32_t count = 0;
        *this >> count;
        for (uint32_t i = 0; i < count && good(); ++i) {
            typename Container::value_type element{};
            *this >> element;
            if (good()) {
                container.insert(container.end(), std::move(element));
            }
        }
        return good();
    }

private:
    // Inline: values are often written one by one in long runs (voxel centres, vertices).
    template <size_t N>
    void writeUnsigned(uint64_t value) {
        if (mInError) return;
        unsigned char bytes[N];
        for (size_t i = 0; i < N; ++i) {
            bytes[mBigEndian ? N - 1 - i : i] = static_cast<unsigned char>(value >> (8 * i));
        }
        const size_t written = mDevice.writeBytes(reinterpret_cast<const char*>(bytes), N);
        if (written != N) writeFailed(N);
    }
    // Puts the stream in error after a short write of size bytes.
    void writeFailed(size_t size);
    uint64_t readUnsigned(size_t byteCount);

    kxIoDevice& mDevice;        // borrowed
    bool mBigEndian;            // most significant byte first
    bool mInError = false;      // a failure happened since the last clearError
    std::string mErrorMessage;  // first failure's text
};

}  // namespace kx
