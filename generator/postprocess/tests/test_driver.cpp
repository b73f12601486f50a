// The whole post-processing of a synthetic build of three source models, two of them in the
// generator cache and one fetched from the directory double.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "PostProcessFixture.h"
#include "generator/postprocess/StatusFlags.h"
#include "generator/postprocess/tqGenerationPostProcessor.h"
#include "kxSystem/kxLog.h"

namespace {

using postprocesstest::PostProcessFixture;

// The result and the error text of the read are dropped here, so a caller sees nothing but the
// content string.
std::string readText(const std::string& path) {
    std::string content, error;
    kx::kxDirUtils::ReadFileUtf8(path, content, error);
    return content;
}

// The path is split at '.', because the statistic names themselves contain spaces. An absent path
// gives -1, a value no expected count has, so a missing statistic fails its comparison instead of
// dereferencing null.
int64_t integerAt(const kx::kxVariant::kxVariantMapImpl& map, const char* path) {
    const kx::kxVariant* found = map.findPath(path, '.');
    return found == nullptr ? -1 : found->toInteger();
}

class PostProcessDriver : public PostProcessFixture {
protected:
    // Models 0 and 2 go into the generator cache (true) and model 1 does not, which is why the
    // first test expects exactly one request to the directory.
    void build(int workers) {
        makeContext(workers);
        addSourceModel(0, true);
        addSourceModel(1, false);
        addSourceModel(2, true);
        finish();
    }
    // The processor lives for one call. What it did is read back afterwards from the fixture:
    // cache, statistics, log, and the generated files.
    bool run() {
        tq::tqGenerationPostProcessor processor(utils.get());
        return processor.doPostProcessing(extracted, *cache, statistics);
    }
};

TEST_F(PostProcessDriver, WritesTheStreamingFilesAndEveryTable) {
    build(3);
    // Debug output is on for the run alone. It is switched off before the ASSERT, because a failed
    // ASSERT leaves the test body at once and the logger, shared by the whole process, would stay
    // changed for later tests.
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, true);
    const bool done = run();
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, false);
    ASSERT_TRUE(done);
    EXPECT_FALSE(loggedContaining("Cancel generation"));
    EXPECT_EQ(utils->progressMessage, "GenerateDbContent");

    for (const char* name : {"visiblers.bin.br", "ld_static.bin.br", "ld_dynamic.bin.br"})
        EXPECT_TRUE(kx::kxDirUtils::FileExistsUtf8(genFile(name))) << name;
    kx::kxPointer<kx::kxObject> loaded;
    ASSERT_TRUE(zq::GeometryDriverHelper::loadData(genFile("ld_static.bin.br"), loaded, nullptr, true));
    const kx::kxNode* root = kx::DynamicCast<kx::kxNode>(loaded.get());
    ASSERT_NE(root, nullptr);
    // A set, so the order in which the models were attached does not matter.
    std::set<std::string> children;
    int triangles = 0;
    for (int c = 0; c < root->GetQuantity(); ++c) {
        const kx::kxNode* model = kx::DynamicCast<kx::kxNode>(root->GetChild(c));
        ASSERT_NE(model, nullptr);
        children.insert(model->GetName());
        for (int k = 0; k < model->GetQuantity(); ++k)
            triangles += kx::DynamicCast<kx::kxTriMesh>(model->GetChild(k))->GetTriangleQuantity();
    }
    EXPECT_EQ(children, (std::set<std::string>{"1", "2", "3"}));
    EXPECT_GT(triangles, 0);
    EXPECT_LE(triangles, 200);
    // Only the source model that is not in the generator cache was asked for.
    int requests = 0;
    for (const std::string& line : directory.requestLog())
        requests += line.find("sourcemodeldata=data") != std::string::npos;
    EXPECT_EQ(requests, 1);

    // The job table, rows in job order.
    std::string table;
    // The last matching line wins if there are several.
    for (const std::string& line : log.lines())
        if (line.find("Post process finalization done in ") != std::string::npos) table = line;
    ASSERT_FALSE(table.empty());
    // A name that is not found gives npos, the greatest size_t. On the left of EXPECT_LT that
    // fails the check, but on the right it would let the check pass, hence the separate test of
    // last against npos.
    const size_t first = table.find("DynamicLowDef"),
                 last = table.find("Metadata_RestrictionGroups_TagGroups");
    EXPECT_NE(table.find("Post process jobs"), std::string::npos);
    EXPECT_LT(first, table.find("SaveStaticLowDef"));
    EXPECT_LT(table.find("Metadata_PartInstanceNodes"), last);
    EXPECT_NE(last, std::string::npos);

    // Status bits: every leaf in the static model, the "beta" leaf restricted, the root above it.
    for (uint32_t m = 1; m <= 3; ++m) EXPECT_NE(nodes[m].flags & tq::PISF_RepresentedInStaticLD, 0) << m;
    // The restricted leaf carries the restriction itself, while the root gets a different bit that
    // tells of restricted parts below it.
    EXPECT_NE(nodes[3].flags & tq::PISF_AccessRestricted, 0);
    EXPECT_NE(nodes[0].flags & tq::PISF_ContainsAccessRestrictedSubParts, 0);

    EXPECT_EQ(integerAt(statistics, "product structure.instance leaf"), 3);
    EXPECT_EQ(integerAt(statistics, "product structure.instance node"), 1);
    EXPECT_EQ(integerAt(statistics, "product structure.restriction groups"), 2);
    EXPECT_EQ(integerAt(statistics, "product structure.tag groups"), 2);
    EXPECT_EQ(integerAt(statistics, "geometry.material count"), 6);
    EXPECT_EQ(integerAt(statistics, "LD dynamic.Output"), 3);  // full boxes: prioritized
    // This path is split at '/', the separator used when none is passed, unlike in integerAt.
    const kx::kxVariant* version = statistics.findPath("properties/buildversion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->toString(), "11.0");
    EXPECT_TRUE(cache->materials.empty());

    // The dump is ended before its file is read, so that the script searched below is the finished
    // one.
    ASSERT_TRUE(endDump()) << cache->dump->getErrorText();
    const std::string script = readText(dumpPath);
    for (const char* name :
         {"\"Skimwave\".\"SourceModels\"", "\"Skimwave\".\"Materials\"", "\"Skimwave\".\"Geometries\"",
          "\"Skimwave\".\"BuildProperties\"", "\"Skimwave\".\"SourceModelsMaterials\"",
          "\"Metadata\".\"PartInstancesLeaves\"", "\"Metadata\".\"PartInstancesNodes\"",
          "\"Metadata\".\"TagGroup2RestrictionGroups\"", "\"Metadata\".\"RestrictionGroups\"",
          "\"Metadata\".\"TagGroups\""})
        EXPECT_NE(script.find(std::string("CREATE TABLE ") + name), std::string::npos) << name;
}

