// The annotation job: rows of the four annotation tables from a hand-built instance tree, documents
// written once, type and group ids, limits, statistics, failures.

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/instancegraph/AnnotationTables.h"
#include "generator/instancegraph/tests/tables/TreeFixture.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using namespace tabletest;
using kxtest::LogCapture;

// Ends each log line with a newline, so a message searched for cannot match across two lines by
// accident.
std::string joined(const LogCapture& log) {
    std::string text;
    for (const std::string& line : log.lines()) text += line + "\n";
    return text;
}

// Owns everything the job reads through raw pointers. The deques matter: adding at the end leaves
// existing elements in place, so pointers to earlier documents, group arrays and texts stay valid.
// script must come before device, which refers to it.
struct AnnotationBuild {
    TreeFixture tree;
    std::deque<tAnnotationDoc> documents;
    std::deque<std::vector<AnnotationGroupInfo>> groupArrays;
    std::deque<std::vector<uint32_t>> texts;
    TagGroupAndRestrictionGroupCtx groups;
    std::string script;
    kx::kxIoDeviceByteContainer<std::string> device{script};
    kx::pg::kxPostgreDump dump;
    kx::kxCancelInterfaceProxy cancel;
    kx::kxVariant::kxVariantMapImpl statistics;

    // Builds the length-prefixed word layout of pooled text, with null for an empty value. The
    // size is one word for the length plus size / 4 + 1 for the bytes: 6 bytes take 3 words, of
    // which 2 hold up to 8 bytes.
    const uint32_t* text(const std::string& value) {
        if (value.empty()) return nullptr;
        std::vector<uint32_t>& words = texts.emplace_back(2 + value.size() / 4, 0u);
        words[0] = static_cast<uint32_t>(value.size());
        std::memcpy(words.data() + 1, value.data(), value.size());
        return words.data();
    }
    // A retrieved document (docId given) with groups of the given types (captures 1, 2, ...).
    tAnnotationDoc* document(uint32_t docId, const std::vector<std::string>& types, uint32_t tags = 0) {
        tAnnotationDoc& d = documents.emplace_back();
        d.docId = docId;
        d.tags = tags;
        // A fixed value that can be recognised as the fourth column of the group rows.
        d.restrictionGroup = 3;
        std::vector<AnnotationGroupInfo>& array = groupArrays.emplace_back(types.size());
        for (size_t i = 0; i < types.size(); ++i) {
            array[i].typeName = text(types[i]);
            array[i].name = text("group" + std::to_string(i));
            // The first group gets two bytes of data and the others a null pointer, so both cases
            // reach the data table.
            array[i].data = text(i == 0 ? "ab" : "");
            array[i].uncompressedSize = 7;
            array[i].annotationCount = 4;
            array[i].viewCount = 2;
            array[i].captureCount = static_cast<uint32_t>(i + 1);
        }
        d.groups = array.empty() ? nullptr : array.data();
        d.groupCount = static_cast<uint32_t>(array.size());
        return &d;
    }
    // Runs the job; the rows of each table in the script.
    bool run() {
        // Opens the dump but does not close it. A test that reads rows has to call
        // dumpFromMemoryEnd first, while the failure tests leave it open.
        EXPECT_TRUE(dump.dumpFromMemoryBegin(0, 0, &device));
        TableJobContext context;
        context.root = tree.root;
        context.counters = &tree.counters;
        context.dump = &dump;
        context.groups = &groups;
        context.configurations = &tree.configurations;
        return WriteAnnotationTables(context, cancel, statistics);
    }
    // Finds the table's COPY statement, skips to the end of that line and collects lines up to the
    // terminator "\.". A table missing from the script gives an empty list.
    std::vector<std::string> rows(const std::string& table) {
        std::vector<std::string> lines;
        const std::string head = "COPY \"Metadata\".\"" + table + "\"";
        const size_t at = script.find(head);
        if (at == std::string::npos) return lines;
        std::istringstream in(script.substr(script.find('\n', at) + 1));
        for (std::string line; std::getline(in, line) && line != "\\.";) lines.push_back(line);
        return lines;
    }
    // Returns -1 for a missing path, which keeps it apart from a statistic that is present with
    // value 0.
    int64_t integer(const char* path) {
        const kx::kxVariant* value = statistics.findPath(path, '.');
        return value != nullptr ? value->toInteger() : -1;
    }
};

