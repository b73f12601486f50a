/*
 * Round-trip and failure tests for the stream filters that kxIoDeviceCompressFactory creates for
 * the Lzma and Raw types. The compress and decompress helpers run text through a filter that
 * delegates to an in-memory device, and the tests compare bytes, results and error messages. A
 * filter is used in a fixed order: beginDelegation, then writes or reads, then endDelegation,
 * whose result is the final verdict. One test also exchanges files with the xz command line
 * program, so that program has to be on the path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using kx::kxIoDevice;
using kx::kxIoDeviceCompressFactory;
using kx::kxIoDeviceDelegable;

// The expectations here record a failure without stopping, so the caller still receives whatever
// reached the sink. An empty text makes no writes at all and goes straight from beginDelegation to
// endDelegation.
std::vector<char> compress(int type, const std::string& text, int level = 5, size_t buffer = 0) {
    std::vector<char> out;
    kx::kxIoDeviceByteContainer<std::vector<char>> sink(out);
    auto filter = kxIoDeviceCompressFactory::CreateCompressor(type, level, buffer);
    EXPECT_EQ(type, filter->getDelegableType());
    EXPECT_TRUE(filter->beginDelegation(&sink, kxIoDevice::Write));
    // In pieces, so that the encoder sees several writes.
    for (size_t at = 0; at < text.size(); at += 777) {
        // The last piece is shorter: 1000 bytes go out as 777 and then 223.
        const size_t n = std::min<size_t>(777, text.size() - at);
        EXPECT_EQ(n, filter->writeBytes(text.data() + at, n));
    }
    EXPECT_TRUE(filter->endDelegation()) << filter->getDeviceErrorMsg();
    return out;
}

// Returns the result of endDelegation, so an error found while reading shows up there and not in
// the loop. If beginDelegation fails, text keeps its previous content, because it is cleared only
// afterwards. The default bound is the largest 64-bit value.
bool decompress(int type, const std::vector<char>& data, std::string& text, std::string& error,
                size_t chunk = 1000, uint64_t bound = UINT64_MAX) {
    kx::kxIoDeviceByteContainerReadOnly source(data);
    auto filter = kxIoDeviceCompressFactory::CreateDeCompressor(type, 64, bound);
    if (!filter->beginDelegation(&source, kxIoDevice::Read)) {
        error = filter->getDeviceErrorMsg();
        return false;
    }
    text.clear();
    std::vector<char> block(chunk);
    while (!filter->atEnd()) {
        const size_t got = filter->readBytes(block.data(), block.size());
        text.append(block.data(), got);
        // A read that yields nothing ends the loop even when atEnd is still false, so a broken
        // stream cannot make it spin forever.
        if (got == 0) break;
    }
    const bool ok = filter->endDelegation();
    error = filter->getDeviceErrorMsg();
    return ok;
}

// The fixed seed gives the same text on every run. The few repeated words make it compressible,
// the control bytes make it more than plain text, and resize cuts the last word to the exact size.
std::string sampleText(size_t size) {
    std::mt19937 random(11);
    std::string text;
    const char* words[] = {"vertex ", "normal ", "index ", "box\n", "\x01\x02\x03 "};
    while (text.size() < size) text += words[random() % 5];
    text.resize(size);
    return text;
}

std::vector<char> readFile(const std::string& path) {
    std::vector<char> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened reads as empty, so the caller notices it only by comparing
    // content.
    if (f == nullptr) return data;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof(block), f)) > 0) data.insert(data.end(), block, block + n);
    std::fclose(f);
    return data;
}

void writeFile(const std::string& path, const std::vector<char>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_NE(nullptr, f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

TEST(Lzma, RoundTripsAcrossSizesPresetsAndBuffers) {
    struct Case {
        size_t size;
        int preset;
        size_t buffer;
        size_t readChunk;
    } cases[] = {
        {0, 5, 0, 100},  {1, 5, 0, 1}, {1000, 0, 16, 7}, {200000, 9, 64, 4096}, {300000, -1, 1048576, 65536},
        {5000, 42, 1, 3}};
    for (const Case& c : cases) {
        const std::string text = sampleText(c.size);
        const std::vector<char> packed = compress(kxIoDeviceDelegable::Lzma, text, c.preset, c.buffer);
        // An ASSERT, since the next check reads the first bytes through data() and needs them to
        // exist.
        ASSERT_GE(packed.size(), 6u);
        // The literal is split because a hex escape takes every hex digit that follows, so the 7
        // would otherwise become part of it.
        EXPECT_EQ(std::string("\xFD"
                              "7zXZ",
                              5),
                  std::string(packed.data(), 5));
        std::string back, error;
        EXPECT_TRUE(decompress(kxIoDeviceDelegable::Lzma, packed, back, error, c.readChunk)) << error;
        EXPECT_EQ(text, back) << "size " << c.size;
    }
}

TEST(Lzma, InteroperatesWithTheXzTool) {
    const std::string text = sampleText(50000);
    const kxtest::TempFolder tmp("kxcompress");
    const std::string ours = tmp.path("ours.xz");
    writeFile(ours, compress(kxIoDeviceDelegable::Lzma, text));
    const std::string plain = tmp.path("plain");
    ASSERT_EQ(0, std::system(("xz -d -c " + ours + " > " + plain).c_str()));
    const std::vector<char> back = readFile(plain);
    EXPECT_EQ(text, std::string(back.begin(), back.end()));

    const std::string theirs = tmp.path("theirs.xz");
    // The tool compresses the file it has just unpacked, which the check above compared with text.
    ASSERT_EQ(0, std::system(("xz -9 -c " + plain + " > " + theirs).c_str()));
    std::string decoded, error;
    EXPECT_TRUE(decompress(kxIoDeviceDelegable::Lzma, readFile(theirs), decoded, error)) << error;
    EXPECT_EQ(text, decoded);
}

TEST(Lzma, TruncationCorruptionAndTrailingBytesFail) {
    const std::vector<char> packed = compress(kxIoDeviceDelegable::Lzma, sampleText(3000));
    // Tries lengths 0 to 8 one by one, then in growing steps: 8, 10, 12, 14, 16, 19. The length
    // stays below the full size, so each cut really lacks bytes.
    for (size_t length = 0; length < packed.size(); length += 1 + length / 8) {
        std::vector<char> cut(packed.begin(), packed.begin() + length);
        std::string back, error;
        EXPECT_FALSE(decompress(kxIoDeviceDelegable::Lzma, cut, back, error)) << "length " << length;
        EXPECT_FALSE(error.empty());
    }
    std::vector<char> flipped = packed;
    flipped[flipped.size() / 2] ^= 0x55;
    std::string back, error;
    EXPECT_FALSE(decompress(kxIoDeviceDelegable::Lzma, flipped, back, error));

    std::vector<char> trailing = packed;
    trailing.push_back('x');
    EXPECT_FALSE(decompress(kxIoDeviceDelegable::Lzma, trailing, back, error));
    EXPECT_EQ("Fail to decompress: data after the end of the compressed stream", error);

    // Twelve bytes are as long as an xz stream header, so the input is refused for its content and
    // not for being short.
    const std::vector<char> notXz = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
    EXPECT_FALSE(decompress(kxIoDeviceDelegable::Lzma, notXz, back, error));
    EXPECT_EQ("Fail to decompress: not an xz stream", error);
}

TEST(Lzma, DecompressionStopsAtItsBound) {
    // Highly compressible: a few hundred bytes inflate to a megabyte.
    const std::vector<char> packed = compress(kxIoDeviceDelegable::Lzma, std::string(1 << 20, 'z'), 9);
    std::string back, error;
    EXPECT_FALSE(decompress(kxIoDeviceDelegable::Lzma, packed, back, error, 65536, 4096));
    EXPECT_EQ("Fail to decompress: more than 4096 bytes", error);
    EXPECT_LE(back.size(), 4096u);
    // The bound is inclusive: 1 << 20 bytes of output pass with a bound of exactly 1 << 20.
    EXPECT_TRUE(decompress(kxIoDeviceDelegable::Lzma, packed, back, error, 65536, 1 << 20)) << error;
}

TEST(Raw, PassesBytesBothWays) {
    const std::string text = sampleText(10000);
    const std::vector<char> stored = compress(kxIoDeviceDelegable::Raw, text);
    EXPECT_EQ(text, std::string(stored.begin(), stored.end()));
    std::string back, error;
    EXPECT_TRUE(decompress(kxIoDeviceDelegable::Raw, stored, back, error, 333)) << error;
    EXPECT_EQ(text, back);
}

}  // namespace