// One worker takes the jobs from the last value down: a failing job stops those below it.
TEST_F(PostProcessDriver, AFailingJobLeavesTheJobsNotStartedWithoutFilesAndTheDumpIncomplete) {
    struct Case {
        const char* name;
        // Numbered as in postProcessMTJobToString: 3 is the materials job, 8 the one that writes
        // the tag groups.
        int failing;          // job that fails
        const char* message;  // its own CRITICAL line
    };
    const Case cases[] = {
        {"materials", 3, "CRITICAL:No materials found"},
        {"tag groups", 8, "CRITICAL:Too many distinct tag groups (>2048)"},
        {"static file", 1, "CRITICAL:Failed to save lowdef to "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest has already called SetUp once for this body, so each case first closes the
        // previous fixture and opens a new one. The TearDown that gtest calls at the end closes
        // the last.
        TearDown();
        SetUp();
        build(1);
        if (c.failing == 3) cache->materials.clear();
        if (c.failing == 8) {
            // The loop ends on the number of groups and not of calls, since a bit pattern that is
            // already known need not add one. 2049 is one more than the limit in the message.
            for (uint32_t bits = 3; cache->tagAndRestrictionGroups->getTagGroups().size() < 2049; ++bits)
                cache->tagAndRestrictionGroups->getTagGroupId(bits);
        }
        // Creating a folder below the file's own path turns that path into a folder, so the file
        // cannot be written there.
        if (c.failing == 1) kx::kxDirUtils::MkpathUtf8(genFile("ld_static.bin.br") + "/blocked");
        // Lines logged while building are dropped, so the checks below match lines of the run
        // itself.
        log.clear();
        EXPECT_FALSE(run());
        if (c.failing == 1) {
            EXPECT_TRUE(logged(std::string(c.message) + genFile("ld_static.bin.br")));
        } else {
            EXPECT_TRUE(logged(c.message));
            // Jobs 8 and 3 come before job 1 when counting down, so the static file was not begun.
            // In the third case its path exists as a folder, so existence would prove nothing.
            EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(genFile("ld_static.bin.br")));
        }
        EXPECT_TRUE(logged("CRITICAL:Cancel generation due to error"));
        EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(genFile("ld_dynamic.bin.br")));
        EXPECT_TRUE(kx::kxDirUtils::FileExistsUtf8(genFile("visiblers.bin.br")));
        EXPECT_EQ(statistics.findPath("properties"), nullptr);  // no statistics merged
        // Whatever the failing job had ended, the dump cannot end as complete.
        EXPECT_FALSE(endDump());
        EXPECT_EQ(readText(dumpPath).find("COMMIT"), std::string::npos);
    }
}

TEST_F(PostProcessDriver, ACancelledBuildStopsAtTheVisiblersBeforeAnyLowDefinitionWork) {
    build(2);
    // The cancel comes before the run, so the first step that looks at it has to stop.
    progress->cancel();
    EXPECT_FALSE(run());
    EXPECT_TRUE(logged("CRITICAL:Fail to create visiblers sets"));
    EXPECT_EQ(utils->progressMessage, "Process3dData");
    for (const char* name : {"ld_static.bin.br", "ld_dynamic.bin.br"})
        EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(genFile(name))) << name;
    // The materials are still there, whereas the completed run of the first test leaves this table
    // empty.
    EXPECT_EQ(cache->materials.size(), 6u);
}

TEST(PostProcessJobNames, EveryJobHasItsNameAndOtherValuesNone) {
    std::string name;
    ASSERT_TRUE(tq::postProcessMTJobToString(3, name));
    EXPECT_EQ(name, "Skimwave_Materials");
    ASSERT_TRUE(tq::postProcessMTJobToString(8, name));
    EXPECT_EQ(name, "Metadata_RestrictionGroups_TagGroups_Skimwave_SourceModelsMaterials");
    EXPECT_FALSE(tq::postProcessMTJobToString(16, name));
}

}  // namespace
