// A fixture build's table jobs written into "data.pg" and restored by psql into a fresh database of
// the test cluster; the same for the dump of a builder run end to end.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../BuilderFixture.h"
#include "../TreeFixture.h"
#include "base/kxIoDeviceByteContainer.h"
#include "generator/instancegraph/TableJobs.h"
#include "generator/instancegraph/TagAndRestrictionGroups.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using namespace tq;
using namespace tq::server::instancegraph;
using tabletest::TreeFixture;
using Row = kxtest::ScratchDatabase::Row;

// root -> N1 (9 leaves, ids 1 to 9; leaf 7 has an instance metadata document)
//      -> N2 (5 leaves, 10 to 14; link effective in {1, 2, 3}; leaf 12 effective in {2, 5})
//      -> N3 (6 leaves, 15 to 20; link effective in {1}; leaf 16 effective in {2})
// One link metadata document on the links of N2 and N3; a part metadata document shared by the
// parts of N1 and N2; an attached document on the leaf part of N1.
struct Build {
    TreeFixture tree;
    tDocumentInfo* instanceMd = nullptr;
    tDocumentInfo* linkMd = nullptr;
    tDocumentInfo* partMd = nullptr;
    tDocumentInfo* attached = nullptr;

    // Records are made in the order that gives them their ids: parts root, P1, P2, P3, L1, L2 and
    // the empty one become 25 to 31, and the leaves 1 to 20 match their link names.
    Build() {
        Part* p1 = tree.part("P1");
        Part* p2 = tree.part("P2");
        Part* p3 = tree.part("P3");
        Part* leaf1 = tree.part("L1");
        Part* leaf2 = tree.part("L2");
        Part* unnamed = tree.part("");
        partMd = tree.document(DocType_PartMetadata, "pmd");
        linkMd = tree.document(DocType_LinkMetadata, "lmd");
        instanceMd = tree.document(DocType_InstanceMetadata, "imd");
        attached = tree.document(DocType_AttachedDocument, "att");
        tree.document(DocType_PartMetadata, "never", 0, -1);  // referenced, not retrieved
        auto* n1 = tree.child(tree.root, p1, "n1");
        auto* n2 = tree.child(tree.root, p2, "n2");
        auto* n3 = tree.child(tree.root, p3, "n3");
        for (int i = 1; i <= 9; ++i) {
            auto* leaf = tree.child(n1, leaf1, "l" + std::to_string(i));
            if (i == 7) leaf->instanceMetadataDocRefs = tree.refs({instanceMd});
        }
        for (int i = 10; i <= 14; ++i) {
            auto* leaf = tree.child(n2, leaf2, "l" + std::to_string(i));
            // The link to N2 allows {1, 2, 3}, so only 2 is left of {2, 5}: leaf 12 ends up in the
            // group {2,2}.
            if (i == 12) tree.effectivity(leaf, {2, 5});
        }
        for (int i = 15; i <= 20; ++i) {
            auto* leaf = tree.child(n3, i == 15 ? unnamed : leaf2, "l" + std::to_string(i));
            // Nothing is left of {2} under N3's {1}, which makes leaf 16 the one overconfigured
            // leaf.
            if (i == 16) tree.effectivity(leaf, {2});
        }
        tree.effectivity(n2, {1, 2, 3});
        tree.effectivity(n3, {1});
        p1->partMetadataDocRefs = tree.refs({partMd});
        p2->partMetadataDocRefs = tree.refs({partMd, tree.document(DocType_PartMetadata, "never2", 0, -1)});
        leaf1->attachedDocRefs = tree.refs({attached});
        auto* links = tree.refs({linkMd});
        // The node sees its link as const, but the record in the tree is not, so the cast is
        // allowed. Both links take the same reference array.
        const_cast<ChildLink*>(n2->childLink)->linkMetadataDocRefs = links;
        const_cast<ChildLink*>(n3->childLink)->linkMetadataDocRefs = links;
        // Comes before the groups are computed: they list leaf ids, which do not exist until now.
        tree.finish();

        // Each configuration stands at the index of its confId; the test of a failing job breaks
        // just this.
        tree.configurations.resize(6);
        const char* names[6] = {"", "c1", "c2", "c3", "c4", "c5"};
        for (int16_t i = 0; i < 6; ++i) {
            tConfDef& conf = tree.configurations[static_cast<size_t>(i)];
            conf.confId = i;
            conf.documentId = names[i];
            conf.name = std::string("name ") + names[i];
            conf.definitionText = "{\"effectivity\": {\"k\": [\"" + std::to_string(i) + "\"]}}";
            // Configuration 4 is left out and must be named in the log as not bundled; entry 0
            // gets neither a row nor a mention.
            conf.used = i != 0 && i != 4;
        }
    }

