/*
 * Splits a newline-delimited JSON stream into rows without parsing them. next() searches the
 * unread bytes between mBegin and mEnd for a line end and, for a device, calls fill() until a row
 * is complete or the source is done; a stream in memory starts out done, so the same loop serves
 * both. Rows point into the buffer or the caller's memory, so with a device a row must be used
 * before the following call, which may move or reallocate the bytes.
 */
#include "gravik/kxXNDJsonIterator.h"

#include <cstring>

namespace kx {
namespace json {

namespace {
constexpr size_t kReadChunk = 1 << 20;

bool isBlankRow(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != ' ' && c != '\t' && c != '\r') {
            return false;
        }
    }
    return true;
}
}  // namespace

XNDJsonIterator::XNDJsonIterator(kxIoDevice& device, std::shared_ptr<std::vector<char>> buffer,
                                 size_t maxRowSize)
    : mDevice(&device),
      mBuffer(buffer ? std::move(buffer) : std::make_shared<std::vector<char>>()),
      mMaxRowSize(maxRowSize) {
    mBuffer->clear();
    if (device.hasDeviceError()) {
        mError = "Fail to read x-ndjson stream: " + device.getDeviceErrorMsg();
    }
}

XNDJsonIterator::XNDJsonIterator(const char* data, size_t size, size_t maxRowSize)
    : mDevice(nullptr),
      mMemory(data != nullptr ? data : ""),
      mEnd(size),
      mMaxRowSize(maxRowSize),
      mSourceDone(true) {}

// Moves the unread bytes to the front and reads one more chunk; false when nothing was added.
bool XNDJsonIterator::fill() {
    std::vector<char>& buf = *mBuffer;
    if (mBegin > 0) {
        const size_t kept = mEnd - mBegin;
        if (kept > 0) {
            std::memmove(buf.data(), buf.data() + mBegin, kept);
        }
        mEnd = kept;
        mBegin = 0;
    }
    if (buf.size() < mEnd + kReadChunk) {
        buf.resize(mEnd + kReadChunk);
    }
    const size_t got = mDevice->readBytes(buf.data() + mEnd, kReadChunk);
    mEnd += got;
    // Tested before the count: bytes that arrive together with an error are not handed out as a
    // row.
    if (mDevice->hasDeviceError()) {
        mError = "Fail to read x-ndjson stream: " + mDevice->getDeviceErrorMsg();
        return false;
    }
    return got > 0;
}

bool XNDJsonIterator::rowTooLong() {
    mError = "Row too long: more than " + std::to_string(mMaxRowSize) + " bytes";
    mRowTooLong = true;
    return false;
}

bool XNDJsonIterator::next(const char*& data, size_t& size) {
    if (hasError()) {
        return false;
    }
    for (;;) {
        const char* base = mMemory != nullptr ? mMemory : mBuffer->data();
        const size_t avail = mEnd - mBegin;
        // mScan counts the bytes already searched, so a long row arriving in many reads is not
        // searched again from its start.
        const char* nl =
            mScan < avail ? static_cast<const char*>(std::memchr(base + mBegin + mScan, '\n', avail - mScan))
                          : nullptr;
        if (nl != nullptr || (mSourceDone && avail > 0)) {
            const size_t rowLen = nl != nullptr ? static_cast<size_t>(nl - (base + mBegin)) : avail;
            const char* row = base + mBegin;
            mBegin += rowLen + (nl != nullptr ? 1 : 0);
            mScan = 0;
            size_t len = rowLen;
            if (len > 0 && row[len - 1] == '\r') {
                --len;
            }
            // The limit counts neither the line feed nor one carriage return before it, and is
            // tested before blank rows are skipped.
            if (len > mMaxRowSize) return rowTooLong();
            if (isBlankRow(row, len)) {
                continue;
            }
            data = row;
            size = len;
            ++mRowCount;
            return true;
        }
        if (mSourceDone) {
            return false;
        }
        mScan = avail;
        // One byte above the limit is let through because it may be the carriage return of a row
        // that fits: with a limit of 5, 6 pending bytes may still do, 7 cannot.
        if (avail > mMaxRowSize + 1) return rowTooLong();
        if (!fill()) {
            if (hasError()) {
                return false;
            }
            // The loop runs once more, so that bytes left without a line end become the last row.
            mSourceDone = true;
        }
    }
}

}  // namespace json
}  // namespace kx
