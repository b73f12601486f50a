/*
 * Encodes rows as a PostgreSQL COPY stream, text or binary, onto a device. The order of calls is
 * declareColumns if wanted, writeHeader, then startTuple and one value per field for each row, and
 * last writeFooter; endTuple may be left out, since startTuple and writeFooter close a full row. A
 * value passes onWriteValue, which checks its type and counts the field, before its bytes go
 * through put. The first error stays in mError and stops later output, so a caller may check once
 * at the end.
 */
#include "kxPgDatabase/kxPostgreCopyStreamWriter.h"

#include <cmath>
#include <cstdio>

#include "kxSystem/kxHex.h"

namespace kx::pg {

namespace {

const char* typeName(PgType type) {
    // Indexed by PgType, so the order must follow the enum.
    static const char* const names[PgTypeCount] = {
        "int2",   "int4",     "int8",     "float4", "float8", "text",    "bytea", "bool", "int4[]", "int2[]",
        "int8[]", "float4[]", "float8[]", "text[]", "bool[]", "bytea[]", "jsonb", "oid",  "json"};
    return type >= 0 && type < PgTypeCount ? names[type] : "null";
}

// A declared column of type column takes a value written as type value.
bool accepts(PgType column, PgType value) {
    // Text is the one value type that fits other columns, since json and jsonb are sent as text.
    // An int4 value for an int8 column is refused.
    return column == value || (value == PgText && (column == PgJson || column == PgJsonb));
}

}  // namespace

bool kxPostgreCopyStreamWriter::fail(const std::string& message) {
    if (mError.empty()) {
        mError = message;
    }
    return false;
}

bool kxPostgreCopyStreamWriter::put(const void* data, size_t size) {
    if (!mError.empty()) {
        return false;
    }
    const size_t written = mDevice.writeBytes(static_cast<const char*>(data), size);
    if (written != size || mDevice.hasDeviceError()) {
        return fail("Fail to write COPY stream: " + std::to_string(size) + " bytes given, " +
                    std::to_string(written) + " written" +
                    (mDevice.hasDeviceError() ? " (" + mDevice.getDeviceErrorMsg() + ")" : ""));
    }
    return true;
}

bool kxPostgreCopyStreamWriter::putBE32(uint32_t value) {
    unsigned char bytes[4];
    storeBE(value, bytes);
    return put(bytes, sizeof(bytes));
}

// Has to come after onWriteValue: the first field then has count 1 and gets no tab, while from the
// second on a tab goes ahead of the value.
bool kxPostgreCopyStreamWriter::putSeparator() {
    // onWriteValue has counted the field already.
    return mFieldsWritten <= 1 || put("\t", 1);
}

bool kxPostgreCopyStreamWriter::declareColumns(const std::vector<PgType>& types) {
    if (!mError.empty()) {
        return false;
    }
    // The first tuple settles the column count and its values the types, so a later declaration
    // could contradict bytes already written.
    if (mTupleCount > 0) {
        return fail("Fail to declare COPY columns: tuples were written already");
    }
    // A tuple's field count is a signed 16-bit number, so 32767 columns is the limit.
    if (types.size() > static_cast<size_t>(std::numeric_limits<int16_t>::max())) {
        return fail("Fail to declare COPY columns: " + std::to_string(types.size()) + " columns");
    }
    for (PgType type : types) {
        if (type < 0 || type >= PgTypeCount) {
            return fail("Fail to declare COPY columns: unknown column type " + std::to_string(type));
        }
    }
    mColumnTypes = types;
    mColumnsDeclared = true;
    return true;
}

bool kxPostgreCopyStreamWriter::writeHeader() {
    if (mFormat == Text) {
        return good();
    }
    // An 11-byte signature, a zero 32-bit flags word and a zero 32-bit extension length: 11 + 4 +
    // 4 = 19.
    static const unsigned char header[19] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', 0xFF, '\r', '\n',
                                             0,   0,   0,   0,   0,   0,   0,    0,    0};
    return put(header, sizeof(header));
}

