#pragma once
// Push parser of a newline-delimited JSON stream ("application/x-ndjson"): a writable device that an
// answer's body is written into; each complete row is handed to the callbacks as it arrives.
//
// Rows follow kx::json::XNDJsonIterator: rows end at "\n", a "\r" before it is dropped, blank rows
// are skipped, and a last row without a final "\n" is handed over by finalizeXNDJsonParsing.
// For each row the text callback (when set) gets its bytes; then the row callback (when set) gets it
// parsed: the row must be one JSON object ("Fail to parse x-ndjson row <n> : <reason>" otherwise).
// A callback returning false stops the parser: the write that called it, later writes and the
// finalisation fail (device error "x-ndjson row <n> refused"). Row numbers count from 1, blank rows
// excluded.
//
// Memory: only an incomplete row is buffered; a row longer than the limit fails ("x-ndjson row <n>
// is longer than <limit> bytes"). One thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "kxSystem/kxVariant.h"

namespace kx {
namespace json {

class kxIoDeviceXNDJsonParser : public kxIoDevice {
public:
    // row: parsed object, raw row bytes (without the line end) and their count.
    using RowCallback =
        std::function<bool(const kxVariant::kxVariantMapImpl& row, const char* text, size_t size)>;
    using TextCallback = std::function<bool(const char* text, size_t size)>;

    static constexpr size_t kDefaultMaxRowSize = size_t(64) << 20;

    explicit kxIoDeviceXNDJsonParser(RowCallback rowCallback, size_t maxRowSize = kDefaultMaxRowSize);
    kxIoDeviceXNDJsonParser(TextCallback textCallback, RowCallback rowCallback,
                            size_t maxRowSize = kDefaultMaxRowSize);
    ~kxIoDeviceXNDJsonParser() override;

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override { return true; }

    // Hands over a last row without "\n"; true when every row was accepted and the device is good.
    // Writes after it are refused.
    bool finalizeXNDJsonParsing();

    // Rows handed to the callbacks so far.
    uint64_t getRowCount() const { return mRowCount; }

private:
    bool handleRow(const char* data, size_t size);

    TextCallback mTextCallback;  // may be empty
    RowCallback mRowCallback;    // may be empty
    size_t mMaxRowSize;          // longest accepted row
    std::vector<char> mPending;  // start of a row whose "\n" has not arrived
    uint64_t mRowCount = 0;      // non-blank rows seen
    bool mFinalized = false;     // finalizeXNDJsonParsing ran
};

}  // namespace json
}  // namespace kx
