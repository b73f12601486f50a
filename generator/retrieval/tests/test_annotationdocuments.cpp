// Annotation documents: groups, index document and its id, refusals, text statistics, captures, the
// group streams and the dispatch of annotation documents.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/instancegraph/DocumentVisitors.h"
#include "generator/retrieval/AnnotationDocuments.h"
#include "generator/retrieval/DocumentTypeRegistry.h"
#include "generator/retrieval/tests/RetrievalTestSupport.h"
#include "gravik/jsonschema/input_documents.h"
#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxOpenSSL/kxSha256.h"
#include "kxSystem/kxBase64.h"
#include "skimwaveCore/GeometryDriverHelper.h"

namespace {

using namespace retrievaltest;
using jsonschema::ObjectReader;
using Vec = Wm4::Vector3<float>;

// An annotation of a view: name and, when text is given, SVG content with one text element.
std::string annotationJson(const std::string& name, const char* text = nullptr) {
    // The text goes into the SVG as it stands, with no JSON or XML escaping, so callers pass plain
    // characters without quotes, backslashes or angle brackets. The \" inside the raw string are
    // escapes for the JSON reader, which turns them back into the quotes of the xmlns attribute.
    // Without text there is no "svg" member at all, which differs from an annotation whose SVG is
    // empty.
    std::string json = R"({"name": ")" + name + R"(")";
    if (text != nullptr) {
        json += R"(, "svg": "<svg xmlns=\"http://www.w3.org/2000/svg\"><g><text>)" + std::string(text) +
                R"(</text></g></svg>")";
    }
    return json + "}";
}

// The annotations argument is a ready list of JSON objects joined by ", " and is pasted between
// the array brackets. An empty string would give an empty array.
std::string viewJson(const std::string& name, const std::string& annotations) {
    return R"({"name": ")" + name +
           R"(", "origin": [0, 0, 0], "normal": [0, 0, 1], "xdirection": [1, 0, 0], "annotations": [)" +
           annotations + "]}";
}

