#include <gtest/gtest.h>

#include "generator/psconverter/records/ConversionJob.h"
#include "gravik/kxJson2Variant.h"

namespace {

using namespace tq::server::structure;
using kx::kxVariant;

kxVariant::kxVariantMapImpl parse(const std::string& text) {
    kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << error;
    return value.isMap() ? *value.toMap() : kxVariant::kxVariantMapImpl();
}

TEST(ConversionJob, ReaderAppliesTheRules) {
    ipc::Job job;
    ASSERT_TRUE(
        ipc::readConversionJob(parse(R"({"uniqueid":"u1","file":"models/a.obj","convresult":"out\\r.json",
        "logfile":"logs/j.log","copybeforeload":false,"copybeforeloadbytecount":100,"extractlinkmetadata":true,
        "extractmetadata":false,"fixinvalidxforms":"Auto","inputunit":"auto","overridecolor":"",
        "geometrylevel":["body","part"]})"),
                               job, "/jobs"));
    EXPECT_EQ(job.uniqueId, "u1");
    EXPECT_EQ(job.file, "/jobs/models/a.obj");
    EXPECT_EQ(job.convResult, "/jobs/out/r.json");
    EXPECT_EQ(job.logFile, "/jobs/logs/j.log");
    EXPECT_EQ(job.copyBeforeLoadByteCount, 0u);  // read only with copybeforeload
    EXPECT_FALSE(job.extractlinkmetadata);       // needs extractmetadata
    EXPECT_EQ(job.fixInvalidXFormsMode, ipc::FixXFormsInvalid);
    EXPECT_EQ(job.inputUnit, ipc::UnitAuto);
    EXPECT_EQ(job.outputUnit, ipc::UnitMm);  // schema default
    EXPECT_EQ(job.geometryLevel, 20u);
    // The settings were completed with every default.
    EXPECT_EQ(job.geometrySettings.at("maxvoxelcount").type(), kxVariant::Integer);
    EXPECT_TRUE(job.geometrySettings.at("tesselation").toMap()->at("angle").toMap()->at("max").isReal());

    kxVariant::kxVariantMapImpl options;
    ipc::writeJobOptions(job, options);
    EXPECT_EQ(options["fixinvalidxforms"].toString(), "invalid");
    EXPECT_EQ(options["inputunit"].toString(), "auto");
    EXPECT_EQ(options["outputunit"].toString(), "mm");
    EXPECT_TRUE(options["overridecolor"].isNull());
    EXPECT_EQ(options.count("copybeforeloadbytecount"), 0u);
    EXPECT_EQ(options["geometrylevel"].toList()->size(), 2u);
    EXPECT_EQ(options.count("tempfolder"), 0u);
}

