/*
 * Exercises the reader and writer of the visibler format, first on byte buffers in memory, then
 * through files. A sample is written, read back and compared, and damaged or crafted bytes must be
 * refused with a given error text. One offset per visibler points into a flat array of id lists,
 * where a list is its length followed by its ids; the boxes run parallel to the offsets. The file
 * tests add the compressed form and the limit that a file's size sets on the counts it may
 * announce.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BrotliBombs.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/zqVisiblers.h"

namespace {

using namespace zqVisibler;

// Two visiblers sharing the list {3, 5}; a third with {7}.
struct Sample {
    zqVisiblerIdTranslator translator;
    std::vector<kxBBox> boxes;
    Sample() {
        // Offsets count words in the flat array and point at a list's length: 0 leads to 2, 3, 5
        // and 3 leads to 1, 7. Visiblers 0 and 1 both have offset 0, so their common list is
        // stored once.
        translator.editGeomIdsLists() = {2, 3, 5, 1, 7};
        translator.editOffsets() = {0, 0, 3};
        boxes = {kxBBox(0, 0, 0, 1, 1, 1), kxBBox(-1, -2, -3, 4, 5, 6),
                 kxBBox(0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f)};
    }
};

std::vector<char> serialise(const Sample& sample) {
    std::vector<char> bytes;
    kx::kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    std::string error;
    EXPECT_TRUE(FileStreaming::writeVisiblers(device, sample.translator, sample.boxes, &error)) << error;
    return bytes;
}

bool deserialise(const std::vector<char>& bytes, zqVisiblerIdTranslator& translator,
                 std::vector<kxBBox>& boxes, std::string* error = nullptr) {
    kx::kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
    return FileStreaming::readVisiblers(device, translator, boxes, error);
}

void expectSame(const Sample& sample, const zqVisiblerIdTranslator& translator,
                const std::vector<kxBBox>& boxes) {
    EXPECT_EQ(translator.getOffsets(), sample.translator.getOffsets());
    EXPECT_EQ(translator.getGeomIdsLists(), sample.translator.getGeomIdsLists());
    // On a mismatch this leaves the function before the loop can index past the shorter list. It
    // does not stop the calling test.
    ASSERT_EQ(boxes.size(), sample.boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].min, sample.boxes[i].min);
        EXPECT_EQ(boxes[i].max, sample.boxes[i].max);
    }
}

TEST(VisiblersFormat, ByteLayoutOfVersionFour) {
    const std::vector<char> bytes = serialise(Sample());
    // 116 bytes: version, visibler count, three offsets, list length and five list words make 44,
    // and three boxes of six floats make 72.
    ASSERT_EQ(bytes.size(), 4 + 4 + 3 * 4 + 4 + 5 * 4 + 3 * 24u);
    auto word = [&](size_t at) {
        uint32_t v = 0;
        // Builds the word from its highest byte down, so the check for little-endian order gives
        // the same result on any host. The uint8_t cast keeps a negative char from filling the
        // upper bits.
        for (int k = 3; k >= 0; --k) v = v << 8 | uint8_t(bytes[at + size_t(k)]);
        return v;
    };
    const std::vector<uint32_t> head = {4, 3, 0, 0, 3, 5, 2, 3, 5, 1, 7};
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(word(4 * i), head[i]) << "word " << i;
    // Second box: minimum -1, -2, -3 then maximum 4, 5, 6.
    const size_t box1 = 4 * head.size() + 24;
    // Floats are compared as IEEE 754 bit patterns: 0xBF800000 is -1 and 0xC0400000 is -3. The box
    // starts at byte 44 + 24 = 68.
    EXPECT_EQ(word(box1), 0xBF800000u);
    EXPECT_EQ(word(box1 + 8), 0xC0400000u);
    EXPECT_EQ(word(box1 + 12), 0x40800000u);
    EXPECT_EQ(word(box1 + 20), 0x40C00000u);
}

TEST(VisiblersFormat, ReadsBackWhatWasWritten) {
    const Sample sample;
    zqVisiblerIdTranslator translator;
    std::vector<kxBBox> boxes;
    ASSERT_TRUE(deserialise(serialise(sample), translator, boxes));
    expectSame(sample, translator, boxes);
    uint32_t count = 0;
    // Offset 0 holds the length 2, which goes to count; the pointer returned is to the 3 behind
    // it.
    const uint32_t* ids = translator.getGeomIds(1, count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(ids[0], 3u);
    EXPECT_EQ(ids[1], 5u);
    // Index 3 is one past the last visibler. Besides the null, the call must overwrite the 2 left
    // in count.
    EXPECT_EQ(translator.getGeomIds(3, count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(VisiblersFormat, EmptySetRoundTrips) {
    Sample empty;
    empty.translator.clear();
    empty.boxes.clear();
    const std::vector<char> bytes = serialise(empty);
    // Version, a visibler count of 0 and a list length of 0 remain, four bytes apiece.
    EXPECT_EQ(bytes.size(), 12u);
    zqVisiblerIdTranslator translator;
    std::vector<kxBBox> boxes;
    EXPECT_TRUE(deserialise(bytes, translator, boxes));
    EXPECT_EQ(translator.getVisiblerCount(), 0u);
}

TEST(VisiblersFormat, RefusesTruncatedLongerAndInconsistentStreams) {
    const std::vector<char> bytes = serialise(Sample());
    zqVisiblerIdTranslator translator;
    std::vector<kxBBox> boxes;
    // Cuts the 116 bytes at 0 to 115, which includes the borders between sections, where no single
    // value is broken. After a refusal both outputs must be empty.
    for (size_t length = 0; length < bytes.size(); ++length) {
        const std::vector<char> cut(bytes.begin(), bytes.begin() + long(length));
        EXPECT_FALSE(deserialise(cut, translator, boxes)) << "length " << length;
        EXPECT_EQ(translator.getVisiblerCount(), 0u);
        EXPECT_TRUE(boxes.empty());
    }
    std::vector<char> longer = bytes;
    longer.push_back(0);
    std::string error;
    EXPECT_FALSE(deserialise(longer, translator, boxes, &error));
    EXPECT_EQ(error, "Fail to read visiblers: bytes after the boxes");

    // The word index counts 32-bit words of the sample: 0 is the version, 1 the visibler count, 2
    // to 4 the offsets.
    struct Corruption {
        size_t word;
        uint32_t value;
        const char* error;
    };
    // A visibler takes at least 28 bytes (offset 4, box 24) on top of 12 fixed ones. 0x00FFFFF0
    // visiblers need 469,761,612 bytes, below 4 GiB, so that count gets as far as reading offsets;
    // 0xFFFFFFF0 need 120,259,083,852 and stop at the bound.
    const Corruption corruptions[] = {
        {0, 3, "Fail to read visiblers: unknown version 3"},
        // Offset of visibler 2 at the last word: its length 7 runs past the lists.
        {4, 4, "Fail to read visiblers: the id list of visibler 2 lies outside the id lists"},
        {4, 5, "Fail to read visiblers: the id list of visibler 2 lies outside the id lists"},
        // A visibler count far beyond the data fails as truncated, without allocating for it; one
        // beyond the format's 4 GiB before any offset is read.
        {1, 0x00FFFFF0u, "Fail to read visiblers: truncated offsets"},
        {1, 0xFFFFFFF0u,
         "Fail to read visiblers: 4294967280 visiblers take at least 120259083852 bytes, more than the "
         "4294967296 the file can hold"},
    };
    for (const Corruption& c : corruptions) {
        std::vector<char> corrupt = bytes;
        for (int k = 0; k < 4; ++k) corrupt[4 * c.word + size_t(k)] = char(c.value >> (8 * k));
        EXPECT_FALSE(deserialise(corrupt, translator, boxes, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(VisiblersFormat, WriterRefusesOffsetsThatDoNotMatchTheBoxes) {
    Sample sample;
    sample.boxes.pop_back();
    std::vector<char> bytes;
    kx::kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    std::string error;
    EXPECT_FALSE(FileStreaming::writeVisiblers(device, sample.translator, sample.boxes, &error));
    EXPECT_EQ(error, "Fail to write visiblers: 3 offsets for 2 boxes");
}

TEST(VisiblersFile, UncompressedFileRoundTripsAndMissingFileFails) {
    const kxtest::TempFolder tmp("visiblers");
    const std::string path = tmp.path("raw.bin");
    const Sample sample;
    std::string error;
    ASSERT_TRUE(FileStreaming::SaveVisiblersUtf8(path, sample.translator, sample.boxes, false, &error))
        << error;
    zqVisiblerIdTranslator translator;
    std::vector<kxBBox> boxes;
    ASSERT_TRUE(FileStreaming::LoadVisiblersUtf8(path, translator, boxes, false, &error)) << error;
    expectSame(sample, translator, boxes);
    // Removing the file that has just loaded makes its absence the only difference between the two
    // loads.
    std::remove(path.c_str());
    EXPECT_FALSE(FileStreaming::LoadVisiblersUtf8(path, translator, boxes, false, &error));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the text after the path is left open.
    EXPECT_EQ(error.rfind("Fail to open file " + path, 0), 0u) << error;
}

// Crafted files whose bytes cannot hold what they announce: refused before the values are read or
// the stream inflates past what its file can hold (1032 bytes per byte, the bound of the compressed
// source-model form), however far the stream itself would go.
TEST(VisiblersFile, CraftedFilesAreRefusedWithinWhatTheirBytesCanHold) {
    const kxtest::TempFolder tmp("visiblers");
    const std::string path = tmp.path("crafted.bin.br");
    const Sample sample;
    std::string plain;
    {
        const std::vector<char> bytes = serialise(sample);
        plain.assign(bytes.begin(), bytes.end());
    }
    struct Case {
        const char* name;
        std::string bytes;
        bool compressed;
        const char* refusal;  // in the error text; empty: the file reads as the sample
    };
    const uint64_t kZeros = uint64_t(64) << 20;
    // The least size is 12 bytes, plus 28 per visibler and 4 per list value. 1000 visiblers need
    // 28,012, which a compressed file of 27 bytes may already hold (27 * 1032 + 258 = 28,122), so
    // that case passes the bound. Its zero offsets point into an empty list array, which would be
    // refused as well; the expected text therefore requires the trailing bytes to be reported
    // first.
    const Case cases[] = {
        {"the sample, compressed", kxtest::brotliZeros(plain, 0), true, ""},
        {"the sample, plain", plain, false, ""},
        // 50,000,000 visiblers: 1.4 GB announced by a stream of some 100 bytes.
        {"visibler count", kxtest::brotliZeros(kxtest::littleEndianWords({4, 50000000}), kZeros), true,
         "50000000 visiblers take at least 1400000012 bytes, more than the "},
        {"id-list length", kxtest::brotliZeros(kxtest::littleEndianWords({4, 0, 300000000}), kZeros), true,
         "0 visiblers and 300000000 list values take at least 1200000012 bytes, more than the "},
        // Counts that fit, then zeros past the layout: read no further than the layout.
        {"stream past the layout", kxtest::brotliZeros(kxtest::littleEndianWords({4, 1000, 0}), kZeros), true,
         "Fail to read visiblers: bytes after the boxes"},
        {"plain counts beyond the file", kxtest::littleEndianWords({4, 1000000, 0}), false,
         "1000000 visiblers take at least 28000012 bytes, more than the 12 the file can hold"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the load opens the same path.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        zqVisiblerIdTranslator translator;
        std::vector<kxBBox> boxes;
        std::string error;
        const bool loaded = FileStreaming::LoadVisiblersUtf8(path, translator, boxes, c.compressed, &error);
        if (*c.refusal == '\0') {
            ASSERT_TRUE(loaded) << c.name << ": " << error;
            expectSame(sample, translator, boxes);
            continue;
        }
        EXPECT_FALSE(loaded) << c.name;
        // The compressed cases' texts stop before the limit, because it depends on the size the
        // compressor reached. It is worked out from that size below.
        EXPECT_NE(error.find(c.refusal), std::string::npos) << c.name << ": " << error;
        // The bound named is the file's: its size times 1032, plus 258.
        if (c.compressed && error.find("visiblers take") != std::string::npos) {
            const std::string bound = std::to_string(uint64_t(c.bytes.size()) * 1032 + 258);
            EXPECT_NE(error.find(bound), std::string::npos)
                << c.name << ": " << error << " (" << bound << ")";
        }
        EXPECT_EQ(translator.getVisiblerCount(), 0u) << c.name;
        EXPECT_TRUE(boxes.empty()) << c.name;
    }
}

}  // namespace
