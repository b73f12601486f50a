/*
 * Tests the brotli compressor and decompressor made by the device factory, with in-memory
 * containers as their targets. Most tests build a repeatable text, pack it through a compressor
 * and unpack it in chosen chunk and buffer sizes, then compare bytes, counts or error texts. The
 * brotli library and its command line tool serve as independent references, so an error made alike
 * in both directions does not go unseen. Other tests cut, damage or extend a stream, or use one
 * device for many delegations, to show that failures are reported and leave nothing behind for the
 * next stream.
 */
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using kx::kxIoDevice;
using kx::kxIoDeviceCompressFactory;
using kx::kxIoDeviceDelegable;

// Checks with EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and
// cannot be used in a function that returns one. A failed step therefore still gives back the
// bytes made so far.
std::vector<char> compress(const std::string& text, int level = 5, size_t buffer = 0, size_t writeChunk = 0) {
    std::vector<char> out;
    kx::kxIoDeviceByteContainer<std::vector<char>> sink(out);
    auto br = kxIoDeviceCompressFactory::CreateCompressor(kxIoDeviceDelegable::Brotli, level, buffer);
    EXPECT_TRUE(br->beginDelegation(&sink, kxIoDevice::Write));
    // For an empty text the step is 0, but the loop below then does not run at all, so it cannot
    // hang.
    const size_t step = writeChunk == 0 ? text.size() : writeChunk;
    for (size_t at = 0; at < text.size(); at += step) {
        const size_t n = std::min(step, text.size() - at);
        EXPECT_EQ(n, br->writeBytes(text.data() + at, n));
    }
    EXPECT_TRUE(br->endDelegation()) << br->getDeviceErrorMsg();
    return out;
}

// Reads everything; returns false with the error text in error when the filter fails.
bool decompress(const std::vector<char>& data, std::string& text, std::string& error, size_t chunk = 1000,
                size_t buffer = 64) {
    // The default buffer of 64 bytes is small on purpose of coverage: even short streams then need
    // several refills of the decoder's input.
    kx::kxIoDeviceByteContainerReadOnly source(data);
    auto br = kxIoDeviceCompressFactory::CreateDeCompressor(kxIoDeviceDelegable::Brotli, buffer, UINT64_MAX);
    if (!br->beginDelegation(&source, kxIoDevice::Read)) {
        error = br->getDeviceErrorMsg();
        return false;
    }
    text.clear();
    std::vector<char> block(chunk);
    while (!br->atEnd()) {
        const size_t got = br->readBytes(block.data(), block.size());
        text.append(block.data(), got);
        // Stops a filter that gives no bytes without reporting its end; endDelegation then decides
        // whether the stream was good.
        if (got == 0) break;
    }
    // The error text is read after the end, because ending can itself find the failure. On failure
    // text keeps what was decoded before it.
    const bool ok = br->endDelegation();
    error = br->getDeviceErrorMsg();
    return ok;
}

// Gives the same text for the same size and seed on every platform: the standard fixes the numbers
// of mt19937, and no distribution, whose results may differ between libraries, is used. Repeated
// words make it compressible, and one word holds bytes that are not plain text. The last word is
// cut to reach the exact size.
std::string sampleText(size_t size, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::string text;
    const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "\x01\x02\xff "};
    while (text.size() < size) text += words[random() % 5];
    text.resize(size);
    return text;
}