TEST(ConversionJob, ReaderRefusals) {
    const char* rows[] = {
        R"({"outputunit":"auto"})",
        R"({"geometrylevel":["root","part"]})",
        R"({"geometrylevel":[]})",
        R"({"copybeforeloadstartidx":"12"})",
    };
    for (const char* row : rows) {
        ipc::Job job;
        EXPECT_FALSE(ipc::readConversionJob(parse(row), job, "/jobs")) << row;
    }
    ipc::Job url;
    ASSERT_TRUE(ipc::readConversionJob(parse(R"({"file":"https://h/x.stl","copybeforeload":true,
        "copybeforeloadstartidx":5})"),
                                       url, "/jobs"));
    EXPECT_EQ(url.file, "https://h/x.stl");
    EXPECT_EQ(url.copyBeforeLoadStartIdx, 5u);
    ipc::Job upper;
    ASSERT_TRUE(ipc::readConversionJob(parse(R"({"file":"HTTP://h/x.stl"})"), upper, "/jobs"));
    EXPECT_EQ(upper.file, "/jobs/HTTP:/h/x.stl");  // the scheme test is case-sensitive
}

TEST(ConversionJob, IsValidNeedsTheFourTexts) {
    ipc::Job job;
    job.uniqueId = "u";
    job.file = "f";
    job.tempFolder = "t";
    EXPECT_FALSE(job.isValid());
    job.convResult = "c";
    EXPECT_TRUE(job.isValid());
    ipc::Job fresh;
    EXPECT_EQ(fresh.fixInvalidXFormsMode, 2u);
    EXPECT_EQ(fresh.inputUnit, 6u);
    EXPECT_EQ(fresh.outputUnit, 6u);
}

TEST(GeometrySettingsReader, CompletionLowersTheDynamicStep) {
    kxVariant::kxVariantMapImpl settings =
        parse(R"({"dynamiclowdefvoxelizationstep":20,"visibilityvoxelizationstep":10})");
    EXPECT_TRUE(ipc::readGeometrySettingsDefault(settings));
    EXPECT_EQ(settings["dynamiclowdefvoxelizationstep"].toReal(), 10.0);
    EXPECT_FALSE(ipc::readGeometrySettingsDefault(settings));  // complete now: no change

    kxVariant::kxVariantMapImpl uncompleted =
        parse(R"({"dynamiclowdefvoxelizationstep":20,"visibilityvoxelizationstep":10})");
    ipc::readGeometrySettingsDefault(uncompleted);
    uncompleted["dynamiclowdefvoxelizationstep"] = 20.0;
    zq::GeometrySettings record;
    EXPECT_FALSE(ipc::readGeometrySettings(uncompleted, &record, ipc::UnitMm));
    EXPECT_EQ(record.dynamiclowdefvoxelizationstep, 20.0f);  // every field filled before the refusal
    EXPECT_NE(record.tesselationanglemax, 0.0f);
}

TEST(GeometrySettingsReader, ReadingConvertsLengthsOnly) {
    kxVariant::kxVariantMapImpl settings =
        parse(R"({"connexitythreshold":5,"maxobjsize":2000,"minheuristicfordynamiclowdef":0.25,
                  "tesselation":{"sag":{"min":1,"max":2},"angle":{"min":10,"max":15}},
                  "normalformat":"octahedral","backfaceculling":"cw","subgeometrylevel":["body"],"maxvoxelcount":77})");
    ipc::readGeometrySettingsDefault(settings);
    zq::GeometrySettings record;
    EXPECT_FALSE(ipc::readGeometrySettings(settings, &record, ipc::UnitM));
    EXPECT_FLOAT_EQ(record.connexitythreshold, 0.005f);
    EXPECT_FLOAT_EQ(record.maxobjsize, 2.0f);
    EXPECT_FLOAT_EQ(record.tesselationsagmax, 0.002f);
    EXPECT_EQ(record.tesselationanglemin, 10.0f);
    EXPECT_EQ(record.tesselationanglemax, 15.0f);  // angles are degrees in every unit
    EXPECT_EQ(record.minheuristicfordynamiclowdef, 0.25f);
    EXPECT_EQ(record.maxvoxelcount, 77u);
    EXPECT_EQ(record.normalformat, 3u);
    EXPECT_EQ(record.backfaceculling, 1);
    EXPECT_EQ(record.subgeometrylevel, 4);

    // Without "normalformat" the reading stops there: the last three keep the record's defaults.
    settings.erase("normalformat");
    zq::GeometrySettings partial;
    ipc::readGeometrySettings(settings, &partial, ipc::UnitMm);
    EXPECT_EQ(partial.tesselationanglemax, 15.0f);
    EXPECT_EQ(partial.normalformat, 0u);
    EXPECT_EQ(partial.backfaceculling, 3);
    EXPECT_EQ(partial.subgeometrylevel, 0);

    // Unit auto reads the first key only.
    zq::GeometrySettings autoUnit;
    ipc::readGeometrySettings(settings, &autoUnit, ipc::UnitAuto);
    EXPECT_EQ(autoUnit.connexitythreshold, 5.0f);
    EXPECT_EQ(autoUnit.maxobjsize, 0.0f);
}

TEST(JsonSchemaPaths, FindAndEdit) {
    kxVariant::kxVariantMapImpl map = parse(R"({"tesselation":{"sag":3},"":{"x":1}})");
    EXPECT_EQ(jsonschemaimpl::findPathValue(map, "tesselation/sag/min"), nullptr);
    ASSERT_NE(jsonschemaimpl::findPathValue(map, "tesselation/sag"), nullptr);
    ASSERT_NE(jsonschemaimpl::findPathValue(map, "/x"), nullptr);  // leading separator: the empty key
    EXPECT_EQ(jsonschemaimpl::findPathValue(map, "missing"), nullptr);
    jsonschemaimpl::editPathValue(map, "/tesselation/sag/min") = 0.5;
    EXPECT_EQ(jsonschemaimpl::findPathValue(map, "tesselation/sag/min")->toReal(), 0.5);
    EXPECT_TRUE(jsonschemaimpl::editPathValue(map, "new/leaf").isNull());
    jsonschemaimpl::editPathValue(map, nullptr) = 1;
    EXPECT_EQ(map.count("avoidcrashkey"), 1u);
}

}  // namespace
