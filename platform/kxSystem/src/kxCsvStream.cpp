/*
 * Builds CSV text in memory and hands it to the device in large blocks. Cells add to mBuffer,
 * endRow finishes the line and may flush, and the destructor flushes the rest, so the device must
 * outlive the stream.
 */
#include "kxSystem/kxCsvStream.h"

#include "kxSystem/kxStringUtils.h"

namespace kx {

namespace {
constexpr size_t kFlushSize = 65536;
}

kxCsvStream::kxCsvStream(kxIoDevice& device, char separator, char quote, const char* lineEnd)
    : mDevice(device), mSeparator(separator), mQuote(quote), mLineEnd(lineEnd != nullptr ? lineEnd : "\n") {}

kxCsvStream::~kxCsvStream() { flush(); }

void kxCsvStream::separate() {
    if (mRowStarted) {
        mBuffer += mSeparator;
    }
    mRowStarted = true;
}

void kxCsvStream::writeCell(const char* text, size_t length) {
    separate();
    mBuffer += mQuote;
    if (length > 0) {
        const char first = text[0];
        // Spreadsheets take these first characters as the start of a formula; the apostrophe makes
        // the cell text, so =1+2 is written as '=1+2 inside the quotes.
        if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r') {
            mBuffer += '\'';
        }
    }
    for (size_t i = 0; i < length; ++i) {
        // A quote inside the text is doubled: a"b becomes a""b.
        if (text[i] == mQuote) {
            mBuffer += mQuote;
        }
        mBuffer += text[i];
    }
    mBuffer += mQuote;
}

void kxCsvStream::writeNumberCell(const std::string& text) {
    separate();
    mBuffer += text;
}

kxCsvStream& kxCsvStream::operator<<(long value) {
    writeNumberCell(kxStringUtils::fromInt64(value, 1));
    return *this;
}

void kxCsvStream::endRow() {
    mBuffer += mLineEnd;
    mRowStarted = false;
    if (mBuffer.size() >= kFlushSize) {
        flush();
    }
}

bool kxCsvStream::flush() {
    if (!mBuffer.empty()) {
        if (mDevice.writeBytes(mBuffer.data(), mBuffer.size()) != mBuffer.size()) {
            // Stays set, so later flushes also return false.
            mFailed = true;
        }
        mBuffer.clear();
    }
    return !mFailed;
}

}  // namespace kx