// A file that cannot be opened gives an empty vector, which the comparisons of the caller then
// catch.
std::vector<char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is closed on return, so a tool started afterwards sees the whole file.
void writeFile(const std::string& path, const std::vector<char>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

TEST(Brotli, RoundTripsAcrossSizesQualitiesBuffersAndChunks) {
    // Levels 42 and -1 lie outside brotli's range of 0 to 11 and must still give a readable
    // stream. The 5000-byte case moves single bytes through the compressor's writes and both
    // buffers, while the 300000-byte case has blocks larger than its whole text.
    struct Case {
        size_t size;
        int level;
        size_t buffer;      // compressor's output buffer
        size_t writeChunk;  // 0: one write
        size_t readChunk;
        size_t readBuffer;  // decompressor's input buffer
    } cases[] = {{0, 5, 0, 0, 100, 64},
                 {1, 5, 0, 0, 1, 1},
                 {1000, 0, 16, 7, 7, 3},
                 {100000, 9, 64, 4096, 4096, 64},
                 {300000, 5, 3 * 1024 * 1024, 65536, 65536, 3 * 1024 * 1024},
                 {5000, 42, 1, 1, 3, 1},
                 {20000, -1, 0, 333, 1000, 0}};
    for (const Case& c : cases) {
        const std::string text = sampleText(c.size);
        const std::vector<char> packed = compress(text, c.level, c.buffer, c.writeChunk);
        // Even an empty text needs a stream that says it has ended, so no output at all would be
        // wrong.
        ASSERT_FALSE(packed.empty());
        std::string back, error;
        EXPECT_TRUE(decompress(packed, back, error, c.readChunk, c.readBuffer)) << error;
        EXPECT_EQ(text, back) << "size " << c.size;
    }
}

// The stream the encoder gives for text written in writeChunk steps (0: one write), drained through
// an output block of its own: the reference for the compressor's bytes.
std::vector<char> referenceStream(const std::string& text, int quality, size_t writeChunk) {
    // Only the quality is set; window and mode stay at the library's defaults, so the byte
    // comparisons also notice a compressor that sets up its encoder to give another stream.
    BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    EXPECT_TRUE(BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, static_cast<uint32_t>(quality)));
    std::vector<char> out;
    uint8_t block[4096];
    // The encoder moves data and availIn forward itself, so each turn goes on where the last one
    // stopped. Only the output block starts afresh, after its bytes were appended to out.
    const auto run = [&](const uint8_t* data, size_t size, BrotliEncoderOperation op) {
        size_t availIn = size;
        for (;;) {
            size_t availOut = sizeof block;
            uint8_t* nextOut = block;
            EXPECT_TRUE(
                BrotliEncoderCompressStream(state, op, &availIn, &data, &availOut, &nextOut, nullptr));
            out.insert(out.end(), block, block + (sizeof block - availOut));
            // Taking all input is not enough for either operation: finishing lasts until the
            // encoder says so, and processing until no output waits. Leaving earlier would drop
            // bytes or carry them into the next call.
            if (op == BROTLI_OPERATION_FINISH ? BrotliEncoderIsFinished(state) != 0
                                              : availIn == 0 && BrotliEncoderHasMoreOutput(state) == 0) {
                return;
            }
        }
    };
    // Cuts the text exactly as compress() does, so both encoders see the same sequence of input
    // sizes.
    const size_t step = writeChunk == 0 ? text.size() : writeChunk;
    for (size_t at = 0; at < text.size(); at += step) {
        run(reinterpret_cast<const uint8_t*>(text.data()) + at, std::min(step, text.size() - at),
            BROTLI_OPERATION_PROCESS);
    }
    run(nullptr, 0, BROTLI_OPERATION_FINISH);
    BrotliEncoderDestroyInstance(state);
    return out;
}

// The compressor's output block is not cleared: whatever its size, and over many streams of one
// compressor (a long stream first, then short ones), it gives exactly the encoder's bytes.
TEST(Brotli, CompressorBytesMatchTheEncoderAcrossBuffersAndReuse) {
    // The long streams stand last, so it is in the second round that the reused compressor goes
    // from 400000 bytes back to 0 and 1.
    struct Case {
        size_t size;
        int quality;
        size_t writeChunk;  // 0: one write
    } cases[] = {{0, 5, 0},     {1, 5, 0},        {3000, 5, 0},   {3000, 5, 7},
                 {70000, 5, 0}, {70000, 1, 4096}, {400000, 5, 0}, {400000, 9, 65536}};
    for (size_t buffer : {size_t(1), size_t(16), size_t(4096), size_t(0), size_t(3145728)}) {
        auto reused = kxIoDeviceCompressFactory::CreateCompressor(kxIoDeviceDelegable::Brotli, 5, buffer);
        for (int round = 0; round < 2; ++round) {
            for (const Case& c : cases) {
                // The seed changes with the buffer size but not with the round: both rounds must
                // give the same bytes for a case.
                const std::string text = sampleText(c.size, static_cast<unsigned>(c.size + buffer));
                const std::vector<char> expected = referenceStream(text, c.quality, c.writeChunk);
                const std::string label = std::to_string(c.size) + " bytes, quality " +
                                          std::to_string(c.quality) + ", buffer " + std::to_string(buffer);
                // EXPECT_TRUE on a comparison, not EXPECT_EQ, keeps gtest from printing whole
                // streams when they differ; the label names the case instead.
                EXPECT_TRUE(compress(text, c.quality, buffer, c.writeChunk) == expected) << label;
                // The reused compressor was created with quality 5, so its bytes can be compared
                // only with references of that quality.
                if (c.quality != 5) continue;
                std::vector<char> out;
                kx::kxIoDeviceByteContainer<std::vector<char>> sink(out);
                ASSERT_TRUE(reused->beginDelegation(&sink, kxIoDevice::Write)) << label;
                const size_t step = c.writeChunk == 0 ? text.size() : c.writeChunk;
                for (size_t at = 0; at < text.size(); at += step) {
                    const size_t n = std::min(step, text.size() - at);
                    ASSERT_EQ(n, reused->writeBytes(text.data() + at, n)) << label;
                }
                ASSERT_TRUE(reused->endDelegation()) << label << reused->getDeviceErrorMsg();
                EXPECT_TRUE(out == expected) << label << ", reused";
            }
        }
    }
}

