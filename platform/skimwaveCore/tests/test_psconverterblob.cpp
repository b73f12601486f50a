/*
 * Checks that a record written by zq::PsConverterBlob has a fixed byte layout and that reading it
 * gives the same values back. The tests build bytes with writeBlob, from a default blob or from
 * sampleBlob, then feed them, sometimes cut or altered, to read through a memory device or through
 * StreamDevice, which gives no size. Two tests pin exact bytes, one against a string built by hand
 * and one against golden files on disk. The others mainly cover neighbouring records, wrong
 * versions, truncation, missing statistics and huge lengths. Several offsets depend on the field
 * sizes in sampleBlob, so change the two together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/PeakMemory.h"
#include "skimwaveCore/zqDynamicLowDef.h"
#include "skimwaveCore/zqPsConverterBlob.h"
#include "skimwaveCore/zqSimplificationWeights.h"
#include "skimwaveCore/zqVoxelGroup.h"

namespace {

// Copies the four bytes as they lie in memory, so the result follows the host byte order: on a
// little-endian machine 4 becomes 04 00 00 00.
std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Uses EXPECT because a googletest ASSERT cannot stand in a function that returns a value. After a
// failed write the test is marked as failed but goes on with whatever bytes were produced.
std::string writeBlob(const zq::PsConverterBlob& blob, const kx::kxVariant::kxVariantMapImpl& stats = {}) {
    std::string bytes;
    kx::kxIoDeviceByteContainer<std::string> device(bytes);
    EXPECT_TRUE(blob.write(device, stats));
    return bytes;
}

// A device that only streams: its size is unknown to the reader.
class StreamDevice : public kx::kxIoDevice {
public:
    // Keeps only a reference, so the string must outlive the device and must not be a temporary.
    explicit StreamDevice(const std::string& bytes) : kx::kxIoDevice(Read), mBytes(bytes) {}
    size_t readBytes(char* data, size_t size) override {
        // mPos grows only by n, which is capped to what is left, so the subtraction cannot wrap.
        // At the end n is 0, and the caller sees a short or zero read instead of an error.
        const size_t n = std::min(size, mBytes.size() - mPos);
        std::memcpy(data, mBytes.data() + mPos, n);
        mPos += n;
        return n;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return mPos >= mBytes.size(); }

private:
    const std::string& mBytes;
    size_t mPos = 0;
};

// Small enough for offsets to be worked out by hand, yet each list holds something. The second
// material is empty, so a zero-length item inside a list is covered too. With "{}" as statistics
// the record comes to 269 bytes.
zq::PsConverterBlob sampleBlob() {
    zq::PsConverterBlob blob;
    // The id is Base64 text without padding but is stored decoded: A, a, E are 0, 26, 4, or 000000
    // 011010 000100 in bits, and the first sixteen bits give the two bytes.
    blob.sourceModelId = "AaE";  // bytes 0x01 0xA1
    blob.icount = 36;
    blob.vcount = 24;
    blob.geometryCount = 2;
    blob.highDefFileSize = 1000;
    blob.highDefRawSize = 4000;
    blob.settings.normalformat = 2;
    blob.settings.unit = 3;
    blob.preSimplificationData = {1, 2, 3};
    blob.materials = {{'r', 'e', 'd'}, {}};
    blob.voxelGroups = {{9, 9}};
    blob.dynamicLowDefData = {{7}};
    blob.convexHull = {Wm4::Vector3<float>(1, 2, 3), Wm4::Vector3<float>(-1, 0, 0.5f)};
    blob.aabbMin = Wm4::Vector3<float>(-1, -2, -3);
    blob.aabbMax = Wm4::Vector3<float>(1, 2, 3);
    blob.obb.Extent[2] = 4.0f;
    return blob;
}

TEST(PsConverterBlob, EmptyBlobGoldenBytes) {
    const std::string bytes = writeBlob(zq::PsConverterBlob());
    std::string expected = u32(4) + u32(0) + u32(2) + "{}";  // version, no id, "{}" statistics
    expected += std::string(7 * 4, '\0');                    // the seven counts
    // Each zero is a length or count with nothing after it: an empty array still takes four bytes.
    expected += u32(0) + u32(0) + u32(0) + u32(0) + u32(0);  // weights, three arrays, hull
    // 24 bytes are two corners of three floats; 60 are the oriented box, whose centre, three axes
    // and extents make fifteen floats. A default box is written as zeros, not with unit axes.
    expected += std::string(24 + 60, '\0');                  // boxes
    // From here on come the settings, 72 bytes and mostly zero. Among the nonzero defaults are 3
    // and 6, which the read below returns as backfaceculling and unit.
    expected += std::string(12 + 8 + 4 + 4, '\0');
    expected += std::string("\x03\x01\x00\x00", 4);
    expected += std::string(16, '\0') + u32(0) + u32(6) + std::string(16, '\0');
    EXPECT_EQ(bytes, expected);

    zq::PsConverterBlob back;
    kx::kxIoDeviceByteContainerReadOnly in(bytes.data(), bytes.size());
    kx::kxVariant::kxVariantMapImpl stats;
    std::string error;
    ASSERT_TRUE(back.read(in, &stats, &error)) << error;
    EXPECT_TRUE(stats.empty());
    EXPECT_EQ(back.settings.unit, 6u);
    EXPECT_EQ(back.settings.backfaceculling, 3);
}

// Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that cannot
// be opened gives an empty string and no error, which is why the test first checks that the main
// file is not empty.
std::string goldenFile(const char* name) {
    std::ifstream file(std::string(KX_SKIMWAVE_GOLDEN) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<uint8_t> asBytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// golden/blob.bin holds the other golden records as its sub-records.
TEST(PsConverterBlob, GoldenFileReadsAndIsWhatTheWriterGives) {
    const std::string golden = goldenFile("blob.bin");
    ASSERT_FALSE(golden.empty());
    zq::PsConverterBlob blob;
    kx::kxVariant::kxVariantMapImpl stats;
    std::string error;
    kx::kxIoDeviceByteContainerReadOnly in(golden.data(), golden.size());
    ASSERT_TRUE(blob.read(in, &stats, &error)) << error;
    // The record must use up the file exactly; leftover bytes would mean that some field was read
    // too short.
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(blob.sourceModelId, "AaE");
    EXPECT_EQ(stats["total (ms)"].toInteger(), 12);
    // Both arrays must keep the same order, since values are paired by index. The expected values
    // all differ, so two swapped counts would show.
    const uint32_t counts[] = {blob.icount,
                               blob.vcount,
                               blob.cleanupRemovedIndexCount,
                               blob.cleanupRemovedVertexCount,
                               blob.geometryCount,
                               blob.highDefFileSize,
                               blob.highDefRawSize};
    const uint32_t expectedCounts[] = {36, 24, 6, 5, 2, 1000, 4000};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(counts[i], expectedCounts[i]) << "count " << i;

    kx::kxIoDeviceByteContainerReadOnly weights(blob.preSimplificationData);
    zq::SimplificationWeightsHeader header;
    ASSERT_TRUE(header.read(weights));
    EXPECT_EQ(header.length, 36u);
    EXPECT_EQ(header.triangleCount, 40u);
    EXPECT_EQ(header.vertexCount, 70u);
    EXPECT_EQ(header.weightCount, 2u);
    // The length 36 agrees with 8 bytes for the length itself, 12 for the three counts and 8 for
    // each of the two weights. The array runs 20 bytes further, so length is not the size of the
    // whole array.
    EXPECT_EQ(blob.preSimplificationData.size(), 36u + 4 + 16);

    ASSERT_EQ(blob.materials.size(), 2u);
    EXPECT_EQ(blob.materials[0], asBytes(goldenFile("material.bin")));
    EXPECT_TRUE(blob.materials[1].empty());
    ASSERT_EQ(blob.voxelGroups.size(), 1u);
    EXPECT_EQ(blob.voxelGroups[0], asBytes(goldenFile("voxel_group.bin")));
    zqVisibler::VoxelGroup group;
    EXPECT_TRUE(group.fromByteArray(blob.voxelGroups[0]));
    ASSERT_EQ(blob.dynamicLowDefData.size(), 1u);
    EXPECT_EQ(blob.dynamicLowDefData[0], asBytes(goldenFile("connexity_record.bin")));
    zq::DynamicLowDef::ConnexityData connexity;
    EXPECT_TRUE(connexity.fromByteArray(blob.dynamicLowDefData[0]));

    const std::vector<Wm4::Vector3<float>> hull = {Wm4::Vector3<float>(1, 2, 3),
                                                   Wm4::Vector3<float>(-1, 0, 0.5f)};
    EXPECT_EQ(blob.convexHull, hull);
    EXPECT_EQ(blob.aabbMin, Wm4::Vector3<float>(-1, -2, -3));
    EXPECT_EQ(blob.aabbMax, Wm4::Vector3<float>(1, 2, 3));
    EXPECT_EQ(blob.obb.Center, Wm4::Vector3<float>(0.5f, 1.5f, 2.5f));
    // The axes are a quarter turn and not the identity, so a transposed or reordered matrix is
    // noticed.
    EXPECT_EQ(blob.obb.Axis[0], Wm4::Vector3<float>(0, 1, 0));
    EXPECT_EQ(blob.obb.Axis[1], Wm4::Vector3<float>(-1, 0, 0));
    EXPECT_EQ(blob.obb.Axis[2], Wm4::Vector3<float>(0, 0, 1));
    EXPECT_EQ(blob.obb.Extent[0], 0.25f);
    EXPECT_EQ(blob.obb.Extent[1], 0.75f);
    EXPECT_EQ(blob.obb.Extent[2], 4.0f);
    // This value needs 33 bits: cut to 32 it would come back as 0x23456789.
    EXPECT_EQ(blob.settings.maxvoxelcount, 0x123456789ull);
    EXPECT_EQ(blob.settings.unit, 5u);
    EXPECT_EQ(blob.settings.tesselationanglemax, 15.0f);

    // Writing back what was read must reproduce the file byte for byte, which also covers fields
    // without a check above. The statistics are passed along because they are part of the record.
    EXPECT_EQ(writeBlob(blob, stats), golden);
}

TEST(PsConverterBlob, RoundTripOverMemoryAndStream) {
    kx::kxVariant::kxVariantMapImpl stats;
    stats["total (ms)"] = kx::kxVariant(int64_t(12));
    const std::string bytes = writeBlob(sampleBlob(), stats);
    // Both devices are built anew in each pass, so the second read does not start where the first
    // one ended.
    for (bool stream : {false, true}) {
        zq::PsConverterBlob back;
        kx::kxIoDeviceByteContainerReadOnly memory(bytes.data(), bytes.size());
        StreamDevice streamed(bytes);
        // The cast gives the conditional a common base type, as neither device class converts to
        // the other.
        kx::kxIoDevice& in = stream ? static_cast<kx::kxIoDevice&>(streamed) : memory;
        kx::kxVariant::kxVariantMapImpl readStats;
        std::string error;
        ASSERT_TRUE(back.read(in, &readStats, &error)) << error;
        EXPECT_EQ(back.sourceModelId, "AaE");
        EXPECT_EQ(back.icount, 36u);
        EXPECT_EQ(back.highDefRawSize, 4000u);
        EXPECT_EQ(back.settings.normalformat, 2u);
        EXPECT_EQ(back.preSimplificationData, (std::vector<uint8_t>{1, 2, 3}));
        ASSERT_EQ(back.materials.size(), 2u);
        EXPECT_TRUE(back.materials[1].empty());
        EXPECT_EQ(back.voxelGroups.size(), 1u);
        ASSERT_EQ(back.convexHull.size(), 2u);
        EXPECT_EQ(back.convexHull[1][2], 0.5f);
        EXPECT_EQ(back.aabbMax[1], 2.0f);
        EXPECT_EQ(back.obb.Extent[2], 4.0f);
        EXPECT_EQ(readStats["total (ms)"].toInteger(), 12);
    }
}

// A read must take exactly its own record. One byte too many or too few would make the second read
// start in the wrong place, and StreamDevice never moves back.
TEST(PsConverterBlob, RecordsBackToBackReadFromTheDevicePosition) {
    zq::PsConverterBlob large = sampleBlob();
    // The extra character makes three stored id bytes instead of two, so the records already
    // differ in layout near the front.
    large.sourceModelId = "AaEC";
    large.materials.push_back(std::vector<uint8_t>(200000));
    for (size_t i = 0; i < large.materials.back().size(); ++i) {
        // Multiplying by 7 runs through 256 different values before repeating, so a shifted piece
        // shows unless the shift is a multiple of 256. Byte 40, for example, is 283, stored as 27.
        large.materials.back()[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    large.voxelGroups.push_back(std::vector<uint8_t>(70000, 0x5a));
    const std::string bytes = writeBlob(sampleBlob()) + writeBlob(large) + "trailing";
    for (bool stream : {false, true}) {
        kx::kxIoDeviceByteContainerReadOnly memory(bytes.data(), bytes.size());
        StreamDevice streamed(bytes);
        kx::kxIoDevice& in = stream ? static_cast<kx::kxIoDevice&>(streamed) : memory;
        zq::PsConverterBlob first, second;
        std::string error;
        ASSERT_TRUE(first.read(in, nullptr, &error)) << error;
        ASSERT_TRUE(second.read(in, nullptr, &error)) << error;
        EXPECT_EQ(first.sourceModelId, "AaE");
        EXPECT_EQ(first.materials, sampleBlob().materials);
        EXPECT_EQ(second.sourceModelId, "AaEC");
        EXPECT_EQ(second.preSimplificationData, large.preSimplificationData);
        EXPECT_EQ(second.materials, large.materials);
        EXPECT_EQ(second.voxelGroups, large.voxelGroups);
        EXPECT_EQ(second.dynamicLowDefData, large.dynamicLowDefData);
        EXPECT_EQ(second.obb.Extent[2], 4.0f);
        // Asks for 16 bytes so that more than the eight expected would be seen as well.
        char rest[16] = {};
        EXPECT_EQ(in.readBytes(rest, sizeof(rest)), 8u);
        EXPECT_EQ(std::string(rest, 8), "trailing");
    }
}

TEST(PsConverterBlob, VersionFailures) {
    struct Case {
        std::string bytes;
        const char* error;
    };
    // Data follows the bad version, so the first case fails by its number and not for lack of
    // bytes. Empty input holds no version, and it is reported as 0.
    const Case cases[] = {{u32(3) + std::string(100, '\0'), "invalid blob version, got 3 expected 4"},
                          {"", "invalid blob version, got 0 expected 4"}};
    for (const Case& c : cases) {
        // Starts from a filled blob to show that a refused version leaves the earlier icount in
        // place.
        zq::PsConverterBlob blob = sampleBlob();
        kx::kxIoDeviceByteContainerReadOnly in(c.bytes.data(), c.bytes.size());
        std::string error;
        EXPECT_FALSE(blob.read(in, nullptr, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(blob.icount, 36u);  // unchanged
    }
}

TEST(PsConverterBlob, EveryTruncationFails) {
    const std::string bytes = writeBlob(sampleBlob());
    // Starts at 4 because a shorter piece lacks a whole version, and the expected message applies
    // only once the version has been accepted. The last cut is one byte short of the full record.
    for (size_t cut = 4; cut < bytes.size(); ++cut) {
        const std::string part = bytes.substr(0, cut);
        for (bool stream : {false, true}) {
            zq::PsConverterBlob back;
            kx::kxIoDeviceByteContainerReadOnly memory(part.data(), part.size());
            StreamDevice streamed(part);
            kx::kxIoDevice& in = stream ? static_cast<kx::kxIoDevice&>(streamed) : memory;
            std::string error;
            ASSERT_FALSE(back.read(in, nullptr, &error)) << cut;
            EXPECT_EQ(error, "Failed to load blob, device is bad") << cut;
        }
    }
}

TEST(PsConverterBlob, StatisticsTextIsOptional) {
    std::string bytes = writeBlob(zq::PsConverterBlob());
    // Offset 8 follows the version and the zero id length. Six bytes, the length 2 and the text,
    // become a four-byte length of 0, so the rest moves up by two and still lines up.
    bytes.replace(8, 6, u32(0));  // statistics "{}" becomes empty
    kxtest::LogCapture log;
    zq::PsConverterBlob back;
    kx::kxIoDeviceByteContainerReadOnly noMap(bytes.data(), bytes.size());
    std::string error;
    // With no map to fill, the empty text is not reported as an error.
    EXPECT_TRUE(back.read(noMap, nullptr, &error));
    EXPECT_TRUE(error.empty());
    kx::kxIoDeviceByteContainerReadOnly withMap(bytes.data(), bytes.size());
    kx::kxVariant::kxVariantMapImpl stats;
    // The old entry shows that the map is emptied even when parsing fails. As read still returns
    // true, a caller must look at error to learn that the statistics are lacking.
    stats["stale"] = kx::kxVariant(int64_t(1));
    EXPECT_TRUE(back.read(withMap, &stats, &error));
    EXPECT_EQ(error, "invalid blob, failed to parse generation stats json");
    EXPECT_TRUE(stats.empty());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), "WARNING:Failed to parse generation stats json in blob");
}

TEST(PsConverterBlob, CorruptLengthsAllocateNothingLarge) {
    const std::string bytes = writeBlob(sampleBlob());
    // Offsets of the weights length and of the hull count in the sample record.
    const size_t weightsAt = 4 + (4 + 2) + (4 + 2) + 28;
    // The two offsets come to 44 and 85. The terms are the weights, the "red" and the empty
    // material, the one voxel group and the one low-def item, where each list starts with a 4-byte
    // count.
    const size_t hullAt = weightsAt + (4 + 3) + (4 + 7 + 4) + (4 + 6) + (4 + 5);
    // Guards the sums above: if the layout or the sample changes, the test stops here instead of
    // overwriting some other field.
    ASSERT_EQ(bytes.substr(hullAt, 4), u32(2));
    // The third offset, 51, is the number of materials, which comes right after the three weight
    // bytes.
    for (size_t at : {weightsAt, hullAt, weightsAt + 7}) {
        std::string corrupt = bytes;
        // Close to 4 GiB as a byte length, and twelve times that as a count of hull points. The
        // reader must not size its buffers from this number, and on StreamDevice it has no total
        // size to compare it with.
        corrupt.replace(at, 4, u32(0xFFFFFFF0u));
        for (bool stream : {false, true}) {
            // The peak is reset in each pass and sampled before the blob is built, so the growth
            // belongs to this one read. The limit is 64 MiB.
            kxtest::resetPeakMemory();
            const uint64_t before = kxtest::peakMemoryKb();
            zq::PsConverterBlob back;
            kx::kxIoDeviceByteContainerReadOnly memory(corrupt.data(), corrupt.size());
            StreamDevice streamed(corrupt);
            kx::kxIoDevice& in = stream ? static_cast<kx::kxIoDevice&>(streamed) : memory;
            std::string error;
            EXPECT_FALSE(back.read(in, nullptr, &error));
            EXPECT_EQ(error, "Failed to load blob, device is bad");
            EXPECT_LT(kxtest::peakGrowthKb(before), 64u * 1024u) << at << " " << stream;
        }
    }
}

TEST(SimplificationWeightsHeader, ReadsTheCountsAndRefusesAShortHeader) {
    // The length 28 is made up of its own 8 bytes, 12 for the three counts and 8 for the one
    // weight.
    std::string bytes =
        std::string("\x1c\0\0\0\0\0\0\0", 8) + u32(12) + u32(9) + u32(1) + std::string(8, 'w');
    kx::kxIoDeviceByteContainerReadOnly in(bytes.data(), bytes.size());
    zq::SimplificationWeightsHeader header;
    ASSERT_TRUE(header.read(in));
    EXPECT_EQ(header.length, 28u);
    EXPECT_EQ(header.triangleCount, 12u);
    EXPECT_EQ(header.vertexCount, 9u);
    EXPECT_EQ(header.weightCount, 1u);
    // The header takes 20 bytes, so 19 leave the last count one byte short.
    kx::kxIoDeviceByteContainerReadOnly shortIn(bytes.data(), 19);
    EXPECT_FALSE(header.read(shortIn));
}

}  // namespace
