#pragma once

// Writer of PostgreSQL COPY data, in one of two formats:
//  - Binary ("COPY ... FROM STDIN WITH (FORMAT binary)"): header, tuples of fields (i32 BE length,
//    -1 for null, then the value bytes, big-endian), trailer.
//  - Text (the default COPY format): one line per tuple, fields separated by tabs, "\N" for null,
//    backslash escapes for backslash, newline, carriage return and tab; bytea as "\\x" + hex, arrays
//    as "{...}". There is no header or trailer (the COPY command and its "\." terminator belong to
//    the caller).
//
// Column types: by default the first tuple fixes them and later tuples must follow. declareColumns
// fixes them up front instead; then every tuple has exactly that many fields, pgStreamTupleBegin can
// start one, and a text value may fill a json or jsonb column.
//
// Errors are sticky: after the first failure every write fails and getErrorText() tells why.
// Device failures stay in the device's own error state as well. One thread at a time.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/kxIoDevice.h"
#include "kxPgDatabase/kxPgTypes.h"

namespace kx::pg {

// Row markers for operator<<.
struct PgStreamTupleBeginTag {};
struct PgStreamTupleEndTag {};
struct PgStreamNullTag {};
inline constexpr PgStreamTupleBeginTag pgStreamTupleBegin{};
inline constexpr PgStreamTupleEndTag pgStreamTupleEnd{};
inline constexpr PgStreamNullTag pgStreamNull{};

class kxPostgreCopyStreamWriter {
public:
    enum Format { Binary, Text };

    // The device is borrowed and must outlive the writer.
    explicit kxPostgreCopyStreamWriter(kxIoDevice& device, Format format = Binary)
        : mDevice(device), mFormat(format) {}

    Format getFormat() const { return mFormat; }
    // Fixes the column types before the first tuple (false once a tuple was started).
    bool declareColumns(const std::vector<PgType>& types);
    size_t getColumnCount() const { return mColumnTypes.size(); }

    // Binary format: signature, flags and header extension length. Nothing in text format.
    bool writeHeader();
    // Starts a tuple of `fieldCount` fields; the previous tuple must be complete.
    bool startTuple(int16_t fieldCount);
    // Ends the current tuple, which must be complete (text: the end of the line).
    bool endTuple();
    bool writeNull();
    bool writeValue(bool value);
    bool writeValue(int16_t value);
    bool writeValue(int32_t value);
    bool writeValue(int64_t value);
    bool writeValue(float value);
    bool writeValue(double value);
    bool writeValue(std::string_view text);  // UTF-8 text (text, json or jsonb column); no NUL byte
    bool writeValue(const std::string& text) { return writeValue(std::string_view(text)); }
    bool writeValue(const char* text) { return writeValue(std::string_view(text != nullptr ? text : "")); }
    // A bytea value.
    bool writeRawData(const void* data, uint32_t size);
    // A text[] value of the given strings (no null element).
    bool writeTextArray(const std::vector<std::string>& values);
    // One-dimensional array of `count` elements with lower bound 1 and no null. Refused (false,
    // nothing written) when the encoded value does not fit the 32-bit field length.
    template <class T, PgType Type>
    bool writeArrayValue(const T* elements, uint32_t count);
    // Binary format: the trailer; the last tuple must be complete. Text format: only the check.
    bool writeFooter();

