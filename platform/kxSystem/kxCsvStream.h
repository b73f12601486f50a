#pragma once
// CSV writer over a device. Every text cell is enclosed in the quote character, with the quote
// character doubled inside; a text cell that a spreadsheet would evaluate as a formula (first
// character '=', '+', '-', '@', tab or carriage return) gets a leading "'". Number cells are written
// bare. Cells of a row are separated by the separator; endRow writes the line end. One thread at a time.

#include <cstddef>
#include <string>

#include "base/kxIoDevice.h"

namespace kx {

class kxCsvStream {
public:
    // device must outlive the stream.
    kxCsvStream(kxIoDevice& device, char separator, char quote, const char* lineEnd);
    kxCsvStream(const kxCsvStream&) = delete;
    kxCsvStream& operator=(const kxCsvStream&) = delete;
    // Flushes what is buffered.
    ~kxCsvStream();

    void writeCell(const char* text, size_t length);
    void writeCell(const std::string& text) { writeCell(text.data(), text.size()); }
    // A number already formatted by the caller, written without quotes.
    void writeNumberCell(const std::string& text);
    kxCsvStream& operator<<(long value);
    void endRow();
    // Hands the buffered rows to the device; false when the device took less.
    bool flush();

private:
    void separate();

    kxIoDevice& mDevice;
    char mSeparator;
    char mQuote;
    std::string mLineEnd;
    std::string mBuffer;       // rows not yet written to the device
    bool mRowStarted = false;  // a cell was written in the current row
    bool mFailed = false;      // the device refused a write
};

}  // namespace kx