bool kxPostgreCopyStreamWriter::startTuple(int16_t fieldCount) {
    if (!mError.empty()) {
        return false;
    }
    if (mInTuple && mFieldsWritten != mFieldCount) {
        return fail("Fail to write COPY tuple: the previous tuple holds " + std::to_string(mFieldsWritten) +
                    " of " + std::to_string(mFieldCount) + " fields");
    }
    if (mInTuple && mFormat == Text) {
        // The previous line was not ended with endTuple.
        if (!put("\n", 1)) return false;
        mInTuple = false;
    }
    const bool known = mColumnsDeclared || mTupleCount > 0;
    // A negative count is refused, as -1 would read as the end of a binary stream. Without a
    // declaration, the first tuple fixes the count for the rest.
    if (fieldCount < 0 || (known && fieldCount != static_cast<int16_t>(mColumnTypes.size()))) {
        return fail("Fail to write COPY tuple: " + std::to_string(fieldCount) + " fields for a table of " +
                    std::to_string(known ? mColumnTypes.size() : 0) + " columns");
    }
    if (!known) {
        // kNullField marks a column whose type no value has shown yet.
        mColumnTypes.assign(static_cast<size_t>(fieldCount), kNullField);
    }
    if (mFormat == Binary) {
        unsigned char bytes[2];
        storeBE(static_cast<uint16_t>(fieldCount), bytes);
        if (!put(bytes, sizeof(bytes))) {
            return false;
        }
    }
    mInTuple = true;
    mFieldCount = fieldCount;
    mFieldsWritten = 0;
    ++mTupleCount;
    return true;
}

bool kxPostgreCopyStreamWriter::endTuple() {
    if (!mError.empty()) {
        return false;
    }
    if (!mInTuple) {
        return fail("Fail to end COPY tuple: no tuple is open");
    }
    if (mFieldsWritten != mFieldCount) {
        return fail("Fail to end COPY tuple: the tuple holds " + std::to_string(mFieldsWritten) + " of " +
                    std::to_string(mFieldCount) + " fields");
    }
    mInTuple = false;
    // A binary tuple has no end mark; its field count alone tells where it stops.
    return mFormat == Binary || put("\n", 1);
}

// The field count comes from the declaration, so undeclared columns are an error here. The
// operator returns the writer, and a failure shows only in the stored error.
kxPostgreCopyStreamWriter& kxPostgreCopyStreamWriter::operator<<(const PgStreamTupleBeginTag&) {
    if (!mColumnsDeclared) {
        fail("Fail to write COPY tuple: the columns were not declared");
    } else {
        startTuple(static_cast<int16_t>(mColumnTypes.size()));
    }
    return *this;
}

// Must run ahead of the field's bytes, so that a refused value leaves nothing in the stream. On
// success mFieldsWritten already includes this field.
bool kxPostgreCopyStreamWriter::onWriteValue(PgType type) {
    if (!mError.empty()) {
        return false;
    }
    if (!mInTuple || mFieldsWritten >= mFieldCount) {
        return fail("Fail to write COPY value: no field left in the current tuple");
    }
    PgType& column = mColumnTypes[static_cast<size_t>(mFieldsWritten)];
    // A null fits any column and leaves its type open. Without a declaration, a column given null,
    // int4 and then text fails at the third value, because the second has fixed it to int4.
    if (type != kNullField) {
        if (column == kNullField) {
            column = type;
        } else if (!(mColumnsDeclared ? accepts(column, type) : column == type)) {
            return fail("Fail to write COPY value: column " + std::to_string(mFieldsWritten + 1) + " holds " +
                        typeName(column) + ", not " + typeName(type));
        }
    }
    ++mFieldsWritten;
    return true;
}

bool kxPostgreCopyStreamWriter::writeNull() {
    if (!onWriteValue(kNullField)) return false;
    if (mFormat == Text) return putSeparator() && put("\\N", 2);
    // A length of -1 means null and no data follows; length 0 would be an empty value.
    return putBE32(0xFFFFFFFFu);
}