// Two groups: "A" with two views and a capture, "B" with one view.
const std::string kDocument = R"({"id": "annot1", "type": "annotation", "groups": [
  {"name": "g1", "type": "A", "views": [)" +
                              viewJson("v1", annotationJson("d1", " R5 ") + ", " + annotationJson("d2")) +
                              ", " + viewJson("v2", annotationJson("d1", "12")) + R"(],
   "captures": [{"name": "c1", "target": [1, 2, 3], "camera": {"location": [0, 0, 9], "up": [0, 0, 5]},
                 "cutplane": {"origin": [0, 0, 1], "normal": [0, 2, 0]},
                 "annotationvisibility": [{"iswhitelist": true, "viewindex": 0, "annotationsindexes": [1, 0, 1]}]}]},
  {"name": "g2", "type": "B", "views": [)" +
                              viewJson("v3", annotationJson("d3")) + "]}]}";

// Fixture for one retriever and one thread context. A test that needs a fresh document table
// creates another instance, because entries made by one parse stay visible to the next parse of
// the same instance.
struct AnnotationParsing {
    AnnotationParsing() : context(*setup.retriever) {}

    // Parses json; groups and index document in the members.
    bool parse(const std::string& json) {
        // Messages and results of an earlier call are dropped, but the retriever and its tables
        // are kept. A second parse of the same content therefore meets the index document
        // registered by the first, which the index id test relies on.
        context.errors.clear();
        context.warnings.clear();
        groups.clear();
        indexDocument = nullptr;
        // The reader gets the address of the stored variant. A std::list does not move its
        // elements when it grows, so earlier documents stay at their addresses for the life of the
        // fixture.
        documents.push_back(parseJson(json));
        const ObjectReader reader(&documents.back(), &jsonschema::InputDocumentSchemaTree("annotation"));
        return parseAnnotationDocument(context, reader, groups, indexDocument, context.errors,
                                       context.warnings);
    }
    // Joins the messages in the order they were reported, with "|" between them, so one string
    // comparison checks their number, order and wording.
    std::string errors() const {
        std::string text;
        for (const auto& m : context.errors) text += (text.empty() ? "" : "|") + m;
        return text;
    }
    // Gives an empty string when the parse left no index document, so a comparison fails cleanly
    // instead of reading through a null pointer.
    std::string indexId() const {
        return indexDocument != nullptr ? IdText(indexDocument->id) : std::string();
    }
    // Pooled text is an array of 32-bit words: word 0 holds the length in bytes and
    // PooledTextBytes gives the start of the characters. The length is passed on because the
    // string is not read up to a terminator.
    std::string indexText() const {
        return indexDocument != nullptr && indexDocument->content != nullptr
                   ? std::string(PooledTextBytes(indexDocument->content), indexDocument->content[0])
                   : std::string();
    }

    // Must stay declared before context. Members are constructed in declaration order, and the
    // context constructor already dereferences setup.retriever.
    RetrievalSetup setup;
    RetrieverThreadContext context;
    std::vector<ParsedAnnotationGroup> groups;
    GeneratedDocument* indexDocument = nullptr;
    std::list<kx::kxVariant> documents;
};

// Follows one document through both results of a parse: the groups with their metadata nodes, and
// the index document, which is compared as whole text and then looked up in the table.
TEST(AnnotationDocuments, GroupsAndIndexDocument) {
    AnnotationParsing parsing;
    ASSERT_TRUE(parsing.parse(kDocument)) << parsing.errors();
    ASSERT_EQ(parsing.groups.size(), 2u);
    const ParsedAnnotationGroup& first = parsing.groups[0];
    EXPECT_EQ(first.name, "g1");
    EXPECT_EQ(first.type, "A");
    EXPECT_EQ(first.annotationCount, 3u);  // "d1" twice is counted twice
    EXPECT_EQ(first.viewCount, 2u);
    EXPECT_EQ(first.captureCount, 1u);
    ASSERT_TRUE(first.node);
    const auto* views = first.node->getMetadata<kx::kxCadAnnotationMetadata>();
    const auto* captures = first.node->getMetadata<kx::kxCadCaptureMetaData>();
    ASSERT_NE(views, nullptr);
    ASSERT_NE(captures, nullptr);
    ASSERT_EQ(captures->getCaptures().size(), 1u);
    // Holds a reference into the node's metadata, so it is valid as long as the parsed group keeps
    // its node.
    const kx::kxCadCapture& capture = *captures->getCaptures()[0];
    EXPECT_EQ(capture.GetName(), "c1");
    EXPECT_EQ(capture.captureVersion, 2u);
    EXPECT_TRUE(capture.hasTarget && capture.hasCamera && capture.hasCutPlane);
    EXPECT_EQ(capture.target, Vec(1, 2, 3));
    EXPECT_EQ(capture.cameraLocation, Vec(0, 0, 9));
    EXPECT_EQ(capture.cameraUp, Vec(0, 0, 1));  // normalised
    // The input normal [0, 2, 0] has length 2 and is stored as (0, 1, 0), so plane normals are
    // scaled to unit length like the camera's up vector.
    EXPECT_EQ(capture.cutPlaneNormal, Vec(0, 1, 0));
    ASSERT_EQ(capture.visibilities.size(), 1u);
    EXPECT_TRUE(capture.visibilities[0].isWhiteList);
    // Compares addresses, not contents: the visibility entry for viewindex 0 must share the very
    // view object held by the annotation metadata, not a copy of it.
    EXPECT_EQ(capture.visibilities[0].view.get(), views->getViews()[0].get());
    ASSERT_EQ(capture.visibilities[0].annotations.size(), 3u);  // repetitions kept
    // The input indexes are [1, 0, 1], so the first entry is the second annotation of "v1", "d2".
    // This pins that indexes count from 0 within the view and keep their input order.
    EXPECT_EQ(capture.visibilities[0].annotations[0].get(), views->getViews()[0]->getAnnotations()[1].get());
    // A group without captures carries the views only.
    EXPECT_EQ(parsing.groups[1].captureCount, 0u);
    EXPECT_EQ(parsing.groups[1].node->getMetadata<kx::kxCadCaptureMetaData>(), nullptr);

    ASSERT_NE(parsing.indexDocument, nullptr);
    // rfind with position 0 can match at the very start only, so this is a prefix test. The rest
    // of the id depends on a digest and is checked in the next test.
    EXPECT_EQ(parsing.indexId().rfind("annot_index_data_", 0), 0u);
    EXPECT_EQ(parsing.indexDocument->ts, 1);
    EXPECT_EQ(parsing.indexDocument->kind, tq::DocType_PartMetadata);
    EXPECT_EQ(parsing.indexDocument->flags, tDocumentInfo::kRequested | tDocumentInfo::kGenerated);
    // The names and segments are sets, unlike the counts above: "d1" occurs in both views of "g1"
    // but is listed once, while annotationCount is 3. Segments are trimmed and sorted as strings,
    // so " R5 " becomes "R5" and comes after "12". Group "g2" has no text or captures and still
    // gets empty arrays. The keys stand in alphabetical order, and a change of order breaks this
    // comparison.
    EXPECT_EQ(parsing.indexText(),
              R"({"id":")" + parsing.indexId() +
                  R"(","metadata":{"perlanth_generated":{"annotation_groups":[)"
                  R"({"annotation_names":["d1","d2"],"annotation_text_segments":["12","R5"],)"
                  R"("capture_names":["c1"],"name":"g1","type":"A","view_names":["v1","v2"]},)"
                  R"({"annotation_names":["d3"],"annotation_text_segments":[],"capture_names":[],)"
                  R"("name":"g2","type":"B","view_names":["v3"]}]}},"ts":1,"type":"partmetadata"})");
    // Registered in the metadata-document table under its id.
    bool known = false;
    // Asks for the id just generated. known comes back true because the parse has already entered
    // it, and the entry must lead to the same record, not to a second one.
    TableEntry<tDocumentInfo> entry = requestDocument<tq::DocType_PartMetadata>(
        parsing.context, parsing.indexId(), parsing.setup.retriever->metadataDocuments,
        parsing.context.generatedDocumentPool, false, known);
    EXPECT_TRUE(known);
    EXPECT_EQ(entry.record, parsing.indexDocument);
}

// Pins what the index id depends on. It must be equal for equal content across retrievers, differ
// when an indexed name changes, and be refused when one retriever produces it twice.
TEST(AnnotationDocuments, IndexIdFollowsTheContentOnly) {
    AnnotationParsing first;
    // A second fixture brings its own retriever and table. Parsing the same document twice in one
    // fixture would end in the id conflict checked at the end of this test.
    AnnotationParsing second;
    ASSERT_TRUE(first.parse(kDocument)) << first.errors();
    ASSERT_TRUE(second.parse(kDocument)) << second.errors();
    EXPECT_EQ(first.indexId(), second.indexId());
    // Colours and geometry are not indexed; names are.
    AnnotationParsing renamed;
    std::string other = kDocument;
    // The quotes are part of the search so that the whole JSON string is replaced. Both names have
    // the same length, so the changed id comes from the characters and not from a length.
    other.replace(other.find("\"g2\""), 4, "\"g3\"");
    ASSERT_TRUE(renamed.parse(other)) << renamed.errors();
    EXPECT_NE(renamed.indexId(), first.indexId());

    // No group: the digest covers the document id alone.
    AnnotationParsing empty;
    // A document without a "groups" member is accepted and still gets an index document. That
    // differs from a group without views, which is refused.
    ASSERT_TRUE(empty.parse(R"({"id": "doc", "type": "annotation"})")) << empty.errors();
    // The digest input for the id "doc" is seven bytes: the length 3 as a 32-bit little-endian
    // number, then the three characters. The length prefix keeps neighbouring strings apart when
    // more of them follow.
    const char record[] = {3, 0, 0, 0, 'd', 'o', 'c'};
    const kxOpenSSL::Sha256Digest digest = kxOpenSSL::sha256(record, sizeof record);
    // The 32 digest bytes are written in the URL-safe base64 alphabet without padding, so the part
    // after the prefix is 43 characters long.
    EXPECT_EQ(empty.indexId(), "annot_index_data_" + kx::base64Encode(digest.data(), digest.size(),
                                                                      kx::Base64CharSet::UrlSafeUnpadded));
    EXPECT_TRUE(empty.groups.empty());
    EXPECT_NE(empty.indexText().find(R"("annotation_groups":[])"), std::string::npos);

    // The same document parsed again by one retriever meets its own index id.
    EXPECT_FALSE(first.parse(kDocument));
    // parse() clears the old messages first, so the conflict is the one message of the second
    // attempt.
    EXPECT_EQ(first.errors(), "Got an AnnotationIndexDataDoc id conflict !!");
}

// Each case breaks one rule of the input and checks the full list of messages, so an additional or
// missing message fails as well.
TEST(AnnotationDocuments, Refusals) {
    // One view with one annotation, so 0 is the one valid index for both viewindex and
    // annotationsindexes in the cases below.
    const std::string view = viewJson("v", annotationJson("a"));
    // Stops inside the capture object, right after its name. Each case adds the remaining members
    // and then closes the capture, the captures array, the group, the groups array and the
    // document.
    const std::string withCapture =
        R"({"id": "x", "groups": [{"name": "g", "views": [)" + view + R"(], "captures": [{"name": "c", )";
    struct Case {
        const char* what;
        std::string json;
        const char* error;
    };
    // Two kinds of message show up here. A malformed view gives the reader's own message, if there
    // is one, followed by the general one for the view. A view that reads well but holds nothing
    // is reported by its name. In the last case index 0 is valid and index 1 is not, so one bad
    // index refuses the whole document.
    const Case cases[] = {
        {"view not an object", R"({"id": "x", "groups": [{"views": [3]}]})", "fail to parse annotation view"},
        {"view refused by the reader",
         R"({"id": "x", "groups": [{"views": [{"name": "v", "origin": [1]}]}]})",
         "Fail to parse 'origin' in annotation view 'v'|fail to parse annotation view"},
        {"view without annotation", R"({"id": "x", "groups": [{"views": [{"name": "v"}]}]})",
         "view 'v' is empty"},
        {"no views", R"({"id": "x", "groups": [{"name": "g"}]})",
         "annotation document is empty (no valid views)"},
        {"empty views", R"({"id": "x", "groups": [{"name": "g", "views": []}]})",
         "annotation document is empty (no valid views)"},
        {"camera without target", withCapture + R"("camera": {}}]}]})",
         "'target' should be specified with 'camera' in capture c"},
        {"target of two numbers", withCapture + R"("target": [1, 2]}]}]})",
         "Fail to parse 'target' in capture c"},
        {"target not numbers", withCapture + R"("target": [1, 2, "3"]}]}]})",
         "Fail to parse 'target' in capture c"},
        {"zero up",
         withCapture + R"("target": [0, 0, 0], "camera": {"location": [0, 0, 0], "up": [0, 0, 0]}}]}]})",
         "Fail to parse 'up' in capture c"},
        {"zero normal", withCapture + R"("cutplane": {"normal": [0, 0, 0]}}]}]})",
         "Fail to parse 'normal' in capture c"},
        {"negative view index", withCapture + R"("annotationvisibility": [{"viewindex": -1}]}]}]})",
         "view index out of bound in capture c"},
        {"view index past the views", withCapture + R"("annotationvisibility": [{"viewindex": 1}]}]}]})",
         "view index out of bound in capture c"},
        {"annotation index past the view",
         withCapture + R"("annotationvisibility": [{"viewindex": 0, "annotationsindexes": [0, 1]}]}]}]})",
         "annot index out of bound in capture c"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so that neither table entries nor messages of one case can
        // influence the next.
        AnnotationParsing parsing;
        EXPECT_FALSE(parsing.parse(c.json)) << c.what;
        EXPECT_EQ(parsing.errors(), c.error) << c.what;
        // parse() sets the pointer to null before it starts, so this shows that a refused document
        // hands out no index document.
        EXPECT_EQ(parsing.indexDocument, nullptr) << c.what;
    }
    // A target alone is a valid capture; the group keeps its capture.
    AnnotationParsing parsing;
    // Counterpart of the refusals: "camera" needs "target", but "target" does not need "camera".
    ASSERT_TRUE(parsing.parse(withCapture + R"("target": [1, 1, 1]}]}]})")) << parsing.errors();
    const auto* captures = parsing.groups[0].node->getMetadata<kx::kxCadCaptureMetaData>();
    ASSERT_NE(captures, nullptr);
    EXPECT_TRUE(captures->getCaptures()[0]->hasTarget);
    EXPECT_FALSE(captures->getCaptures()[0]->hasCamera);
}

// The sizes are counted in bytes of the untrimmed input, while the index document at the end shows
// the trimmed segments. Both views of the same text are checked here.
TEST(AnnotationDocuments, TextStatistics) {
    AnnotationParsing parsing;
    const std::string json =
        R"({"id": "t", "groups": [{"name": "grp", "type": "ty", "views": [)" +
        viewJson("view", annotationJson("n1", "  x  ") + ", " + annotationJson("n2", "   ")) + "]}]}";
    ASSERT_TRUE(parsing.parse(json)) << parsing.errors();
    auto& stats = parsing.context.textStatistics;
    // Sums are byte lengths of the names: "grp" gives 3, "ty" gives 2 and "view" gives 4. With one
    // group and one view each sum is a single sample.
    EXPECT_EQ(stats[TextSizePerGroupName].getSum(), 3);
    EXPECT_EQ(stats[TextSizePerGroupType].getSum(), 2);
    EXPECT_EQ(stats[TextSizePerViewName].getSum(), 4);
    EXPECT_EQ(stats[TextSizePerAnnotationName].getCount(), 2u);
    // One letter between two spaces on each side: 5 bytes; three spaces: 3.
    EXPECT_EQ(stats[TextSizePerAnnotation].getCount(), 2u);
    EXPECT_EQ(stats[TextSizePerAnnotation].getSum(), 8);
    // Each annotation has one text element, so there is one segment for each, 2 in total. The
    // blank one counts too.
    EXPECT_EQ(stats[TextSegmentsPerAnnotation].getSum(), 2);
    // Each segment's length before trimming.
    EXPECT_EQ(stats[TextSizePerTextSegment].getCount(), 2u);
    // The longer segment is "  x  " with 5 bytes; after trimming it would have been 1.
    EXPECT_EQ(stats[TextSizePerTextSegment].getMax(), 5);
    // The blank segment is trimmed to an empty string, which is kept in the set and sorts before
    // "x".
    EXPECT_NE(parsing.indexText().find(R"("annotation_text_segments":["","x"])"), std::string::npos)
        << parsing.indexText();
}

// Input and result of the walk on the second thread in one object, since a thread start function
// takes a single pointer. The root is not owned: the tree has to outlive the thread.
struct DeepWalk {
    const kx::svg::ItemInterface* root = nullptr;
    AnnotationTextRecord record;
};

// Has the signature pthread_create asks for. It makes no checks itself and leaves the result in
// the record, which the test reads after the join.
void* collectDeepTree(void* argument) {
    auto* walk = static_cast<DeepWalk*>(argument);
    collectTextSegments(*walk->root, walk->record);
    return nullptr;
}

// Checks the order of the walk on a small tree, then its stack use on a tree far too deep for
// recursion.
TEST(AnnotationDocuments, TextWalkOrderAndDepth) {
    // Pre-order, children in order.
    auto top = std::make_shared<kx::svg::Group>();
    auto inner = std::make_shared<kx::svg::Group>();
    for (const char* text : {"a", "b"}) {
        auto item = std::make_shared<kx::svg::Text>();
        item->text = text;
        inner->addChild(item);
    }
    auto last = std::make_shared<kx::svg::Text>();
    last->text = "ccc";
    // inner is added before last, so its two texts must come first although they lie one level
    // deeper.
    top->addChild(inner);
    top->addChild(last);
    std::set<std::string> segments;
    AnnotationTextRecord record;
    record.segments = &segments;
    collectTextSegments(*top, record);
    EXPECT_EQ(record.segmentCount, 3u);
    EXPECT_EQ(record.byteCount, 5u);
    // The sizes pin the order: "a" and "b" give 1 and 1, then "ccc" gives 3, for the byte count of
    // 5. A walk that took the direct children first would give 3, 1, 1.
    EXPECT_EQ(record.segmentSizes, (std::vector<int64_t>{1, 1, 3}));

    // 100000 nested groups walked on a 128 KiB stack. Every level stays held here, so that the tree
    // is freed level by level too.
    std::vector<std::shared_ptr<kx::svg::Group>> levels{std::make_shared<kx::svg::Group>()};
    for (int i = 0; i < 100000; ++i) {
        levels.push_back(std::make_shared<kx::svg::Group>());
        // The new group is already at the back, so the element before it is its parent. After the
        // loop the chain has 100001 groups, each held by both its parent and the vector.
        levels[levels.size() - 2]->addChild(levels.back());
    }
    auto deepest = std::make_shared<kx::svg::Text>();
    deepest->text = "deep";
    levels.back()->addChild(deepest);
    DeepWalk deep;
    deep.root = levels.front().get();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 131072 bytes for 100001 levels leave little more than one byte a level. A recursive walk
    // would run out of stack, so this passes only with a walk that keeps its pending items
    // elsewhere.
    pthread_attr_setstacksize(&attributes, 131072);
    pthread_t thread;
    // A fatal check, because joining a thread that was not created would use an unset handle.
    ASSERT_EQ(pthread_create(&thread, &attributes, &collectDeepTree, &deep), 0);
    // The join must come before the record is read and before levels goes out of scope, since the
    // thread works on both.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(deep.record.segmentCount, 1u);
    EXPECT_EQ(deep.record.byteCount, 4u);
}

// Covers the edges of the two helpers: a length that cannot be divided by, and input that is not
// three numbers.
TEST(AnnotationDocuments, VectorHelpers) {
    Vec v(0, 0, 5);
    normalizeVector3f(v);
    EXPECT_EQ(v, Vec(0, 0, 1));
    // The square of 1e-30 is 1e-60, far below the smallest float, so the squared length is 0. The
    // result is the zero vector and not infinities from a division by zero.
    v = Vec(1e-30f, 0, 0);  // the length underflows to 0
    normalizeVector3f(v);
    EXPECT_EQ(v, Vec(0, 0, 0));
    // Recognisable start values show whether a failed read writes anything. In "[1, 2, null]" the
    // first two elements are valid, so the output must not be filled while the input is still
    // being checked.
    Vec out(7, 7, 7);
    EXPECT_FALSE(readVector3f(parseJson("[1, 2]"), out));
    EXPECT_FALSE(readVector3f(parseJson("[1, 2, null]"), out));
    EXPECT_EQ(out, Vec(7, 7, 7));
    EXPECT_TRUE(readVector3f(parseJson("[1, 2.5, -3]"), out));
    EXPECT_EQ(out, Vec(1, 2.5f, -3));
}

// A group that cannot be saved makes the call return false, but the remaining groups are still
// streamed. The second half loads one stream back and checks its recorded size.
TEST(AnnotationGroupStreaming, RecordsOfTheSavedGroups) {
    AnnotationParsing parsing;
    ASSERT_TRUE(parsing.parse(kDocument)) << parsing.errors();
    // The list becomes "g1", "g2" without a node, a copy of "g2" with its node, and a nameless
    // group. The copy is made before the reset and so keeps its own reference to the node.
    parsing.groups.push_back(parsing.groups[1]);
    parsing.groups[1].node.reset();  // cannot be saved
    parsing.groups.push_back(ParsedAnnotationGroup());
    parsing.groups.back().node = parsing.groups[0].node;  // empty name and type
    tAnnotationDoc document;
    parsing.context.errors.clear();
    EXPECT_FALSE(streamAnnotationGroups(parsing.context, parsing.groups, document));
    EXPECT_EQ(parsing.errors(), "Error while streaming 1 annotation group(s)");
    // Four groups went in and one failed, so three remain, packed without a gap: "g1", the copy of
    // "g2" and the nameless group.
    ASSERT_EQ(document.groupCount, 3u);
    const AnnotationGroupInfo& first = document.groups[0];
    EXPECT_EQ(std::string(PooledTextBytes(first.name), first.name[0]), "g1");
    EXPECT_EQ(std::string(PooledTextBytes(first.typeName), first.typeName[0]), "A");
    EXPECT_EQ(first.annotationCount, 3u);
    EXPECT_EQ(first.viewCount, 2u);
    EXPECT_EQ(first.captureCount, 1u);
    EXPECT_EQ(std::string(PooledTextBytes(document.groups[1].name), document.groups[1].name[0]), "g2");
    // An empty name is stored as a null pointer, not as a text of length 0, so readers have to
    // test for null before reading the length word.
    EXPECT_EQ(document.groups[2].name, nullptr);
    EXPECT_EQ(document.groups[2].typeName, nullptr);

    // The stream loads back into the group's node.
    ASSERT_NE(first.data, nullptr);
    // The device reads the pooled bytes in place, with the length from word 0, so the stream data
    // must stay alive while the node is loaded.
    kx::kxIoDeviceByteContainerReadOnly device(PooledTextBytes(first.data), first.data[0]);
    kx::kxPointer<kx::kxNode> node;
    std::string error;
    ASSERT_TRUE(zq::GeometryDriverHelper::loadData(device, node, nullptr, true, &error)) << error;
    const auto* views = node->getMetadata<kx::kxCadAnnotationMetadata>();
    const auto* captures = node->getMetadata<kx::kxCadCaptureMetaData>();
    ASSERT_NE(views, nullptr);
    ASSERT_NE(captures, nullptr);
    EXPECT_EQ(views->getViews().size(), 2u);
    // After loading, the visibility entry must again share the view object of the loaded metadata.
    // Two equal but separate views would pass a comparison of contents and fail here.
    EXPECT_EQ(captures->getCaptures()[0]->visibilities[0].view.get(), views->getViews()[0].get());
    // The uncompressed size is that of the plain file.
    std::vector<char> plain;
    kx::kxIoDeviceByteContainer<std::vector<char>> plainDevice(plain);
    // Saves the same node once more without the group stream's settings, which gives the plain
    // size to compare with.
    ASSERT_TRUE(zq::GeometryDriverHelper::saveData(plainDevice, *parsing.groups[0].node));
    EXPECT_EQ(first.uncompressedSize, plain.size());

    // An empty list is a success: no array is allocated and the count stays 0.
    tAnnotationDoc none;
    EXPECT_TRUE(streamAnnotationGroups(parsing.context, {}, none));
    EXPECT_EQ(none.groups, nullptr);
    EXPECT_EQ(none.groupCount, 0u);
}

// Placement and leaders of an annotation reach the group stream and load back from it.
TEST(AnnotationGroupStreaming, LeadersArcsAndDynamicPointsReachTheStream) {
    // The numbers, such as 0.5 and 4.5, are exact in binary floating point, so the values loaded
    // from the stream can be compared with == and need no tolerance.
    const std::string leader =
        R"({"name": "L", "anchor": [1, 2, 0.5], "angle": 0.5, "scale": 2,
            "leaders": [{"origin": [0, 0, 1], "svg": "<svg xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M0 0 L1 0\"/></svg>"}],
            "arcs": [[0, 0, 0, 1, 4.5, 1.5]], "dynamicPoints": [[3, 4, 5, 0.5, -1], [0, 0, 0, 2, 2]]})";
    AnnotationParsing parsing;
    ASSERT_TRUE(parsing.parse(
        R"({"id": "annot2", "type": "annotation", "groups": [{"name": "g", "type": "A", "views": [)" +
        viewJson("v", leader + ", " + annotationJson("plain")) + "]}]}"))
        << parsing.errors();
    tAnnotationDoc document;
    ASSERT_TRUE(streamAnnotationGroups(parsing.context, parsing.groups, document)) << parsing.errors();
    ASSERT_EQ(document.groupCount, 1u);
    const AnnotationGroupInfo& group = document.groups[0];
    kx::kxIoDeviceByteContainerReadOnly device(PooledTextBytes(group.data), group.data[0]);
    kx::kxPointer<kx::kxNode> node;
    std::string error;
    ASSERT_TRUE(zq::GeometryDriverHelper::loadData(device, node, nullptr, true, &error)) << error;
    const auto* views = node->getMetadata<kx::kxCadAnnotationMetadata>();
    ASSERT_NE(views, nullptr);
    ASSERT_EQ(views->getViews().size(), 1u);
    const auto& annotations = views->getViews()[0]->getAnnotations();
    ASSERT_EQ(annotations.size(), 2u);
    const kx::kxCadAnnotation& loaded = *annotations[0];
    EXPECT_EQ(loaded.getAnchor(), Vec(1, 2, 0.5f));
    EXPECT_EQ(loaded.getAngle(), 0.5f);
    EXPECT_EQ(loaded.getScale(), 2.0f);
    ASSERT_EQ(loaded.getLeaders().size(), 1u);
    EXPECT_EQ(loaded.getLeaders()[0].origin, Vec(0, 0, 1));
    EXPECT_TRUE(loaded.getLeaders()[0].drawing);
    ASSERT_EQ(loaded.getArcs().size(), 1u);
    // 4.5 is the fifth of the six numbers of the arc, which pins the place of the start angle in
    // the array.
    EXPECT_EQ(loaded.getArcs()[0].startAngle, 4.5f);
    ASSERT_EQ(loaded.getDynamicPoints().size(), 2u);
    // A dynamic point is five numbers: the first three are the point, the last two its offset in
    // the plane. [3, 4, 5, 0.5, -1] therefore splits into (3, 4, 5) and (0.5, -1).
    EXPECT_EQ(loaded.getDynamicPoints()[0].point, Vec(3, 4, 5));
    EXPECT_EQ(loaded.getDynamicPoints()[0].offset, Wm4::Vector2<float>(0.5f, -1));
    // The plain annotation has no "scale" member and must come back with the neutral value 1, not
    // 0, and without leaders taken over from its neighbour.
    EXPECT_EQ(annotations[1]->getScale(), 1.0f);
    EXPECT_TRUE(annotations[1]->getLeaders().empty());

    // A malformed leader refuses the document with the annotation's own message.
    AnnotationParsing refused;
    // The arc has two numbers where six are required. No stream is made here, as the parse already
    // refuses the document.
    EXPECT_FALSE(refused.parse(
        R"({"id": "annot3", "type": "annotation", "groups": [{"name": "g", "type": "A", "views": [)" +
        viewJson("v", R"({"name": "L", "arcs": [[1, 2]]})") + "]}]}"));
    EXPECT_NE(refused.errors().find("annotation arc should be an array of 6 numbers"), std::string::npos)
        << refused.errors();
}

// Covers the way through processDocument: the results go into the record registered earlier under
// the document's id.
TEST(AnnotationDispatch, RegisteredDocumentGetsGroupsAndIndex) {
    AnnotationParsing parsing;
    PartRetriever& retriever = *parsing.setup.retriever;
    tAnnotationDoc* record = nullptr;
    {
        bool known = false;
        TableEntry<tAnnotationDoc> entry =
            requestDocument<tq::DocType_Annotation>(parsing.context, "annot1", retriever.annotationDocuments,
                                                    parsing.context.annotationDocPool, true, known);
        ASSERT_FALSE(entry.empty());
        // The record is kept by pointer and the entry ends with this block, before processDocument
        // looks up the same id in the same table.
        record = entry.record;
        // A tag value set before the document is processed, to show below that the index document
        // takes over the tags of its annotation document.
        record->tags = 5;
    }
    const kx::kxVariant document = parseJson(kDocument);
    RequestMap requests;
    EXPECT_TRUE(
        retriever.processDocument(parsing.context, "annot1", "annotation", *document.toMap(), requests));
    EXPECT_TRUE(parsing.context.errors.empty()) << parsing.errors();
    EXPECT_EQ(record->ts, 1);
    EXPECT_EQ(record->groupCount, 2u);
    ASSERT_NE(record->indexDocument, nullptr);
    EXPECT_EQ(record->indexDocument->tags, 5u);
    EXPECT_NE(record->indexDocument->content, nullptr);

    // An annotation document nobody referenced.
    const kx::kxVariant lone = parseJson(R"({"id": "annot2", "type": "annotation"})");
    // The call reports the problem through the context's errors and still returns true, so the
    // return value alone does not tell whether the document was taken over. The errors were empty
    // until here, hence the exact comparison.
    EXPECT_TRUE(retriever.processDocument(parsing.context, "annot2", "annotation", *lone.toMap(), requests));
    EXPECT_EQ(parsing.errors(), "Internal error, annotation was not registered");
}

}  // namespace

