// Table-driven parsing of structure documents: transforms, part definitions, child links and their
// repetitions, document-reference lists and their limits, instance modifiers.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "generator/psconverter/worker/StructureDocuments.h"
#include "generator/retrieval/DocumentReferences.h"
#include "generator/retrieval/IdentifierTables.h"
#include "generator/retrieval/StructureParsers.h"
#include "generator/retrieval/tests/RetrievalTestSupport.h"
#include "gravik/jsonschema/input_documents.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using namespace retrievaltest;
using jsonschema::ArrayReader;
using jsonschema::ObjectReader;

// Parsing::define and the reader checks at the end of the last test both view documents through
// this tree, so lookups and defaults in the two places follow the same "structure" schema.
const kx::kxVariant& structureSchema() { return jsonschema::InputDocumentSchemaTree("structure"); }

// Copies the values in the machine's own byte order and encodes them without a header, so the
// reader has nothing but the decoded length to tell float from double. Three floats make 12 bytes
// and 16 characters; three doubles make 24 bytes and 32 characters. The memcpy reads the object
// representation without breaking aliasing rules.
template <class T>
std::string base64Of(std::initializer_list<T> values) {
    std::string bytes;
    for (T value : values) {
        unsigned char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        bytes.append(reinterpret_cast<const char*>(raw), sizeof(T));
    }
    return kx::base64Encode(bytes.data(), bytes.size());
}

// Harness that stands in for the retrieval loop: define() takes JSON text, gets a part record for
// the id and runs the structure parser on it, while messages and requested documents gather in the
// context. Part tables, requests and counters persist between define() calls on one instance, so
// tests use new ids, or a new Parsing, where cases must not influence one another.
struct Parsing {
    explicit Parsing(const std::function<void(tq::server::BackendParametersParser&)>& configure = {})
        : setup(configure), context(*setup.retriever) {
        // The context keeps a pointer to this object's own member. A copied Parsing would still
        // write its requests into the object it was copied from, so instances are used in place.
        context.requests = &requests;
    }
    // Empties the three message lists and nothing else. Requests and context.duplicatedChildCount
    // keep growing, so a test that needs them per document has to clear them itself or compare
    // with an earlier value.
    void clearMessages() {
        context.errors.clear();
        context.warnings.clear();
        context.infos.clear();
    }
    std::string errors() const { return join(context.errors); }
    std::string warnings() const { return join(context.warnings); }
    std::string infos() const { return join(context.infos); }
    // Puts a bar between messages in the order they were reported, so one string comparison checks
    // number, order and wording together: {"p", "q"} gives "p|q", and an empty list gives "".
    static std::string join(const MessageList& list) {
        std::string text;
        for (const auto& m : list) text += (text.empty() ? "" : "|") + m;
        return text;
    }
    // Parses document (JSON) into the part of id.
    bool define(const std::string& id, const std::string& json, Part*& part) {
        // Cleared on entry, so errors(), warnings() and infos() describe the latest document alone
        // once define() returns.
        clearMessages();
        // The reader below holds a pointer to this element. A std::list keeps its elements in
        // place when more are added, where a vector could move them and leave earlier pointers
        // dangling.
        documents.push_back(parseJson(json));
        {
            // The inner block ends the entry's life before parsing starts, because the parser
            // itself gets or creates parts for the child references it meets. The record pointer
            // is kept on its own.
            PartTableEntry entry = getOrCreatePart(*setup.retriever, id, context, nullptr);
            part = entry.record;
            // Set by hand, since the test supplies the document itself. The out parameter is
            // already assigned at this point, which is why callers may inspect the part even after
            // define() has returned false.
            part->documentRetrieved = 1;
        }
        return parsePartDefinition(context, ObjectReader(&documents.back(), &structureSchema()), *part);
    }

    // Must stay ahead of context: members are constructed in declaration order, and context is
    // built from *setup.retriever.
    RetrievalSetup setup;
    RetrieverThreadContext context;
    // Maps a document id to the type it was requested as, for example "both" to
    // "attacheddocument". It accumulates over define() calls.
    RequestMap requests;
    std::list<kx::kxVariant> documents;  // parsed texts outlive the records that refer to them
};