// The encoders of every compressor share one cache of blocks: compressors on several threads at once,
// at the qualities whose tables it keeps, still give the encoder's bytes.
TEST(Brotli, CompressorsOnSeveralThreadsGiveTheEncodersBytes) {
    const std::string text = sampleText(300000, 11);
    // Made before the threads start and only read by them, so they need no lock.
    const std::vector<char> expected[] = {referenceStream(text, 5, 0), referenceStream(text, 9, 0)};
    std::vector<std::thread> threads;
    std::atomic<int> matches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // Mixes the qualities at any one time: thread 0 runs 5, 9, 5 while thread 1 runs
                // 9, 5, 9.
                const int which = (t + round) % 2;
                if (compress(text, which == 0 ? 5 : 9, 1 << 20) == expected[which]) ++matches;
            }
        });
    }
    // After the joins the count is final: 4 threads with 3 rounds each give 12 matches, and one
    // wrong stream makes it fewer.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(12, matches.load());
}

// Needs a brotli command that the shell can find. Both directions are tested: the tool reads our
// stream, and we read a stream that it made at quality 11.
TEST(Brotli, InteroperatesWithTheBrotliTool) {
    const std::string text = sampleText(200000);
    const kxtest::TempFolder tmp("kxcompress");
    const std::string ours = tmp.path("ours.br");
    writeFile(ours, compress(text, 5, 3145728));
    const std::string plain = tmp.path("plain.txt");
    // The -f option lets the tool replace a file that exists. The exit status must be 0, so a
    // missing tool fails the test here rather than at the comparison.
    ASSERT_EQ(0, std::system(("brotli -d -f -o " + plain + " " + ours).c_str()));
    const std::vector<char> decoded = readFile(plain);
    EXPECT_EQ(text, std::string(decoded.begin(), decoded.end()));

    const std::string theirs = tmp.path("theirs.br");
    // Packs the file the tool has just unpacked, which was found equal to the text, so the result
    // can be compared with the same text.
    ASSERT_EQ(0, std::system(("brotli -q 11 -f -o " + theirs + " " + plain).c_str()));
    std::string back, error;
    EXPECT_TRUE(decompress(readFile(theirs), back, error, 4096, 3145728)) << error;
    EXPECT_EQ(text, back);
}

TEST(Brotli, TruncatedStreamsFailAtEveryLength) {
    const std::vector<char> packed = compress(sampleText(3000));
    // Covers every proper prefix, from the empty one to the stream without its last byte. With the
    // default buffer of 64 bytes, cuts fall both inside a refill and right at its end.
    for (size_t length = 0; length < packed.size(); ++length) {
        std::vector<char> cut(packed.begin(), packed.begin() + static_cast<long>(length));
        std::string back, error;
        EXPECT_FALSE(decompress(cut, back, error)) << "length " << length;
        EXPECT_FALSE(error.empty());
    }
}

