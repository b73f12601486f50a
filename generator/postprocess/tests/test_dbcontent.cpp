// The database jobs one by one, each into a dump of its own (plain SQL text in memory).
#include <gtest/gtest.h>

#include <string>

#include "PostProcessFixture.h"
#include "gravik/kxJson2Variant.h"

namespace {

using postprocesstest::PostProcessFixture;

// Prepares two source models and a new in-memory dump for each test, so a test can run a single
// job and search the SQL text it produced in script. The base SetUp has to run first, and finish
// comes after the models are added.
class DbContent : public PostProcessFixture {
protected:
    void SetUp() override {
        PostProcessFixture::SetUp();
        makeContext(1);
        for (uint32_t m = 0; m < 2; ++m) addSourceModel(m, true);
        finish();
        freshDump();
    }
    // A new dump (with "Metadata"."PartInstances") into script.
    void freshDump() {
        script.clear();
        sink = std::make_unique<kx::kxIoDeviceByteContainer<std::string>>(script);
        dump = std::make_unique<kx::pg::kxPostgreDump>();
        ASSERT_TRUE(dump->dumpFromMemoryBegin(0, 0, sink.get()));
        ASSERT_TRUE(tq::server::declarePartInstancesTable(*dump));
    }
    // Takes the fixture's usual job context but redirects its dump to the in-memory one, which is
    // how the rows end up in script.
    bool runJob(tq::PostProcessMTJob job, kx::kxVariant::kxVariantMapImpl& jobStatistics) {
        tq::server::PostProcessJobContext context = jobContext();
        context.dump = dump.get();
        return tq::server::writeDbContentJob(context, job, cancel, jobStatistics);
    }