TEST(ChildTransforms, Table) {
    // These payloads differ in decoded length, which is what the reader judges: 12 and 24 bytes
    // are accepted as a translation, while the 16 bytes of f16 are refused. nan12 has the right
    // length, so it gets past the size check and fails on its value instead.
    const std::string f12 = base64Of<float>({1.5f, 2.0f, -3.0f});
    const std::string d24 = base64Of<double>({1.5, 2.0, -3.0});
    const std::string f16 = base64Of<float>({1, 2, 3, 4});
    const std::string nan12 = base64Of<float>({1.0f, std::nanf(""), 0.0f});
    const std::string r36 = base64Of<float>({1, 0, 0, 0, 1, 0, 0, 0, 1});
    const std::string r72 = base64Of<double>({0, 1, 0, -1, 0, 0, 0, 0, 1});
    // The expected values after an error matter as much as those after success, because a failed
    // read is not uniformly rolled back. With NaN the transform stays identity although
    // translationGiven is true; with 1e300 the call fails but the value is already stored in the
    // translation.
    const struct {
        std::string link;
        std::string error;  // empty: accepted
        // The two "given" flags mean that the field was decoded, not that it changed anything: an
        // identity rotation yields identity and rotationGiven together. A rotation of 5 is neither
        // array nor text and counts as absent, without an error. "reflection" alone also sets
        // rotationGiven.
        bool identity, translationGiven, rotationGiven;
        double x, y, z;
        // This one element tells the two storage orders apart. The nine values 0, 1, 0, -1, 0, 0,
        // 0, 0, 1 read column after column give -1 here; read row after row they would give +1.
        double m01;  // row 0, column 1 of the matrix
        // A mirror is carried by the scale, not by the matrix: "reflection" gives -1 here, whereas
        // a rotation array with -1 on its diagonal, whose determinant is -1, is refused as an
        // invalid rotation.
        double scaleX;
    } cases[] = {
        {"{}", "", true, false, false, 0, 0, 0, 0, 1},
        {R"({"translation": [1, 2, 3, 4]})", "", false, true, false, 1, 2, 3, 0, 1},
        {R"({"translation": ")" + f12 + R"("})", "", false, true, false, 1.5, 2, -3, 0, 1},
        {R"({"translation": ")" + d24 + R"("})", "", false, true, false, 1.5, 2, -3, 0, 1},
        {R"({"translation": ")" + f16 + R"("})", "Invalid 'translationb' field", true, false, false, 0, 0, 0,
         0, 1},
        {R"({"translation": ""})", "Invalid 'translationb' field", true, false, false, 0, 0, 0, 0, 1},
        {R"({"translation": "@@"})", "Invalid 'translationb' field", true, false, false, 0, 0, 0, 0, 1},
        {R"({"translation": [1, 2]})", "Invalid 'translationb' field", true, false, false, 0, 0, 0, 0, 1},
        {R"({"translation": ")" + nan12 + R"("})", "Invalid number (NaN or Inf) in translation", true, true,
         false, 0, 0, 0, 0, 1},
        {R"({"translation": [1e300, 0, 0]})", "Invalid transform got nan or inf", false, true, false, 1e300,
         0, 0, 0, 1},
        {R"({"rotation": [1, 0, 0, 0, 1, 0, 0, 0, 1]})", "", true, false, true, 0, 0, 0, 0, 1},
        {R"({"rotation": ")" + r36 + R"("})", "", true, false, true, 0, 0, 0, 0, 1},
        // Column after column: the z rotation by 90 degrees has first row (0, -1, 0).
        {R"({"rotation": ")" + r72 + R"("})", "", false, false, true, 0, 0, 0, -1, 1},
        {R"({"rotation": [0, 1, 0, -1, 0, 0, 0, 0, 1]})", "", false, false, true, 0, 0, 0, -1, 1},
        {R"({"rotation": [1, 0, 0, 0, 1, 0, 0, 0]})", "Invalid 'rotationb' field", true, false, false, 0, 0,
         0, 0, 1},
        {R"({"rotation": [2, 0, 0, 0, 1, 0, 0, 0, 1]})", "Invalid rotation matrix", true, false, true, 0, 0,
         0, 0, 1},
        {R"({"rotation": [-1, 0, 0, 0, 1, 0, 0, 0, 1]})", "Invalid rotation matrix", true, false, true, 0, 0,
         0, 0, 1},
        {R"({"rotation": [1.0005, 0, 0, 0, 1, 0, 0, 0, 1]})", "", false, false, true, 0, 0, 0, 0, 1},
        {R"({"reflection": true})", "", false, false, true, 0, 0, 0, 0, -1},
        {R"({"rotation": 5})", "", true, false, false, 0, 0, 0, 0, 1},
    };
    Parsing parsing;
    for (const auto& c : cases) {
        parsing.clearMessages();
        const kx::kxVariant link = parseJson(c.link);
        kx::kxGenericTransformation<double> xform;
        // world starts as true on purpose. No link in the table has "isworldxform", so finding
        // false afterwards proves that the function writes this output itself, also in the cases
        // where it fails.
        bool world = true, translationGiven = false, rotationGiven = false;
        const bool ok = readChildXForm(parsing.context, ObjectReader(&link), xform, world, translationGiven,
                                       rotationGiven);
        EXPECT_EQ(ok, c.error.empty()) << c.link;
        EXPECT_EQ(parsing.errors(), c.error) << c.link;
        EXPECT_EQ(xform.IsIdentity(), c.identity) << c.link;
        EXPECT_EQ(translationGiven, c.translationGiven) << c.link;
        EXPECT_EQ(rotationGiven, c.rotationGiven) << c.link;
        EXPECT_FALSE(world) << c.link;
        // Exact comparison is sound here, since 1.5, 2 and -3 have exact float and double forms
        // and so survive either encoding unchanged.
        EXPECT_EQ(xform.GetTranslate()[0], c.x) << c.link;
        EXPECT_EQ(xform.GetTranslate()[1], c.y) << c.link;
        EXPECT_EQ(xform.GetTranslate()[2], c.z) << c.link;
        EXPECT_EQ(xform.GetMatrix()(0, 1), c.m01) << c.link;
        EXPECT_EQ(xform.GetScale()[0], c.scaleX) << c.link;
    }
    // Stored unchanged, not orthonormalised.
    parsing.clearMessages();
    const kx::kxVariant near =
        parseJson(R"({"rotation": [1.0005, 0, 0, 0, 1, 0, 0, 0, 1], "isworldxform": true})");
    kx::kxGenericTransformation<double> xform;
    // Starts as false this time, the opposite of the table loop, so that the true found below must
    // come from "isworldxform" in the document.
    bool world = false, t = false, r = false;
    ASSERT_TRUE(readChildXForm(parsing.context, ObjectReader(&near), xform, world, t, r));
    // 1.0005 lies within what the rotation check tolerates. Had the reader normalised the matrix,
    // the element would be 1 and this exact comparison would fail.
    EXPECT_EQ(xform.GetMatrix()(0, 0), 1.0005);
    EXPECT_TRUE(world);
}