TEST(Brotli, CorruptionAndTrailingDataFail) {
    const std::vector<char> packed = compress(sampleText(3000));
    // The first two cases append to a copy of packed, which has to stay whole for the bit flips
    // below.
    const struct {
        const char* name;
        std::vector<char> data;
        const char* error;
    } cases[] = {
        {"trailing bytes",
         [&] {
             auto d = packed;
             d.push_back('x');
             return d;
         }(),
         "Fail to decompress: data follows the end of the brotli stream"},
        {"second stream",
         [&] {
             auto d = packed;
             d.insert(d.end(), packed.begin(), packed.end());
             return d;
         }(),
         "Fail to decompress: data follows the end of the brotli stream"},
        {"not brotli", std::vector<char>(100, '\xff'), "Fail to decompress: "},
        {"empty", {}, "Fail to decompress: truncated brotli stream"},
    };
    for (const auto& c : cases) {
        std::string back, error;
        EXPECT_FALSE(decompress(c.data, back, error)) << c.name;
        // A position of 0 means that the error starts with the expected text. For "not brotli"
        // only the start is given, as the rest depends on what the decoder finds.
        EXPECT_EQ(0u, error.find(c.error)) << c.name << ": " << error;
    }
    // Flipped bits anywhere never crash and mostly fail; a success must not be silent garbage beyond
    // what the stream encodes.
    for (size_t at = 0; at < packed.size(); at += 7) {
        std::vector<char> flipped = packed;
        // Flips four bits of one byte in each turn, always from a fresh copy, so damage does not
        // pile up.
        flipped[at] ^= 0x5A;
        std::string back, error;
        // The result is left unchecked: brotli streams carry no checksum, so some damaged ones
        // still decode to other bytes. The call only has to return.
        decompress(flipped, back, error);
    }
}

TEST(Brotli, EndDelegationChecksTheUnreadRest) {
    const std::vector<char> packed = compress(sampleText(50000));
    // Only the last 3 bytes are missing, far behind the 10 bytes read below. That read succeeds,
    // so it is endDelegation that has to decode the rest and find the cut.
    std::vector<char> cut(packed.begin(), packed.end() - 3);
    kx::kxIoDeviceByteContainerReadOnly source(cut);
    auto br = kxIoDeviceCompressFactory::CreateDeCompressor(kxIoDeviceDelegable::Brotli, 0, UINT64_MAX);
    ASSERT_TRUE(br->beginDelegation(&source, kxIoDevice::Read));
    char block[10];
    EXPECT_EQ(10u, br->readBytes(block, 10));
    EXPECT_FALSE(br->endDelegation());
    EXPECT_EQ("Fail to decompress: truncated brotli stream", br->getDeviceErrorMsg());
}

// A sink that takes at most a given number of bytes.
class ShortSink : public kxIoDevice {
public:
    explicit ShortSink(size_t capacity) : kxIoDevice(Write), mCapacity(capacity) {}
    size_t readBytes(char*, size_t) override { return 0; }
    // Takes what fits and records an error for the rest: with a capacity of 10, a write of 16
    // returns 10 and later ones return 0. A write that fits exactly is no error.
    size_t writeBytes(const char*, size_t size) override {
        const size_t n = std::min(size, mCapacity);
        mCapacity -= n;
        if (n < size) setDeviceError("disk full");
        return n;
    }
    bool atEnd() const override { return true; }

private:
    size_t mCapacity;
};

TEST(Brotli, RefusalsAndTargetFailuresAreRecorded) {
    auto br = kxIoDeviceCompressFactory::CreateCompressor(kxIoDeviceDelegable::Brotli, 5, 16);
    // Three refusals in a row: no target, the wrong way, and an end without a begin. The
    // successful begin that follows shows that an earlier error does not block the device.
    EXPECT_FALSE(br->beginDelegation(nullptr, kxIoDevice::Write));
    EXPECT_EQ("Fail to begin compression: no target device", br->getDeviceErrorMsg());
    ShortSink sink(10);
    EXPECT_FALSE(br->beginDelegation(&sink, kxIoDevice::Read));
    EXPECT_EQ("Fail to begin compression: a compressor only writes", br->getDeviceErrorMsg());
    EXPECT_FALSE(br->endDelegation());

    ASSERT_TRUE(br->beginDelegation(&sink, kxIoDevice::Write));
    const std::string text = sampleText(50000, 3);
    // The count is not checked here, since a compressor may hold output back and meet the full
    // sink only at the end. What matters is that endDelegation fails and passes on the sink's own
    // message.
    br->writeBytes(text.data(), text.size());
    EXPECT_FALSE(br->endDelegation());
    EXPECT_EQ("Fail to write compressed data : disk full", br->getDeviceErrorMsg());

    // The filter is reusable after a failed delegation.
    std::vector<char> out;
    kx::kxIoDeviceByteContainer<std::vector<char>> good(out);
    ASSERT_TRUE(br->beginDelegation(&good, kxIoDevice::Write));
    EXPECT_EQ(4u, br->writeBytes("text", 4));
    EXPECT_TRUE(br->endDelegation());
    std::string back, error;
    EXPECT_TRUE(decompress(out, back, error)) << error;
    EXPECT_EQ("text", back);

    auto in = kxIoDeviceCompressFactory::CreateDeCompressor(kxIoDeviceDelegable::Brotli, 16, UINT64_MAX);
    std::vector<char> empty;
    kx::kxIoDeviceByteContainerReadOnly source(empty);
    // A decompressor works in either way but needs one of them, so ReadWrite is refused.
    EXPECT_FALSE(in->beginDelegation(&source, kxIoDevice::ReadWrite));
    EXPECT_EQ("Fail to begin decompression: a decompressor reads or writes", in->getDeviceErrorMsg());
    char c;
    // No delegation is running after the refusal, so nothing is accepted.
    EXPECT_EQ(0u, in->writeBytes(&c, 1));
}