std::string kxPostgreCopyStreamWriter::textOf(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char text[32];
    // Nine significant digits are enough to read the same float back: 0.1f is written as
    // 0.100000001.
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
    return text;
}

std::string kxPostgreCopyStreamWriter::textOf(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char text[40];
    // A double needs 17 digits for that: 0.1 is written as 0.10000000000000001.
    std::snprintf(text, sizeof(text), "%.17g", value);
    return text;
}

// Tabs and line ends separate fields and rows, and a backslash starts an escape, so those inside a
// value are escaped: a, tab, b becomes a\tb. The text \N goes out as \\N and is therefore not
// taken for a null.
void kxPostgreCopyStreamWriter::appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out.push_back(c);
        }
    }
}

// A binary field is a 32-bit length and then the value: int32_t 5 gives 00 00 00 04 00 00 00 05.
template <class T>
bool kxPostgreCopyStreamWriter::writeFixed(PgType type, T value) {
    if (!onWriteValue(type)) return false;
    if (mFormat == Text) {
        return putSeparator() && put(textOf(value));
    }
    unsigned char bytes[4 + sizeof(T)];
    storeBE<uint32_t>(sizeof(T), bytes);
    storeBE(bitsOf(value), bytes + 4);
    return put(bytes, sizeof(bytes));
}

bool kxPostgreCopyStreamWriter::writeValue(bool value) {
    // The text branch keeps the type bool, so textOf can tell it from a number; binary sends one
    // byte, 0 or 1.
    if (mFormat == Text) return writeFixed(PgBool, value);
    return writeFixed<uint8_t>(PgBool, value ? 1 : 0);
}
bool kxPostgreCopyStreamWriter::writeValue(int16_t value) { return writeFixed(PgInt16, value); }
bool kxPostgreCopyStreamWriter::writeValue(int32_t value) { return writeFixed(PgInt32, value); }
bool kxPostgreCopyStreamWriter::writeValue(int64_t value) { return writeFixed(PgInt64, value); }
bool kxPostgreCopyStreamWriter::writeValue(float value) { return writeFixed(PgFloat32, value); }
bool kxPostgreCopyStreamWriter::writeValue(double value) { return writeFixed(PgFloat64, value); }

bool kxPostgreCopyStreamWriter::writeValue(std::string_view text) {
    if (!mError.empty()) {
        return false;
    }
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return fail("Fail to write COPY text value: " + std::to_string(text.size()) +
                    " bytes do not fit in one field");
    }
    // PostgreSQL text cannot hold a NUL byte, so the value is refused here, before any of it is
    // written, and not when the stream is loaded.
    if (text.find('\0') != std::string_view::npos) {
        return fail("Fail to write COPY text value: the text holds a NUL byte");
    }
    if (!onWriteValue(PgText)) return false;
    // onWriteValue has counted this field, so its index is one less. The column's type is needed
    // because the text may be meant for jsonb.
    const PgType column = mColumnTypes[static_cast<size_t>(mFieldsWritten - 1)];
    if (mFormat == Text) {
        std::string escaped;
        escaped.reserve(text.size() + 8);
        appendEscaped(escaped, text);
        return putSeparator() && put(escaped);
    }
    if (column == PgJsonb) {
        // jsonb's binary form: version 1, then the text.
        const unsigned char version = 1;
        // The version byte counts towards the length: the text {} is sent with length 3.
        return putBE32(static_cast<uint32_t>(text.size() + 1)) && put(&version, 1) && put(text);
    }
    return putBE32(static_cast<uint32_t>(text.size())) && put(text);
}

