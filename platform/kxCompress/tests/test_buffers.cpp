/*
 * Compresses generated text into strings with deflateBuffer, reads it back with inflateBuffer, and
 * checks the exact result or the exact error text. The last argument of inflateBuffer caps the
 * output; most tests pass the plain size itself, so they also prove that a result of just that
 * size is accepted. Both functions append to the container they are given, which is why the tests
 * start from fresh or cleared strings, or from a marker they expect to survive. The final test
 * runs the factory's device filters against the same two functions, one direction at a time.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxCompressBuffer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"

namespace {

using kx::compress::ZlibFormat;

const struct Format {
    const char* name;
    ZlibFormat format;
} kFormats[] = {
    {"zlib", ZlibFormat::Zlib}, {"gzip", ZlibFormat::Gzip}, {"raw deflate", ZlibFormat::RawDeflate}};

// The seed is fixed and mt19937 is defined exactly by the standard, so a given size yields the
// same text on each run. The loop overshoots by part of a word and resize cuts it back, possibly
// inside a two-byte character; size 0 gives an empty string.
std::string sampleText(size_t size) {
    std::mt19937 random(11);
    std::string text;
    const char* words[] = {"part ", "assembly ", "{\"id\":", "42}\n", "\xc3\xa9t\xc3\xa9 "};
    while (text.size() < size) text += words[random() % 5];
    text.resize(size);
    return text;
}

// A failed compression is reported here but does not stop the caller, which goes on with whatever
// out holds.
std::string pack(ZlibFormat format, const std::string& text) {
    std::string out, error;
    EXPECT_TRUE(kx::compress::deflateBuffer(format, 5, text.data(), text.size(), out, error)) << error;
    return out;
}

TEST(CompressBuffer, RoundTripsEveryFormatAndAppends) {
    for (const Format& f : kFormats) {
        // 0 checks that an empty input still makes a complete stream; 300000 is well past
        // deflate's 32 KiB window.
        for (size_t size : {0u, 1u, 1000u, 300000u}) {
            const std::string text = sampleText(size);
            std::string packed = "head";
            std::string error;
            ASSERT_TRUE(kx::compress::deflateBuffer(f.format, 5, text.data(), text.size(), packed, error));
            ASSERT_EQ(packed.compare(0, 4, "head"), 0) << f.name;
            std::vector<char> back = {'>'};
            // The four bytes of "head" are skipped on input, and back already holds '>'. With size
            // as the limit, back ends at size + 1 bytes, so the limit must count what this call
            // adds and not what the container held before.
            ASSERT_TRUE(kx::compress::inflateBuffer(f.format, packed.data() + 4, packed.size() - 4, back,
                                                    error, size))
                << f.name << " " << size << ": " << error;
            EXPECT_EQ(std::string(back.begin() + 1, back.end()), text) << f.name << " " << size;
        }
    }
}

// Streams of other programs (Python's zlib), byte for byte.
TEST(CompressBuffer, ReadsForeignStreams) {
    const struct Case {
        ZlibFormat format;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {ZlibFormat::Zlib, {0x78, 0x9c, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0x06, 0x2c, 0x02, 0x15}},
        {ZlibFormat::RawDeflate, {0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00}},
    };
    for (const Case& c : cases) {
        std::string out, error;
        // The limit of 5 is exactly the length of "hello".
        EXPECT_TRUE(kx::compress::inflateBuffer(c.format, reinterpret_cast<const char*>(c.bytes.data()),
                                                c.bytes.size(), out, error, 5))
            << error;
        EXPECT_EQ(out, "hello");
    }
}

TEST(CompressBuffer, TruncatedAtEveryLengthFails) {
    const std::string text = sampleText(5000);
    for (const Format& f : kFormats) {
        const std::string packed = pack(f.format, text);
        // Stops one byte short of the whole stream. The longest prefixes lack just part of the
        // trailer or of the last block, so a cut must be an error even where the text may already
        // have come out in full.
        for (size_t length = 0; length < packed.size(); ++length) {
            std::string out, error;
            EXPECT_FALSE(
                kx::compress::inflateBuffer(f.format, packed.data(), length, out, error, text.size()))
                << f.name << " " << length;
            EXPECT_EQ(error.rfind("Fail to decompress: ", 0), 0u) << f.name << " " << length << ": " << error;
        }
    }
}

TEST(CompressBuffer, TrailingBytesFail) {
    const std::string text = sampleText(2000);
    // What follows a gzip stream is read as a further member, so its errors differ: "garbage" is a
    // bad header, while a lone 0x1f, the first byte of a gzip header, is a header cut short. The
    // NUL tail needs the count constructor, since the literal "\0" would make an empty string.
    const struct Case {
        ZlibFormat format;
        std::string tail;
        const char* error;
    } cases[] = {
        {ZlibFormat::Zlib, "x", "Fail to decompress: data after the end of the compressed stream"},
        {ZlibFormat::RawDeflate, std::string(1, '\0'),
         "Fail to decompress: data after the end of the compressed stream"},
        {ZlibFormat::Gzip, "garbage",
         "Fail to decompress: incorrect header check (after a complete gzip member)"},
        {ZlibFormat::Gzip, std::string(1, '\x1f'), "Fail to decompress: truncated gzip stream"},
    };
    for (const Case& c : cases) {
        const std::string packed = pack(c.format, text) + c.tail;
        std::string out, error;
        EXPECT_FALSE(
            kx::compress::inflateBuffer(c.format, packed.data(), packed.size(), out, error, text.size()))
            << c.error;
        EXPECT_EQ(error, c.error);
    }
    // Several complete gzip members are one gzip file.
    const std::string members = pack(ZlibFormat::Gzip, "one ") + pack(ZlibFormat::Gzip, "two");
    std::string out, error;
    // The limit spans the members together: 4 bytes of "one " and 3 of "two" make 7.
    EXPECT_TRUE(kx::compress::inflateBuffer(ZlibFormat::Gzip, members.data(), members.size(), out, error, 7));
    EXPECT_EQ(out, "one two");
}

TEST(CompressBuffer, OutputLimit) {
    const std::string text(100000, 'a');
    const std::string packed = pack(ZlibFormat::Zlib, text);
    std::string out, error;
    EXPECT_TRUE(
        kx::compress::inflateBuffer(ZlibFormat::Zlib, packed.data(), packed.size(), out, error, 100000));
    // Without this the second call would append to the 100000 bytes of the first.
    out.clear();
    EXPECT_FALSE(
        kx::compress::inflateBuffer(ZlibFormat::Zlib, packed.data(), packed.size(), out, error, 99999));
    EXPECT_EQ(error, "Fail to decompress: more than 99999 bytes");
}

// The zlib-format filter of the factory reads what the buffer function writes, and the reverse.
TEST(CompressBuffer, ZipFilterMatchesTheBufferFunctions) {
    const std::string text = sampleText(70000);
    std::string packed;
    kx::kxIoDeviceByteContainer<std::string> sink(packed);
    auto compressor = kx::kxIoDeviceCompressFactory::CreateCompressor(kx::kxIoDeviceDelegable::Zip, 5, 100);
    ASSERT_TRUE(compressor->beginDelegation(&sink, kx::kxIoDevice::Write));
    EXPECT_EQ(compressor->writeBytes(text.data(), text.size()), text.size());
    ASSERT_TRUE(compressor->endDelegation()) << compressor->getDeviceErrorMsg();
    // Read after endDelegation, because zlib holds back output until the stream is finished.
    EXPECT_EQ(compressor->getCompressedByteCount(), packed.size());
    EXPECT_EQ(compressor->getUncompressedByteCount(), text.size());
    std::string back, error;
    ASSERT_TRUE(
        kx::compress::inflateBuffer(ZlibFormat::Zlib, packed.data(), packed.size(), back, error, text.size()))
        << error;
    EXPECT_EQ(back, text);

    packed = pack(ZlibFormat::Zlib, text) + "!";
    // The source reads from packed's own memory, so packed must stay unchanged until the
    // decompressor is done.
    kx::kxIoDeviceByteContainerReadOnly source(packed.data(), packed.size());
    auto decompressor =
        kx::kxIoDeviceCompressFactory::CreateDeCompressor(kx::kxIoDeviceDelegable::Zip, 64, UINT64_MAX);
    ASSERT_TRUE(decompressor->beginDelegation(&source, kx::kxIoDevice::Read));
    back.assign(text.size(), '\0');
    // The read delivers the full text although a stray "!" follows the stream; the fault surfaces
    // in endDelegation, so a reader that skips that result would miss it.
    EXPECT_EQ(decompressor->readBytes(&back[0], back.size()), text.size());
    EXPECT_EQ(back, text);
    EXPECT_FALSE(decompressor->endDelegation());
    EXPECT_EQ(decompressor->getDeviceErrorMsg(),
              "Fail to decompress: data after the end of the compressed stream");
}

}  // namespace