    // Row interface. Unsigned integers are stored with the bit pattern of the signed type of their
    // width (a 32-bit 0xFFFFFFFF reads back as -1 from an integer column).
    kxPostgreCopyStreamWriter& operator<<(const PgStreamTupleBeginTag&);
    kxPostgreCopyStreamWriter& operator<<(const PgStreamTupleEndTag&) {
        endTuple();
        return *this;
    }
    kxPostgreCopyStreamWriter& operator<<(const PgStreamNullTag&) {
        writeNull();
        return *this;
    }
    kxPostgreCopyStreamWriter& operator<<(bool value) {
        writeValue(value);
        return *this;
    }
    kxPostgreCopyStreamWriter& operator<<(int16_t value) {
        writeValue(value);
        return *this;
    }
    kxPostgreCopyStreamWriter& operator<<(uint16_t value) {
        writeValue(static_cast<int16_t>(value));
        return *this;
    }
    kxPostgreCopyStreamWriter& operator<<(int32_t value) {
        writeValue(value);
        return *this;
    }
    kxPostgreCopyStreamWriter& operator<<(uint32_t value) {
        writeValue(static_cast<int32_t>(value));
        return *this;
    }
    kxPostgreCopyStreamWriter& operator<<(int64_t value) {
        writeValue(value);
        return *this;
    }
    kxPostgreCopyStreamWriter& operator<<(float value) {
        writeValue(value);
        return *this;
    }
    kxPostgreCopyStreamWriter& operator<<(double value) {
        writeValue(value);
        return *this;
    }
    kxPostgreCopyStreamWriter& operator<<(std::string_view text) {
        writeValue(text);
        return *this;
    }
    kxPostgreCopyStreamWriter& operator<<(const std::string& text) {
        writeValue(std::string_view(text));
        return *this;
    }
    kxPostgreCopyStreamWriter& operator<<(const char* text) {
        writeValue(std::string_view(text != nullptr ? text : ""));
        return *this;
    }
    kxPostgreCopyStreamWriter& operator<<(const std::vector<uint8_t>& bytes);
    kxPostgreCopyStreamWriter& operator<<(const std::vector<int32_t>& values) {
        writeArrayValue<int32_t, PgInt32>(values.data(), static_cast<uint32_t>(values.size()));
        return *this;
    }
    kxPostgreCopyStreamWriter& operator<<(const std::vector<std::string>& values) {
        writeTextArray(values);
        return *this;
    }

    bool good() const { return mError.empty() && !mDevice.hasDeviceError(); }
    const std::string& getErrorText() const { return mError; }
    uint64_t getTupleCount() const { return mTupleCount; }

protected:
    // Bookkeeping of one value of `type` in the current tuple: counts the field and checks the
    // column type against the declared columns or the first tuple.
    bool onWriteValue(PgType type);

private:
    static constexpr PgType kNullField = PgNoType;

    bool fail(const std::string& message);
    bool put(const void* data, size_t size);
    bool put(std::string_view text) { return put(text.data(), text.size()); }
    bool putBE32(uint32_t value);
    // Text format: the separator before a field that is not the first of its tuple.
    bool putSeparator();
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
    // Text form of one element or scalar.
    static std::string textOf(bool value) { return value ? "t" : "f"; }
    static std::string textOf(int16_t value) { return std::to_string(value); }
    static std::string textOf(int32_t value) { return std::to_string(value); }
    static std::string textOf(int64_t value) { return std::to_string(value); }
    // Unsigned elements read back with the bit pattern of the signed type of their width.
    static std::string textOf(uint16_t value) { return std::to_string(static_cast<int16_t>(value)); }
    static std::string textOf(uint32_t value) { return std::to_string(static_cast<int32_t>(value)); }
    static std::string textOf(uint64_t value) { return std::to_string(static_cast<int64_t>(value)); }
    static std::string textOf(float value);
    static std::string textOf(double value);
    // Appends text with the COPY text-format escapes.
    static void appendEscaped(std::string& out, std::string_view text);

    kxIoDevice& mDevice;               // borrowed destination
    const Format mFormat;              // binary or text COPY data
    std::string mError;                // first failure, empty while good
    std::vector<PgType> mColumnTypes;  // types of the columns (kNullField: not known yet)
    bool mColumnsDeclared = false;     // mColumnTypes came from declareColumns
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
    if (mFormat == Text) {
        if (!onWriteValue(sPgArrayTypeFromPgType[Type]) || !putSeparator()) {
            return false;
        }
        std::string text = "{";
        for (uint32_t i = 0; i < count; ++i) {
            if (i > 0) text.push_back(',');
            text += textOf(elements[i]);
        }
        text.push_back('}');
        return put(text) && good();
    }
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
