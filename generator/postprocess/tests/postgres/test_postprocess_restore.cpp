// The dump of a post-processed synthetic build restored by psql into a fresh database of the test
// cluster: every table with its rows, the build-properties document readable as JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../PostProcessFixture.h"
#include "generator/postprocess/tqGenerationPostProcessor.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"

namespace {

using postprocesstest::PostProcessFixture;
using Row = kxtest::ScratchDatabase::Row;

// Runs the whole path: source models, post-processing, the end of the dump, psql restore, then
// queries. Query results are compared as text, so numbers and booleans appear as strings.
TEST_F(PostProcessFixture, TheBuildDumpRestoresWithEveryTable) {
    kxtest::ScratchDatabase db;
    ASSERT_TRUE(db.create("postprocess"));
    makeContext(2);
    // Three models with m from 0 to 2, while the ids in the restored rows run from 1 to 3. Model m
    // = 1 gets the opposite flag to the other two.
    for (uint32_t m = 0; m < 3; ++m) addSourceModel(m, m != 1);
    finish();
    tq::tqGenerationPostProcessor processor(utils.get());
    ASSERT_TRUE(processor.doPostProcessing(extracted, *cache, statistics));
    // The dump has to be ended before the restore reads its file.
    ASSERT_TRUE(endDump()) << cache->dump->getErrorText();
    ASSERT_TRUE(db.restore(dumpPath)) << "see " << db.folder() << "/psql.log";

    // Counting PartInstances also counts the tables that inherit from it, 3 leaves + 1 node = 4,
    // while ONLY leaves them out and finds no row in the parent itself. The 6 materials are two
    // for each of the 3 models.
    const std::vector<std::pair<std::string, std::string>> counts = {
        {"\"Skimwave\".\"SourceModels\"", "3"},
        {"\"Skimwave\".\"Materials\"", "6"},
        {"\"Skimwave\".\"Geometries\"", "3"},
        {"\"Skimwave\".\"SourceModelsMaterials\"", "3"},
        {"\"Skimwave\".\"BuildProperties\"", "1"},
        {"\"Metadata\".\"PartInstances\"", "4"},
        {"ONLY \"Metadata\".\"PartInstances\"", "0"},
        {"\"Metadata\".\"PartInstancesLeaves\"", "3"},
        {"\"Metadata\".\"PartInstancesNodes\"", "1"},
        {"\"Metadata\".\"RestrictionGroups\"", "2"},
        {"\"Metadata\".\"TagGroup2RestrictionGroups\"", "2"},
        {"\"Metadata\".\"TagGroups\"", "2"},
    };
    for (const auto& [table, count] : counts) {
        EXPECT_EQ(db.query("SELECT count(*) FROM " + table), (std::vector<Row>{{count}})) << table;
    }
    // The operator ->> yields plain text, whereas -> keeps JSON, which is why the tag list shows
    // its brackets and quotes. The full version is matched only by its ending, and LIKE returns t
    // for true.
    EXPECT_EQ(
        db.query("SELECT jsondata->>'buildversion', jsondata->>'kxstreamversion', jsondata->>'unit', "
                 "jsondata->'extratags'::text, jsondata->>'generatorfullversion' LIKE '%, from connector "
                 "''synthetic''' FROM \"Skimwave\".\"BuildProperties\" WHERE id = 1"),
        (std::vector<Row>{{"11.0", "8.4", "m", "[\"beta\"]", "t"}}));
    // The mask 4224 is 4096 + 128, so other status bits cannot affect the result. The three leaves
    // show 4096 and the root 128. The root, instance 4, has parent 0 and spans the sub-leaves 1 to
    // 3 of its children.
    EXPECT_EQ(db.query("SELECT instanceid, parentinstanceid, subleafmin, subleafmax, depth, "
                       "statusbitfield & 4224 FROM \"Metadata\".\"PartInstances\" ORDER BY instanceid"),
              (std::vector<Row>{{"1", "4", "1", "1", "1", "4096"},
                                {"2", "4", "2", "2", "1", "4096"},
                                {"3", "4", "3", "3", "1", "4096"},
                                {"4", "0", "1", "3", "0", "128"}}));
    // Each model owns two consecutive material ids, so model 2 has 3 and 4.
    EXPECT_EQ(db.query("SELECT source_model_build_id, materials FROM \"Skimwave\".\"SourceModelsMaterials\" "
                       "ORDER BY 1"),
              (std::vector<Row>{{"1", "{1,2}"}, {"2", "{3,4}"}, {"3", "{5,6}"}}));
    EXPECT_EQ(db.query("SELECT taggroupid, tags FROM \"Metadata\".\"TagGroups\" ORDER BY 1"),
              (std::vector<Row>{{"1", "{}"}, {"2", "{beta}"}}));
    // The arrays are compared in their stored form, not expanded to ids. Without ORDER BY the row
    // order would be unspecified.
    EXPECT_EQ(db.query("SELECT restrictiongroupid, srcmodelbuildidmixarray, partinstanceleavesidmixarray "
                       "FROM \"Metadata\".\"RestrictionGroups\" ORDER BY 1"),
              (std::vector<Row>{{"1", "{2,-2147483647,2}", "{2,-2147483647,2}"}, {"2", "{1,3}", "{1,3}"}}));
}

}  // namespace