// Placements written by the converter's structure document and read back by the build: the read
// transform maps space as the converter's did. Expected maps are computed here in double precision.
TEST(ChildTransforms, ConverterRoundTrip) {
    using Rows = std::array<double, 9>;  // 3x3, row after row
    // Builds a rotation matrix, row after row, from an axis and an angle (Rodrigues' formula). The
    // axis may have any length except zero, as it is divided by its norm. For axis (0, 0, 1) and
    // 90 degrees, c is 0 and s and k are 1, which makes the first row (0, -1, 0) up to rounding.
    const auto rotation = [](double x, double y, double z, double degrees) {
        const double n = std::sqrt(x * x + y * y + z * z);
        x /= n;
        y /= n;
        z /= n;
        const double a = degrees * M_PI / 180.0;
        const double c = std::cos(a), s = std::sin(a), k = 1.0 - c;
        return Rows{c + x * x * k,     x * y * k - z * s, x * z * k + y * s,  //
                    y * x * k + z * s, c + y * y * k,     y * z * k - x * s,  //
                    z * x * k - y * s, z * y * k + x * s, c + z * z * k};
    };
    const Rows none = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // One placement in two forms: input is the float transform given to the converter, linear and
    // translation are what it should do to space. Both the input and the transform read back are
    // measured against the latter.
    struct Case {
        std::string what;
        kx::kxGenericTransformation<float> input;
        Rows linear;  // expected linear part
        std::array<double, 3> translation;
    };
    std::vector<Case> cases;
    // Rotation r, then scale s per axis (y = r (s . x) + t), as the converter holds it.
    const auto placed = [&](const std::string& what, const Rows& r, std::array<double, 3> s,
                            std::array<double, 3> t) {
        Case c{what, {}, {}, t};
        Wm4::Matrix3<float> m;
        for (int i = 0; i < 9; ++i) {
            m(i / 3, i % 3) = float(r[size_t(i)]);
            // The matrix element goes through float first because that is the precision input
            // holds; expecting the full double would add a rounding difference that the round trip
            // did not cause. The scale is picked by column, as it acts before the rotation: index
            // 5 is row 1, column 2 and is multiplied by s[2].
            c.linear[size_t(i)] = double(float(r[size_t(i)])) * s[size_t(i % 3)];
        }
        c.input.SetRotate(m);
        c.input.SetScale(Wm4::Vector3<float>(float(s[0]), float(s[1]), float(s[2])));
        c.input.SetTranslate(Wm4::Vector3<float>(float(t[0]), float(t[1]), float(t[2])));
        cases.push_back(c);
    };
    // A 4x4 matrix as the mesh drivers decompose it (column vectors, translation in the last column).
    const auto fromMatrix = [&](const std::string& what, const Rows& linear, std::array<double, 3> t) {
        Case c{what, {}, {}, t};
        Wm4::Matrix4<float> h(true);
        for (int i = 0; i < 9; ++i) {
            h(i / 3, i % 3) = float(linear[size_t(i)]);
            // Here the scale is already inside the matrix, so the finished product is narrowed to
            // float, whereas the placements built above narrow the rotation and then multiply.
            c.linear[size_t(i)] = double(float(linear[size_t(i)]));
        }
        for (int i = 0; i < 3; ++i) h(i, 3) = float(t[size_t(i)]);
        // Matrix4(true) starts as the zero matrix, so the corner has to be set for the matrix to
        // be homogeneous; the rest of the bottom row stays 0.
        h(3, 3) = 1.0f;
        // Splits the matrix into the parts the transform stores. How a mirror is shared out
        // between rotation and scale is left open by the test, which compares the resulting maps
        // and not the parts.
        c.input.FromHomogeneousMatrix(h, false);
        cases.push_back(c);
    };
    placed("about x", rotation(1, 0, 0, 90), {1, 1, 1}, {10.5, -20.25, 30});
    placed("about y", rotation(0, 1, 0, 30), {1, 1, 1}, {0, 0, 0});
    placed("about z", rotation(0, 0, 1, -120), {1, 1, 1}, {-1, 2, 0});
    placed("tilted axis", rotation(1, 2, 3, 50), {1, 1, 1}, {4, 5, 6});
    placed("tilted axis beyond a half turn", rotation(-1, 1, 0.5, 200), {1, 1, 1}, {0, 0, 7.75});
    const Rows tilted = rotation(1, 2, 3, 50);
    // The three low bits choose the negative axes, so signs = 5 gives (-1, 1, -1). An odd number
    // of negative axes is a mirror and an even number amounts to a proper rotation; both kinds
    // must come back as the same map, with and without a rotation in front.
    for (int signs = 0; signs < 8; ++signs) {
        const std::array<double, 3> s = {signs & 1 ? -1.0 : 1.0, signs & 2 ? -1.0 : 1.0,
                                         signs & 4 ? -1.0 : 1.0};
        const std::string name = "scale (" + std::to_string(int(s[0])) + ", " + std::to_string(int(s[1])) +
                                 ", " + std::to_string(int(s[2])) + ")";
        placed(name, none, s, {1.5, 0, -2});
        placed(name + " after a tilted rotation", tilted, s, {0, 3, 0});
    }
    // The factors multiply to -1, so this is a mirror whose axes also have unequal lengths. A
    // reader or writer that kept just a reflection flag and dropped the lengths would fail here.
    placed("scaled mirror", tilted, {-2, 0.5, 1}, {1, 1, 1});
    placed("scaled mirror in z", rotation(0, 1, 0, 30), {1, 4, -0.25}, {0, 0, 0});
    placed("scaled mirror, no rotation", none, {0.5, -2, 1}, {0, 0, 0});
    // Mirror in y of a tilted rotation, once with unit axes and once stretched.
    const auto times = [](const Rows& r, std::array<double, 3> s) {
        Rows out;
        // Scales column by column, in the same layout as the expected linear part: index 7 is row
        // 2, column 1 and takes s[1].
        for (int i = 0; i < 9; ++i) out[size_t(i)] = r[size_t(i)] * s[size_t(i % 3)];
        return out;
    };
    fromMatrix("driver matrix, mirror", times(tilted, {1, -1, 1}), {-3, 2, 1});
    fromMatrix("driver matrix, stretched mirror", times(tilted, {2, 0.5, -1}), {0, 0, 0});
    fromMatrix("driver matrix, mirror in x", {-1, 0, 0, 0, 1, 0, 0, 0, 1}, {2, 0, 0});

    namespace ps = tq::server::structure;
    Parsing parsing;
    ps::PsPartMap parts;
    // The shared target of the assemblies below. It goes into the map handed to the generator
    // under the same id that the links use as ref.
    ps::PsPartDefinition leaf;
    leaf.docId = "leaf";
    leaf.sourceModelId = "AAAA";
    parts["leaf"] = leaf;
    int n = 0;
    for (const Case& c : cases) {
        ps::PsPartDefinition assembly;
        // A new id per case is needed because one Parsing serves the whole loop, and
        // getOrCreatePart would return the earlier case's record for a repeated id.
        assembly.docId = "placed" + std::to_string(++n);
        ps::PsChildLink link;
        link.ref = "leaf";
        link.transformation = c.input;
        assembly.childLinks.push_back(link);
        std::list<std::string> warnings;
        kx::kxVariant::kxVariantListImpl documents;
        ps::generateStructureDocument(warnings, assembly, 1, parts, false, documents);
        // The generator reports trouble through this list, so it is checked before the document is
        // used; a warning here points at the writing side and not at the parser.
        EXPECT_EQ(warnings, std::list<std::string>()) << c.what;
        std::string text;
        // The document is turned into text and parsed again in define(), which brings the printing
        // and reading of the numbers into the trip.
        kx::json::Json2Variant::Convert(documents.back(), text, false);
        Part* part = nullptr;
        ASSERT_TRUE(parsing.define(assembly.docId, text, part)) << c.what << ": " << parsing.errors();
        ASSERT_EQ(part->childLinkCount, 1u) << c.what;
        const ChildLink& read = part->childLinks[0];
        EXPECT_EQ(read.isWorldXForm, 0) << c.what;
        // A child link without a transform record stands for identity, which the parser does not
        // store. A default-constructed transform takes its place, so placements that reduce to
        // identity go through the same checks.
        const kx::kxGenericTransformation<double> xform =
            read.xform != nullptr ? *read.xform : kx::kxGenericTransformation<double>();
        // With true as second argument the origin is mapped as a point and lands on the
        // translation. With false, as used for the axes below, the translation is left out and the
        // image of unit axis i is column i of the linear part.
        const Wm4::Vector3<double> origin = xform.ApplyForward(Wm4::Vector3<double>::ZERO, true);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(origin[i], c.translation[size_t(i)], 1e-6)
                << c.what << " translation " << i << " " << text;
            Wm4::Vector3<double> axis = Wm4::Vector3<double>::ZERO;
            axis[i] = 1.0;
            const Wm4::Vector3<double> column = xform.ApplyForward(axis, false);
            // The converter's own transform is probed in the same way, so that a wrong expectation
            // or an unexpected split of a driver matrix shows up under "(input)" and is not
            // mistaken for a fault of the round trip.
            const Wm4::Vector3<float> given = c.input.ApplyForward(
                Wm4::Vector3<float>(float(axis[0]), float(axis[1]), float(axis[2])), false);
            for (int r = 0; r < 3; ++r) {
                // The expected matrix is stored by rows while the probe yields columns, hence r *
                // 3 + i: row 2 of column 1 is element 7.
                const double expected = c.linear[size_t(r * 3 + i)];
                EXPECT_NEAR(double(given[r]), expected, 1e-6)
                    << c.what << " (input) row " << r << " column " << i;
                EXPECT_NEAR(column[r], expected, 1e-6)
                    << c.what << " row " << r << " column " << i << " " << text;
            }
        }
    }
}