// Pushed compressed bytes come out whole whatever the chunking; the counts follow both sides.
TEST(Brotli, DecompressorWriteWay) {
    const std::string text = sampleText(300000, 5);
    const std::vector<char> packed = compress(text, 5);
    // One decompressor serves all chunk sizes, so the counts checked below must start from zero
    // with each delegation; otherwise the second turn would report twice the stream.
    auto br = kxIoDeviceCompressFactory::CreateDeCompressor(kxIoDeviceDelegable::Brotli, 4096, UINT64_MAX);
    for (size_t chunk : {size_t(1), size_t(7), size_t(65536), packed.size()}) {
        std::string out;
        kx::kxIoDeviceByteContainer<std::string> sink(out);
        ASSERT_TRUE(br->beginDelegation(&sink, kxIoDevice::Write));
        for (size_t at = 0; at < packed.size(); at += chunk) {
            const size_t n = std::min(chunk, packed.size() - at);
            ASSERT_EQ(n, br->writeBytes(packed.data() + at, n)) << br->getDeviceErrorMsg();
        }
        EXPECT_TRUE(br->endDelegation()) << br->getDeviceErrorMsg();
        EXPECT_EQ(out, text);
        EXPECT_EQ(br->getCompressedByteCount(), packed.size());
        EXPECT_EQ(br->getUncompressedByteCount(), text.size());
    }
    // Cut short: the end of the delegation reports it. Bytes past the end: refused.
    std::string out;
    kx::kxIoDeviceByteContainer<std::string> sink(out);
    ASSERT_TRUE(br->beginDelegation(&sink, kxIoDevice::Write));
    // Half a stream is valid as far as it goes, so the write's result says nothing; only the end
    // can tell that more was due.
    br->writeBytes(packed.data(), packed.size() / 2);
    EXPECT_FALSE(br->endDelegation());
    EXPECT_EQ("Fail to decompress: truncated brotli stream", br->getDeviceErrorMsg());
    std::vector<char> trailing = packed;
    trailing.push_back('x');
    ASSERT_TRUE(br->beginDelegation(&sink, kxIoDevice::Write));
    // The whole stream and the extra byte come in one write, and the refusal covers all of it: the
    // result is 0 although the stream itself is good.
    EXPECT_EQ(0u, br->writeBytes(trailing.data(), trailing.size()));
    EXPECT_FALSE(br->endDelegation());
    EXPECT_EQ("Fail to decompress: data follows the end of the brotli stream", br->getDeviceErrorMsg());
}

