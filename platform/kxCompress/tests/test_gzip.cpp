/*
 * Drives the gzip compressor and decompressor from the factory through whole delegations, using
 * in-memory byte containers as their targets. Most tests pack generated text with one helper and
 * unpack it with another, then compare the text or check that damaged input fails. Two small
 * devices stand in for a target that fills up and a source that never delivers, to show how a
 * neighbour's failure surfaces in the filter's own error text. The gzip command line tool serves
 * as an independent judge of the format. The last test covers the start and stop of the library
 * itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxCompress.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/kxLibInit.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using kx::kxIoDevice;
using kx::kxIoDeviceCompressFactory;
using kx::kxIoDeviceDelegable;

// The result is complete only after endDelegation, which finishes the stream. Failed expectations
// are recorded but do not stop the function, so callers still get whatever bytes reached the sink.
std::vector<char> compress(const std::string& text, int level = 5, size_t buffer = 0) {
    std::vector<char> out;
    kx::kxIoDeviceByteContainer<std::vector<char>> sink(out);
    auto gz = kxIoDeviceCompressFactory::CreateCompressor(kxIoDeviceDelegable::Gzip, level, buffer);
    EXPECT_TRUE(gz->beginDelegation(&sink, kxIoDevice::Write));
    EXPECT_EQ(text.size(), gz->writeBytes(text.data(), text.size()));
    EXPECT_TRUE(gz->endDelegation()) << gz->getDeviceErrorMsg();
    return out;
}

// Reads everything; returns false with the error text in error when the filter fails.
bool decompress(const std::vector<char>& data, std::string& text, std::string& error, size_t chunk = 1000) {
    kx::kxIoDeviceByteContainerReadOnly source(data);
    // The 64-byte buffer is far smaller than most test streams, so headers, data and trailers get
    // split across several reads of the source.
    auto gz = kxIoDeviceCompressFactory::CreateDeCompressor(kxIoDeviceDelegable::Gzip, 64, UINT64_MAX);
    if (!gz->beginDelegation(&source, kxIoDevice::Read)) {
        error = gz->getDeviceErrorMsg();
        return false;
    }
    text.clear();
    std::vector<char> block(chunk);
    while (!gz->atEnd()) {
        const size_t got = gz->readBytes(block.data(), block.size());
        text.append(block.data(), got);
        // A filter that has failed may never report its end, so a read of nothing must also leave
        // the loop.
        if (got == 0) break;
    }
    // The loop does not tell a clean end from an error; the verdict comes from here, and text may
    // hold partial output when it is false.
    const bool ok = gz->endDelegation();
    error = gz->getDeviceErrorMsg();
    return ok;
}

// The fixed seed gives the same text on every run, so a failure can be repeated. The loop
// overshoots by up to one word and the resize cuts it back: size 1 leaves a single letter, size 0
// skips the loop.
std::string sampleText(size_t size) {
    std::mt19937 random(7);
    std::string text;
    const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "<svg/> "};
    while (text.size() < size) text += words[random() % 5];
    text.resize(size);
    return text;
}

TEST(Gzip, RoundTripsAcrossSizesLevelsAndBuffers) {
    // The rows pair extremes: empty text, a one-byte buffer, a buffer larger than the whole text,
    // and reads of 1 to 65536 bytes. Level 42 lies outside zlib's range of -1 to 9 and must still
    // give a readable stream.
    struct Case {
        size_t size;
        int level;
        size_t buffer;
        size_t readChunk;
    } cases[] = {{0, 5, 0, 100},
                 {1, 5, 0, 1},
                 {1000, 0, 16, 7},
                 {100000, 9, 64, 4096},
                 {300000, -1, 3 * 1024 * 1024, 65536},
                 {5000, 42, 1, 3}};
    for (const Case& c : cases) {
        const std::string text = sampleText(c.size);
        const std::vector<char> packed = compress(text, c.level, c.buffer);
        // A gzip member has a header of at least 10 bytes and a trailer of 8, so even empty text
        // packs to 18 bytes or more.
        ASSERT_GE(packed.size(), 18u);
        EXPECT_EQ('\x1f', packed[0]);
        EXPECT_EQ('\x8b', packed[1]);
        std::string back, error;
        EXPECT_TRUE(decompress(packed, back, error, c.readChunk)) << error;
        EXPECT_EQ(text, back) << "size " << c.size;
    }
}

TEST(Gzip, InteroperatesWithTheGzipTool) {
    const std::string text = sampleText(20000);
    const std::vector<char> packed = compress(text);
    const kxtest::TempFolder tmp("kxcompress");
    const std::string path = tmp.path("interop.gz");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(packed.data(), 1, packed.size(), f);
    // Closing flushes the data, so the tool started next sees the complete file.
    std::fclose(f);
    ASSERT_EQ(0, std::system(("gzip -t " + path).c_str()));

    // Two members written by the tool read back as one stream.
    const std::string twoMembers = tmp.path("two.gz");
    // The parentheses send both gzip outputs into one file, one member after the other.
    ASSERT_EQ(
        0, std::system(("(printf 'first,' | gzip -c; printf 'second' | gzip -c) > " + twoMembers).c_str()));
    std::vector<char> data;
    f = std::fopen(twoMembers.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    char block[256];
    size_t n;
    while ((n = std::fread(block, 1, sizeof(block), f)) > 0) data.insert(data.end(), block, block + n);
    std::fclose(f);
    std::string back, error;
    EXPECT_TRUE(decompress(data, back, error)) << error;
    EXPECT_EQ("first,second", back);
}

TEST(Gzip, TruncatedStreamsFailAtEveryLength) {
    const std::vector<char> packed = compress(sampleText(3000));
    // Length 0 is included: empty input must be an error, not an empty text. The full length is
    // left out because it would succeed.
    for (size_t length = 0; length < packed.size(); ++length) {
        std::vector<char> cut(packed.begin(), packed.begin() + length);
        std::string back, error;
        EXPECT_FALSE(decompress(cut, back, error)) << "length " << length;
        EXPECT_FALSE(error.empty());
    }
}

TEST(Gzip, CorruptionAndTrailingGarbageFail) {
    std::vector<char> packed = compress(sampleText(3000));
    std::string back, error;
    std::vector<char> garbage = packed;
    garbage.push_back('x');
    garbage.push_back('y');
    EXPECT_FALSE(decompress(garbage, back, error));
    std::vector<char> flipped = packed;
    // The last 8 bytes are the CRC and then the length, 4 bytes each, so size - 6 is the third CRC
    // byte. The compressed data stays intact and only the checksum comparison can notice.
    flipped[flipped.size() - 6] ^= 0x55;  // inside the CRC
    EXPECT_FALSE(decompress(flipped, back, error));
    EXPECT_NE(std::string::npos, error.find("Fail to decompress")) << error;
    const std::vector<char> notGzip(100, 'a');
    EXPECT_FALSE(decompress(notGzip, back, error));
}

TEST(Gzip, EndDelegationChecksTheUnreadRest) {
    const std::vector<char> packed = compress(sampleText(50000));
    // Losing 3 of the 8 trailer bytes leaves the text itself readable, so the 10-byte read
    // succeeds and the damage shows only when endDelegation goes through the rest.
    std::vector<char> cut(packed.begin(), packed.end() - 3);
    kx::kxIoDeviceByteContainerReadOnly source(cut);
    auto gz = kxIoDeviceCompressFactory::CreateDeCompressor(kxIoDeviceDelegable::Gzip, 0, UINT64_MAX);
    ASSERT_TRUE(gz->beginDelegation(&source, kxIoDevice::Read));
    char block[10];
    EXPECT_EQ(10u, gz->readBytes(block, 10));
    EXPECT_FALSE(gz->endDelegation());
    EXPECT_EQ("Fail to decompress: truncated gzip stream", gz->getDeviceErrorMsg());
}

// A sink that takes at most a given number of bytes.
class ShortSink : public kxIoDevice {
public:
    explicit ShortSink(size_t capacity) : kxIoDevice(Write), mCapacity(capacity) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char*, size_t size) override {
        // With 10 bytes of room, a 16-byte write takes 10, sets the error and returns the short
        // count; later writes take 0.
        const size_t n = std::min(size, mCapacity);
        mCapacity -= n;
        if (n < size) setDeviceError("disk full");
        return n;
    }
    bool atEnd() const override { return true; }

private:
    size_t mCapacity;
};

TEST(Gzip, RefusalsAndTargetFailuresAreRecorded) {
    auto gz = kxIoDeviceCompressFactory::CreateCompressor(kxIoDeviceDelegable::Gzip, 5, 16);
    EXPECT_FALSE(gz->beginDelegation(nullptr, kxIoDevice::Write));
    EXPECT_EQ("Fail to begin compression: no target device", gz->getDeviceErrorMsg());
    ShortSink sink(10);
    EXPECT_FALSE(gz->beginDelegation(&sink, kxIoDevice::Read));
    EXPECT_EQ("Fail to begin compression: a compressor only writes", gz->getDeviceErrorMsg());
    EXPECT_FALSE(gz->endDelegation());

    // The refused calls above must leave the filter usable: a valid begin clears their error.
    ASSERT_TRUE(gz->beginDelegation(&sink, kxIoDevice::Write));
    EXPECT_TRUE(gz->good());
    const std::string text = sampleText(5000);
    // The result is not checked, because the test only requires that the failure is reported by
    // the end, with the sink's own text appended.
    gz->writeBytes(text.data(), text.size());
    EXPECT_FALSE(gz->endDelegation());
    EXPECT_EQ("Fail to write compressed data : disk full", gz->getDeviceErrorMsg());

    auto in = kxIoDeviceCompressFactory::CreateDeCompressor(kxIoDeviceDelegable::Gzip, 16, UINT64_MAX);
    std::vector<char> empty;
    kx::kxIoDeviceByteContainerReadOnly source(empty);
    EXPECT_FALSE(in->beginDelegation(&source, kxIoDevice::Write));
    EXPECT_EQ("Fail to begin decompression: a decompressor only reads", in->getDeviceErrorMsg());
    char c;
    EXPECT_EQ(0u, in->writeBytes(&c, 1));

    // A type the factory does not make yields a null pointer, so there is no device to ask for an
    // error text.
    EXPECT_EQ(nullptr, kxIoDeviceCompressFactory::CreateCompressor(262, 5, 0));
    EXPECT_EQ(nullptr, kxIoDeviceCompressFactory::CreateDeCompressor(0, 0, UINT64_MAX));
}

// A source that answers with nothing, forever, without end or error.
class StuckSource : public kxIoDevice {
public:
    StuckSource() : kxIoDevice(Read) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char*, size_t) override { return 0; }
    // Zero bytes while not at the end gives the filter nothing to wait for; it must turn this into
    // an error instead of asking again forever.
    bool atEnd() const override { return false; }
};

TEST(Gzip, StuckSourceEndsWithAnError) {
    StuckSource source;
    auto gz = kxIoDeviceCompressFactory::CreateDeCompressor(kxIoDeviceDelegable::Gzip, 16, UINT64_MAX);
    ASSERT_TRUE(gz->beginDelegation(&source, kxIoDevice::Read));
    char block[8];
    EXPECT_EQ(0u, gz->readBytes(block, sizeof(block)));
    EXPECT_FALSE(gz->good());
    EXPECT_EQ("Fail to read compressed data : Source device read returned no data", gz->getDeviceErrorMsg());
}

TEST(Compress, StartAndStopRegisterZlibAndBrotli) {
    // Starts are counted: after two starts and one stop the libraries are still registered, and
    // only the second stop removes them.
    kx::initializeCompress();
    kx::initializeCompress();
    kx::terminateCompress();
    const auto versions = kx::impl::GetThirdPartyLibVersionInfos();
    EXPECT_EQ(1u, versions.count("zlib"));
    ASSERT_EQ(1u, versions.count("brotli"));
    // Two dots mean a version of three parts, such as 1.2.3.
    EXPECT_EQ(2, std::count(versions.at("brotli").begin(), versions.at("brotli").end(), '.'));
    kx::terminateCompress();
    EXPECT_EQ(0u, kx::impl::GetThirdPartyLibVersionInfos().count("zlib"));
    EXPECT_EQ(0u, kx::impl::GetThirdPartyLibVersionInfos().count("brotli"));
}

}  // namespace
