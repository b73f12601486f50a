// The builder run end to end: its tag and restriction groups and its table jobs write into the
// build's dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "BuilderFixture.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using namespace instancegraphtest;
using tabletest::BuilderFixture;

std::vector<std::string> operations(const kx::AsciiTableBuilder& timing) {
    std::vector<std::string> names;
    for (size_t i = 0; i < timing.getRowCount(); ++i) {
        const auto& row = timing.getRow(i);
        names.push_back(row.empty() ? std::string() : row[0].getText());
    }
    return names;
}

int64_t integer(const kx::kxVariant::kxVariantMapImpl& statistics, const char* key) {
    const kx::kxVariant* value = statistics.findPath(key, '.');
    return value != nullptr ? value->toInteger() : -1;
}

TEST(BuilderTables, TheTableJobsWriteIntoTheBuildDump) {
    BuilderFixture fixture;
    GraphSetup& setup = fixture.setup;
    ASSERT_TRUE(setup.run());

    const std::string dump = setup.dumpText();
    for (const char* table : {"PartIds", "LinkIds", "AnchorsPartMdDocId", "AnchorsLinkMdDocId",
                              "AnchorsInstanceMdDocId", "AnchorsAttachedDocId", "JsonMetadataDocuments",
                              "JsonAttachedDocuments", "Configurations", "ConfGroups"}) {
        EXPECT_NE(dump.find("CREATE TABLE \"Metadata\".\"" + std::string(table) + "\""), std::string::npos)
            << table << "\n"
            << dump;
    }

    // The ten rows of the jobs between the groups and the compact copy.
    const std::vector<std::string> expected = {"Operation",
                                               "Materialize PS",
                                               "Declare XForms",
                                               "Generate ids",
                                               "Compute tag and restriction groups",
                                               "Post instanciation // jobs",
                                               "     // JsonPartMdDocAnchors",
                                               "     // JsonLinkMdDocAnchors",
                                               "     // JsonInstanceMdDocAnchors",
                                               "     // JsonAttachedDocAnchors",
                                               "     // JsonMetadataDocuments",
                                               "     // JsonAttachedDocuments",
                                               "     // Annotation",
                                               "     // ConfsGroup",
                                               "     // PartsAndClassIdStats",
                                               "Copy instance graph",
                                               "TOTAL"};
    EXPECT_EQ(operations(setup.builder->getTimingTable()), expected);

    // The jobs' statistics reached the build's map.
    EXPECT_EQ(integer(setup.statistics, "product structure.part"), 3);
    EXPECT_EQ(integer(setup.statistics, "product structure.configurations"), 2);
    EXPECT_EQ(integer(setup.statistics, "product structure.configured instance leaves"), 2);
    EXPECT_EQ(integer(setup.statistics, "product structure.unconfigured instance leaves"), 1);
    EXPECT_EQ(integer(setup.statistics, "product structure.docs.partmetadata.retrieved"), 1);
    EXPECT_EQ(integer(setup.statistics, "product structure.docs.attacheddocument.retrieved"), 1);

    // The groups reached the compact tree: the tagged leaf has its own tag and restriction group.
    const InstanceTreeNode* root = setup.compactNode({});
    const InstanceTreeNode* a = setup.compactNode({0});
    const InstanceTreeNode* tagged = setup.compactNode({1});
    ASSERT_TRUE(root != nullptr && a != nullptr && tagged != nullptr);
    EXPECT_EQ(tagged->tags, 1u);
    EXPECT_EQ(root->tagGroup, 1);
    EXPECT_EQ(a->tagGroup, 1);
    EXPECT_EQ(root->restrictionGroup, 1);
    EXPECT_NE(tagged->tagGroup, 1);
    EXPECT_GT(tagged->restrictionGroup, 1);
}

// The rows of one table in the dump script.
std::vector<std::string> rows(const std::string& dump, const std::string& table) {
    std::vector<std::string> lines;
    const size_t at = dump.find("COPY \"Metadata\".\"" + table + "\"");
    if (at == std::string::npos) return lines;
    std::istringstream in(dump.substr(dump.find('\n', at) + 1));
    for (std::string line; std::getline(in, line) && line != "\\.";) lines.push_back(line);
    return lines;
}

TEST(BuilderTables, TheAnnotationJobWritesItsTables) {
    BuilderFixture fixture;
    tAnnotationDoc* annotation = fixture.annotate();
    GraphSetup& setup = fixture.setup;
    ASSERT_TRUE(setup.run());
    const std::string dump = setup.dumpText();

    // The annotation document is numbered after the attached one; A is part 7.
    EXPECT_EQ(annotation->docId, 4u);
    EXPECT_EQ(rows(dump, "AnnotationDoc2Part"), std::vector<std::string>{"4\t7"}) << dump;
    EXPECT_EQ(rows(dump, "AnnotationGroupTypes"), (std::vector<std::string>{"1\tpmi", "2\tnotes"}));
    EXPECT_EQ(rows(dump, "AnnotationGroups"), (std::vector<std::string>{"1\t4\t1\t1\tgroup 1\t1\t3\t2\t0",
                                                                        "2\t4\t1\t1\tgroup 2\t2\t3\t2\t1"}));
    EXPECT_EQ(rows(dump, "AnnotationGroupsData"),
              (std::vector<std::string>{"1\t10\t\\\\x6162", "2\t11\t\\\\x"}));
    // Written once, the groups are detached from the document.
    EXPECT_EQ(annotation->groupCount, 0u);
    EXPECT_EQ(integer(setup.statistics, "annotation.group types"), 2);
    EXPECT_EQ(integer(setup.statistics, "annotation.groups / doc.sum"), 2);
}

TEST(BuilderTables, AFailingTableJobFailsTheGraph) {
    BuilderFixture fixture;
    GraphSetup& setup = fixture.setup;
    setup.instantiation->configurations[2].confId = 7;  // not its position
    kxtest::LogCapture log;
    EXPECT_FALSE(setup.run());
    const std::vector<std::string> lines = log.lines();
    for (const char* line : {"CRITICAL:Bad internal conf id", "CRITICAL:Cancel generation due to error"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    EXPECT_EQ(setup.generation->instanceTreeRoot, nullptr);
    const std::vector<std::string> names = operations(setup.builder->getTimingTable());
    EXPECT_EQ(std::find(names.begin(), names.end(), "Post instanciation // jobs"), names.end());

    // Without the groups there is nothing to run the jobs with.
    setup.generation->tagAndRestrictionGroups.reset();
    InstanceTreeNodeInternal lone;
    log.clear();
    kx::kxVariant::kxVariantMapImpl statistics;
    EXPECT_FALSE(setup.builder->runConcurrentJobs(lone, statistics));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"CRITICAL:Fail to start the table jobs"});
}

}  // namespace