TEST(PartDefinitions, Table) {
    // A part is either an assembly with "children" or a leaf with "sourcemodeluniqueid"; having
    // both or neither is an error. The type is compared with case. An identifier of the wrong JSON
    // type, such as 12, counts as absent and gives the "should contain" message, while a text that
    // is present but unusable gives "Invalid".
    const struct {
        const char* document;
        bool defined;
        const char* errors;
        bool leaf;
    } cases[] = {
        {R"({"type": "Structure", "children": {}})", false, "Invalid document type", false},
        {R"({"children": {}})", false, "Invalid document type", false},
        {R"({"type": "structure", "children": {}})", true, "", false},
        {R"({"type": "structure", "children": {}, "sourcemodeluniqueid": "AAAA"})", false,
         "A part cannot contain both 'sourcemodeluniqueid' and 'children'", false},
        {R"({"type": "structure"})", false, "A part should contain 'geometry' or 'children'", false},
        {R"({"type": "structure", "sourcemodeluniqueid": 12})", false,
         "A part should contain 'geometry' or 'children'", false},
        {R"({"type": "structure", "sourcemodeluniqueid": ""})", false, "Invalid 'sourcemodeluniqueid'",
         false},
        {R"({"type": "structure", "sourcemodeluniqueid": "a+b"})", false, "Invalid 'sourcemodeluniqueid'",
         false},
        {R"({"type": "structure", "sourcemodeluniqueid": "AAAA", "instancemodifiers": []})", true, "", true},
    };
    Parsing parsing;
    int n = 0;
    for (const auto& c : cases) {
        Part* part = nullptr;
        EXPECT_EQ(parsing.define("p" + std::to_string(++n), c.document, part), c.defined) << c.document;
        EXPECT_EQ(parsing.errors(), c.errors) << c.document;
        // A rejected document leaves the record in place but undefined. Code that finds a part by
        // id therefore has to look at isDefined before relying on its contents.
        EXPECT_EQ(part->isDefined, c.defined ? 1 : 0) << c.document;
        // Also covers the document that has both fields: its identifier alone would be acceptable,
        // yet no source model is attached once the document is refused.
        EXPECT_EQ(part->sourceModel != nullptr, c.leaf) << c.document;
        EXPECT_EQ(part->childLinkCount, 0u) << c.document;
        // An empty "instancemodifiers" array leaves a null pointer here, the same state as a
        // document without the field.
        EXPECT_EQ(part->instanceModifiers, nullptr) << c.document;
    }
    // One record per source-model text: the same text shares it, another spelling of the same bytes not.
    Part *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    ASSERT_TRUE(parsing.define("a", R"({"type": "structure", "sourcemodeluniqueid": "AQID"})", a));
    ASSERT_TRUE(parsing.define("b", R"({"type": "structure", "sourcemodeluniqueid": "AQID"})", b));
    ASSERT_TRUE(parsing.define("c", R"({"type": "structure", "sourcemodeluniqueid": "AQIE"})", c));
    EXPECT_EQ(a->sourceModel, b->sourceModel);
    EXPECT_NE(a->sourceModel, c->sourceModel);
    // A key too long for the tables defines a leaf without source model, silently.
    const std::string longKey(256, 'A');
    ASSERT_TRUE(
        parsing.define("d", R"({"type": "structure", "sourcemodeluniqueid": ")" + longKey + "\"}", d));
    // A defined part can thus have neither children nor a source model, so isDefined alone does
    // not promise that sourceModel may be dereferenced.
    EXPECT_EQ(d->sourceModel, nullptr);
    EXPECT_TRUE(parsing.context.errors.empty());
}

TEST(ChildLinks, RepetitionsAndFilters) {
    // Tags known to the build are "x" and "y", besides "base", which other tests here use freely.
    // The link tagged "nope" is dropped before repetitions are looked for, so its twin is left as
    // a single link without any warning.
    Parsing parsing([](tq::server::BackendParametersParser& p) { p.buildParameters.extraTags = {"x", "y"}; });
    const struct {
        const char* children;
        const char* warnings;
        // Repetitions are reported but kept: the duplicated links still appear in the count. Links
        // rejected by their tags are the ones missing from it.
        uint32_t links;
        // Counts repeated children, not pairs. With three equal links a, b and c there are three
        // warnings (b with a, c with a, c with b), yet the count rises by 2, once for b and once
        // for c.
        uint64_t duplicated;
    } cases[] = {
        {R"({"a": {"ref": "q"}, "b": {"ref": "q"}})", "found child 'b', perfect duplicate of child 'a'", 2,
         1},
        {R"({"a": {"ref": "q"}, "b": {"ref": "q", "tags": ["x"]}})",
         "found child 'b', duplicate of child 'a' (same 'ref' and xform): 'tags' arrays should be merged "
         "into a "
         "single child definition",
         2, 1},
        {R"({"a": {"ref": "q"}, "b": {"ref": "q", "linkmetadatadocuments": [{"docid": "lm"}]}})",
         "found child 'b', duplicate of child 'a' (same 'ref' and xform): arrays should be merged into a "
         "single "
         "child definition",
         2, 1},
        {R"({"a": {"ref": "q"}, "b": {"ref": "q"}, "c": {"ref": "q"}})",
         "found child 'b', perfect duplicate of child 'a'|found child 'c', perfect duplicate of child "
         "'a'|found "
         "child 'c', perfect duplicate of child 'b'",
         3, 2},
        {R"({"a": {"ref": "q"}, "b": {"ref": "q", "isworldxform": true}})", "", 2, 0},
        {R"({"a": {"ref": "q"}, "b": {"ref": "q", "translation": [1, 0, 0]}})", "", 2, 0},
        {R"({"a": {"ref": "q", "tags": ["nope"]}, "b": {"ref": "q"}})", "", 1, 0},
        {R"({})", "", 0, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        // q exists already, so that every link meets a known part.
        { getOrCreatePart(*parsing.setup.retriever, "q", parsing.context, nullptr); }
        const std::string document = std::string(R"({"type": "structure", "children": )") + c.children + "}";
        // The counter belongs to the context and runs on through the loop, so the case is judged
        // by the difference.
        const uint64_t before = parsing.context.duplicatedChildCount;
        Part* part = nullptr;
        ASSERT_TRUE(parsing.define("assembly" + std::to_string(++n), document, part)) << parsing.errors();
        EXPECT_EQ(parsing.warnings(), c.warnings) << c.children;
        EXPECT_EQ(part->childLinkCount, c.links) << c.children;
        EXPECT_EQ(parsing.context.duplicatedChildCount - before, c.duplicated) << c.children;
        EXPECT_TRUE(part->isDefined);
    }
}

TEST(ChildLinks, PartsNamesTransformsAndRequests) {
    kxtest::LogCapture log;
    // Trace output is on during the parse whose info message about the dropped link is checked
    // further down.
    kx::kxLog::msInstance->setEnabled(kx::kxLogTrace, true);
    Parsing parsing([](tq::server::BackendParametersParser& p) { p.buildParameters.extraTags = {"x"}; });
    const std::string longName(256, 'n');
    Part* part = nullptr;
    ASSERT_TRUE(parsing.define("root", R"({"type": "structure", "children": {
        "a": {"ref": "new", "tags": ["x", "base"]},
        "b": {"ref": "new", "rotation": [1, 0, 0, 0, 1, 0, 0, 0, 1], "translation": [0, 0, 0]},
        "c": {"ref": "other", "tags": ["zz", "aa", "zz"]},
        ")" + longName + R"(": {"ref": "other", "translation": [1, 2, 3]}}})",
                               part))
        << parsing.errors();
    // The log instance is reached through a static member and shared with the other tests in the
    // process, so the level is put back as soon as the parse is done.
    kx::kxLog::msInstance->setEnabled(kx::kxLogTrace, false);
    ASSERT_EQ(part->childLinkCount, 3u);
    // Key order: "a", "b", then the long name; "c" is dropped by its tags.
    const ChildLink& a = part->childLinks[0];
    const ChildLink& b = part->childLinks[1];
    const ChildLink& l = part->childLinks[2];
    // Extra tags map to bits by their position in the build parameters: "x" is first and gives bit
    // 0. "base" is accepted but adds no bit.
    EXPECT_EQ(a.extraTagBits, 1u);
    // Links to the same ref share one part record, so identity of the pointer is identity of the
    // target.
    EXPECT_EQ(a.targetPart, b.targetPart);
    EXPECT_EQ(a.xform, nullptr);
    // Link b does give a rotation and a translation, but they add up to identity, which is stored
    // like the absent transform of a. That is also why b is reported as a duplicate of a below.
    EXPECT_EQ(b.xform, nullptr) << "an identity transform holds no record";
    ASSERT_NE(l.xform, nullptr);
    EXPECT_EQ(l.xform->GetTranslate()[2], 3.0);
    EXPECT_EQ(IdText(a.linkId->id), "a");
    EXPECT_EQ(l.linkId, nullptr) << "a 256-byte name cannot be interned";
    EXPECT_EQ(parsing.requests, (RequestMap{{"new", "structure"}, {"other", "structure"}}))
        << "only the reference that creates a part requests it";
    // The missing tags are listed once and in sorted order: "zz", "aa", "zz" in the document
    // becomes "aa, zz".
    EXPECT_EQ(parsing.infos(), "child link 'c' rejected by tags constraint, missing tags were : aa, zz");
    EXPECT_EQ(parsing.warnings(),
              "found child 'b', duplicate of child 'a' (same 'ref' and xform): 'tags' arrays "
              "should be merged into a single child definition");
}

