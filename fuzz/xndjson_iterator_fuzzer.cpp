// Drives kx::json::XNDJsonIterator::next over a device that hands out at most the first input byte
// plus one bytes per read, with a row limit of 4096 bytes; every row is checked with
// kx::json::CheckJsonObjectText as the document index's bulk does. The iterator over the same bytes
// held in memory must give the same rows, in place, and the same end.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/kxIoDevice.h"
#include "gravik/kxJsonParse.h"
#include "gravik/kxXNDJsonIterator.h"

namespace {

class PieceDevice : public kx::kxIoDevice {
public:
    PieceDevice(const uint8_t* data, size_t size, size_t piece)
        : kx::kxIoDevice(Read), mData(data), mSize(size), mPiece(piece) {}
    size_t readBytes(char* out, size_t size) override {
        size_t n = size < mPiece ? size : mPiece;
        if (n > mSize - mPos) n = mSize - mPos;
        if (n > 0) std::memcpy(out, mData + mPos, n);
        mPos += n;
        return n;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return mPos >= mSize; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPiece;
    size_t mPos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    PieceDevice device(data + 1, size - 1, static_cast<size_t>(data[0]) + 1);
    kx::json::XNDJsonIterator rows(device, nullptr, 4096);
    const char* stream = reinterpret_cast<const char*>(data + 1);
    kx::json::XNDJsonIterator inMemory(stream, size - 1, 4096);
    const char* row = nullptr;
    size_t length = 0;
    for (;;) {
        const bool more = rows.next(row, length);
        const char* inPlace = nullptr;
        size_t inPlaceLength = 0;
        if (inMemory.next(inPlace, inPlaceLength) != more) __builtin_trap();
        if (!more) break;
        if (length == 0 || length > 4096) __builtin_trap();
        if (inPlaceLength != length || inPlace < stream || inPlace + length > stream + (size - 1) ||
            std::memcmp(inPlace, row, length) != 0)
            __builtin_trap();
        (void)kx::json::CheckJsonObjectText(row, length, nullptr);
    }
    if (inMemory.getLastError() != rows.getLastError()) __builtin_trap();
    return 0;
}
