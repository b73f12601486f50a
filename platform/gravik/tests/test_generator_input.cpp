/*
 * Pins down the defaults and the validation rules of the generator input schema. The first test
 * compares constants and Default() lookups with expected values; the second sends JSON texts
 * through parse() and Validate() and compares the verdicts.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "gravik/jsonschema/generator_input.h"
#include "gravik/kxJson2Variant.h"

namespace {

namespace gi = jsonschema::generator_input;

// A load failure is recorded without stopping the test; like a value that is not an object, it
// then gives an empty map.
kx::kxVariant::kxVariantMapImpl parse(const std::string& text) {
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << error;
    return value.toMap() != nullptr ? *value.toMap() : kx::kxVariant::kxVariantMapImpl();
}

TEST(GeneratorInput, DefaultsComeFromTheSchema) {
    EXPECT_EQ(gi::impl::_generatorcachefolder_Typed, "");
    EXPECT_EQ(gi::impl::_system_maxrammb_Typed, 0);
    // Compared as float, so the default only has to round to the lowest float; a limit left at its
    // default thus cuts off nothing in float range.
    EXPECT_EQ(static_cast<float>(gi::impl::_build_buildparameters_modelaabblimit_xmin_Typed),
              std::numeric_limits<float>::lowest());
    EXPECT_EQ(static_cast<float>(gi::impl::_build_buildparameters_modelaabblimit_zmax_Typed),
              std::numeric_limits<float>::max());
    EXPECT_TRUE(gi::impl::_build_buildparameters_strictmodelaabblimit_Typed);
    EXPECT_EQ(gi::impl::_build_buildparameters_visiblercount_Typed, 1024);
    EXPECT_TRUE(gi::impl::_build_buildparameters_applicableconfigurations_Variant.isNull());
    EXPECT_TRUE(gi::impl::_build_buildparameters_extratags_Typed.empty());
    EXPECT_EQ(gi::Default("system/workercount"), kx::kxVariant(int64_t(0)));
    // Null is the answer for an unknown path as well as for a known member without a default, as
    // projectid is below, so null alone does not tell the two apart.
    EXPECT_TRUE(gi::Default("system/nosuchkey").isNull());
    EXPECT_TRUE(gi::Default("build/projectid").isNull());
}

TEST(GeneratorInput, ValidationChecksStructureAndTypes) {
    // Each refused text breaks one rule: system or build is missing, workingfolder is empty, a
    // number is given as a string, tags is not an array, the up vector has two numbers, rotation
    // is a string. The second text shows that rotation may be null and that modelaabblimit may
    // name just some of its bounds.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {R"({"system": {"workingfolder": "w"}, "build": {"projectid": "p"}})", true},
        {R"({"system": {"workingfolder": "w", "workercount": 4, "maxrammb": 2048},
             "generatorcachefolder": "cache", "connectorinfo": "x", "log": {"level": "debug"},
             "build": {"projectid": "p", "geometrypoolid": "g", "buildparameters": {
               "unit": "mm", "tags": ["a"], "extratags": ["b"], "applicableconfigurations": ["c1"],
               "modelframe": {"up": [0, 0, 1], "front": [1, 0, 0]},
               "modelaabblimit": {"xmin": -1, "xmax": 1},
               "xformtolerance": {"translation": 0.1, "rotation": null}}}})",
         true},
        {R"({"build": {"projectid": "p"}})", false},
        {R"({"system": {"workingfolder": "w"}})", false},
        {R"({"system": {"workingfolder": ""}, "build": {"projectid": "p"}})", false},
        {R"({"system": {"workingfolder": "w", "workercount": "4"}, "build": {"projectid": "p"}})", false},
        {R"({"system": {"workingfolder": "w"}, "build": {"projectid": "p",
             "buildparameters": {"tags": "a"}}})",
         false},
        {R"({"system": {"workingfolder": "w"}, "build": {"projectid": "p",
             "buildparameters": {"modelframe": {"up": [0, 1], "front": [1, 0, 0]}}}})",
         false},
        {R"({"system": {"workingfolder": "w"}, "build": {"projectid": "p",
             "buildparameters": {"xformtolerance": {"rotation": "1"}}}})",
         false},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(gi::Validate(parse(c.text), nullptr, error), c.valid) << c.text << "\n" << error;
        if (!c.valid) {
            // A refusal must carry a reason; its wording is not pinned here.
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
