// The decompressors' bound: streams made by zlib and libbrotlienc directly (not by this layer), among
// them bombs of a thousand to one, inflate to at most their bound and then fail with one clear error,
// in every way the layer decompresses; the bombs run in a child whose peak memory is checked.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxCompressBuffer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/testsupport/ChildRun.h"

namespace {

using kx::kxIoDevice;
using kx::kxIoDeviceCompressFactory;
using kx::kxIoDeviceDelegable;
using kx::compress::ZlibFormat;

enum class Way { Read, Write, Buffer };

struct Stream {
    int filterType;  // kxIoDeviceDelegable type
    ZlibFormat format;
    const char* name;
};

const Stream kZlib{kxIoDeviceDelegable::Zip, ZlibFormat::Zlib, "zlib"};
const Stream kGzip{kxIoDeviceDelegable::Gzip, ZlibFormat::Gzip, "gzip"};
const Stream kRaw{0, ZlibFormat::RawDeflate, "raw deflate"};
const Stream kBrotli{kxIoDeviceDelegable::Brotli, ZlibFormat::Zlib, "brotli"};

// size bytes of a repeated pattern (zeros when pattern is empty), fed in 1 MiB blocks.
std::string blockOf(size_t size, const std::string& pattern) {
    std::string block(size, '\0');
    for (size_t i = 0; !pattern.empty() && i < size; ++i) block[i] = pattern[i % pattern.size()];
    return block;
}

std::string zlibStream(const Stream& s, uint64_t size, const std::string& pattern = "") {
    z_stream z{};
    const int bits = s.format == ZlibFormat::Gzip ? 31 : s.format == ZlibFormat::RawDeflate ? -15 : 15;
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, bits, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string block = blockOf(1 << 20, pattern);
    std::string out;
    std::vector<unsigned char> buffer(1 << 16);
    uint64_t left = size;
    int flush = Z_NO_FLUSH;
    do {
        const size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

std::string brotliStream(uint64_t size, const std::string& pattern = "") {
    BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 5);
    const std::string block = blockOf(1 << 20, pattern);
    std::string out;
    uint64_t left = size;
    do {
        const size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
        left -= n;
        const BrotliEncoderOperation op = left == 0 ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        size_t availIn = n;
        const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(block.data());
        for (;;) {
            size_t availOut = 0;
            EXPECT_TRUE(
                BrotliEncoderCompressStream(state, op, &availIn, &nextIn, &availOut, nullptr, nullptr));
            size_t produced = 0;
            const uint8_t* bytes = BrotliEncoderTakeOutput(state, &produced);
            out.append(reinterpret_cast<const char*>(bytes), produced);
            const bool done = op == BROTLI_OPERATION_FINISH
                                  ? BrotliEncoderIsFinished(state)
                                  : availIn == 0 && !BrotliEncoderHasMoreOutput(state);
            if (done) break;
        }
    } while (left > 0);
    BrotliEncoderDestroyInstance(state);
    return out;
}

std::string streamOf(const Stream& s, uint64_t size, const std::string& pattern = "") {
    return s.filterType == kxIoDeviceDelegable::Brotli ? brotliStream(size, pattern)
                                                       : zlibStream(s, size, pattern);
}

// Decompresses data in way, keeping everything it gets in out (a caller that holds the whole result).
bool decompress(const Stream& s, Way way, const std::string& data, uint64_t bound, std::string& out,
                std::string& error) {
    out.clear();
    if (way == Way::Buffer) {
        return kx::compress::inflateBuffer(s.format, data.data(), data.size(), out, error, bound);
    }
    auto filter = kxIoDeviceCompressFactory::CreateDeCompressor(s.filterType, 4096, bound);
    if (!filter) {
        error = "no filter";
        return false;
    }
    if (way == Way::Write) {
        kx::kxIoDeviceByteContainer<std::string> sink(out, true);
        bool ok = filter->beginDelegation(&sink, kxIoDevice::Write);
        for (size_t at = 0; ok && at < data.size(); at += 1000) {
            const size_t n = std::min<size_t>(1000, data.size() - at);
            ok = filter->writeBytes(data.data() + at, n) == n;
        }
        ok = filter->endDelegation() && ok;
        error = filter->getDeviceErrorMsg();
        return ok;
    }
    kx::kxIoDeviceByteContainerReadOnly source(data.data(), data.size());
    if (!filter->beginDelegation(&source, kxIoDevice::Read)) {
        error = filter->getDeviceErrorMsg();
        return false;
    }
    std::vector<char> block(65536);
    while (!filter->atEnd()) {
        const size_t got = filter->readBytes(block.data(), block.size());
        out.append(block.data(), got);
        if (got == 0) break;
    }
    // Past the end: nothing more, and no error for a stream that fits.
    const size_t extra = filter->readBytes(block.data(), 1);
    const bool ok = filter->endDelegation() && extra == 0;
    error = filter->getDeviceErrorMsg();
    return ok;
}

struct Case {
    Stream stream;
    Way way;
    const char* name;
};

const Case kCases[] = {
    {kZlib, Way::Read, "zlib filter"},         {kGzip, Way::Read, "gzip filter"},
    {kBrotli, Way::Read, "brotli read"},       {kBrotli, Way::Write, "brotli write"},
    {kZlib, Way::Buffer, "zlib buffer"},       {kGzip, Way::Buffer, "gzip buffer"},
    {kRaw, Way::Buffer, "raw deflate buffer"},
};

// A stream inflating to exactly its bound passes; one byte less fails with the bound's message and
// hands out no more than the bound.
TEST(CompressLimits, TheBoundIsExact) {
    const std::string pattern = "part 42 \x01\xff assembly\n";
    for (const Case& c : kCases) {
        for (uint64_t size : {uint64_t(0), uint64_t(1), uint64_t(70000), uint64_t(1) << 20}) {
            const std::string data = streamOf(c.stream, size, pattern);
            std::string out, error;
            EXPECT_TRUE(decompress(c.stream, c.way, data, size, out, error))
                << c.name << " " << size << error;
            EXPECT_EQ(out, blockOf(size, pattern).substr(0, size)) << c.name << " " << size;
            if (size == 0) continue;
            EXPECT_FALSE(decompress(c.stream, c.way, data, size - 1, out, error)) << c.name << " " << size;
            EXPECT_EQ(error, "Fail to decompress: more than " + std::to_string(size - 1) + " bytes")
                << c.name << " " << size;
            EXPECT_LE(out.size(), size - 1) << c.name << " " << size;
        }
    }
}

// 256 MiB of zeros in a few hundred KiB: with a 1 MiB bound each way fails early and the child's peak
// stays far below what the stream would inflate to.
TEST(CompressLimits, BombsStopAtTheBound) {
    constexpr uint64_t kBombBytes = uint64_t(256) << 20;
    constexpr uint64_t kBound = uint64_t(1) << 20;
    constexpr uint64_t kMaxGrowthKb = 48 * 1024;
    const std::string zlibBomb = zlibStream(kZlib, kBombBytes);
    const std::string gzipBomb = zlibStream(kGzip, kBombBytes);
    const std::string rawBomb = zlibStream(kRaw, kBombBytes);
    const std::string brotliBomb = brotliStream(kBombBytes);
    ASSERT_LT(zlibBomb.size(), kBombBytes / 500);
    ASSERT_LT(brotliBomb.size(), kBombBytes / 500);
    for (const Case& c : kCases) {
        const std::string& bomb = c.stream.filterType == kxIoDeviceDelegable::Brotli ? brotliBomb
                                  : c.stream.format == ZlibFormat::Gzip              ? gzipBomb
                                  : c.stream.format == ZlibFormat::RawDeflate        ? rawBomb
                                                                                     : zlibBomb;
        const kxtest::ChildRun run = kxtest::runInChild([&] {
            std::string out, error;
            if (decompress(c.stream, c.way, bomb, kBound, out, error)) return 1;
            if (error != "Fail to decompress: more than 1048576 bytes") return 2;
            return out.size() <= kBound ? 0 : 3;
        });
        ASSERT_TRUE(run.ran) << c.name;
        EXPECT_EQ(run.exitCode, 0) << c.name;
        EXPECT_LT(run.growthKb(), kMaxGrowthKb) << c.name << ": peak " << run.peakKb << " KiB";
    }
}

// A stream that declares its length: zlib's densest bombs stay within what their bytes can hold,
// a declaration past the caller's limit or past what the bytes can hold is refused before anything
// is decompressed, and the stream must give exactly the declared length.
TEST(CompressLimits, DeclaredLengthsAreCheckedBeforeAndAfter) {
    for (const Stream& s : {kZlib, kGzip, kRaw}) {
        const uint64_t size = uint64_t(64) << 20;
        const std::string bomb = zlibStream(s, size);
        EXPECT_LE(size, kx::compress::maxDecompressedBytes(bomb.size())) << s.name << " " << bomb.size();
        EXPECT_GT(size, kx::compress::maxDecompressedBytes(bomb.size()) / 2) << s.name << " " << bomb.size();
    }
    const std::string pattern = "part 42 \x01\xff assembly\n";
    const std::string data = zlibStream(kZlib, 70000, pattern);
    const std::string tiny = zlibStream(kZlib, 0);
    struct Declared {
        const char* name;
        const std::string* data;
        uint64_t declared;
        uint64_t limit;
        const char* error;  // empty: the call succeeds
        size_t maxOut;      // most bytes out may hold after the call
    };
    const std::string packed = std::to_string(data.size());
    const std::string tooMuch = "Fail to decompress: " + packed + " bytes of stream cannot hold the " +
                                std::to_string(kx::compress::maxDecompressedBytes(data.size()) + 1) +
                                " bytes they declare";
    const Declared cases[] = {
        {"exact", &data, 70000, 70000, "", 70000},
        {"within a larger limit", &data, 70000, uint64_t(1) << 30, "", 70000},
        {"declared too long", &data, 70001, 1 << 20,
         "Fail to decompress: the stream holds 70000 bytes instead of 70001", 70000},
        {"declared too short", &data, 69999, 1 << 20, "Fail to decompress: more than 69999 bytes", 69999},
        {"past the limit", &data, 70000, 69999,
         "Fail to decompress: the stream declares 70000 bytes, more than the limit of 69999", 0},
        {"past what the bytes hold", &data, kx::compress::maxDecompressedBytes(data.size()) + 1, UINT64_MAX,
         tooMuch.c_str(), 0},
        {"4 GiB from an empty stream", &tiny, UINT32_MAX, UINT64_MAX,
         "Fail to decompress: 8 bytes of stream cannot hold the 4294967295 bytes they declare", 0},
        {"empty", &tiny, 0, 0, "", 0},
    };
    for (const Declared& c : cases) {
        std::string out, error;
        const bool ok = kx::compress::inflateDeclaredBuffer(ZlibFormat::Zlib, c.data->data(), c.data->size(),
                                                            c.declared, c.limit, out, error);
        EXPECT_EQ(ok, std::string(c.error).empty()) << c.name << ": " << error;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_LE(out.size(), c.maxOut) << c.name;
        // Refused at once: no room was taken for the declared length.
        if (c.maxOut == 0) {
            EXPECT_EQ(out.capacity(), std::string().capacity()) << c.name;
        }
        if (ok) {
            EXPECT_EQ(out, blockOf(size_t(c.declared), pattern)) << c.name;
        }
    }
}

// The factory hands every decompressor its bound.
TEST(CompressLimits, TheFactorySetsTheBound) {
    for (int type :
         {int(kxIoDeviceDelegable::Zip), int(kxIoDeviceDelegable::Gzip), int(kxIoDeviceDelegable::Brotli)}) {
        auto filter = kxIoDeviceCompressFactory::CreateDeCompressor(type, 0, 12345);
        ASSERT_NE(filter, nullptr) << type;
        EXPECT_EQ(filter->getMaxUncompressedBytes(), 12345u) << type;
    }
}

}  // namespace
