/*
 * Checks when a cached conversion may stand in for a new one. The fixture describes a job, has the
 * real writer produce the summary for it and parses that back into a map, so an untouched pair
 * matches. Each table row then alters the job, the cached map or a limit and states the log line
 * expected, with an empty text meaning that the cache serves. One table covers conversions that
 * ended without errors, the other a failed one, for which the resource limits and converter
 * version matter as well.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <functional>

#include "generator/psconverter/driver/CacheValidity.h"
#include "generator/psconverter/records/ConversionInfo.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using namespace tq::server;
using Map = kx::kxVariant::kxVariantMapImpl;
using List = kx::kxVariant::kxVariantListImpl;
using structure::ipc::Job;

class CacheValidity : public ::testing::Test {
protected:
    void SetUp() override {
        mTemp = mTmp.path();
        job.uniqueId = "u1";
        job.convResultDescriptor = "u1";
        job.convResult = mTemp + "/u1.json";
        job.outputUnit = structure::ipc::UnitMm;
        job.inputUnit = structure::ipc::UnitCm;
        job.geometryLevel = 1;
        // These three limits equal the ones handed to the validity check in valid(), so they cause
        // no difference by themselves.
        job.workerMaxRamLimit = 4000;
        job.workerMaxTimeLimit = 30;
        job.workerMaxThreadLimit = 2;
        structure::ipc::readGeometrySettingsDefault(job.geometrySettings);
        // Has to stay last, because the summary is made from the job fields set above.
        cached = summaryOf(job, {});
    }

    // The summary a conversion of job would have left in the cache.
    Map summaryOf(const Job& converted, std::list<std::string> errors) {
        Map statistics;
        uint64_t bytes = 0;
        std::string md5, sha256, summary;
        const Wm4::Vector3<float> zero(0, 0, 0);
        const Wm4::Box3<float> box(zero, zero, zero, zero, 0, 0, 0);
        EXPECT_TRUE(structure::writeConversionInfo(converted, nullptr, 1, 1, errors, {}, statistics, box,
                                                   converted.inputUnit, bytes, md5, sha256, summary,
                                                   nullptr));
        kx::kxVariant value;
        std::string error;
        EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(summary, value, error)) << error;
        return *value.toMap();
    }

    bool valid(const Map& info) { return isConvInfoValidForJob(job, info, 2, 4000, 30); }

    kxtest::TempFolder mTmp{"kxcachevalid"};
    std::string mTemp;
    Job job;
    Map cached;
};

TEST_F(CacheValidity, TheRowsDecideInOrderWithTheirMessage) {
    struct Case {
        const char* what;
        std::function<void(Map&, Job&)> change;
        const char* line;  // "" when the cached conversion serves
    };
    // Some rows depend on fine points of comparison. The reals 0.0100000001 and 0.01 count as
    // different although both print as 0.01, so the message shows the same number twice. Erasing
    // the whole settings map is reported through one setting inside it, connexitythreshold, and as
    // a warning, as with other missing keys.
    const Case cases[] = {
        {"unchanged", [](Map&, Job&) {}, ""},
        {"flag", [](Map&, Job& j) { j.extractannot = true; },
         "INFO:Need to reprocess 'u1' ('extractannot' changed)"},
        {"flag missing", [](Map& c, Job&) { c.erase("extractlinkmetadata"); },
         "WARNING:Need to reprocess 'u1' ('extractlinkmetadata' is missing from cache info)"},
        {"first difference wins",
         [](Map&, Job& j) {
             // Two settings differ here, yet the message names overridecolor. That pins the
             // comparison order: extractmetadata comes later.
             j.extractmetadata = false;
             j.overrideColor = "red";
         },
         "INFO:Need to reprocess 'u1' ('overridecolor' changed)"},
        {"build data version", [](Map& c, Job&) { c["builddataversion"] = "10.0"; },
         "INFO:Need to reprocess 'u1' ('builddataversion' changed)"},
        {"input unit", [](Map&, Job& j) { j.inputUnit = structure::ipc::UnitM; },
         "INFO:Need to reprocess 'u1' ('inputunit' changed)"},
        {"auto input unit is never compared",
         [](Map& c, Job& j) {
             // With the job on automatic units, the cached "ft" is accepted, although a fixed unit
             // that differs is refused in the row for input units.
             j.inputUnit = structure::ipc::UnitAuto;
             c["inputunit"] = "ft";
         },
         ""},
        {"output unit", [](Map&, Job& j) { j.outputUnit = structure::ipc::UnitInch; },
         "INFO:Need to reprocess 'u1' ('outputunit' changed)"},
        {"fix transforms", [](Map&, Job& j) { j.fixInvalidXFormsMode = 7; },
         "INFO:Need to reprocess 'u1' ('fixinvalidxforms' changed)"},
        {"geometry level", [](Map&, Job& j) { j.geometryLevel = 4; },
         "INFO:Need to reprocess 'u1' ('geometrylevel' changed)"},
        {"sub-geometry level",
         [](Map&, Job& j) {
             // The level is stored as a list of names, so the replacement has to be a list too.
             j.geometrySettings["subgeometrylevel"] = List(std::vector<std::string>{"body"});
         },
         "INFO:Need to reprocess 'u1' ('subgeometrylevel' changed)"},
        {"no cached settings", [](Map& c, Job&) { c.erase("geometrysettings"); },
         "WARNING:Need to reprocess 'u1' ('geometrysettings/connexitythreshold' is missing from cache info)"},
        {"exact reals", [](Map&, Job& j) { j.geometrySettings["connexitythreshold"] = 0.0100000001; },
         "INFO:Need to reprocess 'u1' ('geometrysettings/connexitythreshold' changed from 0.01 to 0.01)"},
        {"integer equals real",
         [](Map& c, Job& j) {
             // The job holds the real 2.0 and the cache the integer 2. They compare equal across
             // the two types, so the stored number type does not force a new conversion.
             j.geometrySettings["maxobjsize"] = 2.0;
             c["geometrysettings"].editMap()->operator[]("maxobjsize") = int64_t(2);
         },
         ""},
        {"NaN differs",
         [](Map&, Job& j) {
             // NaN is unequal to any number, so this setting leads to a new conversion.
             j.geometrySettings["tesselation"].editMap()->at("sag").editMap()->at("max") = std::nan("");
         },
         "INFO:Need to reprocess 'u1' ('geometrysettings/tesselation/sag/max' changed from 1 to nan)"},
        {"boolean setting", [](Map&, Job& j) { j.geometrySettings["allowdynamiclowdef"] = false; },
         "INFO:Need to reprocess 'u1' ('geometrysettings/allowdynamiclowdef' changed from 1 to 0)"},
        {"text setting", [](Map&, Job& j) { j.geometrySettings["normalformat"] = "short"; },
         "INFO:Need to reprocess 'u1' ('geometrysettings/normalformat' changed from float to short)"},
        {"version ignored without errors", [](Map& c, Job&) { c["converterversion"] = "1.0"; }, ""},
    };
    for (const Case& c : cases) {
        // The check reads the fixture's job, so a row has to change that object itself. The saved
        // copy is put back at the end of the pass, otherwise the changes would pile up and a later
        // row would report an earlier difference.
        Job saved = job;
        Map info = cached;
        c.change(info, job);
        kxtest::LogCapture log;
        const bool served = valid(info);
        EXPECT_EQ(served, std::string(c.line).empty()) << c.what;
        if (!served) {
            // Stops before back() is called on an empty list, which would be undefined behaviour.
            ASSERT_FALSE(log.lines().empty()) << c.what;
            EXPECT_EQ(log.lines().back(), c.line) << c.what;
        }
        job = saved;
    }
}

TEST_F(CacheValidity, AFailedConversionServesOnlyUnderTheSameLimits) {
    // A summary that lists an error marks the conversion as failed, which brings the limits into
    // the comparison.
    const Map failed = summaryOf(job, {"ME_ProcessingError out of memory"});
    struct Case {
        const char* what;
        std::function<void(Map&, Job&)> change;
        unsigned long ram;
        const char* line;
    };
    // Any difference in memory counts, not just a rise: with 4000 cached, both 8000 and 1000 are
    // refused, and the text says "increased" for either. The changed converter version, ignored in
    // the other table, is decisive here.
    const Case cases[] = {
        {"same limits", [](Map&, Job&) {}, 4000, ""},
        {"more memory", [](Map&, Job&) {}, 8000,
         "INFO:Need to reprocess 'u1' ('previous conversion failed and workermaxramlimit' was increased)"},
        {"less memory counts as increased too", [](Map&, Job&) {}, 1000,
         "INFO:Need to reprocess 'u1' ('previous conversion failed and workermaxramlimit' was increased)"},
        {"voxel count", [](Map&, Job& j) { j.geometrySettings["maxvoxelcount"] = int64_t(5); }, 4000,
         "INFO:Need to reprocess 'u1' ('previous conversion failed and geometrysettings/maxvoxelcount' was "
         "increased)"},
        {"converter version", [](Map& c, Job&) { c["converterversion"] = "1.0"; }, 4000,
         "INFO:Need to reprocess 'u1' ('converterversion' changed)"},
        {"missing limit", [](Map& c, Job&) { c.erase("workermaxtimelimit"); }, 4000,
         "WARNING:Need to reprocess 'u1' ('workermaxtimelimit' is missing from cache info)"},
    };
    for (const Case& c : cases) {
        Job saved = job;
        Map info = failed;
        c.change(info, job);
        kxtest::LogCapture log;
        // Calls the check directly because valid() fixes the memory limit at 4000. The job keeps
        // its own 4000 in the rows that vary memory, so it is the argument that is compared with
        // the cache.
        const bool served = isConvInfoValidForJob(job, info, 2, c.ram, 30);
        EXPECT_EQ(served, std::string(c.line).empty()) << c.what;
        if (!served) {
            ASSERT_FALSE(log.lines().empty()) << c.what;
            EXPECT_EQ(log.lines().back(), c.line) << c.what;
        }
        job = saved;
    }
}

}  // namespace