    // The tag and restriction groups of the tree, then the context of the jobs writing into dump.
    TableJobContext context(kx::pg::kxPostgreDump& dump) {
        // Fills the member groups, to which the context points as it does to the tree and the
        // configurations: the Build must outlive the jobs, and changes made to it later are seen
        // by them.
        EXPECT_TRUE(ComputeTagAndRestrictionGroups(*tree.root, tree.configurations, progress, groups));
        TableJobContext jobs;
        jobs.root = tree.root;
        jobs.counters = &tree.counters;
        jobs.dump = &dump;
        jobs.groups = &groups;
        jobs.configurations = &tree.configurations;
        return jobs;
    }

    TagGroupAndRestrictionGroupCtx groups;
    kx::kxProgressNotifierCancelSupportOnly progress;
};

// A statistic of the jobs by its dotted path; -1 when missing.
int64_t statisticValue(const kx::kxVariant::kxVariantMapImpl& statistics, const char* key) {
    // The -1 keeps a missing entry apart from a count of 0, which two of the expectations ask for.
    const kx::kxVariant* value = statistics.findPath(key, '.');
    return value != nullptr ? value->toInteger() : -1;
}

// The framework makes a new object, and so a new database, for each test; a failed create ends the
// test in SetUp before its body runs.
class TableJobsRestore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db.create("tablejobs")); }
    std::vector<Row> query(const std::string& sql) { return db.query(sql); }

    kxtest::ScratchDatabase db;
};

