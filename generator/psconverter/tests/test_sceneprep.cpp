/*
 * Builds small scenes in memory and checks the steps that prepare a loaded scene and turn it into
 * part definitions. The two functors work in two phases: a walk over the scene changes placements
 * and collects meshes or vertex buffers, then bakeMeshes rewrites the vertices, on a pool or on
 * the calling thread. The node typing tests run buildPartDefinitions, which reports through the
 * pointers in its context, and one passes the parts on to createPartRelationshipLinks. Many
 * expected values are small enough to work out by hand from the triangle and the placements.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "generator/psconverter/sourcemodel/NodeTyping.h"
#include "generator/psconverter/sourcemodel/PartRelationGraph.h"
#include "generator/psconverter/sourcemodel/PostLoadPreparation.h"
#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxXRefNode.h"
#include "kxSystem/kxConcurrentPool.h"

namespace {

using namespace tq::server::structure;
using kx::kxPointer;
using Vec = Wm4::Vector3<float>;

// A triangle mesh with positions and normals.
kxPointer<kx::kxTriMesh> triangle(const std::string& name, kx::kxVertexBuffer* shared = nullptr) {
    // With a shared buffer the new mesh uses the same vertices; otherwise it gets three of its
    // own.
    kxPointer<kx::kxVertexBuffer> vb(shared);
    if (!vb) {
        kx::kxAttributes layout;
        layout.SetPositionChannels(3);
        layout.SetNormalChannels(3);
        vb = new kx::kxVertexBuffer(layout, 3);
        // Scaling by 1000 turns this vertex into (1, 2000, -3000), which the unit scale test
        // compares exactly.
        vb->Position3(0) = Vec(0.001f, 2, -3);
        vb->Position3(1) = Vec(1, 0, 0);
        vb->Position3(2) = Vec(0, 1, 0);
        for (int i = 0; i < 3; ++i) vb->Normal3(i) = Vec(0, 0, 1);
    }
    // The index buffer is new on each call, even over shared vertices, so changing the indices of
    // one mesh leaves the others alone.
    kxPointer<kx::kxIndexBuffer> ib(new kx::kxIndexBuffer(3));
    ib->GetData()[0] = 0;
    ib->GetData()[1] = 1;
    ib->GetData()[2] = 2;
    kxPointer<kx::kxTriMesh> mesh(new kx::kxTriMesh(vb, ib));
    mesh->SetName(name);
    return mesh;
}

// A point p is placed at s * p + t: scale 2 and translation (1, 0, 0) take (1, 0, 0) to (3, 0, 0).
kx::kxGenericTransformation<float> scaled(float s, const Vec& t = Vec(0, 0, 0)) {
    kx::kxGenericTransformation<float> x;
    x.SetUniformScale(s);
    x.SetTranslate(t);
    return x;
}

TEST(MeshBaking, UnitScaleBakesSharedBuffersOnce) {
    for (int withPool = 0; withPool < 2; ++withPool) {
        kx::ConcurrentPool pool(3);
        kxPointer<kx::kxTriMesh> a = triangle("a");
        kxPointer<kx::kxTriMesh> b = triangle("b", a->getVBuffer());
        kxPointer<kx::kxTriMesh> c = triangle("c", a->getVBuffer());
        ApplyUnitScaleFunctor functor;
        functor.scale = 1000.0f;
        // One buffer is listed three times. It must be scaled once, since a second pass would turn
        // y from 2000 into 2000000.
        functor.buffers = {a->getVBuffer(), b->getVBuffer(), c->getVBuffer()};
        functor.bakeMeshes(withPool ? &pool : nullptr);
        EXPECT_TRUE(functor.buffers.empty());
        EXPECT_EQ(a->getVBuffer()->Position3(0), Vec(1, 2000, -3000)) << withPool;
        // A uniform scale does not change directions, so the normal stays as it was.
        EXPECT_EQ(a->getVBuffer()->Normal3(0), Vec(0, 0, 1));
        // With nothing collected the call must still return, with a pool as well as without.
        ApplyUnitScaleFunctor empty;
        empty.bakeMeshes(withPool ? &pool : nullptr);
    }
}

TEST(MeshBaking, FixXFormGivesEachMeshItsOwnBakedBuffer) {
    kx::ConcurrentPool pool(2);
    kxPointer<kx::kxNode> root(new kx::kxNode());
    kxPointer<kx::kxTriMesh> a = triangle("a");
    kxPointer<kx::kxTriMesh> b = triangle("b", a->getVBuffer());
    // The meshes share vertices but have different placements, so one baked buffer could not serve
    // both.
    a->Local = scaled(2, Vec(1, 0, 0));
    root->AttachChild(a);
    root->AttachChild(b);
    // Clears the dirty words, so that the nonzero one checked at the end comes from the baking.
    root->Clean_Flags();
    FixXFormFunctor functor;
    functor.meshes = {a.get(), b.get(), a.get()};  // a listed twice
    functor.bakeMeshes(&pool);
    EXPECT_NE(a->getVBuffer(), b->getVBuffer());
    // 2 * 1 + 1 = 3. Applying the placement again for the repeated entry would give 7.
    EXPECT_EQ(a->getVBuffer()->Position3(1), Vec(3, 0, 0));
    EXPECT_EQ(b->getVBuffer()->Position3(1), Vec(1, 0, 0));
    for (const kx::kxTriMesh* mesh : {a.get(), b.get()}) {
        // The matrix and scale flags are checked besides the identity, because a baked mesh must
        // have them reset too.
        EXPECT_TRUE(mesh->Local.IsIdentity() && mesh->Local.IsRSMatrix() && mesh->Local.IsUniformScale());
    }
    EXPECT_NE(root->getDirtyWord(1), 0u);  // the change reached the ancestor
}

TEST(PostLoad, InputUnitRules) {
    struct Case {
        bool metadata;
        double factor;
        uint32_t declared, unit;
        std::list<std::string> warnings;
    };
    // A declared unit of 6 lets the factor in the file decide: 0.0254 gives 4 and 0.3048 gives 5.
    // A declared unit wins over a different factor, with a warning, and is also kept when the
    // factor is unknown, as with 0.005. With neither, the result is 0, millimeter.
    const Case cases[] = {
        {false, 0, 6, 0, {"Fail to deduce input unit, default to millimeter"}},
        {true, 0.005, 1, 1, {"Unexpected unit factor"}},
        {true, 1.0, 0, 0, {"File unit does not match declared input unit"}},
        {true, 0.0254, 6, 4, {}},
        {true, 0.3048, 5, 5, {}},
        {true, 0.001, 6, 0, {}},
        {true, 0.1, 6, 2, {}},
    };
    for (const Case& c : cases) {
        kxPointer<kx::kxNode> root(new kx::kxNode());
        // Without the metadata the factor of the case is not used at all.
        if (c.metadata) root->setMetadata(new kx::kxWorldUnitsMetaData(c.factor));
        std::list<std::string> warnings;
        EXPECT_EQ(resolveInputUnit(root, c.declared, warnings), c.unit) << c.factor;
        EXPECT_EQ(warnings, c.warnings) << c.factor;
    }
}

TEST(PostLoad, OverrideColorTexts) {
    struct Case {
        const char* text;
        uint8_t r, g, b;
    };
    // The first character is skipped whatever it is, and the rest is read as pairs of hex digits
    // in either case. Digits after the third pair are ignored, and a pair that is not hex gives 0.
    // The short form #FFF is not expanded to white.
    const Case cases[] = {{"#FF8000", 255, 128, 0},
                          {"#FFF", 0, 0, 0},
                          {"#FF", 255, 0, 0},
                          {"#12345678", 0x12, 0x34, 0x56},
                          {"#ff80zz", 255, 128, 0},
                          {"x0a0B0c", 10, 11, 12},
                          {"#", 0, 0, 0}};
    for (const Case& c : cases) {
        // Starting from 9 shows that channels missing from the text are set to 0 and not left
        // alone.
        uint8_t rgb[3] = {9, 9, 9};
        parseOverrideColor(c.text, rgb);
        EXPECT_EQ(rgb[0], c.r) << c.text;
        EXPECT_EQ(rgb[1], c.g) << c.text;
        EXPECT_EQ(rgb[2], c.b) << c.text;
    }
    kxPointer<kx::kxNode> root(new kx::kxNode());
    kxPointer<kx::kxTriMesh> mesh = triangle("m");
    root->AttachChild(mesh);
    kxPointer<kx::kxMaterialState> red(new kx::kxMaterialState(Wm4::ColorRGB(1, 0, 0)));
    applyMaterialStateToMeshes(root, red, nullptr);
    // The mesh refers to the given state object itself, not to an equal copy.
    EXPECT_EQ(mesh->getMaterialState(), red.get());
}

TEST(PostLoad, AabbUsesWorldPlacementsAndUsedVertices) {
    kxPointer<kx::kxNode> root(new kx::kxNode());
    root->Local = scaled(1, Vec(10, 0, 0));
    kxPointer<kx::kxTriMesh> mesh = triangle("m");
    mesh->Local = scaled(2);
    // Vertex 2 is then used by no index. It would lie at (10, 2, 0) and pull the minimum x down to
    // 10.
    mesh->getIBuffer()->GetData()[2] = 7;  // out of range: skipped
    root->AttachChild(mesh);
    // The box starts inverted, so the first point read sets both ends.
    float min[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, max[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    computeWorldAabb(root, min, max, nullptr);
    // Vertex 0 lands at (10.002, 4, -6) and vertex 1 at (12, 0, 0): doubled by the mesh, then
    // moved by 10 by the root.
    EXPECT_EQ(Vec(min[0], min[1], min[2]), Vec(10.002f, 0, -6));
    EXPECT_EQ(Vec(max[0], max[1], max[2]), Vec(12, 4, 0));
}

// Large meshes (a soup, shared corners with 16-bit indices, indices past the vertices) whose extremes
// are -0 and +0 mixed, NaN, far or infinite coordinates, placed or not, several under one root: the
// box read in ranges on pools of 2 and 8 threads is the calling thread's, bit for bit, from any start.
TEST(PostLoad, AabbOnAPoolIsTheSerialOneBitForBit) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Names the kind of extreme values in a mesh. In the first two kinds the smallest or the
    // largest coordinate is a zero of either sign.
    enum Values { ZerosLow, ZerosHigh, NanAndFar, Infinite };
    const auto mesh = [&](Values values, uint32_t vertices, uint32_t indices, bool narrow, uint32_t seed) {
        kx::kxAttributes layout;
        layout.SetPositionChannels(3);
        layout.SetNormalChannels(3);
        kxPointer<kx::kxVertexBuffer> vb(new kx::kxVertexBuffer(layout, int(vertices)));
        // The seed is fixed per mesh, so the same coordinates and indices come out on each run.
        std::mt19937 random(seed);
        for (uint32_t v = 0; v < vertices; ++v) {
            float p[3];
            for (float& c : p) {
                const uint32_t draw = uint32_t(random() % 1000);
                const float plain = float(1 + random() % 1000) * 0.01f;  // (0, 10]
                // Other coordinates lie on one side of zero, so zeros form the minimum or the
                // maximum. As -0 and +0 compare equal, the order of reading decides which one is
                // kept, and splitting the work must not change that. The far value 3.0e38 is still
                // finite, just below FLT_MAX.
                c = values == ZerosLow    ? (draw < 30 ? (draw % 2 == 0 ? 0.0f : -0.0f) : plain)
                    : values == ZerosHigh ? (draw < 30 ? (draw % 2 == 0 ? 0.0f : -0.0f) : -plain)
                    : values == NanAndFar ? (draw < 5    ? nan
                                             : draw < 8  ? 3.0e38f
                                             : draw < 11 ? -3.0e38f
                                                         : plain)
                                          : (draw < 2   ? inf
                                             : draw < 4 ? -inf
                                                        : plain);
            }
            vb->Position3(int(v)) = Vec(p[0], p[1], p[2]);
        }
        kxPointer<kx::kxIndexBuffer> ib(new kx::kxIndexBuffer(
            int(indices), narrow ? kx::kxIndexBuffer::IBT_16BIT : kx::kxIndexBuffer::IBT_32BIT));
        for (uint32_t i = 0; i < indices; ++i) {
            // Equal counts make a soup that uses each vertex once. Otherwise indices run about 2
            // percent past the end: with 60000 vertices they go up to 61199.
            const uint32_t index = vertices == indices ? i : uint32_t(random() % (vertices + vertices / 50));
            if (narrow) {
                // With 65000 vertices the draw reaches 66299. Values from 65536 wrap to low
                // vertices (66299 becomes 763), while 65000 to 65535 stay past the end.
                static_cast<uint16_t*>(ib->GetRawData())[i] = uint16_t(index);
            } else {
                ib->GetData()[i] = index;
            }
        }
        return kxPointer<kx::kxTriMesh>(new kx::kxTriMesh(vb.get(), ib.get()));
    };
    struct Case {
        const char* name;
        Values values;
        bool placed;
        float start;  // the box starts as [start, -start]
    };
    // The last case starts with a maximum of -0, so the starting value itself competes with the
    // zeros in the mesh. The infinite case starts from infinity, as FLT_MAX would not be a neutral
    // start there.
    const Case cases[] = {
        {"zeros low", ZerosLow, false, FLT_MAX},    {"zeros high", ZerosHigh, false, FLT_MAX},
        {"zeros low, placed", ZerosLow, true, inf}, {"NaN and far", NanAndFar, false, FLT_MAX},
        {"infinite, placed", Infinite, true, inf},  {"zeros high from 0", ZerosHigh, false, 0.0f}};
    kx::ConcurrentPool two(2), eight(8);
    for (const Case& c : cases) {
        kxPointer<kx::kxNode> root(new kx::kxNode());
        kxPointer<kx::kxNode> group(new kx::kxNode());
        if (c.placed) {
            root->Local = scaled(1, Vec(10, 0, -0.5f));
            kx::kxGenericTransformation<float> turn;
            // A quarter turn about z: x and y change places, one of them with its sign flipped, so
            // zeros change sign as well.
            turn.SetRotate(Wm4::Matrix3<float>(0, -1, 0, 1, 0, 0, 0, 0, 1));
            group->Local = turn;
        }
        root->AttachChild(group);
        group->AttachChild(mesh(c.values, 300000, 300000, false, 1));  // a soup
        root->AttachChild(mesh(c.values, 60000, 200001, false, 2));    // shared corners, some past the end
        group->AttachChild(mesh(c.values, 65000, 90000, true, 3));     // 16-bit
        group->AttachChild(mesh(c.values, 3, 3, false, 4));            // small: on the calling thread
        std::vector<std::vector<float>> boxes;
        // The cast gives the list elements one common type; a plain nullptr beside pool pointers
        // would not compile.
        for (kx::ConcurrentPool* pool : {static_cast<kx::ConcurrentPool*>(nullptr), &two, &eight}) {
            float min[3] = {c.start, c.start, c.start}, max[3] = {-c.start, -c.start, -c.start};
            computeWorldAabb(root, min, max, nullptr, pool);
            boxes.push_back({min[0], min[1], min[2], max[0], max[1], max[2]});
        }
        // The first box comes from the run without a pool and is the reference for the other two.
        for (size_t k = 1; k < boxes.size(); ++k) {
            // Bytes are compared because == would accept -0 for +0 and would reject equal NaN
            // values.
            EXPECT_EQ(std::memcmp(boxes[k].data(), boxes[0].data(), 6 * sizeof(float)), 0)
                << c.name << ", pool " << k;
        }
    }
}

TEST(PostLoad, FixInvalidXFormsModes) {
    struct Case {
        const char* what;
        uint8_t mode;
        kx::kxGenericTransformation<float> local;
        bool fixed;
    };
    kx::kxGenericTransformation<float> mirror;
    // The determinant is -1 but the scale is 1, so automatic mode leaves a mirror in place.
    mirror.SetRotate(Wm4::Matrix3<float>(-1, 0, 0, 0, 1, 0, 0, 0, 1));
    // Mode 2 fixes a placement whose scale is not 1, mode 3 fixes a pure translation as well, and
    // mode 0 changes nothing.
    const Case cases[] = {
        {"auto, scale 2", 2, scaled(2), true},
        {"auto, scale 0.5", 2, scaled(0.5f), true},  // shrinking transforms are fixed too
        {"auto, mirror", 2, mirror, false},
        {"auto, translation", 2, scaled(1, Vec(1, 2, 3)), false},
        {"always, translation", 3, scaled(1, Vec(1, 2, 3)), true},
        {"invalid mode", 0, scaled(2), false},
    };
    for (const Case& c : cases) {
        kxPointer<kx::kxNode> root(new kx::kxNode());
        kxPointer<kx::kxNode> group(new kx::kxNode());
        group->Local = c.local;
        kxPointer<kx::kxTriMesh> mesh = triangle("m");
        // An own offset shows that the placement of the group is combined with that of the mesh
        // and does not replace it.
        mesh->Local = scaled(1, Vec(0, 0, 5));
        kxPointer<kx::kxXRefNode> xref(new kx::kxXRefNode());
        root->AttachChild(group);
        group->AttachChild(mesh);
        group->AttachChild(xref);
        FixXFormFunctor functor;
        functor.mode = c.mode;
        fixInvalidXForms(root, functor, nullptr);
        // The walk must take off the stack whatever it put there, on both outcomes.
        EXPECT_TRUE(functor.stack.empty()) << c.what;
        EXPECT_EQ(functor.meshes.size(), c.fixed ? 1u : 0u) << c.what;
        if (c.fixed) {
            EXPECT_TRUE(group->Local.IsIdentity()) << c.what;
            // The mesh and the reference carry the placement relative to the root's parent.
            const Vec expected = c.local.ApplyForward(Vec(0, 0, 5), true);
            // With scale 2 the mesh origin moves from (0, 0, 5) to (0, 0, 10).
            EXPECT_EQ(mesh->Local.ApplyForward(Vec(0, 0, 0), true), expected) << c.what;
            // The reference had no placement of its own, so it takes over that of the group
            // unchanged.
            EXPECT_EQ(xref->Local.ApplyForward(Vec(1, 0, 0), true), c.local.ApplyForward(Vec(1, 0, 0), true));
            functor.bakeMeshes(nullptr);
            EXPECT_TRUE(mesh->Local.IsIdentity());
            // Vertex (1, 0, 0) is first moved to (1, 0, 5) by the mesh, then placed by the group:
            // scale 2 gives (2, 0, 10).
            EXPECT_EQ(mesh->getVBuffer()->Position3(1), c.local.ApplyForward(Vec(1, 0, 5), true)) << c.what;
        } else {
            EXPECT_EQ(group->Local, c.local) << c.what;
        }
    }
}

TEST(PostLoad, FixInvalidXFormsGivesSharedDefinitionsAPrivateCopy) {
    kxPointer<kx::kxInstanceDefId> shared(new kx::kxInstanceDefId());
    shared->metadata["k"] = 1;
    shared->kind = kx::kxInstanceDefId::KindPart;
    kxPointer<kx::kxNode> root(new kx::kxNode());
    kxPointer<kx::kxNode> first(new kx::kxNode()), second(new kx::kxNode());
    // Both nodes are instances of one definition, but just the first gets a scale. Fixing it
    // changes its content and not that of the second, so they can no longer share.
    for (kx::kxNode* node : {first.get(), second.get()}) {
        kx::kxInstanceMetaData* instance = new kx::kxInstanceMetaData();
        instance->setDefinition(shared);
        node->setMetadata(instance);
        root->AttachChild(node);
    }
    first->Local = scaled(3);
    FixXFormFunctor functor;
    fixInvalidXForms(root, functor, nullptr);
    kx::kxInstanceDefId* copy = first->getMetadata<kx::kxInstanceMetaData>()->getDefinition();
    EXPECT_NE(copy, shared.get());
    // Metadata and kind are carried over to the copy.
    EXPECT_EQ(copy->metadata.at("k").toInteger(), 1);
    EXPECT_EQ(copy->kind, uint32_t(kx::kxInstanceDefId::KindPart));
    // The count drops from two to one because the first node no longer refers to the shared
    // definition.
    EXPECT_EQ(shared->instanceCount, 1u);
    EXPECT_EQ(second->getMetadata<kx::kxInstanceMetaData>()->getDefinition(), shared.get());
}

TEST(PostLoad, UnitScaleOfTranslationsAndPaths) {
    kxPointer<kx::kxNode> root(new kx::kxNode());
    root->SetName("top");
    kxPointer<kx::kxNode> group(new kx::kxNode());
    group->SetName("g");
    group->Local = scaled(1, Vec(1, 2, 3));
    kxPointer<kx::kxTriMesh> a = triangle("");
    // Both meshes use one vertex buffer, so the collected list holds it twice and the baking has
    // to notice.
    kxPointer<kx::kxTriMesh> b = triangle("b", a->getVBuffer());
    root->AttachChild(group);
    group->AttachChild(a);
    group->AttachChild(b);
    ApplyUnitScaleFunctor functor;
    functor.scale = 10.0f;
    // This step scales translations and collects the buffers; vertices stay as they are until
    // bakeMeshes runs.
    applyUnitScaleToTranslations(root, functor, nullptr);
    EXPECT_EQ(group->Local.GetTranslate(), Vec(10, 20, 30));
    EXPECT_EQ(functor.buffers.size(), 2u);  // one entry per mesh
    functor.bakeMeshes(nullptr);
    // Scaled once to 10, although the buffer was listed twice.
    EXPECT_EQ(a->getVBuffer()->Position3(1), Vec(10, 0, 0));
    EXPECT_EQ(getNodePath(b), "top/g/b");
    EXPECT_EQ(getNodePath(a), "top/g");  // an empty own name adds no separator
    EXPECT_EQ(getNodePath(root), "top");
}

// Keeps the inputs and outputs of one buildPartDefinitions run together. The context points at
// members of the same object, so a copy would still write into the original; create it in place
// and do not copy it.
struct Typing {
    std::list<std::string> warnings, errors;
    std::string rootId;
    PsPartMap parts;
    SourceModelMap models;
    PartDefinitionBuildContext context;
    Typing(bool linkMetadata = false) {
        context.warnings = &warnings;
        context.errors = &errors;
        context.rootDocId = &rootId;
        context.partDefinitions = &parts;
        context.sourceModels = &models;
        context.extractLinkMetadata = linkMetadata;
    }
};

TEST(NodeTyping, MeshAsTopNode) {
    Typing t;
    kxPointer<kx::kxTriMesh> mesh = triangle("only");
    ASSERT_TRUE(buildPartDefinitions(t.context, mesh, nullptr));
    ASSERT_EQ(t.parts.size(), 1u);
    // The id of the top part is written through the context, so it can be looked up only after the
    // build.
    const PsPartDefinition& part = t.parts.at(t.rootId);
    // A mesh at the top is root and geometry in one part, with no group above it and no child
    // link.
    EXPECT_EQ(part.nodeTypes, PsNodeRoot | PsNodeGeometry);
    EXPECT_TRUE(part.childLinks.empty());
    EXPECT_EQ(part.metadata.at("Name").toString(), "only");
    EXPECT_EQ(part.metadata.count("psconverter:type"), 0u);
    EXPECT_EQ(t.models.size(), 1u);
}

TEST(NodeTyping, SharedDefinitionsMeshesAndReferences) {
    Typing t(true);
    kxPointer<kx::kxNode> root(new kx::kxNode());
    root->SetName("asm");
    // Both bolts refer to this definition, so they become two links to one part.
    kxPointer<kx::kxInstanceDefId> component(new kx::kxInstanceDefId());
    component->kind = kx::kxInstanceDefId::KindComponent;
    component->sharingMode = kx::kxInstanceDefId::SharingMerged;
    component->metadata["Name"] = "Bolt";
    kxPointer<kx::kxTriMesh> first = triangle("m1");
    for (int i = 0; i < 2; ++i) {
        kxPointer<kx::kxNode> instance(new kx::kxNode());
        instance->SetName("bolt." + std::to_string(i));
        instance->Local = scaled(1, Vec(float(i), 0, 0));
        kx::kxInstanceMetaData* metadata = new kx::kxInstanceMetaData();
        metadata->setDefinition(component);
        // The serial differs per instance, which shows below whose value ends up in the shared
        // part.
        metadata->metadata["serial"] = i;
        instance->setMetadata(metadata);
        // The mesh of the second instance is never visited, so m2 adds neither a part nor a source
        // model.
        instance->AttachChild(i == 0 ? first : triangle("m2"));
        root->AttachChild(instance);
    }
    // A second mesh over the same buffers as m1 shares its source model.
    kxPointer<kx::kxTriMesh> twin(new kx::kxTriMesh(first->getVBuffer(), first->getIBuffer()));
    // The display state ends up as the hidden flag on the link to the part.
    twin->setDisplayState(kx::kxSpatial::CULL_ALWAYS);
    root->AttachChild(twin);
    kxPointer<kx::kxXRefNode> xref(new kx::kxXRefNode());
    xref->SetName("ref");
    xref->setXRef("other.plmxml");
    // Content below a reference is not walked: the part for the reference has no child links.
    xref->AttachChild(triangle("preview"));
    root->AttachChild(xref);
    kxPointer<kx::kxNode> annotated(new kx::kxNode());
    annotated->setMetadata(new kx::kxCadCaptureMetaData());  // captures alone: no entry
    root->AttachChild(annotated);
    // A plain spatial is neither a node nor a mesh. It sets the unknown flag but still gets a part
    // and a link.
    root->AttachChild(new kx::kxSpatial());

    ASSERT_TRUE(buildPartDefinitions(t.context, root, nullptr));
    const PsPartDefinition& top = t.parts.at(t.rootId);
    // Two bolts, the twin, the reference, the annotated node and the plain spatial, in the order
    // they were attached.
    ASSERT_EQ(top.childLinks.size(), 6u);
    EXPECT_EQ(top.childLinks[0].ref, top.childLinks[1].ref);  // two instances, one definition
    EXPECT_EQ(top.childLinks[1].transformation.GetTranslate(), Vec(1, 0, 0));
    // Sharing mode 1 merges instance metadata into the definition: no link metadata.
    EXPECT_TRUE(top.childLinks[0].metadata.empty());
    const PsPartDefinition& bolt = t.parts.at(top.childLinks[0].ref);
    EXPECT_EQ(bolt.name, "bolt.1");  // the last instance walked names it
    EXPECT_EQ(bolt.metadata.at("Name").toString(), "Bolt");
    EXPECT_EQ(bolt.metadata.at("psconverter:type").toString(), "component");
    // The serial comes from the first instance, unlike the name, which the last one sets.
    EXPECT_EQ(bolt.metadata.at("serial").toInteger(), 0);
    EXPECT_EQ(bolt.childLinks.size(), 1u);  // only the first instance's subtree is walked
    EXPECT_TRUE(top.childLinks[2].hidden);
    // Same vertex and index buffers mean the same source model, though the meshes are separate
    // parts.
    EXPECT_EQ(t.parts.at(top.childLinks[2].ref).sourceModelId,
              t.parts.at(bolt.childLinks[0].ref).sourceModelId);
    EXPECT_EQ(t.models.size(), 1u);
    // The one source model lists both meshes that use it, m1 and its twin.
    EXPECT_EQ(t.models.begin()->second.objects.size(), 2u);
    const PsPartDefinition& ref = t.parts.at(top.childLinks[3].ref);
    EXPECT_EQ(ref.nodeTypes, PsNodeGroup | PsNodeXRef);
    EXPECT_EQ(ref.xrefPath, "other.plmxml");
    EXPECT_TRUE(ref.childLinks.empty());
    EXPECT_TRUE(t.parts.at(top.childLinks[4].ref).annotations.empty());
    EXPECT_TRUE(t.context.unknownSpatialFound);
    // Only a path was set on the reference, no data, which gives a warning and not a failure.
    EXPECT_EQ(t.warnings, std::list<std::string>{"this xref component ref has null xref data"});
    // The root, the bolt, m1, the twin, the reference, the annotated node and the plain spatial.
    EXPECT_EQ(t.parts.size(), 7u);
}

TEST(NodeTyping, LinkMetadataAndAnnotations) {
    Typing t(true);
    kxPointer<kx::kxNode> root(new kx::kxNode());
    kxPointer<kx::kxNode> child(new kx::kxNode());
    child->SetName("c");
    // No definition is set here, so the instance metadata goes to the link, which then gets a
    // document id of its own.
    kx::kxInstanceMetaData* instance = new kx::kxInstanceMetaData();
    instance->metadata["torque"] = 12;
    child->setMetadata(instance);
    kx::kxCadAnnotationMetadata* views = new kx::kxCadAnnotationMetadata();
    // A second metadata object of another type does not displace the first: both the torque and
    // the annotation are found below.
    child->setMetadata(views);
    root->AttachChild(child);
    ASSERT_TRUE(buildPartDefinitions(t.context, root, nullptr));
    const PsChildLink& link = t.parts.at(t.rootId).childLinks.at(0);
    EXPECT_EQ(link.metadata.at("torque").toInteger(), 12);
    EXPECT_EQ(link.metadataDocId.size(), 32u);
    const PsPartDefinition& part = t.parts.at(link.ref);
    ASSERT_EQ(part.annotations.size(), 1u);
    EXPECT_EQ(part.annotations.front().name, "c");
    // The part refers to the annotation object from the scene, not to a copy.
    EXPECT_EQ(part.annotations.front().annotations.get(), views);
}

TEST(NodeTyping, CyclicInstanceSceneFailsInTheLinkStep) {
    // An instance of a definition below an instance of the same definition.
    Typing t;
    kxPointer<kx::kxInstanceDefId> definition(new kx::kxInstanceDefId());
    kxPointer<kx::kxNode> root(new kx::kxNode());
    kxPointer<kx::kxNode> outer(new kx::kxNode()), inner(new kx::kxNode());
    for (kx::kxNode* node : {outer.get(), inner.get()}) {
        kx::kxInstanceMetaData* instance = new kx::kxInstanceMetaData();
        instance->setDefinition(definition);
        node->setMetadata(instance);
    }
    root->AttachChild(outer);
    outer->AttachChild(inner);
    inner->AttachChild(triangle("m"));
    // Building the parts succeeds: the inner instance becomes a link from the definition to
    // itself. The cycle is noticed when the links are resolved.
    ASSERT_TRUE(buildPartDefinitions(t.context, root, nullptr));
    PsPartNodeMap nodes;
    PsPartNode* top = nullptr;
    std::list<std::string> errors;
    EXPECT_FALSE(createPartRelationshipLinks(t.parts, nodes, top, errors));
    ASSERT_EQ(errors.size(), 1u);
    // Only the start is compared, because the part id that follows is generated.
    EXPECT_EQ(errors.front().rfind("Cyclic product structure, part ", 0), 0u);
    // The node map is released by the caller, also after a failed link step.
    destroyPartMap(nodes);
}

TEST(NodeTyping, DepthLimit) {
    Typing t;
    kxPointer<kx::kxNode> root(new kx::kxNode());
    kx::kxNode* current = root;
    // The loop includes the limit, so 1001 nodes hang below the root, one more than the 1000
    // levels in the message.
    for (uint32_t i = 0; i <= kMaxSceneDepth; ++i) {
        kx::kxNode* child = new kx::kxNode();
        // Attached before it becomes the current node, so the chain under the root keeps it alive.
        current->AttachChild(child);
        current = child;
    }
    EXPECT_FALSE(buildPartDefinitions(t.context, root, nullptr));
    EXPECT_EQ(t.errors, std::list<std::string>{"Scene deeper than 1000 levels"});
}

}  // namespace