TEST(AnnotationTables, DocumentsWrittenOnceWithTypesAndGroups) {
    AnnotationBuild build;
    TreeFixture& tree = build.tree;
    Part* p = tree.part("P");
    Part* q = tree.part("Q");
    tAnnotationDoc* first = build.document(500, {"A", "B"});
    tAnnotationDoc* second = build.document(501, {"A"});
    // A document with id 0 and no groups. It must produce no rows and appear as missing in the
    // statistics.
    tAnnotationDoc* never = build.document(0, {});
    p->annotationDocRefs = tree.refs({first, never});
    q->annotationDocRefs = tree.refs({second, first, never});  // first was met through p already
    // Three instances of the same part. Its document must still be written once, so the rows do
    // not depend on the number of instances.
    for (int i = 0; i < 3; ++i) tree.child(tree.root, p, "p" + std::to_string(i));
    tree.child(tree.root, q, "q");
    tree.finish();
    // Registers the group for tag bits 0 before the job, which looks groups up and fails when one
    // is absent. This is the 1 in the third column of the group rows.
    build.groups.getTagGroupId(0);
    const uint32_t partP = p->id->partId;
    const uint32_t partQ = q->id->partId;

    ASSERT_TRUE(build.run());
    ASSERT_TRUE(build.dump.dumpFromMemoryEnd());
    // Document 500 is paired with P, where it was met first. Q refers to it as well but gets a row
    // for 501 alone.
    EXPECT_EQ(build.rows("AnnotationDoc2Part"),
              (std::vector<std::string>{"500\t" + std::to_string(partP), "501\t" + std::to_string(partQ)}));
    EXPECT_EQ(build.rows("AnnotationGroupTypes"), (std::vector<std::string>{"1\tA", "2\tB"}));
    // Group ids run on across documents, while type ids are shared: the group of document 501 has
    // type "A" again and reuses id 1. The last three columns are the annotation, view and capture
    // counts.
    EXPECT_EQ(build.rows("AnnotationGroups"), (std::vector<std::string>{"1\t500\t1\t3\tgroup0\t1\t4\t2\t1",
                                                                        "2\t500\t1\t3\tgroup1\t2\t4\t2\t2",
                                                                        "3\t501\t1\t3\tgroup0\t1\t4\t2\t1"}));
    // Bytes are written in hex, "ab" as 6162, after a backslash that is doubled for the COPY text
    // format. Null data becomes an empty byte string and not a null column.
    EXPECT_EQ(build.rows("AnnotationGroupsData"),
              (std::vector<std::string>{"1\t7\t\\\\x6162", "2\t7\t\\\\x", "3\t7\t\\\\x6162"}));
    // The job detaches the group array once a document is written, so group data cannot be read
    // from the document after the run.
    EXPECT_EQ(first->groups, nullptr);
    EXPECT_EQ(first->groupCount, 0u);

    // Both parts refer to the document with id 0, yet it counts once.
    EXPECT_EQ(build.integer("product structure.docs.annotation.missing"), 1);
    EXPECT_EQ(build.integer("annotation.group types"), 2);
    EXPECT_EQ(build.integer("annotation.groups / doc.sum"), 3);
    EXPECT_EQ(build.integer("annotation.captures / doc.sum"), 4);  // 1 + 2, then 1
    EXPECT_EQ(build.integer("annotation.captures / doc.max"), 3);
    // Three written groups with 2 views each.
    EXPECT_EQ(build.integer("annotation.views / group.sum"), 6);
    EXPECT_EQ(build.integer("annotation.groups / type.sum"), 3);
    // Type "A" has two groups and "B" has one, which gives the sum of 3 and the maximum of 2.
    EXPECT_EQ(build.integer("annotation.groups / type.max"), 2);
}

TEST(AnnotationTables, TypeOrderAndTooManyTypes) {
    // A two-byte type met before a one-byte one keeps id 1 but sorts after it.
    {
        AnnotationBuild build;
        Part* p = build.tree.part("P");
        p->annotationDocRefs = build.tree.refs({build.document(9, {"BB", "A", "A"})});
        build.tree.child(build.tree.root, p, "p");
        build.tree.finish();
        build.groups.getTagGroupId(0);
        ASSERT_TRUE(build.run());
        ASSERT_TRUE(build.dump.dumpFromMemoryEnd());
        EXPECT_EQ(build.rows("AnnotationGroupTypes"), (std::vector<std::string>{"1\tBB", "2\tA"}));
        const kx::kxVariant* samples = build.statistics.findPath("annotation.groups / type.min", '.');
        ASSERT_NE(samples, nullptr);
        // "BB" has one group and "A" has two, so the smallest sample is 1.
        EXPECT_EQ(samples->toInteger(), 1);
    }
    AnnotationBuild build;
    std::vector<std::string> types;
    // 1025 different names, one more than the limit of 1024.
    for (int i = 0; i < 1025; ++i) types.push_back("t" + std::to_string(i));
    Part* p = build.tree.part("P");
    p->annotationDocRefs = build.tree.refs({build.document(9, types)});
    build.tree.child(build.tree.root, p, "p");
    build.tree.finish();
    build.groups.getTagGroupId(0);
    // Has to exist before the run, since the message is logged while the job works.
    LogCapture log;
    EXPECT_FALSE(build.run());
    EXPECT_NE(joined(log).find("Too many annotation view types (>1024)"), std::string::npos) << joined(log);
}

TEST(AnnotationTables, MissingTagGroupStopsTheWalk) {
    AnnotationBuild build;
    Part* p = build.tree.part("P");
    // The document carries tag bits 4, and the one group registered below is for bits 0, so the
    // lookup must fail.
    p->annotationDocRefs = build.tree.refs({build.document(9, {"A"}, 4)});
    build.tree.child(build.tree.root, p, "p");
    build.tree.finish();
    build.groups.getTagGroupId(0);  // no group for bit field 4
    LogCapture log;
    EXPECT_FALSE(build.run());
    // The job reports the failure through the shared cancel object too, besides its return value.
    EXPECT_TRUE(build.cancel.shouldCancel());
    EXPECT_NE(joined(log).find("Taggroupid was not associated to a tag bit field"), std::string::npos);
    EXPECT_NE(joined(log).find("Cancel generation : got an error in pre func during instance tree traversal"),
              std::string::npos);
}

}  // namespace