TEST_F(TableJobsRestore, TablesHoldTheFixtureBuild) {
    Build build;
    kxtest::LogCapture log;
    const std::string path = db.folder() + "/data.pg";
    kx::AsciiTableBuilder timing("timing");
    kx::kxVariant::kxVariantMapImpl statistics;
    {
        // The file and the dump live in this block only, so that the data is written out and the
        // file closed before psql reads it; the dump, declared later, goes before its file.
        kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Write, true);
        ASSERT_TRUE(file.isOpen());
        kx::pg::kxPostgreDump dump;
        ASSERT_TRUE(dump.dumpFromMemoryBegin(0, 0, &file));
        ASSERT_TRUE(DeclareJsonDocumentsParent(dump));
        const TableJobContext context = build.context(dump);
        kx::ConcurrentPool pool(3);
        ASSERT_TRUE(RunTableJobs(context, &pool, &build.progress, timing, statistics));
        ASSERT_TRUE(dump.dumpFromMemoryEnd()) << dump.getErrorText();
    }
    ASSERT_TRUE(db.restore(path)) << "see " << db.folder() << "/psql.log";
    const auto& ids = build.tree.counters;
    const std::string firstPart = std::to_string(ids.firstPartId);

    // Part ids: one row per part of the tree, the empty text for an empty id.
    EXPECT_EQ(query("SELECT count(*), min(partid), max(partid) FROM \"Metadata\".\"PartIds\""),
              (std::vector<Row>{{"7", firstPart, std::to_string(ids.lastPartId)}}));
    EXPECT_EQ(query("SELECT partidstr FROM \"Metadata\".\"PartIds\" WHERE partid = " +
                    std::to_string(ids.firstPartId + 6)),
              (std::vector<Row>{{""}}));
    // Link ids: the reserved root row, then one per link.
    EXPECT_EQ(query("SELECT linkid, linkidstr FROM \"Metadata\".\"LinkIds\" ORDER BY linkid LIMIT 2"),
              (std::vector<Row>{{std::to_string(ids.firstLinkId), std::nullopt},
                                {std::to_string(ids.firstLinkId + 1), "n1"}}));
    // The reserved root row, 3 inner links and 20 leaf links: the names are all different, so no
    // record is shared.
    EXPECT_EQ(query("SELECT count(*) FROM \"Metadata\".\"LinkIds\""), (std::vector<Row>{{"24"}}));
    // Anchors: the shared part metadata document twice, the link one per (parent part, link).
    EXPECT_EQ(query("SELECT partmddocid, partid FROM \"Metadata\".\"AnchorsPartMdDocId\" ORDER BY partid"),
              (std::vector<Row>{{std::to_string(build.partMd->docId), std::to_string(ids.firstPartId + 1)},
                                {std::to_string(build.partMd->docId), std::to_string(ids.firstPartId + 2)}}));
    // The links to N2 and N3 both hang under the root, whose part has the first id.
    EXPECT_EQ(query("SELECT count(*), min(parentpartid) FROM \"Metadata\".\"AnchorsLinkMdDocId\""),
              (std::vector<Row>{{"2", firstPart}}));
    EXPECT_EQ(query("SELECT instanceid FROM \"Metadata\".\"AnchorsInstanceMdDocId\""),
              (std::vector<Row>{{"7"}}));
    // One row, although nine leaves use part L1: the anchor belongs to the part.
    EXPECT_EQ(query("SELECT count(*) FROM \"Metadata\".\"AnchorsAttachedDocId\""), (std::vector<Row>{{"1"}}));
    // Mixed ranges: one leaf; two inner nodes whose leaves touch.
    EXPECT_EQ(
        query("SELECT docname, doctypeid, subleavesmixedrange FROM \"Metadata\".\"JsonMetadataDocuments\" "
              "ORDER BY docid"),
        (std::vector<Row>{{"pmd", "3", "{14,-2147483647,14}"},
                          {"lmd", "4", "{11,-2147483638,20}"},
                          {"imd", "6", "{1,7}"}}));
    EXPECT_EQ(
        query("SELECT docname, taggroupid, restrictiongroupid FROM \"Metadata\".\"JsonAttachedDocuments\""),
        (std::vector<Row>{{"att", "1", "1"}}));
    // These are pmd, lmd, imd and att; the two documents with ts -1 get no row.
    EXPECT_EQ(query("SELECT count(*) FROM \"Metadata\".\"JsonDocuments\""), (std::vector<Row>{{"4"}}));
    // Configurations in use, and the groups: unconfigured, overconfigured (NULL), then by set.
    EXPECT_EQ(query("SELECT confid, docname, effectivityandexclusion->'effectivity'->'k'->>0 FROM "
                    "\"Metadata\".\"Configurations\" ORDER BY confid"),
              (std::vector<Row>{{"1", "c1", "1"}, {"2", "c2", "2"}, {"3", "c3", "3"}, {"5", "c5", "5"}}));
    // An array begins with the number of leaves, then lists ids; one with the top bit set opens a
    // range closed by the next id. For {1,3}: 4 leaves, -2147483638 = -2147483648 + 10, so 10 to
    // 11, and -2147483635 gives 13 to 14; leaf 12 is absent as it has only configuration 2. For
    // {1,1}: 15 alone, then 17 to 20, without 16. The NULL row holds leaf 16, the row {} the
    // leaves 1 to 9.
    EXPECT_EQ(query("SELECT confidrangearray, instanceleafmixarray FROM \"Metadata\".\"ConfGroups\" "
                    "ORDER BY confidrangearray NULLS FIRST"),
              (std::vector<Row>{{std::nullopt, "{1,16}"},
                                {"{}", "{9,-2147483647,9}"},
                                {"{1,1}", "{5,15,-2147483631,20}"},
                                {"{1,3}", "{4,-2147483638,11,-2147483635,14}"},
                                {"{2,2}", "{1,12}"}}));
    EXPECT_NE(
        std::find(log.lines().begin(), log.lines().end(),
                  "INFO:Following configurations were not bundled as they were not referenced by structure "
                  "documents 'c4'"),
        log.lines().end());

    // Statistics of the jobs, and ten timing rows.
    const std::vector<std::pair<const char*, int64_t>> expected = {
        {"product structure.part", 7},
        {"product structure.instance class", 7},
        {"product structure.instance / part.entry_count", 7},
        {"product structure.docs.partmetadata.shared", 1},
        {"product structure.docs.partmetadata.missing", 1},
        {"product structure.docs.partmetadata.retrieved", 1},
        {"product structure.docs.shared.partmetadata.sum", 2},
        {"product structure.docs.partmetadata (generated).retrieved", 0},
        {"product structure.configurations", 4},
        {"product structure.unconfigured instance leaves", 9},
        {"product structure.overconfigured instance leaves", 1},
        {"product structure.configured instance leaves", 10},
    };
    // The leaf counts add up to 20: 9 under N1, leaf 16 overconfigured, and 4 + 1 + 5 configured.
    // The document pmd is one shared document with two anchors, hence shared 1 and sum 2.
    for (const auto& [key, value] : expected) EXPECT_EQ(statisticValue(statistics, key), value) << key;
    EXPECT_EQ(timing.getRowCount(), 10u);
}

