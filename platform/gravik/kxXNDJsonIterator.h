#pragma once
// Row iterator over a newline-delimited JSON stream ("application/x-ndjson").
//
// Rows are the byte ranges between "\n" separators; a "\r" before the separator is dropped, blank
// rows (empty or only blanks) are skipped and a last row without a final "\n" is still a row. Rows
// are handed out as raw bytes: the iterator does not parse JSON.
//
// The bytes of a row live in the row buffer and stay valid until the next call of next(). The buffer
// is shared so that a caller can keep one allocation across requests; it must not be used by anybody
// else while the iterator lives. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"

namespace kx {
namespace json {

class XNDJsonIterator {
public:
    // A row longer than this is an error ("Row too long: more than <n> bytes"), found before more than
    // the limit and one read chunk are held.
    static constexpr size_t kDefaultMaxRowSize = size_t(1) << 32;

    // device must outlive the iterator; buffer may be null (the iterator makes its own).
    XNDJsonIterator(kxIoDevice& device, std::shared_ptr<std::vector<char>> buffer,
                    size_t maxRowSize = kDefaultMaxRowSize);
    // The rows of a whole stream held in memory, handed out in place: they stay valid as long as
    // the bytes do.
    XNDJsonIterator(const char* data, size_t size, size_t maxRowSize = kDefaultMaxRowSize);

    // Next row; false at the end of the stream or on an error (see hasError).
    bool next(const char*& data, size_t& size);

    bool hasError() const { return !mError.empty(); }
    // The error is a row longer than the limit.
    bool isRowTooLong() const { return mRowTooLong; }
    // Empty while there is no error.
    const std::string& getLastError() const { return mError; }
    // Number of rows handed out so far.
    uint64_t getRowCount() const { return mRowCount; }
    // Over a stream held in memory: a copy then reads on by itself, the same rows at the same places.
    bool isInMemory() const { return mMemory != nullptr; }

private:
    bool fill();
    bool rowTooLong();

    kxIoDevice* mDevice;                         // source of the bytes, null over memory
    std::shared_ptr<std::vector<char>> mBuffer;  // read window; rows point into it
    const char* mMemory = nullptr;               // the whole stream when it is held in memory
    size_t mBegin = 0;                           // first byte of the window not handed out yet
    size_t mEnd = 0;                             // end of the valid bytes in the window
    size_t mScan = 0;                            // bytes after mBegin already searched for "\n"
    size_t mMaxRowSize;                          // longest accepted row
    uint64_t mRowCount = 0;                      // rows handed out
    bool mSourceDone = false;                    // the device reported its end
    bool mRowTooLong = false;                    // the error is a row past mMaxRowSize
    std::string mError;                          // first error, empty when none
};

}  // namespace json
}  // namespace kx
