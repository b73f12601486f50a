/*
 * Part definitions are built in memory, turned into JSON documents by the structure and annotation
 * generators, and compared with exact texts, keys or bytes. The generators append to a list of
 * documents, and the structure generator also appends to a list of warnings, so a test clears or
 * indexes these lists when it makes several calls. Transformations are checked through the
 * children of a structure document, where translation and rotation are base64 text of binary
 * floats. Annotation tests share a fixture whose captures include one that must be dropped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "generator/psconverter/worker/StructureDocuments.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxBase64.h"

namespace {

using namespace tq::server::structure;
using kx::kxVariant;
using Vec = Wm4::Vector3<float>;
using Mat = Wm4::Matrix3<float>;

// Copies the decoded bytes instead of casting the pointer, as a byte buffer need not be aligned
// for float. The numbers are read in the byte order of the machine, and a remainder of fewer than
// four bytes is dropped: 13 bytes would give 3 floats.
std::vector<float> decodeFloats(const kxVariant& value) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(kx::base64Decode(value.toString(), bytes));
    std::vector<float> floats(bytes.size() / 4);
    std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
    return floats;
}

// Finds a child in the last document of the list. A link without a metadata document is named by
// its position, so the first is "0"; a missing name makes at() throw and fails the test. The
// reference points into docs and is valid only until that list is changed.
const kxVariant::kxVariantMapImpl& member(const kxVariant::kxVariantListImpl& docs, const std::string& name) {
    return *docs.back().toMap()->at("children").toMap()->at(name).toMap();
}

TEST(StructureDocument, LeafAndChildren) {
    PsPartMap parts;
    PsPartDefinition leaf;
    leaf.docId = "leaf";
    leaf.sourceModelId = "SM";
    // The value itself stays out of the structure document: the expected texts hold only the id of
    // the metadata document, "md".
    leaf.metadata["k"] = 1;
    leaf.metadataDocId = "md";
    leaf.annotationDocId = "ad";
    std::list<std::string> warnings;
    kxVariant::kxVariantListImpl docs;
    // The two calls append to the same list, so docs[0] is the leaf with geometry and docs[1] the
    // leaf at level 0. Without geometry the source model id disappears and an empty children map
    // is written in its place.
    generateStructureDocument(warnings, leaf, GeometryLevelGeometry, parts, false, docs);
    generateStructureDocument(warnings, leaf, 0, parts, false, docs);
    std::string first, second;
    kx::json::Json2Variant::Convert(docs[0], first, false);
    kx::json::Json2Variant::Convert(docs[1], second, false);
    EXPECT_EQ(
        first,
        R"({"annotationdocuments":[{"docid":"ad"}],"id":"leaf","partmetadatadocuments":[{"docid":"md"}],)"
        R"("sourcemodeluniqueid":"SM","type":"structure"})");
    EXPECT_EQ(second, R"({"annotationdocuments":[{"docid":"ad"}],"children":{},"id":"leaf",)"
                      R"("partmetadatadocuments":[{"docid":"md"}],"type":"structure"})");

    // A link to an external reference does not write the part's own id: the child gets a
    // placeholder ref, and xrefPath goes into "psconverter:xref".
    PsPartDefinition xref;
    xref.docId = "x";
    xref.setNodeType(PsNodeXRef | PsNodeGroup, true);
    xref.xrefPath = "sub/other.plmxml";
    parts["x"] = xref;
    parts["leaf"] = leaf;
    PsPartDefinition assembly;
    assembly.docId = "asm";
    // "gone" is not in the part map. The child is still written with its ref, and the only trace
    // of the problem is a warning.
    for (const char* ref : {"leaf", "x", "gone"}) {
        PsChildLink link;
        link.ref = ref;
        assembly.childLinks.push_back(link);
    }
    assembly.childLinks[1].metadata["qty"] = 1;
    // A metadata document on the link also supplies the child's name: this one is called "lmd"
    // instead of "1", while its neighbours keep "0" and "2".
    assembly.childLinks[1].metadataDocId = "lmd";
    assembly.childLinks[2].hidden = true;
    docs.clear();
    generateStructureDocument(warnings, assembly, GeometryLevelGeometry, parts, true, docs);
    std::string text;
    kx::json::Json2Variant::Convert(docs[0], text, false);
    EXPECT_EQ(
        text,
        R"({"children":{"0":{"psconverter:hidden":false,"ref":"leaf"},)"
        R"("2":{"psconverter:hidden":true,"ref":"gone"},)"
        R"("lmd":{"linkmetadatadocuments":[{"docid":"lmd"}],"psconverter:hidden":false,)"
        R"("psconverter:xref":"sub/other.plmxml","ref":"com.vorlane:tbd"}},"id":"asm","type":"structure"})");
    // All three calls used this list, so a single entry also shows that the two leaf documents
    // gave no warning.
    EXPECT_EQ(warnings, std::list<std::string>{"Child missing gone"});
}

TEST(StructureDocument, TransformKeys) {
    // The four flags tell which keys the child must have. Rows with bad set expect none of the
    // other three keys, and a null warning means that the transformation must cause no message.
    struct Case {
        const char* what;
        kx::kxGenericTransformation<float> t;
        bool translation, rotation, reflection, bad;
        const char* warning;
    };
    // Sets rotation and scale separately, so a row can place a mirror or a factor in either of
    // them. The shear cannot be expressed this way and is set as a general matrix below.
    auto make = [](const Mat& m, const Vec& s, const Vec& tr) {
        kx::kxGenericTransformation<float> t;
        t.SetRotate(m);
        t.SetScale(s);
        t.SetTranslate(tr);
        return t;
    };
    // A quarter turn about z: its first column is (0, 1, 0), so x goes to y. Its determinant is 1,
    // that of the mirror on the next line is -1.
    const Mat rz(0, -1, 0, 1, 0, 0, 0, 0, 1);
    const Mat mirror(-1, 0, 0, 0, 1, 0, 0, 0, 1);
    kx::kxGenericTransformation<float> general;
    general.SetMatrix(Mat(1, 0.5f, 0, 0, 1, 0, 0, 0, 1));
    // For rz the determinant of matrix times scale separates the rows: scale (2, 0.5, 1) gives 1
    // and counts as a rotation, (2, 1, 1) gives 2 and is bad. An identity matrix with scale 2
    // expects neither a rotation key nor a warning, but with scale (-2, 2, 2) the product has
    // determinant -8 and is bad. Two negative signs, as in (-1, -1, 1), give 1 again and amount to
    // a half turn about z.
    const Case cases[] = {
        {"identity", kx::kxGenericTransformation<float>(), false, false, false, false, nullptr},
        {"identity matrix, scale 2", make(Mat::IDENTITY, Vec(2, 2, 2), Vec(1, 0, 0)), true, false, false,
         false, nullptr},
        {"rotation, scale 2 0.5 1", make(rz, Vec(2, 0.5f, 1), Vec(0, 0, 0)), false, true, false, false,
         nullptr},
        {"mirror", make(mirror, Vec(1, 1, 1), Vec(0, -0.0f, 0)), false, true, true, false, nullptr},
        {"scaled rotation", make(rz, Vec(2, 1, 1), Vec(0, 0, 0)), false, false, false, true,
         "Math: bad rotation matrix, not proper nor improper (matrix det 2) p"},
        {"shear", general, false, false, false, true, "Math: bad transform - not a RS matrix : p"},
        // The scale makes det(P) 1, but the matrix alone is no rotation.
        {"scale hiding a bad matrix", make(Mat(2, 0, 0, 0, 1, 0, 0, 0, 1), Vec(0.5f, 1, 1), Vec(0, 0, 0)),
         false, false, false, true, "Math: Invalid rotation ( matrix det 2) p"},
        // Mirrors and sign flips carried by the scale of an identity matrix.
        {"pure mirror in x", make(Mat::IDENTITY, Vec(-1, 1, 1), Vec(0, 0, 0)), false, false, true, false,
         nullptr},
        {"pure mirror in y", make(Mat::IDENTITY, Vec(1, -1, 1), Vec(3, 0, 0)), true, true, true, false,
         nullptr},
        {"two signs: a half turn", make(Mat::IDENTITY, Vec(-1, -1, 1), Vec(0, 0, 0)), false, true, false,
         false, nullptr},
        {"three signs", make(Mat::IDENTITY, Vec(-1, -1, -1), Vec(0, 0, 0)), false, true, true, false,
         nullptr},
        {"mirror with scale 2", make(Mat::IDENTITY, Vec(-2, 2, 2), Vec(0, 0, 0)), false, false, false, true,
         "Math: bad rotation matrix, not proper nor improper (matrix det -8) p"},
        {"zero factor beside a sign", make(Mat::IDENTITY, Vec(-1, 0, 1), Vec(0, 0, 0)), false, false, false,
         false, nullptr},
        {"rotation, mirror in z", make(rz, Vec(1, 1, -1), Vec(0, 0, 0)), false, true, true, false, nullptr},
        {"improper matrix, mirror in x", make(mirror, Vec(-1, 1, 1), Vec(0, 0, 0)), false, true, false, false,
         nullptr},
    };
    for (const Case& c : cases) {
        PsPartDefinition part;
        // The part id ends the expected warnings, as in "(matrix det 2) p".
        part.docId = "p";
        PsChildLink link;
        link.ref = "c";
        link.transformation = c.t;
        part.childLinks.push_back(link);
        std::list<std::string> warnings;
        kxVariant::kxVariantListImpl docs;
        generateStructureDocument(warnings, part, 1, PsPartMap(), false, docs);
        const kxVariant::kxVariantMapImpl& m = member(docs, "0");
        // Negative zero counts as zero: the "mirror" row moves by (0, -0.0, 0) and expects no
        // translation key.
        EXPECT_EQ(m.count("translation"), c.translation ? 1u : 0u) << c.what;
        EXPECT_EQ(m.count("rotation"), c.rotation ? 1u : 0u) << c.what;
        // On an identity matrix, scale (-1, 1, 1) expects a reflection alone, because negating the
        // first column of the product gives the identity. Scale (1, -1, 1) leaves diag(-1, -1, 1),
        // so a rotation is expected as well. A mirror given by the matrix itself expects both
        // keys.
        EXPECT_EQ(m.count("reflection"), c.reflection ? 1u : 0u) << c.what;
        EXPECT_EQ(m.count("psconverter:badxform"), c.bad ? 1u : 0u) << c.what;
        // The part map passed above is empty, so the link to "c" draws this warning in each case;
        // removing it leaves only the messages about the transformation.
        warnings.remove("Child missing c");
        if (c.warning != nullptr) {
            EXPECT_EQ(warnings, std::list<std::string>{c.warning}) << c.what;
        } else {
            EXPECT_TRUE(warnings.empty()) << c.what;
        }
    }
    // The payloads: LE binary32, mirror made proper on its first column.
    PsPartDefinition part;
    part.docId = "p";
    PsChildLink link;
    link.ref = "c";
    link.transformation = make(mirror, Vec(1, 1, 1), Vec(1.5f, 0, -2));
    part.childLinks.push_back(link);
    std::list<std::string> warnings;
    kxVariant::kxVariantListImpl docs;
    generateStructureDocument(warnings, part, 1, PsPartMap(), false, docs);
    EXPECT_EQ(decodeFloats(member(docs, "0").at("translation")), (std::vector<float>{1.5f, 0, -2}));
    // Negating the first column of diag(-1, 1, 1) gives the identity, so the flip survives only in
    // the reflection flag checked next.
    EXPECT_EQ(decodeFloats(member(docs, "0").at("rotation")),
              (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_TRUE(member(docs, "0").at("reflection").toBool());
    // badxform: the homogeneous row-vector matrix.
    part.childLinks[0].transformation = make(rz, Vec(2, 1, 1), Vec(7, 8, 9));
    docs.clear();
    generateStructureDocument(warnings, part, 1, PsPartMap(), false, docs);
    const kxVariant::kxVariantListImpl& bad = *member(docs, "0").at("psconverter:badxform").toList();
    ASSERT_EQ(bad.size(), 16u);
    // Matrix times scale has the rows (0, -1, 0), (2, 0, 0) and (0, 0, 1). For row vectors it is
    // transposed, which makes the first row (0, 2, 0) and the second (-1, 0, 0), and the
    // translation 7, 8, 9 fills the last row.
    const double expected[16] = {0, 2, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bad[size_t(i)].toReal(), expected[i]) << i;
}

// The 36 bytes of nine binary32 numbers in little-endian order, built bit by bit.
std::vector<unsigned char> littleEndianBytes(const std::vector<float>& numbers) {
    std::vector<unsigned char> bytes;
    for (float number : numbers) {
        uint32_t bits = 0;
        std::memcpy(&bits, &number, 4);
        // The lowest byte goes first whatever the byte order of the machine: 1.0f has the bits
        // 0x3F800000 and becomes 00 00 80 3F.
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>((bits >> (8 * b)) & 0xFF));
    }
    return bytes;
}

// Sends one transformation through a part with a single link and returns the decoded rotation as
// raw bytes, so that the byte order is tested along with the values. The transformation must be
// one that yields a rotation key, since at() throws without it. The reflection flag is overwritten
// on each call.
std::vector<unsigned char> rotationBytes(const kx::kxGenericTransformation<float>& t, bool& reflection) {
    PsPartDefinition part;
    part.docId = "p";
    PsChildLink link;
    link.ref = "c";
    link.transformation = t;
    part.childLinks.push_back(link);
    std::list<std::string> warnings;
    kxVariant::kxVariantListImpl docs;
    generateStructureDocument(warnings, part, 1, PsPartMap(), false, docs);
    const kxVariant::kxVariantMapImpl& m = member(docs, "0");
    reflection = m.count("reflection") != 0;
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(kx::base64Decode(m.at("rotation").toString(), bytes, kx::Base64CharSet::Standard));
    return bytes;
}

TEST(StructureDocument, RotationColumnAfterColumn) {
    // Rotation about z by a: first row (cos a, -sin a, 0); the numbers go down each column.
    for (double degrees : {90.0, 30.0, -135.0}) {
        const double a = degrees * M_PI / 180.0;
        const float c = float(std::cos(a));
        const float s = float(std::sin(a));
        kx::kxGenericTransformation<float> t;
        t.SetRotate(Mat(c, -s, 0, s, c, 0, 0, 0, 1));
        // Starts as true, so the check below fails if the call does not set it.
        bool reflection = true;
        // The first column (c, s, 0) comes first. Written row after row, the second number would
        // be -s, so the sign of the sine tells the two orders apart.
        EXPECT_EQ(rotationBytes(t, reflection), littleEndianBytes({c, s, 0, -s, c, 0, 0, 0, 1})) << degrees;
        EXPECT_FALSE(reflection);
    }
    // Quarter turns about z then x, rows (0 -1 0 | 0 0 -1 | 1 0 0): no entry equals its mirror entry.
    kx::kxGenericTransformation<float> t;
    t.SetRotate(Mat(0, -1, 0, 0, 0, -1, 1, 0, 0));
    bool reflection = true;
    // The columns are (0, 0, 1), (-1, 0, 0) and (0, -1, 0), written in that order.
    EXPECT_EQ(rotationBytes(t, reflection), littleEndianBytes({0, 0, 1, -1, 0, 0, 0, -1, 0}));
    // Mirrored by the scale in y: P = M diag(1, -1, 1), written with its first column negated.
    t.SetScale(Vec(1, -1, 1));
    // The scale turns the second column into (1, 0, 0), and negating the first gives (0, 0, -1).
    // Bytes are compared, so a zero that became -0.0 would fail: it ends in the byte 80 instead of
    // 00.
    EXPECT_EQ(rotationBytes(t, reflection), littleEndianBytes({0, 0, -1, 1, 0, 0, 0, -1, 0}));
    EXPECT_TRUE(reflection);
}

// One part with two annotation sets built in code; the second set's captures are checked.
struct AnnotationFixture {
    PsPartDefinition part;
    kx::kxPointer<kx::kxCadAnnotationView> view0, view1;
    AnnotationFixture() {
        part.annotationDocId = "annot";
        PsAnnotationEntry set;
        set.name = "PMI";
        set.annotations = new kx::kxCadAnnotationMetadata();
        view0 = new kx::kxCadAnnotationView();
        view0->SetName("front");
        view1 = new kx::kxCadAnnotationView();
        view1->SetName("top");
        // Only the second view gets annotations, four of them, so that positions 1 and 3 exist for
        // the captures below.
        for (int i = 0; i < 4; ++i) view1->editAnnotations().emplace_back(new kx::kxCadAnnotation());
        set.annotations->editViews() = {view0, view1};
        set.captures = new kx::kxCadCaptureMetaData();
        // Adds a named capture to the set and returns a pointer to the same object, so what is
        // changed through it afterwards also appears in the set.
        auto capture = [&](const char* name) {
            kx::kxPointer<kx::kxCadCapture> c(new kx::kxCadCapture());
            c->SetName(name);
            set.captures->editCaptures().push_back(c);
            return c;
        };
        kx::kxPointer<kx::kxCadCapture> full = capture("full");
        full->hasTarget = true;
        full->hasCamera = true;
        full->target = Vec(1, 2, 3);
        full->hasCutPlane = true;
        // Views and annotations are referred to by pointer here, while the document gives their
        // positions: view1 becomes viewindex 1, and its second and fourth annotations become 1 and
        // 3.
        kx::kxCadCapture::kxCadAnnotationViewVisibility white;
        white.view = view1;
        white.annotations = {view1->getAnnotations()[1], view1->getAnnotations()[3]};
        white.isWhiteList = true;
        full->visibilities.push_back(white);
        // Has a camera but no target; the expected text then contains neither of them.
        capture("camera without target")->hasCamera = true;
        // The first visibility is valid, the second names an annotation that view1 does not
        // contain. That one entry must drop the whole capture, not just itself.
        kx::kxPointer<kx::kxCadCapture> broken = capture("broken");
        broken->visibilities.push_back(white);
        kx::kxCadCapture::kxCadAnnotationViewVisibility stranger;
        stranger.view = view1;
        stranger.annotations = {new kx::kxCadAnnotation()};
        broken->visibilities.push_back(stranger);
        capture("after");
        part.annotations.push_back(set);
    }
};

TEST(AnnotationDocument, GroupsViewsAndCaptures) {
    AnnotationFixture fixture;
    kxVariant::kxVariantListImpl docs;
    generateAnnotationDocument(fixture.part, docs, true);
    ASSERT_EQ(docs.size(), 1u);
    const kxVariant::kxVariantMapImpl& doc = *docs[0].toMap();
    EXPECT_EQ(doc.at("id").toString(), "annot");
    EXPECT_EQ(doc.at("type").toString(), "annotation");
    const kxVariant::kxVariantMapImpl& group = *(*doc.at("groups").toList())[0].toMap();
    EXPECT_EQ(group.at("name").toString(), "PMI");
    EXPECT_EQ(group.at("type").toString(), "");
    ASSERT_EQ(group.at("views").toList()->size(), 2u);
    EXPECT_EQ((*group.at("views").toList())[1].toMap()->at("name").toString(), "top");
    const kxVariant::kxVariantListImpl& captures = *group.at("captures").toList();
    ASSERT_EQ(captures.size(), 3u);  // "broken" dropped, the one after it kept
    std::string full, noTarget, after;
    kx::json::Json2Variant::Convert(captures[0], full, false);
    kx::json::Json2Variant::Convert(captures[1], noTarget, false);
    kx::json::Json2Variant::Convert(captures[2], after, false);
    // The fixture sets only the flags for camera and cut plane, so their zero positions and the z
    // directions are the defaults of the capture object. Only the target has values of its own.
    EXPECT_EQ(
        full,
        R"({"annotationvisibility":[{"annotationsindexes":[1,3],"iswhitelist":true,"viewindex":1}],)"
        R"("camera":{"location":[0.0,0.0,0.0],"up":[0.0,0.0,1.0]},)"
        R"("cutplane":{"normal":[0.0,0.0,1.0],"origin":[0.0,0.0,0.0]},"name":"full","target":[1.0,2.0,3.0]})");
    EXPECT_EQ(noTarget, R"({"annotationvisibility":[],"name":"camera without target"})");
    EXPECT_EQ(after, R"({"annotationvisibility":[],"name":"after"})");

    docs.clear();
    // With false as the last argument the "captures" key is absent altogether, not an empty list.
    generateAnnotationDocument(fixture.part, docs, false);
    EXPECT_EQ((*docs[0].toMap()->at("groups").toList())[0].toMap()->count("captures"), 0u);
}

TEST(AnnotationDocument, EmptyCases) {
    AnnotationFixture fixture;
    kxVariant::kxVariantListImpl docs;
    // Each case alters its own copy of the part, so the fixture's part stays complete for the next
    // one.
    PsPartDefinition none = fixture.part;
    none.annotationDocId.clear();
    generateAnnotationDocument(none, docs, true);
    EXPECT_TRUE(docs.empty());
    PsPartDefinition noSets = fixture.part;
    // A part with a document id but no sets still gets a document, with an empty list of groups;
    // without the id, as above, there is none.
    noSets.annotations.clear();
    generateAnnotationDocument(noSets, docs, true);
    std::string text;
    kx::json::Json2Variant::Convert(docs.at(0), text, false);
    EXPECT_EQ(text, R"({"groups":[],"id":"annot","type":"annotation"})");
    // A set without views drops the whole document, the sets before it too.
    PsPartDefinition emptySet = fixture.part;
    PsAnnotationEntry empty;
    // The metadata object exists but holds no views, and the fixture's complete set stands before
    // it in the list.
    empty.annotations = new kx::kxCadAnnotationMetadata();
    emptySet.annotations.push_back(empty);
    // The document of the previous case is still in the list and would hide that nothing was
    // added.
    docs.clear();
    generateAnnotationDocument(emptySet, docs, true);
    EXPECT_TRUE(docs.empty());
}

}  // namespace