// One job fails on bad input, first within a whole run and then alone; both times the build is to
// be cancelled with a logged reason.
TEST_F(TableJobsRestore, AFailingJobCancelsTheBuild) {
    Build build;
    kxtest::LogCapture log;
    kx::AsciiTableBuilder timing("timing");
    kx::kxVariant::kxVariantMapImpl statistics;
    std::vector<char> bytes;
    kx::kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    kx::pg::kxPostgreDump dump;
    ASSERT_TRUE(dump.dumpFromMemoryBegin(0, 0, &device));
    // The groups are computed while the configurations are still good, so the wrong confId set
    // next reaches the jobs alone.
    TableJobContext context = build.context(dump);
    build.tree.configurations[2].confId = 7;  // not its position
    log.clear();
    // A single worker takes the jobs one after another, which fixes which of them ran before the
    // failure and the order of the lines.
    kx::ConcurrentPool pool(1);
    EXPECT_FALSE(RunTableJobs(context, &pool, nullptr, timing, statistics));
    // A cancelled run adds neither timing rows nor statistics, not even for the job that had
    // finished.
    EXPECT_EQ(timing.getRowCount(), 0u);
    EXPECT_TRUE(statistics.empty());
    // Job 8 ran, job 7 failed, the others never started.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"CRITICAL:Bad internal conf id",
                                                     "CRITICAL:Cancel generation due to error"}));

    // A kind wider than its limit fails its anchor job.
    GenerationCacheCounters counters = build.tree.counters;
    // Both ends count: first + 268435455 makes 268435456 documents, one above the limit. Only the
    // copy changes, so the ids in the tree stay as they are.
    counters.lastDocId[DocType_AttachedDocument] = counters.firstDocId[DocType_AttachedDocument] + 268435455u;
    context.counters = &counters;
    log.clear();
    kx::kxProgressNotifierCancelSupportOnly cancel;
    EXPECT_EQ(RunTableJob(context, JsonAttachedDocAnchors, cancel).first, 0);
    EXPECT_TRUE(cancel.shouldCancel());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"CRITICAL:Too many attacheddocument documents (>268435455)",
                                        "CRITICAL:Cancel generation due to error"}));
}