TEST(ChildLinks, RejectedDocuments) {
    // One bad link refuses the whole part, not just that link. The inner reader reports first and
    // its caller adds its own message, which gives the two texts joined by a bar for the rotation.
    // A missing ref and an empty one end in the same error.
    const struct {
        const char* children;
        const char* errors;
    } cases[] = {
        {R"({"a": {"ref": "q", "effectivities": []}})", "Reject linkmd doc with empty effectivity field"},
        {R"({"a": {"ref": "q", "rotation": [2, 0, 0, 0, 1, 0, 0, 0, 1]}})",
         "Invalid rotation matrix|fail to read xform, skip child link 'a'"},
        {R"({"a": {"ref": ""}})", "Invalid 'ref'"},
        {R"({"a": {}})", "Invalid 'ref'"},
    };
    Parsing parsing;
    int n = 0;
    for (const auto& c : cases) {
        Part* part = nullptr;
        const std::string document = std::string(R"({"type": "structure", "children": )") + c.children + "}";
        EXPECT_FALSE(parsing.define("r" + std::to_string(++n), document, part)) << c.children;
        EXPECT_EQ(parsing.errors(), c.errors) << c.children;
        EXPECT_FALSE(part->isDefined);
    }
    Part* part = nullptr;
    // Length limits have different effects by field: a ref of 256 bytes is an error because the
    // link would have no target, whereas a child name of that length merely leaves linkId null and
    // a source-model key of that length leaves sourceModel null.
    const std::string longRef(256, 'r');
    EXPECT_FALSE(parsing.define(
        "long", R"({"type": "structure", "children": {"a": {"ref": ")" + longRef + "\"}}}", part));
    EXPECT_EQ(parsing.errors(), "Invalid 'ref'");
}

TEST(ChildLinks, ConfigurationConstraint) {
    for (const bool limit : {false, true}) {
        Parsing parsing([limit](tq::server::BackendParametersParser& p) {
            p.buildParameters.limitPsToConfigurations = limit;
        });
        tConfDef conf;
        conf.confId = 1;
        conf.effectivity["model"] = {"A"};
        // The default entry in front puts conf at index 1, so its position and its confId agree.
        parsing.setup.instantiation->configurations = {tConfDef(), conf};
        Part* part = nullptr;
        ASSERT_TRUE(parsing.define("root", R"({"type": "structure", "children": {
            "a": {"ref": "q", "effectivities": [{"model": "B"}]},
            "b": {"ref": "q2", "effectivities": [{"model": "A"}]}}})",
                                   part));
        // Model "B" matches no configuration. Link a is dropped when the build is limited to its
        // configurations and kept otherwise, while b stays in both runs.
        ASSERT_EQ(part->childLinkCount, limit ? 1u : 2u);
        // Links follow key order, so the last one is b whether a was dropped or not: index 0 with
        // the limit, index 1 without.
        const ChildLink& last = part->childLinks[part->childLinkCount - 1];
        EXPECT_EQ(ConfIdCount(last.effectivityConfIds), 1u);
        EXPECT_EQ(ConfIdValues(last.effectivityConfIds)[0], 1);
        if (!limit) {
            // When nothing matched, the kept link has a null set, not an allocated set of size
            // zero.
            EXPECT_EQ(part->childLinks[0].effectivityConfIds, nullptr);
        }
    }
}

// Builds a JSON array of count references with the ids key0, key1 and so on. With distinctTags,
// item i is tagged after the bits of i + 1: item 0 gets t0, item 2 gets t0 and t1, item 4 gets t0
// and t2. Starting at 1 avoids an empty tag set, and five bits keep the sets distinct for up to 31
// items.
std::string references(const std::string& key, int count, bool distinctTags) {
    std::string items;
    for (int i = 0; i < count; ++i) {
        if (!items.empty()) items += ",";
        items += R"({"docid": ")" + key + std::to_string(i) + "\"";
        if (distinctTags) {
            std::string tags;
            for (int bit = 0; bit < 5; ++bit) {
                if (((i + 1) >> bit) & 1)
                    tags += std::string(tags.empty() ? "" : ",") + "\"t" + std::to_string(bit) + "\"";
            }
            items += R"(, "tags": [)" + tags + "]";
        }
        items += "}";
    }
    return "[" + items + "]";
}