bool kxPostgreCopyStreamWriter::writeRawData(const void* data, uint32_t size) {
    if (!mError.empty()) {
        return false;
    }
    // The hex form doubles the size and adds \x: at the limit of 1073741821 bytes it has
    // 2147483644 characters, which still fits int32_t.
    if (size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max() / 2 - 2)) {
        return fail("Fail to write COPY bytea value: " + std::to_string(size) +
                    " bytes do not fit in one field");
    }
    if (!onWriteValue(PgBytea)) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (mFormat == Binary) {
        return putBE32(size) && (size == 0 || put(bytes, size));
    }
    // "\x" + hex, with the backslash escaped for the COPY text format.
    std::string text = "\\\\x";
    kx::hex::append(bytes, size, text);
    return putSeparator() && put(text);
}

kxPostgreCopyStreamWriter& kxPostgreCopyStreamWriter::operator<<(const std::vector<uint8_t>& bytes) {
    // Checked before the cast to uint32_t, which would cut off a larger size.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
        fail("Fail to write COPY bytea value: " + std::to_string(bytes.size()) +
             " bytes do not fit in one field");
    } else {
        writeRawData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    return *this;
}

bool kxPostgreCopyStreamWriter::writeTextArray(const std::vector<std::string>& values) {
    if (!mError.empty()) {
        return false;
    }
    // 20 is the array header of five 32-bit words, and each element adds a 4-byte length: "ab" and
    // "" give 20 + 6 + 4 = 30. The total stands first in the field, so it has to be known before
    // any element is written.
    uint64_t length = 20;
    for (const std::string& value : values) {
        if (value.find('\0') != std::string::npos) {
            return fail("Fail to write COPY text array value: an element holds a NUL byte");
        }
        length += 4 + value.size();
    }
    if (length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return fail("Fail to write COPY text array value: " + std::to_string(values.size()) +
                    " elements do not fit in one field");
    }
    if (!onWriteValue(PgTextArray)) return false;
    if (mFormat == Text) {
        // Every element quoted, with the array syntax's escapes, then the COPY escapes.
        std::string array = "{";
        // Quoting keeps an element that is empty, reads NULL or holds a comma as plain data. The
        // element a"b becomes "a\"b" here and "a\\"b" after the COPY escapes.
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0) array.push_back(',');
            array.push_back('"');
            for (char c : values[i]) {
                if (c == '"' || c == '\\') array.push_back('\\');
                array.push_back(c);
            }
            array.push_back('"');
        }
        array.push_back('}');
        std::string escaped;
        appendEscaped(escaped, array);
        return putSeparator() && put(escaped);
    }
    // One dimension, no nulls, the element OID, the count and lower bound 1. An empty vector still
    // sends one dimension, with count 0.
    unsigned char header[20];
    storeBE<uint32_t>(1, header);
    storeBE<uint32_t>(0, header + 4);
    storeBE<uint32_t>(sPgTypeOid[PgText], header + 8);
    storeBE<uint32_t>(static_cast<uint32_t>(values.size()), header + 12);
    storeBE<uint32_t>(1, header + 16);
    if (!putBE32(static_cast<uint32_t>(length)) || !put(header, sizeof(header))) return false;
    for (const std::string& value : values) {
        if (!putBE32(static_cast<uint32_t>(value.size())) || !put(value)) return false;
    }
    return good();
}

bool kxPostgreCopyStreamWriter::writeFooter() {
    if (!mError.empty()) {
        return false;
    }
    if (mInTuple && mFieldsWritten != mFieldCount) {
        return fail("Fail to write COPY trailer: the last tuple holds " + std::to_string(mFieldsWritten) +
                    " of " + std::to_string(mFieldCount) + " fields");
    }
    if (mFormat == Text) {
        // The text format gets no trailer here, just the line end of a row that was not closed by
        // endTuple.
        const bool open = mInTuple;
        mInTuple = false;
        return !open || put("\n", 1);
    }
    mInTuple = false;
    // Two FF bytes are -1 where the next tuple's field count would stand, which ends the stream.
    const unsigned char trailer[2] = {0xFF, 0xFF};
    return put(trailer, sizeof(trailer));
}

}  // namespace kx::pg
