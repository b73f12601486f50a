/*
 * Checks the schema of a conversion job row in two ways: which rows validation accepts, and which
 * default it declares for a key path. Rows are written as JSON text, turned into a variant map by
 * parse and handed to Validate, whose error text is printed when the verdict is not the expected
 * one. Defaults are looked up by slash-separated paths and need no row.
 */
#include <gtest/gtest.h>

#include "gravik/jsonschema/psconverter_input_job.h"
#include "gravik/kxJson2Variant.h"

namespace {

namespace schema = jsonschema::psconverter_input_job;

// A text that fails to parse is recorded as a test failure, yet the test goes on with an empty
// map. Valid JSON that is not an object also gives an empty map, without any failure.
kx::kxVariant::kxVariantMapImpl parse(const char* text) {
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << error;
    return value.isMap() ? *value.toMap() : kx::kxVariant::kxVariantMapImpl();
}

TEST(PsConverterInputJobSchema, AcceptsAndRefusesJobRows) {
    struct Case {
        const char* row;
        bool valid;
    };
    // A missing key is no ground for refusal: the second row passes without uniqueid. Each false
    // row therefore fails for the value it carries.
    const Case cases[] = {
        {R"({"uniqueid":"a","file":"x.obj","convresult":"r.json"})", true},
        {R"({"inputunit":"auto","outputunit":"m","geometrylevel":["body","part"]})", true},
        {R"({"overridecolor":null})", true},
        {R"({"outputunit":"auto"})", false},
        {R"({"outputunit":"MM"})", false},
        {R"({"geometrylevel":["Body"]})", false},
        {R"({"copybeforeloadstartidx":-1})", false},
        {R"({"geometrysettings":{"maxvoxelcount":1.5}})", false},
        {R"({"geometrysettings":{"tesselation":{"sag":{"min":"0.1"}}}})", false},
        {R"({"geometrysettings":{"normalformat":"half"}})", false},
        {R"({"fixinvalidxforms":"Auto"})", true},  // read as the invalid mode, not refused
        {R"({"computeaabb":1})", false},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(schema::Validate(parse(c.row), nullptr, error), c.valid) << c.row << " " << error;
    }
}

TEST(PsConverterInputJobSchema, DefaultsByPath) {
    EXPECT_EQ(schema::Default("outputunit").toString(), "mm");
    EXPECT_EQ(schema::Default("inputunit").toString(), "auto");
    EXPECT_EQ(schema::Default("fixinvalidxforms").toString(), "auto");
    EXPECT_TRUE(schema::Default("overridecolor").isNull());
    EXPECT_TRUE(schema::Default("geometrylevel").isList());
    EXPECT_TRUE(schema::Default("geometrysettings/maxvoxelcount").isInteger());
    EXPECT_EQ(schema::Default("geometrysettings/tesselation/angle/max").toReal(), 15.0);
    EXPECT_EQ(schema::Default("geometrysettings/tesselation/sag/min").toReal(), 0.1);
    // Compares the two defaults with each other, so both may change as long as their order holds.
    EXPECT_LE(schema::Default("geometrysettings/dynamiclowdefvoxelizationstep").toReal(),
              schema::Default("geometrysettings/visibilityvoxelizationstep").toReal());
    EXPECT_TRUE(schema::Default("geometrysettings/nosuchkey").isNull());
    // A path that goes on below a plain value gives null, not the default of that value.
    EXPECT_TRUE(schema::Default("uniqueid/deeper").isNull());
}

}  // namespace
