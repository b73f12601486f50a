/*
 * Pins the binary form of GeometrySettings to a fixed record of 72 bytes. The default record is
 * compared with bytes spelled out by hand, a filled one with a golden file, and a partly filled
 * one is written and read back. Writer and reader are checked separately against the golden file,
 * so a mistake they share cannot cancel itself out as it could in a plain round trip.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/kxIoDeviceByteContainer.h"
#include "skimwaveCore/zqGeometrySettings.h"

namespace {

TEST(GeometrySettings, DefaultRecordBytes) {
    std::string bytes;
    kx::kxIoDeviceByteContainer<std::string> device(bytes);
    ASSERT_TRUE(zq::GeometrySettings().write(device));
    std::string expected(12 + 8 + 4 + 4, '\0');  // three f32, u64, f32, i32
    // The explicit length is needed because the literal holds zero bytes: built from the bare
    // literal, the string would stop after two characters. The sizes add up to 28 + 4 + 16 + 8 +
    // 16 = 72.
    expected += std::string("\x03\x01\x00\x00", 4);
    expected += std::string(16, '\0');  // four f32
    expected += std::string("\x00\x00\x00\x00\x06\x00\x00\x00", 8);
    expected += std::string(16, '\0');  // four f32
    EXPECT_EQ(bytes.size(), 72u);
    EXPECT_EQ(bytes, expected);
}

// The record of golden/geometry_settings.bin: every field its own value.
zq::GeometrySettings goldenSettings() {
    // The float values here are exact in binary, so the test can compare them with plain equality
    // after reading.
    zq::GeometrySettings settings;
    settings.connexitythreshold = 0.5f;
    settings.visibilityvoxelizationstep = 2.0f;
    settings.dynamiclowdefvoxelizationstep = 4.0f;
    // Needs more than 32 bits: cut to a 32-bit field it would come back as 0x23456789.
    settings.maxvoxelcount = 0x123456789ull;
    settings.maxobjsize = 1000.0f;
    settings.subgeometrylevel = 20;
    settings.backfaceculling = 2;
    settings.allowdynamiclowdef = true;
    settings.allowstaticlowdef = false;
    settings.minheuristicfordynamiclowdef = 0.25f;
    settings.minheuristictoprioritizedynamiclowdef = 0.75f;
    settings.minobjsizefordynamiclowdef = 8.0f;
    settings.minobjsizeforstaticlowdef = 16.0f;
    settings.normalformat = 3;
    settings.unit = 5;
    settings.tesselationsagmin = 0.125f;
    settings.tesselationsagmax = 1.5f;
    settings.tesselationanglemin = 10.0f;
    settings.tesselationanglemax = 15.0f;
    return settings;
}

TEST(GeometrySettings, GoldenFileReadsAndIsWhatTheWriterGives) {
    std::ifstream file(std::string(KX_SKIMWAVE_GOLDEN) + "/geometry_settings.bin", std::ios::binary);
    const std::string golden(std::istreambuf_iterator<char>(file), {});
    // A golden file that can't be opened gives an empty string, so the test stops here and not in
    // a confusing byte comparison.
    ASSERT_EQ(golden.size(), 72u);
    const zq::GeometrySettings expected = goldenSettings();
    std::string bytes;
    kx::kxIoDeviceByteContainer<std::string> out(bytes);
    ASSERT_TRUE(expected.write(out));
    EXPECT_EQ(bytes, golden);

    zq::GeometrySettings read;
    // golden is const, while the device is made over a writable std::string.
    std::string copy = golden;
    kx::kxIoDeviceByteContainer<std::string> in(copy);
    ASSERT_TRUE(read.read(in));
    // Comparing field by field catches a reader that swaps two fields of the same width, which the
    // byte comparison of the writer above cannot see.
    EXPECT_EQ(read.connexitythreshold, expected.connexitythreshold);
    EXPECT_EQ(read.visibilityvoxelizationstep, expected.visibilityvoxelizationstep);
    EXPECT_EQ(read.dynamiclowdefvoxelizationstep, expected.dynamiclowdefvoxelizationstep);
    EXPECT_EQ(read.maxvoxelcount, expected.maxvoxelcount);
    EXPECT_EQ(read.maxobjsize, expected.maxobjsize);
    EXPECT_EQ(read.subgeometrylevel, expected.subgeometrylevel);
    EXPECT_EQ(read.backfaceculling, expected.backfaceculling);
    EXPECT_EQ(read.allowdynamiclowdef, expected.allowdynamiclowdef);
    EXPECT_EQ(read.allowstaticlowdef, expected.allowstaticlowdef);
    EXPECT_EQ(read.minheuristicfordynamiclowdef, expected.minheuristicfordynamiclowdef);
    EXPECT_EQ(read.minheuristictoprioritizedynamiclowdef, expected.minheuristictoprioritizedynamiclowdef);
    EXPECT_EQ(read.minobjsizefordynamiclowdef, expected.minobjsizefordynamiclowdef);
    EXPECT_EQ(read.minobjsizeforstaticlowdef, expected.minobjsizeforstaticlowdef);
    EXPECT_EQ(read.normalformat, expected.normalformat);
    EXPECT_EQ(read.unit, expected.unit);
    EXPECT_EQ(read.tesselationsagmin, expected.tesselationsagmin);
    EXPECT_EQ(read.tesselationsagmax, expected.tesselationsagmax);
    EXPECT_EQ(read.tesselationanglemin, expected.tesselationanglemin);
    EXPECT_EQ(read.tesselationanglemax, expected.tesselationanglemax);
}

TEST(GeometrySettings, RoundTripAndShortRecord) {
    zq::GeometrySettings settings;
    settings.connexitythreshold = 0.5f;
    settings.maxvoxelcount = 0x123456789ull;
    settings.subgeometrylevel = 20;
    settings.backfaceculling = 1;
    settings.allowstaticlowdef = true;
    settings.normalformat = 3;
    settings.unit = 3;
    settings.tesselationanglemax = 15.0f;
    std::string bytes;
    kx::kxIoDeviceByteContainer<std::string> out(bytes);
    ASSERT_TRUE(settings.write(out));

    zq::GeometrySettings back;
    kx::kxIoDeviceByteContainer<std::string> in(bytes);
    ASSERT_TRUE(back.read(in));
    EXPECT_EQ(back.connexitythreshold, 0.5f);
    EXPECT_EQ(back.maxvoxelcount, 0x123456789ull);
    EXPECT_EQ(back.subgeometrylevel, 20);
    EXPECT_EQ(back.backfaceculling, 1);
    EXPECT_TRUE(back.allowstaticlowdef);
    // The test leaves this flag alone, so false is the default carried through the record, next to
    // a neighbour that was set to true.
    EXPECT_FALSE(back.allowdynamiclowdef);
    EXPECT_EQ(back.normalformat, 3u);
    EXPECT_EQ(back.unit, 3u);
    EXPECT_EQ(back.tesselationanglemax, 15.0f);

    // One byte less than the full record: read must report failure even though nearly all fields
    // are present.
    std::string cut = bytes.substr(0, 71);
    kx::kxIoDeviceByteContainer<std::string> shortIn(cut);
    EXPECT_FALSE(back.read(shortIn));
}

}  // namespace
