#include "kxPgDatabase/kxPostgreCopyStreamWriter.h"

namespace kx::pg {

namespace {

const char* typeName(PgType type) {
    static const char* const names[PgTypeCount] = {"bool",     "int4",     "int8",   "float4", "float8",
                                                   "int2",     "text",     "bool[]", "int4[]", "int8[]",
                                                   "float4[]", "float8[]", "int2[]", "text[]"};
    return type >= 0 && type < PgTypeCount ? names[type] : "null";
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

bool kxPostgreCopyStreamWriter::writeHeader() {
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
    if (fieldCount < 0 || (mTupleCount > 0 && fieldCount != static_cast<int16_t>(mColumnTypes.size()))) {
        return fail("Fail to write COPY tuple: " + std::to_string(fieldCount) + " fields for a table of " +
                    std::to_string(mTupleCount > 0 ? mColumnTypes.size() : 0) + " columns");
    }
    if (mTupleCount == 0) {
        mColumnTypes.assign(static_cast<size_t>(fieldCount), kNullField);
    }
    unsigned char bytes[2];
    storeBE(static_cast<uint16_t>(fieldCount), bytes);
    if (!put(bytes, sizeof(bytes))) {
        return false;
    }
    mInTuple = true;
    mFieldCount = fieldCount;
    mFieldsWritten = 0;
    ++mTupleCount;
    return true;
}

bool kxPostgreCopyStreamWriter::onWriteValue(PgType type) {
    if (!mError.empty()) {
        return false;
    }
    if (!mInTuple || mFieldsWritten >= mFieldCount) {
        return fail("Fail to write COPY value: no field left in the current tuple");
    }
    PgType& column = mColumnTypes[static_cast<size_t>(mFieldsWritten)];
    if (type != kNullField) {
        if (column == kNullField) {
            column = type;
        } else if (column != type) {
            return fail("Fail to write COPY value: column " + std::to_string(mFieldsWritten + 1) + " holds " +
                        typeName(column) + ", not " + typeName(type));
        }
    }
    ++mFieldsWritten;
    return true;
}

bool kxPostgreCopyStreamWriter::writeNull() { return onWriteValue(kNullField) && putBE32(0xFFFFFFFFu); }

template <class T>
bool kxPostgreCopyStreamWriter::writeFixed(PgType type, T value) {
    unsigned char bytes[4 + sizeof(T)];
    storeBE<uint32_t>(sizeof(T), bytes);
    storeBE(bitsOf(value), bytes + 4);
    return onWriteValue(type) && put(bytes, sizeof(bytes));
}

bool kxPostgreCopyStreamWriter::writeValue(bool value) { return writeFixed<uint8_t>(PgBool, value ? 1 : 0); }
bool kxPostgreCopyStreamWriter::writeValue(int16_t value) { return writeFixed(PgInt16, value); }
bool kxPostgreCopyStreamWriter::writeValue(int32_t value) { return writeFixed(PgInt32, value); }
bool kxPostgreCopyStreamWriter::writeValue(int64_t value) { return writeFixed(PgInt64, value); }
bool kxPostgreCopyStreamWriter::writeValue(float value) { return writeFixed(PgFloat32, value); }
bool kxPostgreCopyStreamWriter::writeValue(double value) { return writeFixed(PgFloat64, value); }

bool kxPostgreCopyStreamWriter::writeValue(const std::string& text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return fail("Fail to write COPY text value: " + std::to_string(text.size()) +
                    " bytes do not fit in one field");
    }
    return onWriteValue(PgText) && putBE32(static_cast<uint32_t>(text.size())) &&
           put(text.data(), text.size());
}

bool kxPostgreCopyStreamWriter::writeFooter() {
    if (!mError.empty()) {
        return false;
    }
    if (mInTuple && mFieldsWritten != mFieldCount) {
        return fail("Fail to write COPY trailer: the last tuple holds " + std::to_string(mFieldsWritten) +
                    " of " + std::to_string(mFieldCount) + " fields");
    }
    mInTuple = false;
    const unsigned char trailer[2] = {0xFF, 0xFF};
    return put(trailer, sizeof(trailer));
}

}  // namespace kx::pg
