/*
 * Checks the text and number conversions of units, normal formats, cull modes and sub-part levels
 * against small tables of expected results. Codes are turned to text and back, then texts outside
 * the known names show which fallback the parser gives. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqCullMode.h"
#include "skimwaveCore/zqNormalFormat.h"
#include "skimwaveCore/zqUnit.h"

namespace {

using zq::zqUnit;

TEST(zqUnit, TextsRoundTripAndUnknownTextsAreAuto) {
    for (uint32_t unit = 0; unit <= 6; ++unit) {
        EXPECT_EQ(zqUnit::StringToUnit(zqUnit::UnitToString(unit)), unit) << unit;
    }
    // Matching is case-sensitive, so "MM" is as unknown as an empty text.
    EXPECT_EQ(zqUnit::StringToUnit("MM"), zqUnit::Auto);
    EXPECT_EQ(zqUnit::StringToUnit(""), zqUnit::Auto);
    EXPECT_EQ(zqUnit::UnitToString(17), "auto");
}

TEST(zqUnit, ConversionFactors) {
    struct Case {
        uint32_t from, to;
        double value, expected;
    };
    // Auto on either side leaves the number alone: 7 stays 7 both ways. The tolerance of 1e-12 is
    // tight for -3000, where neighbouring doubles lie about 4.5e-13 apart, so the result may be
    // two steps off at most.
    const Case cases[] = {
        {zqUnit::Meter, zqUnit::Millimeter, 0.001, 1.0},
        {zqUnit::Meter, zqUnit::Millimeter, -3.0, -3000.0},
        {zqUnit::Millimeter, zqUnit::Meter, 5.0, 0.005},
        {zqUnit::Inch, zqUnit::Millimeter, 1.0, 25.4},
        {zqUnit::Foot, zqUnit::Inch, 1.0, 12.0},
        {zqUnit::Centimeter, zqUnit::Decimeter, 10.0, 1.0},
        {zqUnit::Auto, zqUnit::Meter, 7.0, 7.0},
        {zqUnit::Meter, zqUnit::Auto, 7.0, 7.0},
        {zqUnit::Millimeter, zqUnit::Millimeter, 3.0, 3.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(zqUnit::Convert(c.value, c.from, c.to), c.expected, 1e-12) << c.from << "->" << c.to;
    }
    EXPECT_EQ(float(zqUnit::GetMulFactorToConvertUnit(zqUnit::Meter, zqUnit::Millimeter)), 1000.0f);
}

TEST(zqGeometryTexts, NormalFormatsAndCullModes) {
    for (uint32_t f = 0; f < 4; ++f) {
        EXPECT_EQ(zq::NormalFormatFromString(zq::NormalFormatToString(f)), f);
    }
    // The build properties' names: "xyz32" reads as three f32 and is written back as "float".
    const struct {
        const char* text;
        uint32_t format;
    } names[] = {{"xyz32", 0}, {"float", 0}, {"short", 1}, {"byte", 2},   {"octahedral", 3},
                 {"Float", 4}, {"XYZ32", 4}, {"xyz", 4},   {"xyz32 ", 4}, {"", 4}};
    // Code 4 marks a text that matches no name. A capital, a shortened name or a trailing space is
    // enough, since nothing is trimmed or folded.
    for (const auto& n : names) {
        EXPECT_EQ(uint32_t(zq::NormalFormatFromString(n.text)), n.format) << n.text;
    }
    EXPECT_EQ(zq::NormalFormatToString(zq::NormalFormatFromString("xyz32")), "float");
    for (uint8_t m = 0; m < 4; ++m) {
        EXPECT_EQ(zq::StringToCullMode(zq::CullModeToString(m)), m);
    }
    EXPECT_EQ(zq::StringToCullMode("back"), zq::CullAuto);
}

TEST(SourceModelPsMetadata, SubPartLevelMask) {
    kx::kxVariant::kxVariantListImpl names(std::vector<std::string>{"body", "part", "geometryparent"});
    // Starts at -1 so that a call which never wrote the mask would show.
    int32_t mask = -1;
    EXPECT_TRUE(zq::SourceModelPsMetadata::SubPartLevelMaskFromVariant(kx::kxVariant(names), mask));
    EXPECT_EQ(mask, 4 | 16 | 128);
    names.emplace_back("Body");
    // One unknown name makes the call fail, yet the mask still reads 148 (4 + 16 + 128). A value
    // that is not a list sets it to 0 instead.
    EXPECT_FALSE(zq::SourceModelPsMetadata::SubPartLevelMaskFromVariant(kx::kxVariant(names), mask));
    EXPECT_EQ(mask, 4 | 16 | 128);
    EXPECT_FALSE(zq::SourceModelPsMetadata::SubPartLevelMaskFromVariant(kx::kxVariant("body"), mask));
    EXPECT_EQ(mask, 0);
}

}  // namespace
