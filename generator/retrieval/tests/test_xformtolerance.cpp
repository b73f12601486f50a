/*
 * Checks how JSON tolerances are read into an XFormTolerance record. One table feeds
 * readXFormTolerance absent, null, negative, oversized and wrongly typed values and compares the
 * resulting fields; a second test covers a rejected unit and then calls computeThresholds
 * directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "generator/records/XFormTolerance.h"
#include "gravik/kxJson2Variant.h"

namespace {

using tq::server::instancegraph::readXFormTolerance;
using tq::server::instancegraph::XFormTolerance;

// Returns a copy of the map, because the variant that owns the parsed one ends with this call.
kx::kxVariant::kxVariantMapImpl object(const std::string& text) {
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << error;
    return *value.toMap();
}

TEST(XFormTolerance, ReadingTable) {
    // The cosine expected for 360 is -1, that of 180 degrees, while 90 expects its own cosine.
    // Unit 3 turns 2000 into 2. In the last row the translation is kept although the rotation
    // makes the read fail.
    const struct {
        const char* json;
        uint32_t unit;
        bool ok;
        bool translationOn, rotationOn;
        float translation, squared, rotation, cosine;
    } cases[] = {
        {"{}", 0, true, false, false, 0, 0, 0, 0},
        {R"({"rotation": 0})", 0, true, false, true, 0, 0, 0, 1},
        {R"({"rotation": 360})", 0, true, false, true, 0, 0, 360, -1},
        {R"({"rotation": 400})", 0, true, false, true, 0, 0, 360, -1},
        {R"({"rotation": 90})", 0, true, false, true, 0, 0, 90, static_cast<float>(std::cos(M_PI / 2))},
        {R"({"rotation": -5, "translation": -1})", 0, true, false, false, 0, 0, 0, 0},
        {R"({"translation": 2})", 0, true, true, false, 2, 4, 0, 0},
        {R"({"translation": 2000, "rotation": null})", 3, true, true, false, 2, 4, 0, 0},
        {R"({"translation": "2"})", 0, false, false, false, 0, 0, 0, 0},
        {R"({"translation": 1, "rotation": "x"})", 0, false, true, false, 1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        // A fresh record per row keeps values of one row out of the next.
        XFormTolerance t;
        EXPECT_EQ(readXFormTolerance(object(c.json), c.unit, t), c.ok) << c.json;
        EXPECT_EQ(t.translationEnabled != 0, c.translationOn) << c.json;
        EXPECT_EQ(t.rotationEnabled != 0, c.rotationOn) << c.json;
        EXPECT_FLOAT_EQ(t.translation, c.translation) << c.json;
        EXPECT_FLOAT_EQ(t.squaredTranslation, c.squared) << c.json;
        EXPECT_FLOAT_EQ(t.rotation, c.rotation) << c.json;
        EXPECT_FLOAT_EQ(t.rotationCosine, c.cosine) << c.json;
    }
}

TEST(XFormTolerance, InvalidUnitLeavesTheRecord) {
    XFormTolerance t;
    t.translation = 7.0f;
    // Unit 6 fails even for an empty object, and the 7 set beforehand must survive.
    EXPECT_FALSE(readXFormTolerance(object("{}"), 6, t));
    EXPECT_EQ(t.translation, 7.0f);
    // A disabled rotation has cosine 0 whatever it holds.
    t.rotation = 45.0f;
    t.computeThresholds();
    EXPECT_EQ(t.rotationCosine, 0.0f);
}

}  // namespace