TEST(DocumentReferences, ListRulesAndLimits) {
    // Registers the same five names that references() writes. Without them the items would be
    // filtered out by their tags before any limit could be reached.
    const auto extra = [](tq::server::BackendParametersParser& p) {
        p.buildParameters.extraTags = {"t0", "t1", "t2", "t3", "t4"};
    };
    // The limits are 4 part metadata, 32 attached and 128 annotation documents, counted after
    // filtering, so each is tried at the limit and one beyond. Part metadata must also differ in
    // their extra tags: u without tags and v with "base" both come to no extra tag and collide
    // there, but may stand together as attached documents.
    const struct {
        std::string lists;
        const char* errors;
    } cases[] = {
        {R"("partmetadatadocuments": )" + references("pm", 4, true), ""},
        {R"("partmetadatadocuments": )" + references("pm", 5, true),
         "Too many retained docs after tag filtering"},
        {R"("partmetadatadocuments": [{"docid": "u"}, {"docid": "v", "tags": ["base"]}])",
         "Two doc references could not share same tags"},
        {R"("attacheddocuments": [{"docid": "u"}, {"docid": "v", "tags": ["base"]}])", ""},
        {R"("attacheddocuments": )" + references("at", 32, false), ""},
        {R"("attacheddocuments": )" + references("at", 33, false),
         "Too many retained docs after tag filtering"},
        {R"("annotationdocuments": )" + references("an", 128, false), ""},
        {R"("annotationdocuments": )" + references("an", 129, false),
         "Too many retained docs after tag filtering"},
        {R"("attacheddocuments": [{"docid": "w", "tags": ["t0"]}, {"docid": "w", "tags": ["t0"]}])",
         "A document could not be referenced twice in the same list"},
        {R"("attacheddocuments": [{"docid": ""}])", "Invalid docid in attacheddocuments/items"},
        {R"("partmetadatadocuments": [{"docid": "gone", "tags": ["missing"]}])", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new Parsing per case, because ids such as pm0, at0, u and v come back in several cases
        // and references registered by an earlier case would otherwise be met again.
        Parsing parsing(extra);
        Part* part = nullptr;
        const std::string document = R"({"type": "structure", "children": {}, )" + c.lists + "}";
        EXPECT_EQ(parsing.define("p" + std::to_string(++n), document, part), std::string(c.errors).empty())
            << c.lists;
        EXPECT_EQ(parsing.errors(), c.errors) << c.lists;
    }
}

TEST(DocumentReferences, BitFieldsMergingAndConflicts) {
    Parsing parsing([](tq::server::BackendParametersParser& p) {
        p.buildParameters.extraTags = {"e1", "e2"};
    });
    Part* part = nullptr;
    ASSERT_TRUE(parsing.define("one", R"({"type": "structure", "children": {}, "attacheddocuments": [
        {"docid": "second", "tags": ["e2"]}, {"docid": "both", "tags": ["e1", "e2"]}, {"docid": "none"}]})",
                               part));
    ASSERT_EQ(DocRefCount(part->attachedDocRefs), 3u);
    // In the order the list retained them.
    EXPECT_EQ(DocRefAt<tDocumentInfo>(part->attachedDocRefs, 0)->tags, 2u);
    EXPECT_EQ(DocRefAt<tDocumentInfo>(part->attachedDocRefs, 1)->tags, 3u);
    EXPECT_EQ(DocRefAt<tDocumentInfo>(part->attachedDocRefs, 2)->tags, 0u);
    EXPECT_EQ(parsing.requests.size(), 3u);
    // The request carries the type of the single document, not the name of the list it was found
    // in.
    EXPECT_EQ(parsing.requests["both"], "attacheddocument");

    ASSERT_TRUE(parsing.define("two", R"({"type": "structure", "children": {}, "partmetadatadocuments": [
        {"docid": "shared", "tags": ["e1"]}]})",
                               part));
    // The record for an id is shared between parts. Part two registered "shared" with e1 (1); this
    // reference brings e2 (2), and the record ends with 1 | 2 = 3, so the tags seen through part
    // two change as well.
    ASSERT_TRUE(parsing.define("three", R"({"type": "structure", "children": {}, "partmetadatadocuments": [
        {"docid": "shared", "tags": ["e2"]}]})",
                               part));
    EXPECT_EQ(parsing.warnings(),
              "Document 'shared' was already referenced with an other set of extra tags, merging them !");
    EXPECT_EQ(DocRefAt<tDocumentInfo>(part->partMetadataDocRefs, 0)->tags, 3u);
    ASSERT_TRUE(parsing.define("four", R"({"type": "structure", "children": {}, "partmetadatadocuments": [
        {"docid": "shared", "tags": ["e1", "e2"]}]})",
                               part));
    // The tags now equal the merged value 3, so there is nothing to merge and no warning.
    EXPECT_EQ(parsing.warnings(), "");

    // The same id as link metadata conflicts in the shared metadata table; the first two items of
    // the failing list stay registered and requested.
    parsing.requests.clear();
    EXPECT_FALSE(parsing.define("five", R"({"type": "structure", "children": {"l": {"ref": "q",
        "linkmetadatadocuments": [{"docid": "k1", "tags": ["e1"]}, {"docid": "k2", "tags": ["e2"]},
                                  {"docid": "shared"}]}}})",
                                part));
    // The conflict is reported first and the list reader then adds its general message. That
    // message names the place by its schema path, which is why the pattern for child names appears
    // in it instead of the actual name "l".
    EXPECT_EQ(parsing.errors(),
              "Document 'shared' with type linkmetadata was already requested with an other type "
              "partmetadata|Invalid "
              "docid in children/^[^_].{0,255}$/linkmetadatadocuments/items");
    EXPECT_EQ(parsing.requests.count("k1"), 1u);
    EXPECT_EQ(parsing.requests.count("k2"), 1u);
}

