#pragma once
// The compressors and decompressors of the zlib family (filter types 258 and 261, and the buffer
// functions of kxCompressBuffer.h) over zlib: the only code of the project that calls zlib.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kxCompress/kxCompressBuffer.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxFilterBlock.h"

namespace kx {
namespace compress {
namespace impl {

class kxZlibCompressor : public kxIoDeviceDelegable {
public:
    kxZlibCompressor(ZlibFormat format, int level, size_t bufferSize);
    ~kxZlibCompressor() override;

    bool beginDelegation(kxIoDevice* target, DataWay way) override;
    bool endDelegation() override;
    bool isDelegating() const override { return mTarget != nullptr; }
    int getDelegableType() const override { return mFormat == ZlibFormat::Gzip ? Gzip : Zip; }

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override { return true; }

private:
    // Runs deflate over the pending input with flush; writes every full output block to the target.
    bool pump(int flush);
    bool flushOutput();
    // A full output block grown up to its capacity; false when it has it already.
    bool growOutput();
    void release();

    ZlibFormat mFormat;               // stream wrapper written
    int mLevel;                       // zlib level, -1 for zlib's default
    kx::impl::kxFilterBlock mOutput;  // compressed bytes not yet written to the target
    z_stream mStream{};               // deflate state, valid while mStreamReady
    bool mStreamReady = false;        // deflateInit2 succeeded and deflateEnd is still due
    kxIoDevice* mTarget = nullptr;    // borrowed target of the running delegation
};

// The Zlib wrapper around a raw deflate stream, as zlib writes it for a compressor of level (taken as
// kxZlibCompressor takes it) with the default window and strategy: a RawDeflate stream between this
// header and the big-endian Adler-32 of the input is that compressor's Zlib stream, byte for byte.
void zlibStreamHeader(int level, unsigned char header[2]);
// Adler-32 of the input after data; start from 1.
uint32_t adler32Update(uint32_t adler, const char* data, size_t size);
// Adler-32 of two inputs one after the other, from the sums of each and the second one's length.
uint32_t adler32Join(uint32_t first, uint32_t second, uint64_t secondBytes);

// Deflates separate pieces of one raw stream: each piece starts from a fresh state primed with the
// plain bytes before it (at most the 32 KiB window), and ends on a byte boundary, by a sync flush, or
// with the stream's final block. Pieces so made, in order, are one raw deflate stream of their input.
// The output of a piece depends on its bytes, its dictionary and the level only. One thread at a time.
class kxRawBlockDeflater {
public:
    explicit kxRawBlockDeflater(int level) : mLevel(level) {}
    ~kxRawBlockDeflater();
    kxRawBlockDeflater(const kxRawBlockDeflater&) = delete;
    kxRawBlockDeflater& operator=(const kxRawBlockDeflater&) = delete;

    // Sets out to the piece of data[0, size) after dictionary[0, dictionarySize); last ends the stream.
    // False with error set when zlib fails.
    bool deflatePiece(const char* dictionary, size_t dictionarySize, const char* data, size_t size, bool last,
                      std::string& out, std::string& error);

private:
    int mLevel;                  // as kxZlibCompressor takes it
    z_stream mStream{};          // valid while mStreamReady
    bool mStreamReady = false;   // deflateInit2 succeeded and deflateEnd is still due
    std::vector<Bytef> mOutput;  // the piece being made
};

class kxZlibDecompressor : public kxIoDeviceDelegable {
public:
    kxZlibDecompressor(ZlibFormat format, size_t bufferSize);
    ~kxZlibDecompressor() override;

    bool beginDelegation(kxIoDevice* target, DataWay way) override;
    bool endDelegation() override;
    bool isDelegating() const override { return mTarget != nullptr; }
    int getDelegableType() const override { return mFormat == ZlibFormat::Gzip ? Gzip : Zip; }

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override;

private:
    // Refills the input from the target; false when the target gives nothing more (or fails).
    bool refill();
    void release();

    ZlibFormat mFormat;              // stream wrapper read
    kx::impl::kxFilterBlock mInput;  // compressed bytes read from the target
    z_stream mStream{};              // inflate state, valid while mStreamReady
    bool mStreamReady = false;       // inflateInit2 succeeded and inflateEnd is still due
    bool mMemberEnded = false;       // the current stream or gzip member is complete
    size_t mMemberCount = 0;         // streams or gzip members completed
    bool mFinished = false;          // the last member ended and the target has no more bytes
    bool mHasData = false;           // at least one member began
    kxIoDevice* mTarget = nullptr;   // borrowed target of the running delegation
};

}  // namespace impl
}  // namespace compress
}  // namespace kx
