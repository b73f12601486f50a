#pragma once

// Writer of PostgreSQL's binary COPY format ("COPY ... FROM STDIN WITH (FORMAT binary)"):
// header, tuples of fields (i32 BE length, -1 for null, then the value bytes, big-endian), trailer.
//
// Errors are sticky: after the first failure every write fails and getErrorText() tells why.
// Device failures stay in the device's own error state as well. One thread at a time.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "base/kxIoDevice.h"
#include "kxPgDatabase/kxPgTypes.h"

namespace kx::pg {

class kxPostgreCopyStreamWriter {
public:
    // The device is borrowed and must outlive the writer.
    explicit kxPostgreCopyStreamWriter(kxIoDevice& device) : mDevice(device) {}

    // Signature, flags and header extension length.
    bool writeHeader();
    // Starts a tuple of `fieldCount` fields; the previous tuple must be complete.
    bool startTuple(int16_t fieldCount);
    bool writeNull();
    bool writeValue(bool value);
    bool writeValue(int16_t value);
    bool writeValue(int32_t value);
    bool writeValue(int64_t value);
    bool writeValue(float value);
    bool writeValue(double value);
    bool writeValue(const std::string& text);  // UTF-8 text
    // One-dimensional array of `count` elements with lower bound 1 and no null. Refused (false,
    // nothing written) when the encoded value does not fit the 32-bit field length.
    template <class T, PgType Type>
    bool writeArrayValue(const T* elements, uint32_t count);
    // The trailer; the last tuple must be complete.
    bool writeFooter();

    bool good() const { return mError.empty() && !mDevice.hasDeviceError(); }
    const std::string& getErrorText() const { return mError; }
    uint64_t getTupleCount() const { return mTupleCount; }

protected:
    // Bookkeeping of one value of `type` in the current tuple: counts the field and checks the
    // column type against the first tuple.
    bool onWriteValue(PgType type);

private:
    static constexpr PgType kNullField = PgNoType;

    bool fail(const std::string& message);
    bool put(const void* data, size_t size);
    bool putBE32(uint32_t value);
    template <class U>
    static void storeBE(U value, unsigned char* out) {
        for (size_t i = 0; i < sizeof(U); ++i) {
            out[i] = static_cast<unsigned char>(value >> (8 * (sizeof(U) - 1 - i)));
        }
    }
    template <class T>
    static auto bitsOf(T value) {
        using Bits =
            std::conditional_t<sizeof(T) == 1, uint8_t,
                               std::conditional_t<sizeof(T) == 2, uint16_t,
                                                  std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
        Bits bits;
        std::memcpy(&bits, &value, sizeof(T));
        return bits;
    }
    template <class T>
    bool writeFixed(PgType type, T value);

    kxIoDevice& mDevice;               // borrowed destination
    std::string mError;                // first failure, empty while good
    std::vector<PgType> mColumnTypes;  // types of the first tuple's fields (kNullField: not known yet)
    int16_t mFieldCount = 0;           // fields of the current tuple
    int16_t mFieldsWritten = 0;        // fields written in the current tuple
    bool mInTuple = false;             // a tuple is open
    uint64_t mTupleCount = 0;          // tuples started
};

template <class T, PgType Type>
bool kxPostgreCopyStreamWriter::writeArrayValue(const T* elements, uint32_t count) {
    static_assert(Type >= 0 && Type < PgTypeCount && sPgArrayTypeFromPgType[Type] != PgNoType,
                  "element type");
    static_assert(sizeof(T) == sPgTypeSizeInByte[Type], "element size");
    constexpr uint32_t size = sizeof(T);
    const uint64_t length = 20 + static_cast<uint64_t>(count) * (4 + size);
    if (length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return fail("Fail to write COPY array value: " + std::to_string(count) +
                    " elements do not fit in one field");
    }
    if (!onWriteValue(sPgArrayTypeFromPgType[Type]) || !putBE32(static_cast<uint32_t>(length))) {
        return false;
    }
    unsigned char header[20];
    storeBE<uint32_t>(1, header);                     // dimensions
    storeBE<uint32_t>(0, header + 4);                 // has-null flag
    storeBE<uint32_t>(sPgTypeOid[Type], header + 8);  // element type
    storeBE<uint32_t>(count, header + 12);            // length of the dimension
    storeBE<uint32_t>(1, header + 16);                // lower bound
    if (!put(header, sizeof(header))) {
        return false;
    }
    // Elements go out in blocks to keep the device calls few.
    constexpr uint32_t kBlock = 4096;
    std::vector<unsigned char> block(static_cast<size_t>(std::min(count, kBlock)) * (4 + size));
    for (uint32_t first = 0; first < count; first += kBlock) {
        const uint32_t n = std::min(kBlock, count - first);
        unsigned char* out = block.data();
        for (uint32_t i = 0; i < n; ++i) {
            storeBE<uint32_t>(size, out);
            storeBE(bitsOf(elements[first + i]), out + 4);
            out += 4 + size;
        }
        if (!put(block.data(), static_cast<size_t>(n) * (4 + size))) {
            return false;
        }
    }
    return good();
}

}  // namespace kx::pg
