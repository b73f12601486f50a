/*
 * Checks the ordering, equality and hashing of the instance graph records, then the visitors that
 * walk a node's documents and the text made for tag combinations. The records are laid out by hand
 * in raw form: identifiers carry a leading length byte, and reference lists a leading count
 * followed by addresses. Those buffers belong to the test objects, which must therefore outlive
 * the calls that read them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generator/instancegraph/DocumentVisitors.h"
#include "generator/records/InstanceGraphHashers.h"
#include "generator/records/InstanceGraphRecords.h"

namespace {

using namespace tq::server::instancegraph;

// A pooled identifier held by a test.
struct Id {
    // Length byte, characters, then a zero byte left by the vector's initialisation: "aa" becomes
    // 2, 'a', 'a', 0. A single length byte limits the text to 255 characters.
    explicit Id(const std::string& text) : bytes(text.size() + 2) {
        bytes[0] = static_cast<uint8_t>(text.size());
        std::copy(text.begin(), text.end(), bytes.begin() + 1);
    }
    const uint8_t* get() const { return bytes.data(); }
    std::vector<uint8_t> bytes;
};

TEST(InstanceGraphRecords, IdOrderAndHashes) {
    const Id empty(""), b("b"), z("z"), aa("aa");
    EXPECT_LT(compareIds(nullptr, empty.get()), 0);
    EXPECT_EQ(compareIds(nullptr, nullptr), 0);
    EXPECT_LT(compareIds(empty.get(), b.get()), 0);
    EXPECT_LT(compareIds(z.get(), aa.get()), 0);  // shorter first, whatever the bytes
    EXPECT_LT(compareIds(b.get(), z.get()), 0);
    // As a signed char 0xff would be -1 and sort before 1, reversing the order expected here.
    const Id high("\xff"), low("\x01");
    EXPECT_LT(compareIds(low.get(), high.get()), 0);  // unsigned bytes

    ByteArrayHasher hasher;
    const uint8_t* nullId = nullptr;
    const uint8_t* emptyId = empty.get();
    EXPECT_EQ(hasher(&nullId), hasher(&emptyId));  // the null id hashes as no bytes
    // The + 1 skips the length byte, so only the characters are hashed.
    EXPECT_EQ(hasher(aa.get() + 1, 2), kx::HashHelper::Hash32("aa", 2));

    int a = 0, c = 0;
    // Both integers hold 0, so different hashes show that the address counts and not the value
    // behind it.
    EXPECT_NE(PointerHasher()(&a), PointerHasher()(&c));
    EXPECT_EQ(PointerHasher()(&a), PointerHasher()(&a));

    tXFormInfo x, y;
    x.length = 1;
    y.length = 13;
    y.packed[0] = 0x01;
    EXPECT_TRUE(XFormInfoLess()(&x, &y));
    EXPECT_FALSE(x == y);
    y.length = 1;
    y.packed[0] = 0x00;
    EXPECT_TRUE(x == y);
    // Records that compare equal must hash alike, or a hash table could hold both.
    EXPECT_EQ(XFormInfoHasher()(&x), XFormInfoHasher()(&y));
}

struct DocumentFixture {
    DocumentFixture() {
        attached.ts = 5;
        partMetadata.ts = 5;
        notRetrieved.ts = -1;
        annotation.ts = 1;
        index.ts = 1;
        annotation.indexDocument = &index;
        instanceMetadata.ts = 2;
        linkMetadata.ts = 3;
        set(attachedRefs, {&attached});
        set(partRefs, {&partMetadata, &notRetrieved});
        set(annotationRefs, {&annotation});
        set(instanceRefs, {&instanceMetadata});
        set(linkRefs, {&linkMetadata});
        // Taken only after the lists are filled, since growing a vector can move its storage.
        // Copying the fixture would leave the copy pointing into the original's lists.
        part.attachedDocRefs = attachedRefs.data();
        part.partMetadataDocRefs = partRefs.data();
        part.annotationDocRefs = annotationRefs.data();
        link.linkMetadataDocRefs = linkRefs.data();
        node.part = &part;
        node.childLink = &link;
        node.instanceMetadataDocRefs = instanceRefs.data();
    }
    // Writes the count first, then the addresses as integers: two documents give {2, address,
    // address}.
    static void set(std::vector<uint64_t>& refs, std::vector<tDocumentInfo*> documents) {
        refs.assign(1, documents.size());
        for (tDocumentInfo* d : documents) refs.push_back(reinterpret_cast<uintptr_t>(d));
    }
    tDocumentInfo attached, partMetadata, notRetrieved, instanceMetadata, linkMetadata;
    tAnnotationDoc annotation;
    GeneratedDocument index;
    std::vector<uint64_t> attachedRefs, partRefs, annotationRefs, instanceRefs, linkRefs;
    Part part;
    ChildLink link;
    InstanceTreeNodeInternal node;
};

TEST(DocumentVisitors, VisitsRetrievedDocumentsInOrder) {
    DocumentFixture f;
    std::vector<const tDocumentInfo*> seen;
    visitNodeDocuments(f.node, [&](const tDocumentInfo& d, const InstanceTreeNodeInternal& n) {
        EXPECT_EQ(&n, &f.node);
        seen.push_back(&d);
    });
    // Compares addresses, so both identity and order count. The index follows its annotation
    // although no list names it, and notRetrieved, with its negative ts, is left out.
    EXPECT_EQ(seen, (std::vector<const tDocumentInfo*>{&f.attached, &f.partMetadata, &f.annotation, &f.index,
                                                       &f.instanceMetadata, &f.linkMetadata}));
    seen.clear();
    visitNodeReferencedDocuments(
        f.node, [&](const tDocumentInfo& d, const InstanceTreeNodeInternal&) { seen.push_back(&d); });
    EXPECT_EQ(seen.size(), 7u);  // the document never retrieved too

    // The root has no link; a part without documents visits nothing.
    Part bare;
    InstanceTreeNodeInternal root;
    root.part = &bare;
    int count = 0;
    visitNodeDocuments(root, [&](const tDocumentInfo&, const InstanceTreeNodeInternal&) { ++count; });
    EXPECT_EQ(count, 0);
    // The node has no documents, so the function would never be called; an empty one must be
    // rejected before the walk starts.
    EXPECT_THROW(visitNodeDocuments(root, NodeDocumentFunction()), std::bad_function_call);

    // f.node has no children and passes the filter, so count goes from 0 to the 6 retrieved
    // documents.
    visitNodeDocumentsIf onlyLeaves{[](const InstanceTreeNodeInternal& n) { return n.children == nullptr; },
                                    [&](const tDocumentInfo&, const InstanceTreeNodeInternal&) { ++count; }};
    EXPECT_TRUE(onlyLeaves(f.node));
    EXPECT_EQ(count, 6);
}

TEST(DocumentVisitors, TagCombinationText) {
    // The keys are bit masks. An exact key gives its own names, so 6 is "Z | W" without Y.
    // Otherwise the keys contained in the combination are joined: 7 takes 1, 4 and 6. Together
    // they must cover every bit: 3 fails because nothing within it supplies bit 2, and the output
    // then stays untouched.
    const TagCombinationNames names = {{1, {"X"}}, {4, {"Y"}}, {6, {"Z", "W"}}};
    const struct {
        uint32_t combination;
        bool ok;
        std::string text;
    } cases[] = {
        {5, true, "X | Y"},         {6, true, "Z | W"},      {1, true, "X"},
        {7, true, "X | Y | Z | W"}, {2, false, "untouched"}, {3, false, "untouched"},
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        EXPECT_EQ(tagCombinationText(c.combination, names, out), c.ok) << c.combination;
        EXPECT_EQ(out, c.text);
    }
    std::string out;
    // Key 2 covers its bit but has no names, so the call succeeds and adds neither text nor a
    // separator.
    EXPECT_TRUE(tagCombinationText(3, {{1, {"X"}}, {2, {}}}, out));
    EXPECT_EQ(out, "X");
}

}  // namespace
