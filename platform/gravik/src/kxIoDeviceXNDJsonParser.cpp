/*
 * Cuts a byte stream, written in pieces of any size, into rows at each "\n" and hands the
 * non-blank ones to the callbacks that are set, the raw text first and then the parsed object. A
 * row that lies whole in one write goes straight to handleRow; one split across writes is gathered
 * in mPending. A last row without "\n" is delivered only by finalizeXNDJsonParsing, so that call
 * must follow the last write. Failures go through setDeviceError, and a write returns 0 once
 * good() is false.
 */
#include "gravik/kxIoDeviceXNDJsonParser.h"

#include <cstring>

#include "gravik/kxJson2Variant.h"

namespace kx {
namespace json {

namespace {

bool isBlankRow(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != ' ' && data[i] != '\t' && data[i] != '\r') return false;
    }
    return true;
}

}  // namespace

kxIoDeviceXNDJsonParser::kxIoDeviceXNDJsonParser(RowCallback rowCallback, size_t maxRowSize)
    : kxIoDeviceXNDJsonParser(TextCallback(), std::move(rowCallback), maxRowSize) {}

kxIoDeviceXNDJsonParser::kxIoDeviceXNDJsonParser(TextCallback textCallback, RowCallback rowCallback,
                                                 size_t maxRowSize)
    : kxIoDevice(Write),
      mTextCallback(std::move(textCallback)),
      mRowCallback(std::move(rowCallback)),
      mMaxRowSize(maxRowSize) {}

kxIoDeviceXNDJsonParser::~kxIoDeviceXNDJsonParser() = default;

size_t kxIoDeviceXNDJsonParser::readBytes(char*, size_t) {
    setDeviceError("An x-ndjson parser cannot be read");
    return 0;
}

bool kxIoDeviceXNDJsonParser::handleRow(const char* data, size_t size) {
    if (size > 0 && data[size - 1] == '\r') --size;
    if (isBlankRow(data, size)) return true;
    // Counted before the checks, so that a message names the failing row. Blank rows do not count:
    // in "{}\n\n[1]\n" the row refused as no object is row 2.
    ++mRowCount;
    const std::string number = std::to_string(mRowCount);
    if (size > mMaxRowSize) {
        setDeviceError("x-ndjson row " + number + " is longer than " + std::to_string(mMaxRowSize) +
                       " bytes");
        return false;
    }
    // The text callback runs before the parse, so its bytes may turn out not to be JSON.
    if (mTextCallback && !mTextCallback(data, size)) {
        setDeviceError("x-ndjson row " + number + " refused");
        return false;
    }
    if (mRowCallback) {
        kxVariant row;
        std::string error;
        if (!Json2Variant::LoadFromString(std::string(data, size), row, error)) {
            setDeviceError("Fail to parse x-ndjson row " + number + " : " + error);
            return false;
        }
        if (row.toMap() == nullptr) {
            setDeviceError("Fail to parse x-ndjson row " + number + " : not a JSON object");
            return false;
        }
        if (!mRowCallback(*row.toMap(), data, size)) {
            setDeviceError("x-ndjson row " + number + " refused");
            return false;
        }
    }
    return true;
}

size_t kxIoDeviceXNDJsonParser::writeBytes(const char* data, size_t size) {
    if (!good()) return 0;
    if (mFinalized) {
        setDeviceError("x-ndjson parser written after its finalisation");
        return 0;
    }
    size_t pos = 0;
    while (pos < size) {
        const char* newline = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
        if (newline == nullptr) {
            // The extra byte leaves room for a "\r" that handleRow drops: with a limit of 10, 11
            // bytes may wait. Failing here bounds mPending without waiting for the "\n".
            if (mPending.size() + (size - pos) > mMaxRowSize + 1) {
                setDeviceError("x-ndjson row " + std::to_string(mRowCount + 1) + " is longer than " +
                               std::to_string(mMaxRowSize) + " bytes");
                mPending.clear();
                return 0;
            }
            mPending.insert(mPending.end(), data + pos, data + size);
            return size;
        }
        const size_t end = static_cast<size_t>(newline - data);
        bool ok = true;
        if (mPending.empty()) {
            // The whole row is in this write: no copy.
            ok = handleRow(data + pos, end - pos);
        } else {
            mPending.insert(mPending.end(), data + pos, data + end);
            ok = handleRow(mPending.data(), mPending.size());
            mPending.clear();
        }
        // The whole write reports 0, though its earlier rows have already reached the callbacks.
        if (!ok) return 0;
        pos = end + 1;
    }
    return size;
}

bool kxIoDeviceXNDJsonParser::finalizeXNDJsonParsing() {
    if (!mFinalized && good() && !mPending.empty()) {
        // The result is not needed: handleRow calls setDeviceError before each false, and good()
        // gives the outcome below.
        handleRow(mPending.data(), mPending.size());
    }
    mPending.clear();
    mPending.shrink_to_fit();
    mFinalized = true;
    return good();
}

}  // namespace json
}  // namespace kx