TEST(InstanceModifiers, Table) {
    // A modifier needs a selector, but actions are optional and may be empty. In a path, null and
    // "" may stand beside a real name but not beside each other, and at least one real name is
    // required. A world location needs a translation and a positive translation tolerance, from
    // the selector or from the build parameters.
    const struct {
        const char* modifiers;
        const char* errors;
        const char* warnings;
    } cases[] = {
        {R"([{"actions": {"discardinstance": true}}])", "need at least one selector", ""},
        {R"([{"selectors": {"path": ["a", null]}}])", "", ""},
        {R"([{"selectors": {"path": ["", "a", ""]}}])", "", ""},
        {R"([{"selectors": {"path": [null, ""]}}])", "'selectors/path' null and '' could not be adjacent ",
         ""},
        {R"([{"selectors": {"path": ["a", "", ""]}}])", "'selectors/path' null and '' could not be adjacent ",
         ""},
        {R"([{"selectors": {"path": [null]}}])", "'selectors/path' should contain a valid string", ""},
        {R"([{"selectors": {"path": [""]}}])", "'selectors/path' should contain a valid string", ""},
        {R"([{"selectors": {"path": []}}])", "'selectors/path' is empty", ""},
        {R"([{"selectors": {"worldlocation": {"rotation": [1, 0, 0, 0, 1, 0, 0, 0, 1]}}}])",
         "fail to read xform or worldlocation selector, translation could not be omitted", ""},
        {R"([{"selectors": {"worldlocation": {"translation": [1, 2]}}}])",
         "Invalid 'translationb' field|fail to read xform or worldlocation selector", ""},
        {R"([{"selectors": {"worldlocation": {"translation": [1, 2, 3]}}}])",
         "invalid 'xformtolerance' translation tolerance could not be disabled", ""},
        {R"([{"selectors": {"worldlocation": {"translation": [1, 2, 3], "xformtolerance": {"translation": -1}}}}])",
         "invalid 'xformtolerance' translation tolerance could not be disabled", ""},
        {R"([{"selectors": {"worldlocation": {"translation": [1, 2, 3], "xformtolerance": {"translation": "a"}}}}])",
         "invalid 'xformtolerance' field", ""},
        {R"([{"selectors": {"worldlocation": {"translation": [1, 2, 3], "xformtolerance": {"translation": 2}}}}])",
         "", ""},
        {R"([{"selectors": {"path": ["a"]}, "actions": {"effectivities": []}}])",
         "Reject linkmd doc with empty effectivity field", ""},
        {R"([{"selectors": {"path": ["a"]}, "actions": {"addbrothers": {"x": {"ref": ""}}}}])",
         "Invalid 'ref'|invalid action addbrothers", ""},
        {R"([{"selectors": {"path": ["a"]}, "actions": {"instancemetadatadocuments": [{"docid": ""}]}}])",
         "Invalid docid in instancemodifiers/items/actions/instancemetadatadocuments/items|invalid action "
         "instancemetadatadocuments",
         ""},
        {R"([{"selectors": {"path": ["a"]}, "actions": {"addbrothers": {}}}])", "", ""},
        {R"([{"selectors": {"path": ["a"]}, "enablemodifierdiag": true},
             {"selectors": {"path": ["b"]}, "enablemodifierdiag": true}])",
         "",
         "'enablemodifierdiag' should not be used in production|'enablemodifierdiag' should not be used in "
         "production"},
    };
    // Created before the loop so that the log lines of the whole table are collected and can be
    // counted together at the end.
    kxtest::LogCapture log;
    // Built with default parameters, which enable no translation tolerance. For that reason a
    // world location without its own "xformtolerance" is refused here, though the next test
    // accepts one.
    Parsing parsing;
    int n = 0;
    for (const auto& c : cases) {
        Part* part = nullptr;
        const std::string document =
            std::string(R"({"type": "structure", "children": {}, "instancemodifiers": )") + c.modifiers + "}";
        EXPECT_EQ(parsing.define("m" + std::to_string(++n), document, part), std::string(c.errors).empty())
            << c.modifiers;
        EXPECT_EQ(parsing.errors(), c.errors) << c.modifiers;
        EXPECT_EQ(parsing.warnings(), c.warnings) << c.modifiers;
    }
    // The two kinds of report differ: the message list receives the warning for each modifier that
    // uses the flag, two in the last case, while the log is to hold it no more than once.
    int warningLines = 0;
    for (const std::string& line : log.lines()) {
        if (line.find("'enablemodifierdiag' should not be used in production") != std::string::npos)
            ++warningLines;
    }
    // An upper bound and not an exact count, because the line may already have been written before
    // this capture began, for example when the tests are repeated within one process.
    EXPECT_LE(warningLines, 1) << "logged once per process";
}

TEST(InstanceModifiers, SelectorsAndActions) {
    Parsing parsing([](tq::server::BackendParametersParser& p) {
        p.buildParameters.xformTolerance.translation = 0.5f;
        p.buildParameters.xformTolerance.rotation = 1.0f;
        // Has to follow the two assignments, since the derived thresholds are computed from the
        // values present at the time of the call.
        p.buildParameters.xformTolerance.computeThresholds();
    });
    const std::string longName(300, 'p');
    Part* part = nullptr;
    ASSERT_TRUE(
        parsing.define("mods",
                       R"({"type": "structure", "children": {"a": {"ref": "q"}}, "instancemodifiers": [
        {"selectors": {"path": ["a", "b", "a", ")" +
                           longName + R"("]},
         "actions": {"discardinstance": true, "addbrothers": {"x": {"ref": "q"}, "y": {"ref": "q", "translation": [1, 0, 0]}},
                     "instancemetadatadocuments": [{"docid": "i1"}]}},
        {"selectors": {"worldlocation": {"translation": [10, 0, 0], "rotation": [1, 0, 0, 0, 1, 0, 0, 0, 1]}}},
        {"selectors": {"worldlocation": {"translation": [10, 0, 0], "xformtolerance": {"translation": 2}}},
         "actions": {"discardinstance": false}}]})",
                       part))
        << parsing.errors();
    ASSERT_EQ(part->instanceModifierCount, 3u);
    const InstanceModifier& first = part->instanceModifiers[0];
    ASSERT_NE(first.path, nullptr);
    EXPECT_EQ(first.worldLocation, nullptr);
    ASSERT_EQ(first.path->elementCount(), 4u);
    // The name "a" occurs twice in the path and both places hold the same interned pointer, so
    // names can be compared by address.
    EXPECT_EQ(first.path->elementAt(0), first.path->elementAt(2));
    EXPECT_EQ(first.path->elementAt(0), part->childLinks[0].linkId) << "the very same interned name";
    // The 300-byte name could not be interned and leaves null in the path. Its hash is still among
    // the required ones, so null here does not mean that the element is free to match anything.
    EXPECT_EQ(first.path->elementAt(3), nullptr);
    // Element 0 holds the number of hashes and the hashes themselves follow from index 1 in
    // ascending order. Four path elements give three entries because "a" is counted once.
    ASSERT_EQ(first.path->requiredHashes[0], 3u) << "a, b and the long name, once each";
    EXPECT_LT(first.path->requiredHashes[1], first.path->requiredHashes[2]);
    EXPECT_TRUE(first.flags & InstanceModifier::kDiscard);
    EXPECT_EQ(first.addedBrotherCount, 2u);
    EXPECT_EQ(DocRefCount(first.instanceMetadataDocuments), 1u);
    // With no hashes on offer, the three required ones cannot be found, so the modifier is
    // dismissed without comparing the path itself.
    EXPECT_TRUE(first.path->quickReject({})) << "missing hashes reject";

    const InstanceModifier& second = part->instanceModifiers[1];
    ASSERT_NE(second.worldLocation, nullptr);
    // Without its own "xformtolerance" the selector points at the build parameters' object instead
    // of copying it. The parameters must therefore live as long as the parsed part, and later
    // changes to them would be seen here.
    EXPECT_EQ(second.worldLocation->tolerance, &parsing.setup.parser.buildParameters.xformTolerance);
    // The bounds are fixed at parse time from the tolerance: 10 - 0.5 = 9.5 and 10 + 0.5 = 10.5.
    EXPECT_FLOAT_EQ(second.worldLocation->translationXMin, 9.5f);
    EXPECT_FLOAT_EQ(second.worldLocation->translationXMax, 10.5f);

    const InstanceModifier& third = part->instanceModifiers[2];
    const XFormTolerance& own = *third.worldLocation->tolerance;
    EXPECT_NE(&own, &parsing.setup.parser.buildParameters.xformTolerance);
    EXPECT_TRUE(own.translationEnabled);
    // A selector's own tolerance replaces the build's as a whole. It names a translation only, so
    // rotation is disabled even though the build parameters set it to 1.
    EXPECT_FALSE(own.rotationEnabled);
    EXPECT_FLOAT_EQ(own.translation, 2.0f);
    // The derived value is recomputed for the selector's own tolerance: 2 squared is 4, and the
    // lower bound below becomes 10 - 2 = 8.
    EXPECT_FLOAT_EQ(own.squaredTranslation, 4.0f);
    EXPECT_FLOAT_EQ(third.worldLocation->translationXMin, 8.0f);
    EXPECT_FALSE(third.flags & InstanceModifier::kDiscard);
}

