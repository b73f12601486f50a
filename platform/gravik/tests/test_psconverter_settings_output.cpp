/*
 * Checks the settings and output schemas of the converter, and the common entry point that picks a
 * schema by its type value. Documents are JSON texts that parse turns into variant maps;
 * ValidateJsonDocument then judges them, and its error text is printed when the verdict differs
 * from the table. The settings defaults are read directly from their schema by path. A last test
 * sends job rows and an out-of-table type value through the same entry point.
 */
#include <gtest/gtest.h>

#include "gravik/jsonschema/input_documents.h"
#include "gravik/jsonschema/psconverter_input_settings.h"
#include "gravik/jsonschema/psconverter_output.h"
#include "gravik/kxJson2Variant.h"

namespace {

// The failure recorded here matters for settings: a mistyped document becomes an empty map, which
// the settings schema accepts, so a row expected to be valid would otherwise pass unnoticed.
kx::kxVariant::kxVariantMapImpl parse(const char* text) {
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << error;
    return value.isMap() ? *value.toMap() : kx::kxVariant::kxVariantMapImpl();
}

// One table row, shared by the settings and the output test.
struct Case {
    const char* document;
    bool valid;
};

TEST(PsConverterInputSettingsSchema, AcceptsAndRefusesSettingsRows) {
    // The empty object passes, so no section or key is required. The worker count is bounded on
    // both sides: 8 is accepted, 0 and 100000 are refused.
    const Case cases[] = {
        {R"({})", true},
        {R"({"system":{"workercount":8,"threadperworker":2,"maxrammb":16000},"log":{"level":"INFO"}})", true},
        {R"({"system":{"tempfolder":"tmp","generatorcachefolder":"","geometrypoolid":"gp 1"}})", true},
        {R"({"system":{"workercount":0}})", false},  // the run divides by it
        {R"({"system":{"threadperworker":0}})", false},
        {R"({"system":{"workercount":100000}})", false},
        {R"({"system":{"retryworkercount":-1}})", false},
        {R"({"system":{"maxtimeperworkersec":1.5}})", false},
        {R"({"system":{"tempfolder":3}})", false},
        {R"({"system":[]})", false},
        {R"({"log":"INFO"})", false},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(
            jsonschema::ValidateJsonDocument(jsonschema::PsConverterInputSettings, parse(c.document), error),
            c.valid)
            << c.document << " " << error;
    }
}

TEST(PsConverterInputSettingsSchema, DeclaresTheDefaults) {
    namespace schema = jsonschema::psconverter_input_settings;
    // The default has to satisfy the schema's own rule, which refuses 0 for this key.
    EXPECT_EQ(schema::Default("system/workercount").toInteger(), 1);
    EXPECT_EQ(schema::Default("system/threadperworker").toInteger(), 1);
    // Unlike workercount, 0 is a normal value here; the table above refuses -1.
    EXPECT_EQ(schema::Default("system/retryworkercount").toInteger(), 0);
    EXPECT_EQ(schema::Default("system/maxrammb").toInteger(), 4096);
    EXPECT_EQ(schema::Default("system/maxtimeperworkersec").toInteger(), 0);
    // 64 MiB: 64 * 1024 * 1024 = 67108864.
    EXPECT_EQ(schema::Default("system/jobresultbuffersize").toInteger(), 67108864);
    EXPECT_EQ(schema::Default("system/generatorcachefolder").toString(), "");
    // An unknown key gives a null variant, so it can be told apart from a declared default of 0.
    EXPECT_TRUE(schema::Default("system/unknown").isNull());
}

TEST(PsConverterOutputSchema, AcceptsAndRefusesConversionInfo) {
    // The two accepted documents show what may vary: errors, warnings and aabb can be absent, and
    // processingtimeins may be written as 0.0 or as 2. The last two refused documents carry the
    // same infos keys as the first accepted one, so their verdict rests on the added member: an
    // aabb corner with two coordinates, or an unknown fixinvalidxforms mode.
    const Case cases[] = {
        {R"({"docs":[],"infos":{"uniqueid":"u","convresultdescriptor":"u","geometrysettings":{},
            "geometrylevel":["geometry"],"inputunit":"auto","outputunit":"mm","ts":1,"convdate":"d",
            "processingtimeins":0.0,"converterversion":"4.1","builddataversion":"11.0","statistics":{}}})",
         true},
        {R"({"docs":[{"id":"a","type":"structure"}],"infos":{"uniqueid":"u","convresultdescriptor":"u",
            "geometrysettings":{"tesselation":{"sag":{"min":0.1,"max":1}}},"geometrylevel":[],"inputunit":"mm",
            "outputunit":"mm","ts":1,"convdate":"d","processingtimeins":2,"converterversion":"4.1",
            "builddataversion":"11.0","statistics":{"a ms":3},"errors":["x"],"warnings":["y"],
            "aabb":{"min":[0,0,0],"max":[1,1,1]}}})",
         true},
        {R"({"docs":[],"infos":{}})", false},
        {R"({"infos":{}})", false},
        {R"({"docs":[1],"infos":{}})", false},
        {R"({"docs":[],"infos":{"uniqueid":"u","convresultdescriptor":"u","geometrysettings":{},
            "geometrylevel":[],"inputunit":"mm","outputunit":"mm","ts":1,"convdate":"d","processingtimeins":0,
            "converterversion":"4.1","builddataversion":"11.0","statistics":{},"aabb":{"min":[0,0],"max":[1,1,1]}}})",
         false},
        {R"({"docs":[],"infos":{"uniqueid":"u","convresultdescriptor":"u","geometrysettings":{},
            "geometrylevel":[],"inputunit":"mm","outputunit":"mm","ts":1,"convdate":"d","processingtimeins":0,
            "converterversion":"4.1","builddataversion":"11.0","statistics":{},"fixinvalidxforms":"sometimes"}})",
         false},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(jsonschema::ValidateJsonDocument(jsonschema::PsConverterOutput, parse(c.document), error),
                  c.valid)
            << c.document << " " << error;
    }
}

TEST(PsConverterSchemas, JobRowsAreCheckedThroughTheirFamily) {
    std::string error;
    EXPECT_TRUE(jsonschema::ValidateJsonDocument(jsonschema::PsConverterInputJob,
                                                 parse(R"({"uniqueid":"a"})"), error));
    // This refusal shows that the type value led to the job rules; a check that accepts any object
    // would pass the call above as well.
    EXPECT_FALSE(jsonschema::ValidateJsonDocument(jsonschema::PsConverterInputJob,
                                                  parse(R"({"outputunit":"auto"})"), error));
    // An empty object is valid as settings, but a type value made by this cast must be refused
    // even with so harmless a document.
    EXPECT_FALSE(
        jsonschema::ValidateJsonDocument(static_cast<jsonschema::JsonSchemaType>(7), parse("{}"), error));
}

}  // namespace