// One decompressor's decoders share their memory from stream to stream: streams of every window
// size and length, text and incompressible, whole, cut short and corrupted, one after the other in
// both ways, each checked against the library's one-shot decoder.
TEST(Brotli, ReusedDecompressorAcrossWindowsAndFailures) {
    // Kept for every stream of the test, so that state left by one window size or failure would
    // show in the next result.
    auto br = kxIoDeviceCompressFactory::CreateDeCompressor(kxIoDeviceDelegable::Brotli, 4096, UINT64_MAX);
    std::mt19937 random(11);
    const size_t sizes[] = {0, 1, 5000, 70000, 300000, 1500000, 3000000};
    for (int round = 0; round < 3; ++round) {
        for (int lgwin : {BROTLI_MIN_WINDOW_BITS, 16, 22, BROTLI_MAX_WINDOW_BITS}) {
            for (size_t size : sizes) {
                std::string text = sampleText(size, static_cast<unsigned>(size + lgwin));
                // All the window sizes are even, so the choice rests on size and round: in rounds
                // 0 and 2 the even sizes become random bytes and the 1-byte case stays text, and
                // in round 1 it is the other way round.
                if ((size + lgwin + round) % 2 == 0) {
                    for (char& c : text) c = static_cast<char>(random());  // stored blocks
                }
                std::vector<char> packed(BrotliEncoderMaxCompressedSize(text.size()) + 16);
                size_t packedSize = packed.size();
                // Qualities 1 to 3 are used, one per round. packedSize goes in as the room
                // available and comes out as the stream's length, to which packed is then cut.
                ASSERT_TRUE(BrotliEncoderCompress(1 + round, lgwin, BROTLI_MODE_GENERIC, text.size(),
                                                  reinterpret_cast<const uint8_t*>(text.data()), &packedSize,
                                                  reinterpret_cast<uint8_t*>(packed.data())));
                packed.resize(packedSize);
                std::string expected(text.size(), '\0');
                size_t expectedSize = expected.size();
                // Decoding with the library first tells a bad test stream from a failure of the
                // decompressor.
                ASSERT_EQ(
                    BROTLI_DECODER_RESULT_SUCCESS,
                    BrotliDecoderDecompress(packed.size(), reinterpret_cast<const uint8_t*>(packed.data()),
                                            &expectedSize, reinterpret_cast<uint8_t*>(&expected[0])));
                ASSERT_EQ(expectedSize, text.size());

                const std::string label = std::to_string(lgwin) + " bits, " + std::to_string(size) + " bytes";
                std::string out;
                kx::kxIoDeviceByteContainer<std::string> sink(out);
                ASSERT_TRUE(br->beginDelegation(&sink, kxIoDevice::Write)) << label;
                ASSERT_EQ(packed.size(), br->writeBytes(packed.data(), packed.size()))
                    << label << br->getDeviceErrorMsg();
                EXPECT_TRUE(br->endDelegation()) << label << br->getDeviceErrorMsg();
                EXPECT_TRUE(out == expected) << label;

                // Cut short, then corrupted: the next stream still decodes right.
                if (packed.size() > 8) {
                    // The sink still appends to out here, which does no harm because out was
                    // compared before.
                    ASSERT_TRUE(br->beginDelegation(&sink, kxIoDevice::Write));
                    br->writeBytes(packed.data(), packed.size() / 2);
                    EXPECT_FALSE(br->endDelegation()) << label;
                    std::vector<char> corrupt = packed;
                    // Starts at a third of the stream, so the decoder is well under way and holds
                    // memory when it meets the damage. As above, such a stream may happen to
                    // decode, so the results are not checked.
                    for (size_t i = corrupt.size() / 3; i < corrupt.size(); i += 7) corrupt[i] ^= 0x5a;
                    ASSERT_TRUE(br->beginDelegation(&sink, kxIoDevice::Write));
                    br->writeBytes(corrupt.data(), corrupt.size());
                    br->endDelegation();
                }
                // The read way follows directly on the damaged stream and with the same
                // decompressor, so it also shows that changing the way leaves nothing behind.
                kx::kxIoDeviceByteContainerReadOnly source(packed);
                ASSERT_TRUE(br->beginDelegation(&source, kxIoDevice::Read)) << label;
                std::string read;
                std::vector<char> block(65536);
                while (!br->atEnd()) {
                    const size_t got = br->readBytes(block.data(), block.size());
                    read.append(block.data(), got);
                    if (got == 0) break;
                }
                EXPECT_TRUE(br->endDelegation()) << label << br->getDeviceErrorMsg();
                EXPECT_TRUE(read == expected) << label;
            }
        }
    }
}

// The read way counts the compressed bytes it consumed and the bytes it gave.
TEST(Brotli, DecompressorReadCounts) {
    const std::string text = sampleText(100000, 9);
    const std::vector<char> packed = compress(text, 5);
    kx::kxIoDeviceByteContainerReadOnly source(packed);
    auto br = kxIoDeviceCompressFactory::CreateDeCompressor(kxIoDeviceDelegable::Brotli, 1000, UINT64_MAX);
    ASSERT_TRUE(br->beginDelegation(&source, kxIoDevice::Read));
    std::string back(text.size(), '\0');
    // One call has to fill the whole request, although the input buffer holds only 1000 bytes and
    // the stream may need many refills.
    EXPECT_EQ(text.size(), br->readBytes(&back[0], back.size()));
    EXPECT_TRUE(br->endDelegation());
    // Checked after endDelegation, so that bytes of the stream's end which the read had no need of
    // are counted too.
    EXPECT_EQ(br->getCompressedByteCount(), packed.size());
    EXPECT_EQ(br->getUncompressedByteCount(), text.size());
}

}  // namespace