    // Members are destroyed in reverse order: the dump goes before the device it writes to, and
    // the device before the string behind it.
    std::string script;
    std::unique_ptr<kx::kxIoDeviceByteContainer<std::string>> sink;
    std::unique_ptr<kx::pg::kxPostgreDump> dump;
    kx::kxProgressNotifierCancelSupportOnly cancel;
};

// Values that name no database job are refused without side effects. The script is compared with
// its earlier text rather than with an empty string, because the setup has already declared a
// table in it.
TEST_F(DbContent, OnlyTheDatabaseJobValuesWrite) {
    const std::string before = script;
    kx::kxVariant::kxVariantMapImpl jobStatistics;
    for (int32_t value : {0, 1, 9, 16})
        EXPECT_FALSE(runJob(tq::PostProcessMTJob(value), jobStatistics)) << value;
    EXPECT_EQ(script, before);
    EXPECT_TRUE(jobStatistics.empty());
}

TEST_F(DbContent, MaterialCountsAreBoundedBeforeAnyRow) {
    struct Case {
        size_t count;
        bool written;
        const char* message;
    };
    // 32767 is the largest signed 16-bit value; the cases stand on both sides of that limit and at
    // zero.
    const Case cases[] = {{0, false, "CRITICAL:No materials found"},
                          {32767, true, ""},
                          {32768, false, "CRITICAL:Too many materials (>32767)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // Each case needs its own dump, since a refused job leaves its table open and that dump
        // can no longer be ended properly.
        freshDump();
        log.clear();
        cache->materials.assign(c.count, {{1, 2, 3}, 1});
        kx::kxVariant::kxVariantMapImpl jobStatistics;
        EXPECT_EQ(runJob(tq::Skimwave_Materials, jobStatistics), c.written);
        if (c.written) {
            // A successful job empties the cached list, so the number written has to be taken from
            // the job statistics afterwards.
            EXPECT_TRUE(cache->materials.empty());
            EXPECT_EQ(jobStatistics.findPath("geometry.material count", '.')->toInteger(), 32767);
            EXPECT_NE(script.find("COPY \"Skimwave\".\"Materials\""), std::string::npos);
        } else {
            EXPECT_TRUE(logged(c.message));
            EXPECT_EQ(cache->materials.size(), c.count);  // left as it was
            EXPECT_FALSE(dump->dumpFromMemoryEnd());      // the table stays open
        }
    }
    // Cancelled in the middle: the list is kept, the table never ended.
    freshDump();
    cache->materials.assign(3, {{1}, 1});
    // The flag is set before the job starts and is not reset, so this has to remain the last run
    // of the test.
    cancel.cancel();
    kx::kxVariant::kxVariantMapImpl jobStatistics;
    EXPECT_FALSE(runJob(tq::Skimwave_Materials, jobStatistics));
    EXPECT_EQ(cache->materials.size(), 3u);
}

TEST_F(DbContent, BuildPropertiesBoundTheModelLimitAndKeepTheUsedExtraTags) {
    struct Case {
        uint32_t unit;
        float limit[6];  // min x, y, z, max x, y, z
        std::string expected;
    };
    const float huge = 1e9f;
    // Limits go in as three minima followed by three maxima and come out as a minimum and maximum
    // per axis. The bound depends on the unit, 2000 for unit 3 and 2000000 for unit 0. A value
    // beyond it is replaced by the bound of its own side, not the nearest one: a minimum z of
    // 2500000 becomes -2000000, while the y limits of -5 and 5 pass unchanged.
    const Case cases[] = {
        {3, {-huge, -huge, -huge, huge, huge, huge}, "[-2000.0,2000.0,-2000.0,2000.0,-2000.0,2000.0]"},
        {0,
         {-huge, -5.0f, 2500000.0f, huge, 5.0f, huge},
         "[-2000000.0,2000000.0,-5.0,5.0,-2000000.0,2000000.0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        parser.buildParameters.unit = c.unit;
        std::copy(c.limit, c.limit + 6, parser.buildParameters.modelAabbLimit);
        std::string text;
        // The context is built after the parameters were changed, once per case.
        ASSERT_TRUE(
            kx::json::Json2Variant::Convert(tq::server::makeBuildProperties(jobContext()), text, false));
        EXPECT_NE(text.find("\"limitaabb\":" + c.expected), std::string::npos) << text;
        // The full box is not cut to the limit: y still reaches 6 in the case that limits it to 5.
        EXPECT_NE(text.find("\"fullaabb\":[0.0,40.0,0.0,6.0,0.0,1.0]"), std::string::npos) << text;
        EXPECT_NE(text.find("\"migrationhistory\":[]"), std::string::npos);
        EXPECT_NE(text.find("\"buildversion\":\"11.0\""), std::string::npos);
    }
    // "alpha" is used by no tag group: logged and left out.
    log.clear();
    kx::kxVariant::kxVariantMapImpl jobStatistics;
    ASSERT_TRUE(runJob(tq::Skimwave_BuildProperties, jobStatistics));
    EXPECT_TRUE(
        logged("INFO:Following extra tags were not encountered during generation and will be removed from "
               "build extra tag list [alpha]"));
    // The job also updates the properties held by utils, so the shortened tag list is checked
    // there and not only in the log.
    const kx::kxVariant* extra = utils->buildProperties.findPath("extratags");
    ASSERT_NE(extra, nullptr);
    ASSERT_EQ(extra->toList()->size(), 1u);
    EXPECT_EQ(extra->toList()->front().toString(), "beta");
    EXPECT_NE(jobStatistics.findPath("properties/projectcomment"), nullptr);
}

TEST_F(DbContent, ARootAloneIsOneLeafRowAndNoNodeRow) {
    // Cuts the root off from its children, which turns it into a leaf itself.
    nodes[0].childCount = 0;
    kx::kxVariant::kxVariantMapImpl leaves, inner;
    ASSERT_TRUE(runJob(tq::Metadata_PartInstanceLeaves, leaves));
    ASSERT_TRUE(runJob(tq::Metadata_PartInstanceNodes, inner));
    // instance 3, part 100, no parent, link 0, xform 0, sub-leaves 3 and 3, depth 0.
    EXPECT_NE(script.find("COPY \"Metadata\".\"PartInstancesLeaves\""), std::string::npos);
    // The leading line break ties the match to the start of a row, and the closing tab leaves the
    // further columns open.
    EXPECT_NE(script.find("\n3\t100\t0\t0\t0\t0\t3\t3\t0\t"), std::string::npos) << script;
    // With no inner node the job still succeeds, but it does not even begin the table.
    EXPECT_EQ(script.find("COPY \"Metadata\".\"PartInstancesNodes\""), std::string::npos);
    EXPECT_EQ(leaves.findPath("product structure.instance leaf", '.')->toInteger(), 1);
    EXPECT_EQ(inner.findPath("product structure.instance node", '.')->toInteger(), 0);
}

TEST_F(DbContent, ARestrictionGroupsTagBitFieldMissingFromTheMapGetsTheNextId) {
    // Restriction group 3 covers the combination 1 ("alpha"), which no tag group has.
    cache->tagAndRestrictionGroups->pRestrictionGroupInfoMap[{1}].id = 3;
    kx::kxVariant::kxVariantMapImpl jobStatistics;
    ASSERT_TRUE(
        runJob(tq::Metadata_RestrictionGroups_TagGroups_Skimwave_SourceModelsMaterials, jobStatistics));
    EXPECT_EQ(jobStatistics.findPath("product structure.tag groups", '.')->toInteger(), 3);
    EXPECT_NE(script.find("\n3\t{\"alpha\"}\n"), std::string::npos) << script;
    // Links the new tag group 3 to restriction group 3; without this row the added group would
    // stand alone.
    EXPECT_NE(script.find("\n3\t3\n"), std::string::npos);  // TagGroup2RestrictionGroups
    // Ending the dump succeeds only if the job closed its tables, unlike after the refused
    // material jobs above.
    EXPECT_TRUE(dump->dumpFromMemoryEnd()) << dump->getErrorText();
}

}  // namespace
