// What a refused job file is told: the instance path and the member or value at fault, for every
// kind of job file.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gravik/jsonschema/generator_input.h"
#include "gravik/jsonschema/psconverter_input_job.h"
#include "gravik/jsonschema/psconverter_input_settings.h"
#include "gravik/kxJson2Variant.h"
#include "gravik/kxJsonSchema.h"

namespace {

using Validator = std::function<bool(const kx::kxVariant::kxVariantMapImpl&, std::string&)>;

// A value that is not an object gives an empty map, and a load failure is recorded without
// stopping the test.
kx::kxVariant::kxVariantMapImpl parse(const char* text) {
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << error;
    return value.isMap() ? *value.toMap() : kx::kxVariant::kxVariantMapImpl();
}

TEST(JobFileMessages, NameThePathAndTheMember) {
    // The lambdas bring the three kinds of job file to one signature and pass no cancel object.
    const Validator generator = [](const auto& document, std::string& error) {
        return jsonschema::generator_input::Validate(document, nullptr, error);
    };
    const Validator settings = [](const auto& document, std::string& error) {
        return jsonschema::psconverter_input_settings::Validate(document, nullptr, error);
    };
    const Validator job = [](const auto& document, std::string& error) {
        return jsonschema::psconverter_input_job::Validate(document, nullptr, error);
    };
    // The error column holds the start of the message, so the allowed values after "must be one
    // of" are not pinned. The root is named "/", an array element by its index as in
    // /geometrylevel/0, and several missing members are told together.
    const struct {
        const char* kind;
        // Refers to the named validators above, so the table must not outlive them.
        const Validator& validate;
        const char* document;
        const char* error;
    } cases[] = {
        {"generator", generator, R"({"system": {}, "build": {"projectid": "p"}})",
         "/system: missing required member \"workingfolder\""},
        {"generator", generator, R"({})", "/: missing required members \"system\", \"build\""},
        {"generator", generator, R"({"system": {"workingfolder": "w"}, "build": {}})",
         "/build: missing required member \"projectid\""},
        {"generator", generator, R"({"system": {"workingfolder": 3}, "build": {"projectid": "p"}})",
         "/system/workingfolder: must be string, found integer"},
        {"generator", generator, R"({"system": {"workingfolder": ""}, "build": {"projectid": "p"}})",
         "/system/workingfolder: must be at least 1 characters long"},
        {"generator", generator, R"({"system": [], "build": {"projectid": "p"}})",
         "/system: must be object, found array"},
        {"conversion settings", settings, R"({"system": {"workercount": 0}})",
         "/system/workercount: must be at least 1, found 0"},
        {"conversion settings", settings, R"({"system": {"tempfolder": null}})",
         "/system/tempfolder: must be string, found null"},
        {"conversion job", job, R"({"outputunit": "MM"})", "/outputunit: must be one of "},
        {"conversion job", job, R"({"geometrylevel": ["Body"]})", "/geometrylevel/0: must be one of "},
        {"conversion job", job, R"({"computeaabb": 1})", "/computeaabb: must be boolean, found integer"},
        {"conversion job", job, R"({"geometrysettings": {"maxvoxelcount": 1.5}})",
         "/geometrysettings/maxvoxelcount: must be integer, found number"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(c.validate(parse(c.document), error)) << c.kind << " " << c.document;
        // Position 0 lets rfind() match only at the start, which makes this a test for a prefix.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.kind << " " << c.document << "\n" << error;
    }
}

// Rules that the job-file schemas do not use yet are told in words as well.
TEST(JobFileMessages, OtherRulesAreToldInWords) {
    kx::json::JsonSchema schema;
    // In draft 4 exclusiveMaximum is a flag that forbids the value of maximum itself, hence "less
    // than 5" below. The forms under anyOf cover strings and integers, so true matches neither.
    ASSERT_TRUE(schema.load(R"({"type": "object", "additionalProperties": false,
        "properties": {"n": {"type": "number", "exclusiveMaximum": true, "maximum": 5, "multipleOf": 2},
                       "s": {"type": "string", "pattern": "^a+$", "maxLength": 3},
                       "l": {"type": "array", "minItems": 1, "uniqueItems": true},
                       "o": {"anyOf": [{"type": "string"}, {"type": "integer"}]}}})"));
    // 5 breaks both the maximum and multipleOf, and only the maximum is told. "b" breaks the
    // pattern but not the length, "aaaa" the reverse. A repeated item is named by the later index,
    // 1. The name a~b is shown as written, not with the ~0 that a JSON pointer would use.
    const struct {
        const char* document;
        const char* error;
    } cases[] = {
        {R"({"x": 1})", "/: unknown member \"x\""},
        {R"({"n": 5})", "/n: must be less than 5, found 5"},
        {R"({"n": 3})", "/n: must be a multiple of 2"},
        {R"({"s": "b"})", "/s: must match the pattern ^a+$"},
        {R"({"s": "aaaa"})", "/s: must be at most 3 characters long"},
        {R"({"l": []})", "/l: must hold at least 1 items"},
        {R"({"l": [1, 1]})", "/l/1: repeats an earlier item"},
        {R"({"o": true})", "/o: matches none of the allowed forms"},
        {R"({"a~b": 1})", "/: unknown member \"a~b\""},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(
            schema.validateJsonText(c.document, std::char_traits<char>::length(c.document), nullptr, error))
            << c.document;
        // Compares the full message, unlike the test above, so nothing may follow the first fault.
        EXPECT_EQ(error, c.error) << c.document;
    }
}

}  // namespace
