/*
 * Checks kxDeflatePipe byte for byte against reference streams made in the same run. Generated
 * mesh bytes or noise go into the pipe in pieces of varied length, and finish drains the
 * compressed stream into a sink. Without a thread count the stream must equal a single zlib
 * call's, wherever blocks and writes are cut; with one, a Zlib stream longer than a block must
 * equal independently deflated blocks joined together, whatever the count. Finish also ends the
 * input: later writes take nothing and a second finish fails. The remaining tests cover failing
 * and null sinks, abandon, and destruction without finish.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxCompressBuffer.h"
#include "kxCompress/kxDeflatePipe.h"

namespace {

using kx::compress::kxDeflatePipe;
using kx::compress::ZlibFormat;

// Bytes as a scene object file of a mesh holds them: a wavy grid's positions and normals (f32), then
// its triangles (u32), between short records.
std::string meshBytes(int n) {
    std::string bytes = "ZQSO\x01\x00\x00\x00\x0d\x00\x00\x00kx.kxTriMesh";
    const auto put = [&bytes](const void* data, size_t size) {
        bytes.append(static_cast<const char*>(data), size);
    };
    // Each vertex takes 24 bytes and so does each grid cell, so the size is close to 48 * n * n:
    // about 2.5 million bytes for n = 230.
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const float x = float(i) * 0.1f, y = float(j) * 0.1f;
            // Sine and cosine may differ in their last bits between math libraries, so no expected
            // stream can be stored as a constant; the tests compute each one from these same
            // bytes.
            const float v[6] = {x,
                                y,
                                std::sin(x * 0.5f) * std::cos(y * 0.5f),
                                -0.1f * std::cos(x * 0.5f),
                                0.1f * std::sin(y * 0.5f),
                                1.0f};
            put(v, sizeof v);
        }
    }
    // The count is of indices, six for each of the (n - 1) * (n - 1) cells.
    const uint32_t type = 1, count = uint32_t(6 * (n - 1) * (n - 1));
    put(&type, 4);
    put(&count, 4);
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            // Corners of one cell, split along the diagonal from a to d. For n = 3 the first cell
            // has a = 0, b = 1, c = 3, d = 4, giving the triangles 0 1 4 and 0 4 3.
            const uint32_t a = uint32_t(j * n + i), b = a + 1, c = a + uint32_t(n), d = c + 1;
            const uint32_t t[6] = {a, b, d, a, d, c};
            put(t, sizeof t);
        }
    }
    return bytes;
}

// One zlib call over the whole buffer.
std::string compressOnce(const std::string& plain, int level) {
    // compressBound is zlib's worst case, so the single call cannot run out of room. The length
    // goes in as the capacity and comes back as the bytes written.
    std::vector<Bytef> packed(compressBound(uLong(plain.size())));
    uLongf length = uLongf(packed.size());
    EXPECT_EQ(compress2(packed.data(), &length, reinterpret_cast<const Bytef*>(plain.data()),
                        uLong(plain.size()), level),
              Z_OK);
    return std::string(reinterpret_cast<const char*>(packed.data()), length);
}

// The pipe's stream of plain, written in pieces cut at the given lengths (the last one repeated).
std::string throughPipe(ZlibFormat format, int level, size_t blockBytes, const std::string& plain,
                        const std::vector<size_t>& cuts) {
    // With no thread count given, the block size must leave no trace in the stream. 65536 is the
    // output step, which the deflateBuffer references use as well.
    kxDeflatePipe pipe(format, level, 65536, blockBytes);
    size_t done = 0;
    for (size_t k = 0; done < plain.size(); ++k) {
        // Cuts are lengths, not offsets, and the last piece is clamped to what is left: cuts
        // {1000} over 2500 bytes write 1000, 1000 and 500. The list must not be empty and its last
        // length must not be 0, or the loop would index out of range or never advance. An empty
        // input is never written, just finished.
        const size_t n = std::min(cuts[std::min(k, cuts.size() - 1)], plain.size() - done);
        EXPECT_EQ(pipe.writeBytes(plain.data() + done, n), n);
        done += n;
    }
    EXPECT_EQ(pipe.getInputBytes(), plain.size());
    std::string out, error;
    kx::kxIoDeviceByteContainer<std::string> sink(out);
    EXPECT_EQ(pipe.finish(&sink, error), kxDeflatePipe::Outcome::Done) << error;
    EXPECT_EQ(pipe.getOutputBytes(), out.size());
    return out;
}

struct Cut {
    const char* name;
    size_t blockBytes;
    std::vector<size_t> cuts;
};

// Expects a size above 0: for 0 the ragged list would stay empty, which throughPipe cannot index.
// Fixed seeding keeps the ragged lengths, 1 to 70000 each, the same on each run.
std::vector<Cut> cutPatterns(size_t size) {
    std::mt19937 random(5);
    std::vector<size_t> ragged;
    for (size_t total = 0; total < size; total += ragged.back()) ragged.push_back(1 + random() % 70000);
    // With blocks of 4099 the 4000 single bytes leave the first block 99 short, so the large write
    // that follows starts inside a block and runs across many more.
    std::vector<size_t> bytesFirst(4000, 1);
    bytesFirst.push_back(size);
    // The patterns aim at block edges: a block filled exactly by the input, one that never fills
    // (size + 1), blocks the size of deflate's 32 KiB window, and writes of 1 and 65535 that
    // together end exactly on the first edge of 65536.
    return {
        {"one block, one write", size, {size}},
        {"one block, ragged writes", size + 1, ragged},
        {"default blocks, one write", kxDeflatePipe::kDefaultBlockBytes, {size}},
        {"default blocks, ragged writes", kxDeflatePipe::kDefaultBlockBytes, ragged},
        {"odd blocks, ragged writes", 100003, ragged},
        {"small blocks, single bytes first", 4099, bytesFirst},
        {"window-sized blocks", 32768, {size}},
        {"blocks of the output step", 65536, {1, 65535, size}},
    };
}

TEST(DeflatePipe, StreamIsOneZlibCallOverTheWholeBuffer) {
    const std::string plain = meshBytes(230);
    // Guards the patterns with default blocks, which would prove little if the input did not cross
    // at least two block edges.
    ASSERT_GT(plain.size(), 2 * kxDeflatePipe::kDefaultBlockBytes);
    // Level 1 uses zlib's fast matcher and level 6 its lazy one, which carries a pending match
    // from byte to byte, so both must survive the block edges.
    for (int level : {1, 6}) {
        const std::string expected = compressOnce(plain, level);
        std::string viaBuffer, error;
        ASSERT_TRUE(kx::compress::deflateBuffer(ZlibFormat::Zlib, level, plain.data(), plain.size(),
                                                viaBuffer, error, 65536));
        EXPECT_EQ(viaBuffer, expected) << "level " << level;
        for (const Cut& cut : cutPatterns(plain.size())) {
            EXPECT_EQ(throughPipe(ZlibFormat::Zlib, level, cut.blockBytes, plain, cut.cuts), expected)
                << cut.name << ", level " << level;
        }
    }
}

// A threaded Zlib stream is deflated raw and wrapped by the pipe: its header flags and Adler-32 must be
// zlib's own at every level, the clamped ones included, on compressible and on random bytes. Level 0's
// stored blocks follow the output step, so its reference is deflateBuffer's at the pipe's step.
TEST(DeflatePipe, ThreadedZlibWrapperIsZlibsAtEveryLevel) {
    std::string noise(300000, '\0');
    std::mt19937 random(11);
    // Keeps the low 8 bits of each number. Such bytes hardly compress, so zlib falls back on
    // stored blocks even above level 0.
    for (char& c : noise) c = char(random());
    const struct Input {
        const char* name;
        std::string plain;
    } inputs[] = {{"mesh", meshBytes(120)}, {"noise", noise}};
    // The first number is given to the pipe and to deflateBuffer, the second to plain zlib. Below
    // -1 the level becomes zlib's default, -1, and above 9 it becomes 9, so -7 must give the
    // stream of -1 and 12 that of 9.
    const struct Level {
        int given, zlib;
    } levels[] = {{-1, -1}, {-7, -1}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4},
                  {5, 5},   {6, 6},   {7, 7}, {8, 8}, {9, 9}, {12, 9}};
    for (const Input& input : inputs) {
        ASSERT_GT(input.plain.size(), 4 * size_t(65536));
        for (const Level& level : levels) {
            std::string expected, error;
            ASSERT_TRUE(kx::compress::deflateBuffer(ZlibFormat::Zlib, level.given, input.plain.data(),
                                                    input.plain.size(), expected, error, 65536));
            if (level.zlib != 0) {
                EXPECT_EQ(expected, compressOnce(input.plain, level.zlib))
                    << input.name << ", level " << level.given;
            }
            // Writes of 70001 bytes do not line up with the 65536-byte blocks, so blocks are
            // filled from parts of different writes.
            EXPECT_EQ(throughPipe(ZlibFormat::Zlib, level.given, 65536, input.plain, {70001}), expected)
                << input.name << ", level " << level.given;
        }
    }
}

TEST(DeflatePipe, OtherWrappersAndSmallInputsMatchDeflateBuffer) {
    const std::string large = meshBytes(150);
    const struct Case {
        const char* name;
        ZlibFormat format;
        std::string plain;
        size_t blockBytes;
    } cases[] = {
        {"gzip, threaded", ZlibFormat::Gzip, large, 65536},
        {"raw deflate, threaded", ZlibFormat::RawDeflate, large, 65536},
        {"zlib, empty", ZlibFormat::Zlib, "", 65536},
        {"zlib, one byte", ZlibFormat::Zlib, "x", 65536},
        {"zlib, one full block", ZlibFormat::Zlib, large.substr(0, 65536), 65536},
        {"zlib, a byte past a block", ZlibFormat::Zlib, large.substr(0, 65537), 65536},
    };
    for (const Case& c : cases) {
        std::string expected, error;
        ASSERT_TRUE(
            kx::compress::deflateBuffer(c.format, 1, c.plain.data(), c.plain.size(), expected, error, 65536));
        // In writes of 1000, 65536 bytes arrive as 65 full writes and one of 536. One byte more
        // makes that last write 537 long, and it alone carries the input over the block edge.
        EXPECT_EQ(throughPipe(c.format, 1, c.blockBytes, c.plain, {1000}), expected) << c.name;
    }
}

TEST(DeflatePipe, FailedSinkAndNullSinkLetTheCompressionEnd) {
    const std::string plain = meshBytes(150);
    // The first size keeps the input within one block, the second spreads it over several; the
    // outcomes must not differ.
    for (size_t blockBytes : {plain.size(), size_t(65536)}) {
        const std::string where = blockBytes == plain.size() ? "one block" : "threaded";
        {
            kxDeflatePipe pipe(ZlibFormat::Zlib, 1, 4096, blockBytes);
            pipe.writeBytes(plain.data(), plain.size());
            kx::kxIoDeviceByteContainerReadOnly refusing(nullptr, 0);
            std::string error;
            // The pipe reports that the sink failed but leaves error empty; the reason stays on
            // the sink, where the caller has to look for it.
            EXPECT_EQ(pipe.finish(&refusing, error), kxDeflatePipe::Outcome::SinkFailed) << where;
            EXPECT_EQ(refusing.getDeviceErrorMsg(), "Write is not supported") << where;
            EXPECT_EQ(pipe.getOutputBytes(), 0u) << where;
            EXPECT_TRUE(error.empty()) << where;
            // The input ended with the first finish although that one failed, so the pipe cannot
            // be retried with another sink.
            EXPECT_EQ(pipe.finish(&refusing, error), kxDeflatePipe::Outcome::CompressionFailed) << where;
            EXPECT_EQ(error, "Fail to compress: the input has ended") << where;
            EXPECT_EQ(pipe.writeBytes("x", 1), 0u) << where;
        }
        {
            kxDeflatePipe pipe(ZlibFormat::Zlib, 1, 4096, blockBytes);
            pipe.writeBytes(plain.data(), plain.size());
            std::string error;
            // A null sink is a valid way to drop the result: the outcome is Done, and no output
            // bytes are counted.
            EXPECT_EQ(pipe.finish(nullptr, error), kxDeflatePipe::Outcome::Done) << where;
            EXPECT_EQ(pipe.getOutputBytes(), 0u) << where;
        }
    }
}

TEST(DeflatePipe, AbandonStopsARunningCompression) {
    const std::string plain = meshBytes(150);
    {
        // Over 260 blocks of 4096 bytes give the compression enough work to be likely still busy
        // when abandon is called.
        kxDeflatePipe pipe(ZlibFormat::Zlib, 1, 4096, 4096);
        pipe.writeBytes(plain.data(), plain.size());
        pipe.abandon();
        EXPECT_EQ(pipe.writeBytes("x", 1), 0u);
        std::string error;
        EXPECT_EQ(pipe.finish(nullptr, error), kxDeflatePipe::Outcome::CompressionFailed);
    }
    // Destroyed with its thread running.
    kxDeflatePipe pipe(ZlibFormat::Zlib, 1, 4096, 4096);
    // Neither finish nor abandon follows, so the destructor has to end the work by itself. Nothing
    // is asserted; a hang or a crash on leaving the scope is the failure.
    pipe.writeBytes(plain.data(), plain.size());
}

// ---- the blocked stream

// The blocked stream built with zlib alone: each block deflated raw from a fresh state primed with the
// 32 KiB before it, a sync flush after every block but the last, between zlib's header and the
// Adler-32 of the whole input.
std::string blockedReference(const std::string& plain, int level, size_t blockBytes) {
    std::string out;
    // The first byte holds the method and the 32 KiB window, the second a level hint and check
    // bits. The next line raises the pair to a multiple of 31, as the zlib format demands: level 1
    // starts at 0x7800 = 30720, which leaves 30, so 1 is added and the header is 0x7801.
    unsigned header = (Z_DEFLATED + (7 << 4)) << 8 | unsigned(level < 2 ? 0 : level < 6 ? 1 : 2) << 6;
    header += 31 - header % 31;
    out += char(header >> 8);
    out += char(header & 0xff);
    // An empty input would pass through without a single block and give no valid stream, so the
    // caller uses this function just for inputs longer than one block.
    for (size_t start = 0; start < plain.size(); start += blockBytes) {
        const size_t size = std::min(blockBytes, plain.size() - start);
        const bool last = start + size == plain.size();
        z_stream stream{};
        // Negative window bits mean raw deflate, with no header or checksum per block. Memory
        // level 8 and the default strategy are what deflateInit uses; other values could change
        // the bytes.
        EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        // The first block has nothing before it. With blocks of 65536 the second is primed with
        // bytes 32768 to 65535. A raw stream does not record the dictionary, and the reader needs
        // no hint, since these bytes are already in its window when it reaches the block.
        const size_t kept = std::min<size_t>(start, 32768);
        if (kept > 0) {
            EXPECT_EQ(deflateSetDictionary(
                          &stream, reinterpret_cast<const Bytef*>(plain.data() + start - kept), uInt(kept)),
                      Z_OK);
        }
        // deflateBound allows for a finish in one call; the extra 64 bytes leave room for the sync
        // flush marker.
        std::vector<Bytef> packed(deflateBound(&stream, uLong(size)) + 64);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data() + start));
        stream.avail_in = uInt(size);
        stream.next_out = packed.data();
        stream.avail_out = uInt(packed.size());
        // A sync flush ends on a byte boundary without marking the end of the stream, which lets
        // the blocks be joined as plain bytes. Finishing an earlier block would make a reader stop
        // there.
        EXPECT_EQ(deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
        EXPECT_EQ(stream.avail_in, 0u);
        out.append(reinterpret_cast<const char*>(packed.data()), packed.size() - stream.avail_out);
        deflateEnd(&stream);
    }
    const uLong adler =
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(plain.data()), uInt(plain.size()));
    // The zlib trailer stores the checksum with its highest byte first.
    for (int shift : {24, 16, 8, 0}) out += char(adler >> shift);
    return out;
}

// zlib's inflate over the whole stream, which must end exactly at its last byte.
std::string inflatedByZlib(const std::string& packed, size_t plainSize) {
    // The spare byte lets a stream that yields too much show up as a longer result, and gives
    // inflate some room when the expected text is empty.
    std::string plain(plainSize + 1, '\0');
    z_stream stream{};
    EXPECT_EQ(inflateInit(&stream), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = uInt(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(&plain[0]);
    stream.avail_out = uInt(plain.size());
    // Z_STREAM_END also means that the Adler-32 at the end matched the inflated bytes.
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u);
    plain.resize(plain.size() - stream.avail_out);
    inflateEnd(&stream);
    return plain;
}

// Runs one input through a pipe with a thread count, at level 1. Without a sink the stream is
// collected in out; with one, out stays untouched and the caller judges the sink. writeBytes must
// be above 0 or the loop would not advance. The error text must stay empty even when the sink
// fails.
kxDeflatePipe::Outcome blockedThroughPipe(int threads, size_t blockBytes, const std::string& plain,
                                          size_t writeBytes, std::string& out,
                                          kx::kxIoDevice* sink = nullptr) {
    kxDeflatePipe pipe(ZlibFormat::Zlib, 1, 65536, blockBytes, threads);
    for (size_t done = 0; done < plain.size(); done += writeBytes) {
        const size_t n = std::min(writeBytes, plain.size() - done);
        EXPECT_EQ(pipe.writeBytes(plain.data() + done, n), n);
    }
    kx::kxIoDeviceByteContainer<std::string> container(out);
    std::string error;
    const kxDeflatePipe::Outcome outcome = pipe.finish(sink != nullptr ? sink : &container, error);
    EXPECT_TRUE(error.empty()) << error;
    if (sink == nullptr) {
        EXPECT_EQ(pipe.getOutputBytes(), out.size());
    }
    return outcome;
}

TEST(DeflatePipe, BlockedStreamIsZlibsBlocksAtEveryThreadCount) {
    constexpr size_t kBlock = 65536;
    std::string noise(5 * kBlock + 777, '\0');
    std::mt19937 random(3);
    for (char& c : noise) c = char(random());
    const std::string mesh = meshBytes(200);
    const struct Case {
        const char* name;
        std::string plain;
        size_t blockBytes;
    } cases[] = {
        {"empty", "", kBlock},
        {"one byte", "x", kBlock},
        {"a block less a byte", mesh.substr(0, kBlock - 1), kBlock},
        {"one block", mesh.substr(0, kBlock), kBlock},
        {"a block and a byte", mesh.substr(0, kBlock + 1), kBlock},
        {"blocks and a tail", mesh, kBlock},
        {"random bytes", noise, kBlock},
        {"one repeated byte", std::string(7 * kBlock + 5, 'a'), kBlock},
        {"a short repeated pattern",
         [] {
             // The pattern is 20 bytes long and 65536 leaves 16 when divided by 20, so later
             // blocks start in the middle of it and their first matches reach back into the bytes
             // they were primed with.
             std::string bytes;
             while (bytes.size() < 4 * kBlock + 100) bytes += "0123456789abcdefghij";
             return bytes;
         }(),
         kBlock},
        {"default blocks and a tail", meshBytes(320), kxDeflatePipe::kDefaultBlockBytes},
    };
    for (const Case& c : cases) {
        // One block at most: deflateBuffer's stream, as without blocks.
        std::string expected, error;
        // A single block has no edge to flush at, so the thread count must not show in the stream.
        if (c.plain.size() <= c.blockBytes) {
            ASSERT_TRUE(kx::compress::deflateBuffer(ZlibFormat::Zlib, 1, c.plain.data(), c.plain.size(),
                                                    expected, error, 65536));
        } else {
            expected = blockedReference(c.plain, 1, c.blockBytes);
        }
        // One thread must already give the blocked stream: the result depends on a count being
        // given, not on how many threads share the work or which block is done first.
        for (int threads : {1, 2, 5}) {
            // Many small writes, then a single one: the second length exceeds the input and is
            // clamped to it.
            for (size_t writes : {size_t(1000), c.plain.size() + 1}) {
                std::string out;
                EXPECT_EQ(blockedThroughPipe(threads, c.blockBytes, c.plain, writes, out),
                          kxDeflatePipe::Outcome::Done);
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing both streams, which
                // can run to megabytes.
                EXPECT_TRUE(out == expected) << c.name << ", " << threads << " threads, writes of " << writes;
                EXPECT_TRUE(inflatedByZlib(out, c.plain.size()) == c.plain) << c.name << ", " << threads;
                uLongf length = uLongf(c.plain.size());
                std::string plain(c.plain.size() + 1, '\0');
                // The capacity passed in is exactly the plain size, so a stream that yields more
                // fails here. The buffer is one byte larger so that it is not empty for an empty
                // input.
                EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&plain[0]), &length,
                                     reinterpret_cast<const Bytef*>(out.data()), uLong(out.size())),
                          Z_OK)
                    << c.name;
                EXPECT_EQ(length, c.plain.size()) << c.name;
            }
        }
    }
    // Mesh bytes in 1 MiB blocks pack within a small fraction of one zlib call.
    const std::string plain = meshBytes(320);
    std::string out;
    blockedThroughPipe(3, kxDeflatePipe::kDefaultBlockBytes, plain, plain.size(), out);
    // Allows half a percent for the flush markers and the separate coding of each block: a single
    // call of 1000000 bytes would permit just under 1005000.
    EXPECT_LT(double(out.size()), 1.005 * double(compressOnce(plain, 1).size()));
}

// Takes the first `limit` bytes, then refuses.
class FailingSink : public kx::kxIoDevice {
public:
    explicit FailingSink(size_t limit) : kxIoDevice(Write), mLimit(limit) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char*, size_t size) override {
        // mTaken never exceeds mLimit, so the subtraction cannot wrap. With a limit of 100000, a
        // second write of 65536 bytes is cut to 34464 and sets the error; from then on nonempty
        // writes take nothing.
        const size_t taken = std::min(size, mLimit - mTaken);
        mTaken += taken;
        if (taken < size) setDeviceError("full");
        return taken;
    }
    bool atEnd() const override { return true; }

private:
    size_t mLimit;
    size_t mTaken = 0;
};

TEST(DeflatePipe, BlockedStreamFailuresAndAbandon) {
    const std::string plain = meshBytes(200);
    for (int threads : {1, 2, 5}) {
        // A sink that fails after the header and part of the first pieces: the compression still ends.
        {
            std::string unused;
            // The packed stream has to be longer than this limit, or the sink would never refuse
            // and the outcome would be Done; keep that in mind when changing the mesh size.
            FailingSink sink(100000);
            EXPECT_EQ(blockedThroughPipe(threads, 65536, plain, 4096, unused, &sink),
                      kxDeflatePipe::Outcome::SinkFailed)
                << threads;
            EXPECT_EQ(sink.getDeviceErrorMsg(), "full");
        }
        // A null sink takes nothing.
        {
            kxDeflatePipe pipe(ZlibFormat::Zlib, 1, 65536, 65536, threads);
            pipe.writeBytes(plain.data(), plain.size());
            std::string error;
            EXPECT_EQ(pipe.finish(nullptr, error), kxDeflatePipe::Outcome::Done) << threads;
            EXPECT_EQ(pipe.getOutputBytes(), 0u);
        }
        // Abandoned with blocks in flight; then destroyed with them.
        {
            // Small blocks make for hundreds of pieces, so with any of the thread counts some are
            // likely queued or running when the pipe is abandoned. The call must leave the pipe
            // closed for writes and for finish.
            kxDeflatePipe pipe(ZlibFormat::Zlib, 1, 65536, 4096, threads);
            pipe.writeBytes(plain.data(), plain.size());
            pipe.abandon();
            EXPECT_EQ(pipe.writeBytes("x", 1), 0u);
            std::string error;
            EXPECT_EQ(pipe.finish(nullptr, error), kxDeflatePipe::Outcome::CompressionFailed);
            EXPECT_EQ(error, "Fail to compress: the input has ended");
        }
        {
            // The destructor alone must stop the workers while blocks may still be pending.
            kxDeflatePipe pipe(ZlibFormat::Zlib, 1, 65536, 4096, threads);
            pipe.writeBytes(plain.data(), plain.size());
        }
    }
}

// Only a Zlib stream is blocked: the other wrappers keep deflateBuffer's stream.
TEST(DeflatePipe, BlockedModeLeavesOtherWrappersAlone) {
    const std::string plain = meshBytes(150);
    for (ZlibFormat format : {ZlibFormat::Gzip, ZlibFormat::RawDeflate}) {
        std::string expected, error;
        ASSERT_TRUE(
            kx::compress::deflateBuffer(format, 1, plain.data(), plain.size(), expected, error, 65536));
        // Four threads are requested and the input spans more than 16 blocks, so an equal stream
        // shows that the wrapper, not a short input, turns blocking off.
        kxDeflatePipe pipe(format, 1, 65536, 65536, 4);
        pipe.writeBytes(plain.data(), plain.size());
        std::string out;
        kx::kxIoDeviceByteContainer<std::string> sink(out);
        EXPECT_EQ(pipe.finish(&sink, error), kxDeflatePipe::Outcome::Done);
        EXPECT_TRUE(out == expected);
    }
}

}  // namespace