// Checks the anchor job alone. Part L occurs three times in the tree, yet each of its documents
// must be anchored once. The ids here: leaves 1 to 3, root 4, n1 5, parts 6 to 8, links 9 to 13,
// classes 14 to 16, documents 17 to 19.
TEST_F(TableJobsRestore, GeneratedPartMetadataAnchorsFollowTheFirstVisitOfEachPart) {
    // root -> n1 (part A) -> l1, l2 (part L); root -> l3 (part L). A holds a generated part metadata
    // document, L a generated one and one of its own.
    TreeFixture tree;
    Part* a = tree.part("A");
    Part* leaf = tree.part("L");
    tDocumentInfo* own = tree.document(DocType_PartMetadata, "own");
    tDocumentInfo* generatedA = tree.document(DocType_PartMetadata, "genA");
    tDocumentInfo* generatedL = tree.document(DocType_PartMetadata, "genL");
    // All three documents have the same type; this flag alone sorts a document into the generated
    // kind.
    generatedA->flags |= tDocumentInfo::kGenerated;
    generatedL->flags |= tDocumentInfo::kGenerated;
    auto* n1 = tree.child(tree.root, a, "n1");
    tree.child(n1, leaf, "l1");
    tree.child(n1, leaf, "l2");
    tree.child(tree.root, leaf, "l3");
    a->partMetadataDocRefs = tree.refs({generatedA});
    // The generated document is listed before the own one, so the row order expected below comes
    // from the kinds and not from this list.
    leaf->partMetadataDocRefs = tree.refs({generatedL, own});
    tree.finish();

    const std::string path = db.folder() + "/data.pg";
    kx::kxVariant::kxVariantMapImpl statistics;
    {
        kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Write, true);
        ASSERT_TRUE(file.isOpen());
        kx::pg::kxPostgreDump dump;
        ASSERT_TRUE(dump.dumpFromMemoryBegin(0, 0, &file));
        TableJobContext context;
        context.root = tree.root;
        context.counters = &tree.counters;
        context.dump = &dump;
        kx::kxProgressNotifierCancelSupportOnly cancel;
        TableJobResult result = RunTableJob(context, JsonPartMdDocAnchors, cancel);
        statistics = std::move(result.second);
        ASSERT_FALSE(cancel.shouldCancel());
        ASSERT_TRUE(dump.dumpFromMemoryEnd()) << dump.getErrorText();
    }
    ASSERT_TRUE(db.restore(path)) << "see " << db.folder() << "/psql.log";
    const auto partId = [](const Part* p) { return std::to_string(p->id->partId); };
    const auto docId = [](const tDocumentInfo* d) { return std::to_string(d->docId); };
    // The documents of each part once, at its first visit: the own kind first, then the generated.
    EXPECT_EQ(
        query("SELECT partmddocid, partid FROM \"Metadata\".\"AnchorsPartMdDocId\""),
        (std::vector<Row>{
            {docId(own), partId(leaf)}, {docId(generatedA), partId(a)}, {docId(generatedL), partId(leaf)}}));
    // No ORDER BY, here and above: the rows are expected as they were written, which a scan of a
    // freshly filled small table gives back. The anchor job thus also writes the part ids, in the
    // order of the first visit: root, A, then L by way of l1.
    EXPECT_EQ(query("SELECT partidstr FROM \"Metadata\".\"PartIds\""),
              (std::vector<Row>{{"root"}, {"A"}, {"L"}}));
    const std::vector<std::pair<const char*, int64_t>> expected = {
        {"product structure.docs.partmetadata.retrieved", 1},
        {"product structure.docs.partmetadata (generated).retrieved", 2},
        {"product structure.docs.partmetadata (generated).shared", 0},
        {"product structure.docs.shared.partmetadata (generated).sum", 2},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(statisticValue(statistics, key), value) << key;
}

