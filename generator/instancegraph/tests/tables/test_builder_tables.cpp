// The builder run end to end: its tag and restriction groups and its table jobs write into the
// build's dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BuilderFixture.h"
#include "kxSystem/kxStringUtils.h"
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

// Ids read back from the compact tree in pre-order: leaves numbered first, then inner nodes; parts,
// links (the root's aside) and classes (leaf classes first) dense by first visit.
struct PreOrderIds {
    std::vector<uint32_t> leafIds, innerIds;
    std::vector<uint32_t> parts, links, leafClasses, innerClasses;  // first visits
    std::vector<std::pair<int, int>> groups;                        // tag and restriction group

    static void addFirst(std::vector<uint32_t>& list, uint32_t id) {
        if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    }
    void visit(const InstanceTreeNode& node) {
        const bool leaf = node.childCount == 0;
        (leaf ? leafIds : innerIds).push_back(node.instanceId);
        addFirst(leaf ? leafClasses : innerClasses, node.partClassId);
        addFirst(parts, node.partId);
        if (node.parent != nullptr) addFirst(links, node.linkId);
        groups.emplace_back(node.tagGroup, node.restrictionGroup);
        for (uint32_t i = 0; i < node.childCount; ++i) visit(node.children[i]);
    }
};

std::vector<uint32_t> run(uint32_t first, size_t count) {
    std::vector<uint32_t> ids(count);
    for (size_t i = 0; i < count; ++i) ids[i] = first + static_cast<uint32_t>(i);
    return ids;
}

TEST(BuilderTables, OneAndEightWorkersWriteTheSameTables) {
    std::vector<std::vector<std::string>> dumps;
    std::vector<std::vector<std::pair<int, int>>> groups;
    for (int workers : {1, 8}) {
        BuilderFixture fixture(workers);
        GraphSetup& setup = fixture.setup;
        // A wide root: assemblies sharing parts, links and documents, first met in different
        // subtrees, so that the ids follow the visit order across the whole tree.
        Part* b = setup.part("B");
        Part* m = setup.part("M", true);
        Part* leaf = fixture.partA->childLinks[0].targetPart;
        b->partMetadataDocRefs = fixture.refs(fixture.document(tq::DocType_PartMetadata, "pmd2"));
        m->attachedDocRefs = fixture.refs(fixture.document(tq::DocType_AttachedDocument, "att2"));
        setup.links(b, {{"m", m}, {"l1", leaf, translated(0, 1, 0)}});
        std::vector<LinkSpec> top;
        for (int i = 0; i < 30; ++i) {
            const double x = static_cast<double>(i);
            top.push_back({"t" + std::to_string(i), i % 3 == 0 ? fixture.partA : b, translated(x, 0, 0)});
            if (i % 4 == 1) top.push_back({"m" + std::to_string(i), m, translated(x, 2, 0)});
        }
        setup.links(setup.instantiation->rootPart, top);
        ASSERT_TRUE(setup.run()) << workers;

        const GenerationCacheCounters& counters = setup.generation->counters;
        PreOrderIds seen;
        seen.visit(*setup.compactNode({}));
        groups.push_back(seen.groups);
        EXPECT_EQ(seen.leafIds, run(counters.firstLeafInstanceId, seen.leafIds.size())) << workers;
        EXPECT_EQ(seen.innerIds, run(counters.firstNodeInstanceId, seen.innerIds.size())) << workers;
        EXPECT_EQ(counters.firstNodeInstanceId, counters.lastLeafInstanceId + 1);
        EXPECT_EQ(seen.parts, run(counters.firstPartId, seen.parts.size())) << workers;
        EXPECT_EQ(seen.links, run(counters.firstLinkId + 1, seen.links.size())) << workers;
        std::vector<uint32_t> classes = seen.leafClasses;
        classes.insert(classes.end(), seen.innerClasses.begin(), seen.innerClasses.end());
        EXPECT_EQ(classes, run(counters.firstInstanceClassId, classes.size())) << workers;
        EXPECT_EQ(counters.lastInstanceClassId, counters.firstInstanceClassId + classes.size() - 1);

        const std::string dump = setup.dumpText();
        std::vector<std::string> tables;
        for (const char* table : {"PartIds", "LinkIds", "AnchorsPartMdDocId", "AnchorsLinkMdDocId",
                                  "AnchorsInstanceMdDocId", "AnchorsAttachedDocId", "JsonMetadataDocuments",
                                  "JsonAttachedDocuments", "Configurations", "ConfGroups"}) {
            std::vector<std::string> lines = rows(dump, table);
            tables.push_back(std::string(table) + "\n" + kx::kxStringUtils::join(lines, "\n"));
        }
        dumps.push_back(tables);
    }
    EXPECT_EQ(dumps[0], dumps[1]);
    EXPECT_EQ(groups[0], groups[1]);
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
