/*
 * Checks the byte forms of a voxel group and a connexity record against golden files and by round
 * trips. The golden tests compare the writer's output with stored bytes, then read those bytes
 * into a fresh object, so a mistake mirrored in writer and reader shows, which a round trip alone
 * would miss. The remaining checks cover wrong lengths, a changed first byte and what an object
 * holds after a refused read.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "skimwaveCore/zqDynamicLowDef.h"
#include "skimwaveCore/zqVoxelGroup.h"

namespace {

using V = Wm4::Vector3<float>;

std::vector<uint8_t> goldenBytes(const char* name) {
    std::ifstream in(std::string(KX_SKIMWAVE_GOLDEN) + "/" + name, std::ios::binary);
    // Stream-buffer iterators take the bytes raw, without skipping those that look like white
    // space. A file that cannot be opened gives an empty vector, which the callers' size
    // assertions catch.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The group of golden/voxel_group.bin.
zqVisibler::VoxelGroup goldenGroup() {
    zqVisibler::VoxelGroup group;
    // The axes are a quarter turn about z and the extents differ, so swapped axes or components
    // would show. The numbers are exact in binary, which lets the tests compare floats with
    // EXPECT_EQ.
    group.boxAxes[0] = V(0, 1, 0);
    group.boxAxes[1] = V(-1, 0, 0);
    group.boxAxes[2] = V(0, 0, 1);
    group.boxExtents[0] = 0.5f;
    group.boxExtents[1] = 0.75f;
    group.boxExtents[2] = 2.0f;
    group.voxelCentres = {V(1.5f, -2.25f, 3), V(-4, 5.5f, 6.125f), V(0, 0, -0.5f)};
    return group;
}

TEST(VoxelGroup, GoldenFileReadsAndIsWhatTheWriterGives) {
    const std::vector<uint8_t> golden = goldenBytes("voxel_group.bin");
    // 56 bytes come before the centres and a centre is three floats, so three voxels make 92.
    ASSERT_EQ(golden.size(), 56u + 3 * 12);
    const zqVisibler::VoxelGroup expected = goldenGroup();
    std::vector<uint8_t> written;
    expected.toByteArray(written);
    EXPECT_EQ(written, golden);

    EXPECT_EQ(zqVisibler::VoxelGroup::ExtractVoxelCountFromByteArray(golden), 3u);
    zqVisibler::VoxelGroup read;
    ASSERT_TRUE(read.fromByteArray(golden));
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(read.boxAxes[a], expected.boxAxes[a]) << "axis " << a;
        EXPECT_EQ(read.boxExtents[a], expected.boxExtents[a]) << "extent " << a;
    }
    EXPECT_EQ(read.voxelCentres, expected.voxelCentres);
}

// The record of golden/connexity_record.bin.
zq::DynamicLowDef::ConnexityData goldenRecord() {
    zq::DynamicLowDef::ConnexityData data;
    data.box.center = V(10, -20.5f, 30.25f);
    data.box.axes[0] = V(0, 1, 0);
    data.box.axes[1] = V(-1, 0, 0);
    data.box.axes[2] = V(0, 0, 1);
    data.box.extents[0] = 1;
    data.box.extents[1] = 2.5f;
    data.box.extents[2] = 0.125f;
    data.fillRatio = 0.625f;
    // The two bytes differ, so the wrong byte order would read as 0x0102.
    data.materialId = 0x0201;
    return data;
}

TEST(ConnexityData, GoldenFileReadsAndIsWhatTheWriterGives) {
    const std::vector<uint8_t> golden = goldenBytes("connexity_record.bin");
    ASSERT_EQ(golden.size(), zq::DynamicLowDef::ConnexityData::kByteSize);
    const zq::DynamicLowDef::ConnexityData expected = goldenRecord();
    std::vector<uint8_t> written;
    expected.toByteArray(written);
    EXPECT_EQ(written, golden);

    zq::DynamicLowDef::ConnexityData read;
    ASSERT_TRUE(read.fromByteArray(golden));
    EXPECT_EQ(read.box.center, expected.box.center);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(read.box.axes[a], expected.box.axes[a]) << "axis " << a;
        EXPECT_EQ(read.box.extents[a], expected.box.extents[a]) << "extent " << a;
    }
    EXPECT_EQ(read.fillRatio, expected.fillRatio);
    EXPECT_EQ(read.materialId, expected.materialId);
}

TEST(VoxelGroup, RoundTripAndVoxelCount) {
    zqVisibler::VoxelGroup group;
    // Axis 2 and extent 1 keep their constructed values, so the defaults make the round trip too.
    group.boxAxes[0] = V(0, 1, 0);
    group.boxAxes[1] = V(-1, 0, 0);
    group.boxExtents[0] = 0.5f;
    group.boxExtents[2] = 2.0f;
    group.voxelCentres = {V(1, 2, 3), V(-4, 5, 6)};
    std::vector<uint8_t> bytes;
    group.toByteArray(bytes);
    ASSERT_EQ(bytes.size(), 56u + 2 * 12);
    EXPECT_EQ(zqVisibler::VoxelGroup::ExtractVoxelCountFromByteArray(bytes), 2u);

    zqVisibler::VoxelGroup read;
    ASSERT_TRUE(read.fromByteArray(bytes));
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(read.boxAxes[a], group.boxAxes[a]);
        EXPECT_EQ(read.boxExtents[a], group.boxExtents[a]);
    }
    EXPECT_EQ(read.voxelCentres, group.voxelCentres);
}

TEST(VoxelGroup, RefusesEveryOtherLength) {
    zqVisibler::VoxelGroup group;
    group.voxelCentres = {V(1, 2, 3), V(4, 5, 6)};
    std::vector<uint8_t> bytes;
    group.toByteArray(bytes);
    // Lengths run from 0 to 92 around the valid 80. 68 and 92 would fit one and three voxels
    // exactly and are still refused: the length must agree with the count of 2 in the bytes, not
    // just be a whole number of voxels.
    for (size_t length = 0; length <= bytes.size() + 12; ++length) {
        if (length == bytes.size()) continue;
        std::vector<uint8_t> other(bytes);
        other.resize(length, 0);
        zqVisibler::VoxelGroup read;
        // Filled beforehand to show that a refused read clears old centres instead of leaving
        // them.
        read.voxelCentres = {V(9, 9, 9)};
        EXPECT_FALSE(read.fromByteArray(other)) << length;
        EXPECT_TRUE(read.voxelCentres.empty());
        EXPECT_EQ(zqVisibler::VoxelGroup::ExtractVoxelCountFromByteArray(other), 0u) << length;
    }
}

TEST(ConnexityData, RoundTripAndRefusals) {
    zq::DynamicLowDef::ConnexityData data;
    // Extents are half lengths: 1, 2 and 3 give a volume of 2 * 4 * 6 = 48, and a corner lies at a
    // squared distance of 1 + 4 + 9 = 14 from the centre.
    data.box.fromBox(Wm4::Box3<float>(V(1, 2, 3), V(0, 0, 1), V(0, 1, 0), V(-1, 0, 0), 1.0f, 2.0f, 3.0f));
    data.fillRatio = 0.25f;
    data.materialId = 513;
    EXPECT_EQ(data.box.computeVolume(), 48.0f);
    EXPECT_EQ(data.box.computeSquaredRadius(), 14.0f);
    std::vector<uint8_t> bytes;
    data.toByteArray(bytes);
    ASSERT_EQ(bytes.size(), zq::DynamicLowDef::ConnexityData::kByteSize);
    EXPECT_EQ(bytes[68], 1);  // material id, little-endian
    EXPECT_EQ(bytes[69], 2);

    zq::DynamicLowDef::ConnexityData read;
    ASSERT_TRUE(read.fromByteArray(bytes));
    const Wm4::Box3<float> box = read.box.toBox();
    EXPECT_EQ(box.Center, V(1, 2, 3));
    EXPECT_EQ(box.Axis[2], V(-1, 0, 0));
    EXPECT_EQ(box.Extent[1], 2.0f);
    EXPECT_EQ(read.fillRatio, 0.25f);
    EXPECT_EQ(read.materialId, 513);

    // One copy lacks only its last byte, the other has its full length but a different first byte,
    // so the two refusals are tested apart.
    std::vector<uint8_t> shorter(bytes.begin(), bytes.end() - 1), wrongVersion(bytes);
    wrongVersion[0] = 2;
    zq::DynamicLowDef::ConnexityData untouched;
    EXPECT_FALSE(untouched.fromByteArray(shorter));
    EXPECT_FALSE(untouched.fromByteArray(wrongVersion));
    // The bytes carry 513, so a 0 here shows that neither refused read got as far as storing the
    // material id.
    EXPECT_EQ(untouched.materialId, 0);
}

}  // namespace