TEST(InstanceModifiers, EffectivitiesThatSelectNothing) {
    for (const bool limit : {false, true}) {
        Parsing parsing([limit](tq::server::BackendParametersParser& p) {
            p.buildParameters.limitPsToConfigurations = limit;
        });
        tConfDef conf;
        conf.confId = 1;
        conf.effectivity["model"] = {"A"};
        parsing.setup.instantiation->configurations = {tConfDef(), conf};
        Part* part = nullptr;
        ASSERT_TRUE(parsing.define("e", R"({"type": "structure", "children": {}, "instancemodifiers": [
            {"selectors": {"path": ["a"]}, "actions": {"effectivities": [{"model": "B"}]}}]})",
                                   part));
        EXPECT_EQ(part->instanceModifiers[0].effectivities, nullptr);
        // The document asks for no discard. Model "B" matches no configuration, and under the
        // limit the modifier turns into a discard of what it selects, in line with child links
        // being dropped in the same situation. Without the limit it stays an ordinary modifier
        // with a null set.
        EXPECT_EQ((part->instanceModifiers[0].flags & InstanceModifier::kDiscard) != 0, limit);
    }
}

TEST(InputDocumentSchemas, KeysDefaultsAndReaders) {
    const std::vector<std::string>& keys = jsonschema::GetAllowedJsonTopLevelKeys(jsonschema::InputDocument);
    // std::binary_search in the loop below depends on this order; on an unsorted list it could
    // miss keys that are present.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (const char* key : {"id", "type", "ts", "children", "metadata", "effectivity", "groups", "tags"}) {
        EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), key)) << key;
    }
    kx::kxVariant document = parseJson(R"({"type": "structure", "_index": "x", "children": {}})");
    std::string error;
    // Works on the map in place, so the connector's "_index" member is gone from the document
    // itself before the validation that follows.
    EXPECT_TRUE(jsonschema::PurgeJsonConnectorDocument(*document.editMap(), error));
    EXPECT_EQ(document.toMap()->count("_index"), 0u);
    EXPECT_TRUE(jsonschema::ValidateJsonDocument(jsonschema::InputDocument, *document.toMap(), error))
        << error;
    // An unknown type passes.
    EXPECT_TRUE(jsonschema::ValidateJsonDocument(jsonschema::InputDocument,
                                                 *parseJson(R"({"type": "raster", "x": 1})").toMap(), error));
    // Link names: 1 to 256 characters (code points), not beginning with an underscore; a valid name's
    // link is checked against the link's schema ("ref" a text). A refused name is named in the
    // schema's message (the JSON pointer of the member: "~1" for '/').
    const std::string accented = [] {
        std::string text;
        // One code point in two bytes, so the text is 512 bytes but 256 characters long and must
        // pass. With one more "n" it has 257 characters and must fail, which shows that the limit
        // counts characters.
        for (int i = 0; i < 256; ++i) text += "\xc3\xa9";
        return text;
    }();
    // Common tail of the expected messages. A wrong link under a valid name is reported by the
    // same rule and at the child's own path, so {"ref": 3} under a gives "/children/a" and not
    // "/children/a/ref".
    const std::string refused = ": fails the schema rule \"patternProperties\"";
    // Passing the schema promises less than it may seem: a name of 256 characters is valid here,
    // yet such a name is too long to be interned by the link parser and leaves its linkId null.
    const struct {
        std::string name;
        const char* link;
        std::string error;  // empty: valid
    } names[] = {
        {"", "{}", "/children/" + refused},
        {"_", "{}", "/children/_" + refused},
        {"__", "{}", "/children/__" + refused},
        {"_a", "{}", "/children/_a" + refused},
        {"a", "{}", ""},
        {"a_", "{}", ""},
        {" ", "{}", ""},
        {"/", "{}", ""},
        {"\xc3\xa9", "{}", ""},          // a first character of two bytes
        {"\xe6\x97\xa5_", "{}", ""},     // of three bytes
        {"\xf0\x9f\x94\xa9", "{}", ""},  // of four bytes
        {"\xef\xbc\xbf"
         "a",
         "{}", ""},  // a full-width low line is no underscore
        {std::string(256, 'n'), "{}", ""},
        {accented, "{}", ""},
        {std::string(257, 'n'), "{}", "/children/" + std::string(257, 'n') + refused},
        {accented + "n", "{}", "/children/" + accented + "n" + refused},
        {"_" + std::string(256, 'n'), "{}", "/children/_" + std::string(256, 'n') + refused},
        {std::string(1000, 'n'), "{}", "/children/" + std::string(1000, 'n') + refused},
        {"a", R"({"ref": 3})", "/children/a" + refused},
        {std::string(256, 'n'), R"({"ref": 3})", "/children/" + std::string(256, 'n') + refused},
    };
    for (const auto& name : names) {
        // Built as maps and not from JSON text, so that empty names and raw UTF-8 bytes arrive as
        // keys without any escaping.
        kx::kxVariant::kxVariantMapImpl children;
        children[name.name] = parseJson(name.link);
        kx::kxVariant::kxVariantMapImpl structure;
        structure["type"] = kx::kxVariant(std::string("structure"));
        structure["children"] = kx::kxVariant(children);
        // Emptied first because valid cases compare the text with "", and a message from the
        // preceding case must not be taken for theirs.
        error.clear();
        EXPECT_EQ(jsonschema::ValidateJsonDocument(jsonschema::InputDocument, structure, error),
                  name.error.empty())
            << name.name.size() << " bytes, link " << name.link;
        EXPECT_EQ(error, name.error) << name.name.size() << " bytes, link " << name.link;
    }
    // Defaults are found by document type and member name alone, without a document at hand.
    EXPECT_EQ(jsonschema::InputDocumentDefault("conf", "description").toString(), "");
    EXPECT_EQ(jsonschema::InputDocumentDefault("partmetadata", "ts").toInteger(), 1);

    // A member holding a number where an object is read views an empty object.
    const kx::kxVariant link = parseJson(R"({"children": {"a": {"ref": 3}}, "selectors": 4, "list": [1]})");
    const ObjectReader root(&link, &structureSchema());
    EXPECT_TRUE(root.getObject("selectors").map().empty());
    // A path with slashes walks through nested members. Here the walk finds nothing at its first
    // step and yields false instead of failing.
    EXPECT_FALSE(root.getObject("selectors").getBool("worldlocation/reflection"));
    // "list" exists but is an array, so a member name cannot be looked up in it and the result is
    // null.
    EXPECT_EQ(root.find("list/x"), nullptr);
    const ObjectReader child = root.getObject("children").getObject("a");
    EXPECT_EQ(child.getString("ref"), "") << "a number is no text: the default";
    // Neither "isworldxform" nor "tags" is in the child, so these two show the results for absent
    // members: false and an empty array.
    EXPECT_FALSE(child.getBool("isworldxform"));
    EXPECT_TRUE(child.getArray("tags").empty());
}

}  // namespace