TEST_F(TableJobsRestore, TheBuilderDumpRestoresWithItsTables) {
    tabletest::BuilderFixture fixture;
    fixture.annotate();
    ASSERT_TRUE(fixture.setup.run());
    const std::string path = db.folder() + "/data.pg";
    {
        // Ending the dump completes the bytes, and the block closes the file before psql opens it;
        // binary mode keeps the bytes as they are.
        const std::string bytes = fixture.setup.dumpText();
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    ASSERT_TRUE(db.restore(path)) << "see " << db.folder() << "/psql.log";

    // Leaves l1, l2, t are instances 1 to 3, R and A 4 and 5; parts R, A, L 6 to 8; the root link 9,
    // then a, l1, l2, t in pre-order (10 to 13); documents pmd 1, lmd 2, att 3.
    EXPECT_EQ(query("SELECT partid, partidstr FROM \"Metadata\".\"PartIds\" ORDER BY partid"),
              (std::vector<Row>{{"6", "R"}, {"7", "A"}, {"8", "L"}}));
    EXPECT_EQ(query("SELECT linkid, linkidstr FROM \"Metadata\".\"LinkIds\" ORDER BY linkid"),
              (std::vector<Row>{{"9", std::nullopt}, {"10", "a"}, {"11", "l1"}, {"12", "l2"}, {"13", "t"}}));
    EXPECT_EQ(query("SELECT partmddocid, partid FROM \"Metadata\".\"AnchorsPartMdDocId\""),
              (std::vector<Row>{{"1", "7"}}));
    // Only the first link of A carries lmd: parent part A is 7, link l1 is 11.
    EXPECT_EQ(query("SELECT linkmddocid, parentpartid, linkid FROM \"Metadata\".\"AnchorsLinkMdDocId\""),
              (std::vector<Row>{{"2", "7", "11"}}));
    EXPECT_EQ(query("SELECT attacheddocid, partid FROM \"Metadata\".\"AnchorsAttachedDocId\""),
              (std::vector<Row>{{"3", "8"}}));
    // The document pmd hangs on A, whose leaves are 1 and 2: 2 leaves, the range from -2147483648
    // + 1 to 2. The document lmd covers leaf 1 alone, written without a range.
    EXPECT_EQ(query("SELECT docid, docname, doctypeid, subleavesmixedrange FROM "
                    "\"Metadata\".\"JsonMetadataDocuments\" ORDER BY docid"),
              (std::vector<Row>{{"1", "pmd", "3", "{2,-2147483647,2}"}, {"2", "lmd", "4", "{1,1}"}}));
    EXPECT_EQ(query("SELECT docid, docname FROM \"Metadata\".\"JsonAttachedDocuments\""),
              (std::vector<Row>{{"3", "att"}}));
    // Configuration 3 is on no link, so it gets no row.
    EXPECT_EQ(query("SELECT confid, docname FROM \"Metadata\".\"Configurations\" ORDER BY confid"),
              (std::vector<Row>{{"1", "c1"}, {"2", "c2"}}));
    // Link l1 needs configuration 1 and l2 configuration 2; t has none, which puts leaf 3 in the
    // group {}.
    EXPECT_EQ(query("SELECT confidrangearray, instanceleafmixarray FROM \"Metadata\".\"ConfGroups\" "
                    "ORDER BY confidrangearray"),
              (std::vector<Row>{{"{}", "{1,3}"}, {"{1,1}", "{1,1}"}, {"{2,2}", "{1,2}"}}));
    // The identity, which links a and l1 share with the root, and the moves by 5 and by 10; equal
    // encodings are stored once.
    EXPECT_EQ(query("SELECT count(*) FROM \"Metadata\".\"XForms\""), (std::vector<Row>{{"3"}}));
    // The annotation document of A (document 4) and its two groups with their data.
    EXPECT_EQ(query("SELECT * FROM \"Metadata\".\"AnnotationDoc2Part\""), (std::vector<Row>{{"4", "7"}}));
    EXPECT_EQ(query("SELECT g.annotationgroupid, g.annotationdocid, g.groupname, t.typename, g.capturecount "
                    "FROM \"Metadata\".\"AnnotationGroups\" g JOIN \"Metadata\".\"AnnotationGroupTypes\" t "
                    "USING (typeid) ORDER BY g.annotationgroupid"),
              (std::vector<Row>{{"1", "4", "group 1", "pmi", "0"}, {"2", "4", "group 2", "notes", "1"}}));
    // The sizes are 10 and 11 as annotate set them, not the length of the bytes. The second group
    // has null data and comes back as an empty text, so it is stored as empty bytes, not as NULL.
    EXPECT_EQ(query("SELECT annotationgroupid, uncompressedsize, encode(annotationgroupdata, 'escape') FROM "
                    "\"Metadata\".\"AnnotationGroupsData\" ORDER BY annotationgroupid"),
              (std::vector<Row>{{"1", "10", "ab"}, {"2", "11", ""}}));
}

}  // namespace