namespace {

// The compact copy of the instance graph lists the generated documents it meets through the node
// documents; what it lists is what the generated-document upload sends (content, kind, ts).
TEST(AnnotationDispatch, IndexDocumentReachesTheGeneratedDocuments) {
    AnnotationParsing parsing;
    PartRetriever& retriever = *parsing.setup.retriever;
    Part part;
    tAnnotationDoc* record = nullptr;
    {
        bool known = false;
        TableEntry<tAnnotationDoc> entry =
            requestDocument<tq::DocType_Annotation>(parsing.context, "annot1", retriever.annotationDocuments,
                                                    parsing.context.annotationDocPool, true, known);
        record = entry.record;
    }
    const kx::kxVariant document = parseJson(kDocument);
    RequestMap requests;
    ASSERT_TRUE(
        retriever.processDocument(parsing.context, "annot1", "annotation", *document.toMap(), requests));
    // The reference list starts with the number of entries, followed by the record addresses
    // stored as 64-bit integers: here one entry. The part just points at this local array, so the
    // visit has to happen while it is in scope.
    uint64_t refs[2] = {1, reinterpret_cast<uintptr_t>(record)};
    part.annotationDocRefs = refs;
    InstanceTreeNodeInternal node;
    node.part = &part;
    std::vector<const tDocumentInfo*> generated;
    visitNodeDocuments(node, [&](const tDocumentInfo& visited, const InstanceTreeNodeInternal&) {
        // The filter on kGenerated leaves out visited documents without that flag, so exactly one
        // is expected. The addresses are kept, which is valid because the records outlive the
        // visit.
        if ((visited.flags & tDocumentInfo::kGenerated) != 0) generated.push_back(&visited);
    });
    ASSERT_EQ(generated.size(), 1u);
    const auto* index = static_cast<const GeneratedDocument*>(generated[0]);
    EXPECT_EQ(index, record->indexDocument);
    EXPECT_EQ(index->kind, tq::DocType_PartMetadata);
    EXPECT_EQ(index->ts, 1);
    ASSERT_NE(index->content, nullptr);
    // Compares the first 7 bytes, the characters {"id":" before the generated id. The full text is
    // covered by the parsing test.
    EXPECT_EQ(std::string(PooledTextBytes(index->content), 7), R"({"id":")");
}

}  // namespace
