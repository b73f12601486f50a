#include <gtest/gtest.h>

#include <string>

#include "base/kxIoDeviceByteContainer.h"
#include "skimwaveCore/zqGeometrySettings.h"

namespace {

TEST(GeometrySettings, DefaultRecordBytes) {
    std::string bytes;
    kx::kxIoDeviceByteContainer<std::string> device(bytes);
    ASSERT_TRUE(zq::GeometrySettings().write(device));
    std::string expected(12 + 8 + 4 + 4, '\0');  // three f32, u64, f32, i32
    expected += std::string("\x03\x01\x00\x00", 4);
    expected += std::string(16, '\0');  // four f32
    expected += std::string("\x00\x00\x00\x00\x06\x00\x00\x00", 8);
    expected += std::string(16, '\0');  // four f32
    EXPECT_EQ(bytes.size(), 72u);
    EXPECT_EQ(bytes, expected);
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
    EXPECT_FALSE(back.allowdynamiclowdef);
    EXPECT_EQ(back.normalformat, 3u);
    EXPECT_EQ(back.unit, 3u);
    EXPECT_EQ(back.tesselationanglemax, 15.0f);

    std::string cut = bytes.substr(0, 71);
    kx::kxIoDeviceByteContainer<std::string> shortIn(cut);
    EXPECT_FALSE(back.read(shortIn));
}

}  // namespace
