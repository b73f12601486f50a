// Mesh cleaner, submesh features, index-range patching and the per-record migration. Expected values
// are worked out by hand from the meshes built here; records are compressed and decompressed with
// libbrotli itself and their scene object files laid out by GeometryDriverHelper.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxFeatureMetadata.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "migration/from40to41/GeometryFeatureMigration.h"
#include "migration/from40to41/MeshCleaner40.h"
#include "migration/from40to41/SubmeshFeatures.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqNormalFormatConversion.h"

namespace {

using namespace tq::migration::ferrygate;
using kx::kxPointer;
using V3 = std::array<float, 3>;

// Short name for the mark of a removed slot, so that the remap tables below stay readable.
constexpr uint32_t X = IndexRemapInfo::kRemoved;

// The constructor with defaults lets a case give just the leading lists in braces, such as
// {kSquare, {}, {0, 1, 2}}, and leave out the outline and the colours.
struct MeshData {
    MeshData(std::vector<V3> p = {}, std::vector<V3> n = {}, std::vector<uint32_t> i = {},
             std::vector<uint32_t> o = {}, bool c = false)
        : positions(std::move(p)),
          normals(std::move(n)),
          indices(std::move(i)),
          outline(std::move(o)),
          colours(c) {}
    std::vector<V3> positions;
    std::vector<V3> normals;  // one per position; empty: all (0, 0, 1)
    std::vector<uint32_t> indices;
    std::vector<uint32_t> outline;  // segments; empty: no outline metadata
    bool colours = false;           // an extra colour channel
};

// The mesh comes back as a raw pointer without an owner: the caller puts it into a kxPointer or
// attaches it to a node.
kx::kxTriMesh* makeMesh(const MeshData& m) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    if (m.colours) layout.SetColorChannels(0, 4);
    kx::kxVertexBuffer* vertices = new kx::kxVertexBuffer(layout, int(m.positions.size()));
    for (size_t i = 0; i < m.positions.size(); ++i) {
        const V3& p = m.positions[i];
        // Equal default normals matter for the weld cases, since vertices at one position with
        // different normals stay apart. A given normal list must be as long as the positions.
        const V3 n = m.normals.empty() ? V3{0, 0, 1} : m.normals[i];
        // The address is the buffer start plus i strides plus the offset of the attribute. With a
        // 24-byte vertex, vertex 2 starts at byte 48. Going through the layout keeps this right
        // when the colour channel widens the stride.
        std::memcpy(
            vertices->GetData() + i * size_t(layout.GetVertexSize()) + size_t(layout.GetPositionOffset()),
            p.data(), 12);
        std::memcpy(
            vertices->GetData() + i * size_t(layout.GetVertexSize()) + size_t(layout.GetNormalOffset()),
            n.data(), 12);
    }
    kx::kxIndexBuffer* indices = new kx::kxIndexBuffer(int(m.indices.size()));
    std::copy(m.indices.begin(), m.indices.end(), indices->GetData());
    kx::kxTriMesh* mesh = new kx::kxTriMesh(vertices, indices);
    // A mesh without segments gets no outline object at all, rather than one with an empty buffer.
    if (!m.outline.empty()) {
        kxPointer<kx::kxIndexBuffer> lines(new kx::kxIndexBuffer(int(m.outline.size())));
        std::copy(m.outline.begin(), m.outline.end(), lines->GetData());
        kxPointer<kx::kxOutlineMetadata> outline(new kx::kxOutlineMetadata());
        outline->setIndexBuffer(lines.get());
        mesh->setMetadata(outline.get());
    }
    return mesh;
}

// Null counts as empty, so an absent buffer can be held against an expected empty list.
std::vector<uint32_t> indicesOf(const kx::kxIndexBuffer* buffer) {
    if (buffer == nullptr) return {};
    return std::vector<uint32_t>(buffer->GetData(), buffer->GetData() + buffer->GetIndexQuantity());
}

// Copies the positions out by value, so the result stays usable after the cleaner has replaced the
// buffer. The buffer itself must not be null.
std::vector<V3> positionsOf(const kx::kxVertexBuffer* buffer) {
    std::vector<V3> out;
    for (int i = 0; i < buffer->GetVertexQuantity(); ++i) {
        const Wm4::Vector3<float>& p = buffer->Position3(i);
        out.push_back({p[0], p[1], p[2]});
    }
    return out;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A quad (two triangles) and its square's corners.
const std::vector<V3> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// Each row gives a mesh and the complete expected outcome of cleaning it. A slot is a place in the
// index buffer, and slotRemap gives for each old slot its new place. When the second of three
// triangles goes, slots 3 to 5 are marked removed and slots 6 to 8 move to 3 to 5.
TEST(MeshCleaner40, CaseTable) {
    struct Case {
        const char* name;
        MeshData mesh;
        bool empty;
        uint32_t removedTriangles, removedVertices, removedSegments;
        std::vector<uint32_t> slotRemap;  // empty with empty set
        std::vector<uint32_t> indices;    // after
        std::vector<V3> positions;        // after
        std::vector<uint32_t> outline;    // after
        // These compare buffer objects, not contents. The index buffer object stays when no
        // triangle goes, even if its values are rewritten: the welded pair turns 0, 3, 4 into 0,
        // 2, 3 in place. An emptied mesh keeps both of its buffers untouched.
        bool sameVertexBuffer, sameIndexBuffer;
    };
    // Two rows in detail. With another normal at the same position, vertices 1 and 2 stay
    // separate, so triangles 0-1-3 and 0-2-3 are no duplicates, while 1-2-3 has two corners at one
    // place and goes. With the NaN at vertex 3, triangles 0-3-4 and 3-2-4 go, vertex 3 is dropped,
    // vertex 4 becomes 3, and the last triangle 0-2-4 turns into 0-2-3.
    const Case cases[] = {
        {"identity",
         {kSquare, {}, {0, 1, 2, 0, 2, 3}},
         false,
         0,
         0,
         0,
         {0, 1, 2, 3, 4, 5},
         {0, 1, 2, 0, 2, 3},
         kSquare,
         {},
         true,
         true},
        {"extra colour channel dropped",
         {kSquare, {}, {0, 1, 2, 0, 2, 3}, {}, true},
         false,
         0,
         0,
         0,
         {0, 1, 2, 3, 4, 5},
         {0, 1, 2, 0, 2, 3},
         kSquare,
         {},
         false,
         true},
        {"all degenerate",
         {{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {}, {0, 1, 2, 2, 2, 0}},
         true,
         2,
         3,
         0,
         {},
         {0, 1, 2, 2, 2, 0},
         {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}},
         {},
         true,
         true},
        {"duplicate in both windings",
         {kSquare, {}, {0, 1, 2, 2, 1, 0, 0, 2, 3}},
         false,
         1,
         0,
         0,
         {0, 1, 2, X, X, X, 3, 4, 5},
         {0, 1, 2, 0, 2, 3},
         kSquare,
         {},
         true,
         false},
        {"unused vertex dropped",
         {{{0, 0, 0}, {9, 9, 9}, {1, 0, 0}, {1, 1, 0}}, {}, {0, 2, 3}},
         false,
         0,
         1,
         0,
         {0, 1, 2},
         {0, 1, 2},
         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}},
         {},
         false,
         true},
        {"welded pair",
         {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 0}}, {}, {0, 1, 2, 0, 3, 4}},
         false,
         0,
         1,
         0,
         {0, 1, 2, 3, 4, 5},
         {0, 1, 2, 0, 2, 3},
         kSquare,
         {},
         false,
         true},
        {"same position, other normal: not welded, triangle degenerate",
         {{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}},
          {{0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 0, 1}},
          {0, 1, 3, 0, 2, 3, 1, 2, 3}},
         false,
         1,
         0,
         0,
         {0, 1, 2, 3, 4, 5, X, X, X},
         {0, 1, 3, 0, 2, 3},
         {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}},
         {},
         true,
         false},
        {"-0.0 and 0.0 differ",
         {{{0, 0, 0}, {-0.0f, 0, 0}, {1, 1, 0}}, {}, {0, 1, 2}},
         false,
         0,
         0,
         0,
         {0, 1, 2},
         {0, 1, 2},
         {{0, 0, 0}, {-0.0f, 0, 0}, {1, 1, 0}},
         {},
         true,
         true},
        {"NaN vertex removes every triangle on it",
         {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {kNaN, 0, 0}, {0, 1, 0}},
          {},
          {0, 1, 2, 0, 3, 4, 3, 2, 4, 0, 2, 4}},
         false,
         2,
         1,
         0,
         {0, 1, 2, X, X, X, X, X, X, 3, 4, 5},
         {0, 1, 2, 0, 2, 3},
         kSquare,
         {},
         false,
         false},
        {"infinity",
         {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, kInf, 0}}, {}, {0, 1, 2, 0, 2, 3}},
         false,
         1,
         1,
         0,
         {0, 1, 2, X, X, X},
         {0, 1, 2},
         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}},
         {},
         false,
         false},
        // Outline: 0-1 kept; 3-4 becomes 2-3 and 2-4 repeats it; 2-3 collapses onto vertex 2;
        // 1-0 repeats 0-1.
        {"outline welded, collapsed and repeated",
         {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 0}},
          {},
          {0, 1, 2, 0, 3, 4},
          {0, 1, 3, 4, 2, 4, 2, 3, 1, 0}},
         false,
         0,
         1,
         3,
         {0, 1, 2, 3, 4, 5},
         {0, 1, 2, 0, 2, 3},
         kSquare,
         {0, 1, 2, 3},
         false,
         true},
        // The outline follows the removed duplicate's edges out, even where the kept twin has them.
        {"outline on a removed triangle's edges",
         {kSquare, {}, {0, 1, 2, 2, 1, 0, 0, 2, 3}, {0, 1, 2, 3, 3, 0}},
         false,
         1,
         0,
         1,
         {0, 1, 2, X, X, X, 3, 4, 5},
         {0, 1, 2, 0, 2, 3},
         kSquare,
         {2, 3, 3, 0},
         true,
         false},
    };
    for (const Case& c : cases) {
        kxPointer<kx::kxTriMesh> mesh(makeMesh(c.mesh));
        // Taken before the cleaning, to tell afterwards whether the mesh still holds the same
        // buffer objects.
        const kx::kxVertexBuffer* vertices = mesh->getVBuffer();
        const kx::kxIndexBuffer* indices = mesh->getIBuffer();
        MeshCleaner cleaner;
        IndexRemapInfo remap;
        // The outputs start from wrong values here and on the next line, so a cleaner that added
        // to them, or left one unset, would be noticed.
        remap.indexCount = 77;
        uint32_t triangles = 9, removedVertices = 9, segments = 9;
        bool empty = false;
        ASSERT_TRUE(cleaner.cleanupMesh(mesh.get(), triangles, removedVertices, segments, empty, remap))
            << c.name;
        EXPECT_EQ(empty, c.empty) << c.name;
        EXPECT_EQ(triangles, c.removedTriangles) << c.name;
        EXPECT_EQ(removedVertices, c.removedVertices) << c.name;
        EXPECT_EQ(segments, c.removedSegments) << c.name;
        EXPECT_EQ(remap.slotRemap, c.slotRemap) << c.name;
        // For an emptied mesh the remap counts no indices, although its index buffer still holds
        // the old ones.
        EXPECT_EQ(remap.indexCount, c.empty ? 0u : uint32_t(c.indices.size())) << c.name;
        EXPECT_EQ(indicesOf(mesh->getIBuffer()), c.indices) << c.name;
        const std::vector<V3> positions = positionsOf(mesh->getVBuffer());
        ASSERT_EQ(positions.size(), c.positions.size()) << c.name;
        for (size_t i = 0; i < positions.size(); ++i) {
            // Compared as bytes because -0.0f == 0.0f is true, and the row on signed zeros would
            // then prove nothing.
            EXPECT_EQ(std::memcmp(positions[i].data(), c.positions[i].data(), 12), 0) << c.name << " " << i;
        }
        // Three position and three normal floats make 24 bytes, which is what the row with the
        // colour channel has to shrink to. An emptied mesh is not converted, so it is left out
        // here.
        if (!c.empty) {
            EXPECT_EQ(mesh->getVBuffer()->GetAttributes().GetVertexSize(), 24) << c.name;
        }
        kx::kxOutlineMetadata* outline = mesh->getMetadata<kx::kxOutlineMetadata>();
        EXPECT_EQ(outline != nullptr ? indicesOf(outline->getIBuffer().get()) : std::vector<uint32_t>(),
                  c.outline)
            << c.name;
        EXPECT_EQ(mesh->getVBuffer() == vertices, c.sameVertexBuffer) << c.name;
        EXPECT_EQ(mesh->getIBuffer() == indices, c.sameIndexBuffer) << c.name;
        // Every kept slot holds the old slot's vertex, by position.
        for (size_t slot = 0; slot < remap.slotRemap.size(); ++slot) {
            if (remap.slotRemap[slot] == X) continue;
            // In the welded pair, old slot 4 named vertex 3 and new slot 4 names vertex 2, both at
            // (1, 1, 0). The check therefore follows positions and not vertex numbers, which
            // welding changes.
            const V3& before = c.mesh.positions[c.mesh.indices[slot]];
            const V3& after = positions[mesh->getIBuffer()->GetData()[remap.slotRemap[slot]]];
            EXPECT_EQ(std::memcmp(before.data(), after.data(), 12), 0) << c.name << " slot " << slot;
        }
    }
}

// The index checks come before any change to the mesh, so the refusals in the table leave buffers
// and remap alone. The outline's pairing is checked later, which is why the last part of this test
// finds the mesh already cleaned.
TEST(MeshCleaner40, RefusalsLeaveTheMeshAsItWas) {
    kxtest::LogCapture log;
    kx::kxAttributes noNormals;
    noNormals.SetPositionChannels(3);
    // The square has 4 vertices, so index 4 is the smallest one out of range. The outline is held
    // to the same limit, and five indices do not make whole triangles.
    const struct {
        const char* name;
        MeshData mesh;
        const char* line;
    } cases[] = {
        {"index at the vertex count",
         {kSquare, {}, {0, 1, 2, 0, 2, 4}},
         "CRITICAL:Index out of range at cleanup"},
        {"outline index past the end",
         {kSquare, {}, {0, 1, 2}, {0, 7}},
         "CRITICAL:Index out of range at cleanup"},
        {"index count not a multiple of 3",
         {kSquare, {}, {0, 1, 2, 0, 2}},
         "CRITICAL:Error during the index buffer cleanup"},
    };
    for (const auto& c : cases) {
        // Cleared per case, so that the last line read below can only come from this one.
        log.clear();
        kxPointer<kx::kxTriMesh> mesh(makeMesh(c.mesh));
        // The vertex buffer is checked as an object; the indices are copied, because they could be
        // rewritten in place without the pointer changing.
        const kx::kxVertexBuffer* vertices = mesh->getVBuffer();
        const std::vector<uint32_t> before = indicesOf(mesh->getIBuffer());
        MeshCleaner cleaner;
        IndexRemapInfo remap;
        uint32_t a = 0, b = 0, s = 0;
        bool empty = false;
        EXPECT_FALSE(cleaner.cleanupMesh(mesh.get(), a, b, s, empty, remap)) << c.name;
        EXPECT_EQ(mesh->getVBuffer(), vertices) << c.name;
        EXPECT_EQ(indicesOf(mesh->getIBuffer()), before) << c.name;
        EXPECT_TRUE(remap.slotRemap.empty()) << c.name;
        // Asserted, since back() on an empty list is undefined.
        ASSERT_FALSE(log.lines().empty()) << c.name;
        EXPECT_EQ(log.lines().back(), c.line) << c.name;
    }
    // Another layout.
    log.clear();
    // This refusal depends on the layout alone: positions without normals. The contents of the two
    // buffers play no part.
    kxPointer<kx::kxTriMesh> bare(
        new kx::kxTriMesh(new kx::kxVertexBuffer(noNormals, 3), new kx::kxIndexBuffer(3)));
    MeshCleaner cleaner;
    IndexRemapInfo remap;
    uint32_t a = 0, b = 0, s = 0;
    bool empty = false;
    EXPECT_FALSE(cleaner.cleanupMesh(bare.get(), a, b, s, empty, remap));
    EXPECT_EQ(log.lines().back(), "CRITICAL:VBuffer is incompatible with this mesh cleaner");
    // An odd outline: new buffers, old outline.
    log.clear();
    // Vertex 3 is unused and gets dropped, while the outline has three indices and so half a
    // segment. The vertex buffer shrinks from 4 to 3 before the outline is refused.
    kxPointer<kx::kxTriMesh> odd(
        makeMesh({{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {9, 9, 9}}, {}, {0, 1, 2}, {0, 1, 2}}));
    const std::vector<uint32_t> oldOutline =
        indicesOf(odd->getMetadata<kx::kxOutlineMetadata>()->getIBuffer().get());
    // A false result does not mean an untouched mesh: in this case the new buffers are in place
    // and the remap is filled, as the checks below show.
    EXPECT_FALSE(cleaner.cleanupMesh(odd.get(), a, b, s, empty, remap));
    EXPECT_EQ(log.lines().back(), "CRITICAL:Error during the outline index buffer cleanup");
    EXPECT_EQ(odd->getVBuffer()->GetVertexQuantity(), 3);
    EXPECT_EQ(indicesOf(odd->getMetadata<kx::kxOutlineMetadata>()->getIBuffer().get()), oldOutline);
    EXPECT_EQ(remap.indexCount, 3u);
}

// Cleaning a whole node gives one remap record per mesh in traversal order, including the meshes
// it detaches. Record numbers therefore go by the children as they were before the call.
TEST(MeshCleaner40, NodeDetachesEmptiedMeshes) {
    kxPointer<kx::kxNode> group(new kx::kxNode());
    kx::kxTriMesh* good = makeMesh({kSquare, {}, {0, 1, 2, 0, 2, 3}});
    // Two corners at one position make the single triangle degenerate, so this mesh ends up empty.
    // The pointer is not used after the cleaning, since detaching may release the mesh.
    kx::kxTriMesh* flat = makeMesh({{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {}, {0, 1, 2}});
    group->AttachChild(good);
    group->AttachChild(flat);
    MeshCleaner cleaner;
    // Five records on entry, to show that the list is brought to the number of meshes and not
    // merely appended to.
    std::vector<IndexRemapInfo> records(5);
    uint32_t t = 0, v = 0, s = 0;
    ASSERT_TRUE(cleaner.cleanupNode(group.get(), t, v, s, records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].slotRemap, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(records[1].indexCount, 0u);
    EXPECT_TRUE(records[1].slotRemap.empty());
    // The triangle and the three vertices come from the emptied mesh; the square contributes
    // nothing to either sum.
    EXPECT_EQ(t, 1u);
    EXPECT_EQ(v, 3u);
    ASSERT_EQ(group->GetQuantity(), 1);
    EXPECT_EQ(group->GetChild(0), good);

    // A mesh given as the node stays attached.
    kxPointer<kx::kxNode> parent(new kx::kxNode());
    kx::kxTriMesh* alone = makeMesh({{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {}, {0, 1, 2}});
    parent->AttachChild(alone);
    // The list still has two records from the first call and must come back with one.
    ASSERT_TRUE(cleaner.cleanupNode(alone, t, v, s, records));
    EXPECT_EQ(parent->GetQuantity(), 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].slotRemap.empty());
}

// ---- features

struct Features {
    // The order matters: run() and the expected values in the tables fill this struct by position.
    // The names shorten the counters for normal conversion errors, cleanup errors, no features
    // found and feature computation errors.
    uint32_t total, normal, cleanup, none, computation;
    size_t segments;  // index count / 2 of the feature metadata, 0 without
};

// Runs the feature pass over a tree with fresh counters, so the result describes this call alone.
// The remap table belongs to the caller and keeps entries from one call to the next, keyed by mesh
// address.
Features run(kx::kxSpatial* node, zq::NormalFormat format, std::map<kx::kxTriMesh*, IndexRemapInfo>& remaps) {
    FeatureMigrationCounters counters;
    GeometryRecordHeader header;
    SubmeshFeatureContext context;
    context.remapMap = &remaps;
    context.packNormalFormat = format;
    context.counters = &counters;
    context.header = &header;
    // True is expected even where a mesh fails: such a failure is counted and does not fail the
    // subtree.
    EXPECT_TRUE(computeSubtreeFeatures(node, context, nullptr));
    size_t segments = 0;
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, node, false);
    for (kx::kxTriMesh* mesh : meshes) {
        if (auto* feature = mesh->getMetadata<kx::kxFeatureMetadata>()) {
            segments += size_t(feature->getSegmentIBuffer()->GetIndexQuantity()) / 2;
        }
        // The old outline has to be gone whatever the outcome, including the runs that end in an
        // error.
        EXPECT_EQ(mesh->getMetadata<kx::kxOutlineMetadata>(), nullptr);
    }
    return {counters.total,           counters.normalConversionErrors,   counters.cleanupErrors,
            counters.noFeaturesFound, counters.featureComputationErrors, segments};
}

// A cube of 24 vertices (each face its own four, with the face's normal).
MeshData cube() {
    // Faces share positions but not vertices. As their normals differ, the cleaner does not weld
    // the corners, and the mesh keeps its 24 vertices and 36 indices.
    MeshData m;
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            // Number of the face's first vertex: axis 1 with side 0 starts at 8.
            const uint32_t base = uint32_t(m.positions.size());
            V3 n{0, 0, 0};
            n[size_t(axis)] = side ? 1.0f : -1.0f;
            // The cyclic choice makes u, w and the axis right-handed, so the corners run
            // counter-clockwise when seen from the positive side. For axis 1 this gives u = 2 and
            // w = 0.
            const int u = (axis + 1) % 3, w = (axis + 2) % 3;
            const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (const auto& c : corners) {
                V3 p{0, 0, 0};
                p[size_t(axis)] = float(side);
                p[size_t(u)] = c[0];
                p[size_t(w)] = c[1];
                m.positions.push_back(p);
                m.normals.push_back(n);
            }
            // The order of the corners suits the positive side, and the other side needs it
            // reversed to face outwards. For axis 2 and side 1 the first triangle is (0,0,1),
            // (1,0,1), (1,1,1), whose normal is +z.
            if (side) {
                m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
            } else {
                m.indices.insert(m.indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
            }
        }
    }
    return m;
}

// An open cylinder (no caps) of n sides, smooth normals, its two rims the outline.
MeshData cylinder(uint32_t n) {
    MeshData m;
    for (uint32_t i = 0; i < n; ++i) {
        const float a = 2.0f * float(M_PI) * float(i) / float(n);
        // Two vertices per step: 2i on the lower rim and 2i + 1 on the upper one. Neighbouring
        // sides share them along with the radial normal, so no crease arises between sides.
        for (float z : {0.0f, 2.0f}) {
            m.positions.push_back({std::cos(a), std::sin(a), z});
            m.normals.push_back({std::cos(a), std::sin(a), 0});
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        // The modulo closes the ring without a doubled seam: for n = 24 the last side runs from
        // vertex 46 back to vertex 0.
        const uint32_t a = 2 * i, b = 2 * ((i + 1) % n);
        // Two triangles per side with one winding; side 0 gives 0, 2, 3 and 0, 3, 1.
        m.indices.insert(m.indices.end(), {a, b, b + 1, a, b + 1, a + 1});
    }
    return m;
}

// A subdivided icosahedron, every vertex shared, normals radial: no crease, no border.
MeshData sphere() {
    MeshData m;
    // The golden ratio, with which the twelve points below are the corners of a regular
    // icosahedron.
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    std::vector<V3> p = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                         {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    std::vector<uint32_t> f = {0, 11, 5,  0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                               4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3,  4,  2, 3, 2, 6, 3,
                               6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6,  2, 10, 8,  6, 7, 9, 8, 1};
    // Each level splits a triangle into four: 20 become 80 and then 320, while the vertices grow
    // from 12 to 42 and then 162.
    for (int level = 0; level < 2; ++level) {
        // Remembers the midpoint of each edge within one level. The key is ordered, so the two
        // triangles on an edge, which run along it in opposite directions, get the same vertex and
        // the surface stays closed.
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> middle;
        auto mid = [&](uint32_t a, uint32_t b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto found = middle.find(key);
            if (found != middle.end()) return found->second;
            // The midpoint is computed into a temporary before the list grows, so a reallocation
            // does no harm. It is still off the sphere; the scaling after both levels moves it
            // there.
            p.push_back({(p[a][0] + p[b][0]) / 2, (p[a][1] + p[b][1]) / 2, (p[a][2] + p[b][2]) / 2});
            return middle[key] = uint32_t(p.size() - 1);
        };
        std::vector<uint32_t> next;
        for (size_t i = 0; i < f.size(); i += 3) {
            const uint32_t a = f[i], b = f[i + 1], c = f[i + 2];
            const uint32_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
            // Three corner triangles and the middle one, in the winding of the triangle they
            // replace.
            next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
        }
        f = next;
    }
    // Scaling to length one around the origin makes a position its own outward normal, which is
    // why the same list serves as both.
    for (V3& v : p) {
        const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        v = {v[0] / l, v[1] / l, v[2] / l};
    }
    m.positions = p;
    m.normals = p;
    m.indices = f;
    return m;
}

// The feature segments as unordered pairs of end positions.
std::set<std::pair<V3, V3>> featureEdges(const kx::kxTriMesh& mesh) {
    // Working with positions makes the result independent of vertex numbers: a cube edge has
    // separate vertices on its two faces, and segments along either count once. The ends are
    // ordered, so (1,0,0)-(0,0,0) and its reverse are the same entry. Without feature metadata the
    // set is empty.
    std::set<std::pair<V3, V3>> out;
    const kx::kxFeatureMetadata* feature = mesh.getMetadata<kx::kxFeatureMetadata>();
    if (feature == nullptr) return out;
    const std::vector<uint32_t> segments = indicesOf(feature->getSegmentIBuffer().get());
    const std::vector<V3> positions = positionsOf(mesh.getVBuffer());
    for (size_t i = 0; i + 1 < segments.size(); i += 2) {
        V3 a = positions[segments[i]], b = positions[segments[i + 1]];
        if (b < a) std::swap(a, b);
        out.insert({a, b});
    }
    return out;
}

TEST(SubmeshFeatures, CubeCylinderAndSphere) {
    // Shared by the three blocks below. The keys are mesh addresses, so an entry means something
    // only while its mesh lives.
    std::map<kx::kxTriMesh*, IndexRemapInfo> remaps;
    {
        kxPointer<kx::kxTriMesh> mesh(makeMesh(cube()));
        mesh->setMetadata(new kx::kxFeatureMetadata());  // stale features from 4.0
        const Features f = run(mesh.get(), zq::NormalFloat, remaps);
        EXPECT_EQ(f.total, 1u);
        // One mesh in total and no other counter raised is how a mesh with features found shows
        // up: success has no counter of its own.
        EXPECT_EQ(f.none + f.normal + f.cleanup + f.computation, 0u);
        // The 12 edges of the unit cube, by position.
        const std::set<std::pair<V3, V3>> edges = featureEdges(*mesh);
        EXPECT_EQ(edges.size(), 12u);
        for (const auto& e : edges) {
            // An edge of the axis-aligned cube changes one coordinate. A face diagonal, the inner
            // edge between two triangles of a face, would change two.
            int differing = 0;
            for (int c = 0; c < 3; ++c) differing += e.first[size_t(c)] != e.second[size_t(c)];
            EXPECT_EQ(differing, 1);
        }
        ASSERT_EQ(remaps.count(mesh.get()), 1u);
        // Twelve triangles with three slots each: the cleaner had nothing to remove.
        EXPECT_EQ(remaps[mesh.get()].indexCount, 36u);
    }
    {
        // Stored with "short" normals: decoded for the computation, encoded back after.
        // A stale 4.0 outline (one side edge) is dropped: the new one comes from the face contours.
        MeshData stale = cylinder(24);
        // Vertices 0 and 1 are the lower and the upper end of one side line. If this segment
        // survived, it would join z = 0 to z = 2 and fail the height check below.
        stale.outline = {0, 1};
        kxPointer<kx::kxTriMesh> mesh(makeMesh(stale));
        kxPointer<kx::kxVertexBuffer> stored;
        ASSERT_TRUE(
            zq::normalformat::ConvertPositionAndNormal(mesh->getVBuffer(), 0, zq::NormalShort, stored));
        // Puts the converted buffer in place of the float one, so the mesh looks like one read
        // from a pack with that format.
        mesh->VBuffer = stored;
        const Features f = run(mesh.get(), zq::NormalShort, remaps);
        EXPECT_EQ(f.total, 1u);
        EXPECT_EQ(f.none + f.normal + f.cleanup + f.computation, 0u);
        // Smooth sides: the features are the two rims of 24 segments each.
        const std::set<std::pair<V3, V3>> edges = featureEdges(*mesh);
        EXPECT_EQ(edges.size(), 48u);
        // Both ends of a rim segment lie at the same height, so no line along a side can have
        // slipped in.
        for (const auto& e : edges) EXPECT_EQ(e.first[2], e.second[2]);
        const kx::kxAttributes& layout = mesh->getVBuffer()->GetAttributes();
        // The packed normals do not use the ordinary normal channels. Zero channels and the stored
        // vertex size show that the buffer left the float form used for the computation.
        EXPECT_EQ(layout.GetNormalChannels(), 0);
        EXPECT_EQ(layout.GetVertexSize(), stored->GetAttributes().GetVertexSize());
        const std::vector<uint8_t>& kinds = mesh->getMetadata<kx::kxFeatureMetadata>()->getEdgeData();
        // One kind byte per segment, 24 for each rim.
        EXPECT_EQ(kinds.size(), 48u);
    }
    {
        kxPointer<kx::kxTriMesh> mesh(makeMesh(sphere()));
        const Features f = run(mesh.get(), zq::NormalFloat, remaps);
        EXPECT_EQ(f.total, 1u);
        // A smooth closed surface is not an error: it has a counter of its own, and the mesh gets
        // no metadata instead of an empty one.
        EXPECT_EQ(f.none, 1u);
        EXPECT_EQ(f.normal + f.cleanup + f.computation, 0u);
        EXPECT_EQ(f.segments, 0u);
        EXPECT_EQ(mesh->getMetadata<kx::kxFeatureMetadata>(), nullptr);
    }
}

TEST(SubmeshFeatures, CountersPerOutcome) {
    kx::kxAttributes noNormals;
    noNormals.SetPositionChannels(3);
    struct Case {
        const char* name;
        // A function rather than a node, so that each tree is built when its row runs. The loop
        // takes the raw pointer into a kxPointer.
        std::function<kx::kxSpatial*()> make;
        zq::NormalFormat format;
        // By position: total, normal conversion errors, cleanup errors, none found, computation
        // errors, segments.
        Features expected;
        // Whether the table received an entry for the mesh, which happens once its cleaning has
        // succeeded.
        bool remapped;
    };
    // The rows follow the stages. A group node is not counted as a mesh. Float normals under an
    // octahedral format stop at the conversion, before any cleaning. Index 9 in a mesh of four
    // vertices stops at the cleaner. The sphere gets through and has nothing to show.
    const Case cases[] = {
        {"group node only loses metadata",
         [] {
             kx::kxNode* node = new kx::kxNode();
             node->setMetadata(new kx::kxFeatureMetadata());
             node->setMetadata(new kx::kxOutlineMetadata());
             return node;
         },
         zq::NormalFloat,
         {0, 0, 0, 0, 0, 0},
         false},
        {"normals not in the pack's format",
         [] { return makeMesh(cube()); },
         zq::NormalOctahedral,
         {1, 1, 0, 0, 0, 0},
         false},
        {"cleanup fails",
         [] {
             return makeMesh({kSquare, {}, {0, 1, 2, 0, 2, 9}, {0, 1}});
         },
         zq::NormalFloat,
         {1, 0, 1, 0, 0, 0},
         false},
        {"no crease, no outline",
         [] { return makeMesh(sphere()); },
         zq::NormalFloat,
         {1, 0, 0, 1, 0, 0},
         true},
    };
    for (const Case& c : cases) {
        kxPointer<kx::kxSpatial> node(c.make());
        std::map<kx::kxTriMesh*, IndexRemapInfo> remaps;
        const Features f = run(node.get(), c.format, remaps);
        EXPECT_EQ(f.total, c.expected.total) << c.name;
        EXPECT_EQ(f.normal, c.expected.normal) << c.name;
        EXPECT_EQ(f.cleanup, c.expected.cleanup) << c.name;
        EXPECT_EQ(f.none, c.expected.none) << c.name;
        EXPECT_EQ(f.computation, c.expected.computation) << c.name;
        EXPECT_EQ(remaps.size(), c.remapped ? 1u : 0u) << c.name;
        // Old metadata goes in each of these outcomes: the group loses both of its objects, and
        // the mesh whose cleanup fails loses its outline.
        EXPECT_EQ(node->getMetadataCount(), 0u) << c.name;
    }
}

// ---- index ranges

TEST(PatchIndexRanges, CaseTable) {
    using Range = std::pair<uint32_t, uint32_t>;
    // The two members are the number of kept slots and the new place of each old slot. The length
    // of the list is the old slot count, which is the limit for ranges.
    IndexRemapInfo identity6{6, {0, 1, 2, 3, 4, 5}};
    IndexRemapInfo firstHalf{3, {0, 1, 2, X, X, X}};
    IndexRemapInfo none{0, {X, X, X, X, X, X}};
    // Nine old slots with the first triangle removed: the other six move down by three.
    IndexRemapInfo shifted{6, {X, X, X, 0, 1, 2, 3, 4, 5}};
    struct Case {
        const char* name;
        std::vector<IndexRemapInfo> remaps;
        std::vector<std::pair<uint32_t, std::vector<Range>>> entries;  // mesh number, ranges
        bool ok;
        // One list per entry that is left; an entry whose ranges vanish is expected to be erased,
        // so later entries move up.
        std::vector<std::vector<Range>> after;
    };
    // Overlap and gap: slots 4-5, 0-1 and 1-2 come out sorted as 0-2 and 4-5, with slot 3 as the
    // gap. Moved slots: the range from 2 over three slots maps to removed, 0 and 1, leaving (0,
    // 2), and slot 7 goes to 4. In the overflow row the sum of start and count wraps to 16 in 32
    // bits, so it cannot be taken at face value.
    const Case cases[] = {
        {"touching ranges merge", {identity6}, {{0, {{0, 3}, {3, 3}}}}, true, {{{0, 6}}}},
        {"removed slots drop out", {firstHalf}, {{0, {{0, 6}}}}, true, {{{0, 3}}}},
        {"all removed: entry removed", {none}, {{0, {{0, 6}}}, {0, {}}}, true, {}},
        {"overlap and gap", {identity6}, {{0, {{4, 2}, {0, 2}, {1, 2}}}}, true, {{{0, 3}, {4, 2}}}},
        {"moved slots", {shifted}, {{0, {{2, 3}, {7, 1}}}}, true, {{{0, 2}, {4, 1}}}},
        {"two meshes", {identity6, firstHalf}, {{1, {{2, 2}}}, {0, {{5, 1}}}}, true, {{{2, 1}}, {{5, 1}}}},
        {"range past the slots", {identity6}, {{0, {{4, 4}}}}, false, {}},
        {"mesh number equal to the count", {identity6}, {{1, {{0, 1}}}}, false, {}},
        {"overflowing range", {identity6}, {{0, {{0xFFFFFFF0u, 0x20}}}}, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<zq::SourceModelPsMetadata::Entry> entries;
        for (const auto& e : c.entries) {
            zq::SourceModelPsMetadata::Entry entry;
            // The child position doubles as the index into the list of remaps, hence the refusal
            // of number 1 when there is one remap.
            entry.location.childPos = e.first;
            for (const Range& r : e.second) entry.location.ranges.push_back({r.first, r.second});
            entries.push_back(entry);
        }
        EXPECT_EQ(patchIndexRanges(entries, c.remaps), c.ok) << c.name;
        // After a refusal the content of the entries is not specified by this test.
        if (!c.ok) continue;
        ASSERT_EQ(entries.size(), c.after.size()) << c.name;
        for (size_t i = 0; i < entries.size(); ++i) {
            std::vector<Range> ranges;
            for (const auto& r : entries[i].location.ranges) ranges.push_back({r.start, r.count});
            EXPECT_EQ(ranges, c.after[i]) << c.name << " entry " << i;
        }
    }
}

// ---- one record

std::string brotli(const std::string& plain) {
    // Sized for the worst case and cut to the written length below; the slack must not stay, as it
    // would end up in the record behind the stream.
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<uint8_t*>(&out[0])));
    out.resize(size);
    return out;
}

// The counterpart of brotli() for records that come back from the functor. Damaged or cut-off data
// shows as a failed expectation, and the part decoded so far is returned.
std::string unbrotli(const std::vector<char>& packed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::string out;
    size_t availableIn = packed.size();
    const uint8_t* in = reinterpret_cast<const uint8_t*>(packed.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t block[65536];
        size_t availableOut = sizeof block;
        uint8_t* next = block;
        result = BrotliDecoderDecompressStream(state, &availableIn, &in, &availableOut, &next, nullptr);
        // Appends just the part of the block that was filled; the last block is usually a partial
        // one.
        out.append(reinterpret_cast<char*>(block), sizeof block - availableOut);
    }
    EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
    BrotliDecoderDestroyInstance(state);
    return out;
}

// Lays several objects into one file, which a single save does not do here. Each is saved to a
// file of its own, and from the second on the first eight bytes are cut: files of 100 and 60 bytes
// make one of 152.
std::string sceneFile(const std::vector<const kx::kxObject*>& objects) {
    std::string bytes;
    kx::kxIoDeviceByteContainer<std::string> device(bytes);
    for (size_t i = 0; i < objects.size(); ++i) {
        std::string one;
        kx::kxIoDeviceByteContainer<std::string> oneDevice(one);
        EXPECT_TRUE(zq::GeometryDriverHelper::saveData(oneDevice, *objects[i]));
        bytes += i == 0 ? one : one.substr(8);  // later objects follow without a header
    }
    return bytes;
}

// A stored geometry: a node with source-model metadata over a cube with a duplicate triangle and a
// clean square, one entry per mesh.
kx::kxNode* storedGeometry(bool withMetadata = true) {
    kx::kxNode* node = new kx::kxNode();
    MeshData c = cube();
    // Repeats the cube's first triangle in the opposite winding, which the cleaner treats as a
    // duplicate. The index buffer grows from 36 to 39 slots, and slots 36 to 38 are the ones to
    // disappear.
    c.indices.insert(c.indices.end(), {c.indices[2], c.indices[1], c.indices[0]});
    node->AttachChild(makeMesh(c));
    node->AttachChild(makeMesh({kSquare, {}, {0, 1, 2, 0, 2, 3}}));
    // Without the metadata the record is still a valid scene file, which the failure test needs.
    if (withMetadata) {
        kxPointer<zq::SourceModelPsMetadata> ps(new zq::SourceModelPsMetadata());
        std::map<kx::kxTriMesh*, zq::SourceModelPsMetadata::GeometryDataLocation> locations;
        // Child position 0 with two ranges that together cover the 39 slots. The second one
        // reaches over the duplicate, so both patching and merging are exercised.
        locations[kx::DynamicCast<kx::kxTriMesh>(node->GetChild(0))] = {0, {{0, 18}, {18, 21}}};
        locations[kx::DynamicCast<kx::kxTriMesh>(node->GetChild(1))] = {1, {{0, 6}}};
        EXPECT_TRUE(ps->initializeFromSceneGraph(node, locations, 1));
        node->setMetadata(ps.get());
    }
    return node;
}

TEST(GeometryMigration, MigratesOneRecord) {
    FeatureMigrationCounters counters;
    GeometryMigrationFunctor prototype(zq::NormalFloat, &counters);
    // The copy does the work while the test reads the counters given to the original, which shows
    // that copies report to the same counters.
    GeometryMigrationFunctor functor(prototype);
    GeometryRecordHeader header;
    header.key = kx::kxByteArrayLowFootprint(std::string_view("\x01\x02\xff", 3));
    kxPointer<kx::kxNode> node(storedGeometry());
    const std::string packed = brotli(sceneFile({node.get()}));
    std::vector<char> data(packed.begin(), packed.end());
    uint32_t rawSize = 0;
    // The vector is replaced in place by the migrated, compressed record, and rawSize receives its
    // uncompressed size.
    ASSERT_TRUE(functor.migrateGeometry(header, data, rawSize, nullptr));
    // One count for the cube and one for the square.
    EXPECT_EQ(counters.total, 2u);
    EXPECT_EQ(counters.noFeaturesFound + counters.cleanupErrors + counters.normalConversionErrors, 0u);

    const std::string plain = unbrotli(data);
    EXPECT_EQ(rawSize, plain.size());
    kx::kxIoDeviceByteContainerReadOnly device(plain.data(), plain.size());
    kxPointer<kx::kxNode> migrated;
    std::string error;
    ASSERT_TRUE(zq::GeometryDriverHelper::loadData(device, migrated, nullptr, true, &error)) << error;
    ASSERT_EQ(migrated->GetQuantity(), 2);
    auto* cubeMesh = kx::DynamicCast<kx::kxTriMesh>(migrated->GetChild(0));
    ASSERT_NE(cubeMesh, nullptr);
    // 39 stored indices less the three of the duplicate.
    EXPECT_EQ(cubeMesh->getIBuffer()->GetIndexQuantity(), 36);
    EXPECT_EQ(featureEdges(*cubeMesh).size(), 12u);
    const zq::SourceModelPsMetadata* ps = migrated->getMetadata<zq::SourceModelPsMetadata>();
    ASSERT_NE(ps, nullptr);
    ASSERT_EQ(ps->getEntries().size(), 2u);
    // The cube's ranges (0, 18) and (18, 21) lose the duplicate's three slots and merge.
    const auto& cubeRanges = ps->getEntries()[0].location.ranges;
    ASSERT_EQ(cubeRanges.size(), 1u);
    EXPECT_EQ(cubeRanges.front().start, 0u);
    EXPECT_EQ(cubeRanges.front().count, 36u);
    // The box encloses the cube and the square.
    const Wm4::Box3<float>& box = ps->getOBB();
    // Extents are half lengths, so the unit cube alone gives 0.5 cubed, or 0.125. A flat box
    // around just the square would have no volume and fail.
    EXPECT_GT(box.Extent[0] * box.Extent[1] * box.Extent[2], 0.1f);
}

// What a migrated record holds, without the object identifiers of its records: each mesh's vertex
// bytes, indices, feature segments and edge kinds.
std::string content(const std::vector<char>& data) {
    const std::string plain = unbrotli(data);
    kx::kxIoDeviceByteContainerReadOnly device(plain.data(), plain.size());
    kxPointer<kx::kxNode> node;
    // Unreadable data gives a text that differs from any readable record, so the comparison
    // reports it and does not crash.
    if (!zq::GeometryDriverHelper::loadData(device, node, nullptr, true)) return "unreadable";
    std::string out;
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, node.get(), false);
    for (const kx::kxTriMesh* mesh : meshes) {
        out.append(reinterpret_cast<const char*>(mesh->getVBuffer()->GetData()),
                   mesh->getVBuffer()->GetDataSize());
        // The separators keep neighbouring numbers and lists apart: without them 1, 12 and 11, 2
        // would give the same text.
        for (uint32_t i : indicesOf(mesh->getIBuffer())) out += std::to_string(i) + ",";
        if (const kx::kxFeatureMetadata* feature = mesh->getMetadata<kx::kxFeatureMetadata>()) {
            for (uint32_t i : indicesOf(feature->getSegmentIBuffer().get())) out += std::to_string(i) + ";";
            out.append(feature->getEdgeData().begin(), feature->getEdgeData().end());
        }
        out += "|";
    }
    return out;
}

TEST(GeometryMigration, CopiesOnThreadsGiveTheSameRecord) {
    kxPointer<kx::kxNode> node(storedGeometry());
    const std::string packed = brotli(sceneFile({node.get()}));
    FeatureMigrationCounters counters;
    GeometryMigrationFunctor prototype(zq::NormalFloat, &counters);
    GeometryRecordHeader header;
    header.key = kx::kxByteArrayLowFootprint(std::string_view("\x07", 1));
    // The reference is made on one thread before the others start, and its input is a copy because
    // the functor overwrites it.
    std::vector<char> reference(packed.begin(), packed.end());
    uint32_t referenceRaw = 0;
    ASSERT_TRUE(
        GeometryMigrationFunctor(prototype).migrateGeometry(header, reference, referenceRaw, nullptr));
    constexpr int kThreads = 4, kRecords = 5;
    // One list per thread, created before the threads start. Each thread appends to its own list,
    // so no lock is needed.
    std::vector<std::vector<std::vector<char>>> outputs(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A functor per thread; what the copies have in common is the counters object, which
            // they all update at the same time.
            GeometryMigrationFunctor copy(prototype);
            for (int r = 0; r < kRecords; ++r) {
                std::vector<char> data(packed.begin(), packed.end());
                uint32_t rawSize = 0;
                // No assertion inside the thread: a failed or odd-sized record is simply not
                // stored, and the count check after the joins finds the gap.
                if (copy.migrateGeometry(header, data, rawSize, nullptr) && rawSize == referenceRaw) {
                    outputs[size_t(t)].push_back(data);
                }
            }
        });
    }
    // The outputs and counters may be read only after all the threads have ended.
    for (std::thread& thread : threads) thread.join();
    for (const auto& perThread : outputs) {
        ASSERT_EQ(perThread.size(), size_t(kRecords));
        for (const std::vector<char>& data : perThread) EXPECT_EQ(content(data), content(reference));
    }
    // Two meshes in each of 1 + 4 * 5 records make 42. A lost update between threads would show as
    // a smaller number.
    EXPECT_EQ(counters.total, uint32_t(2 * (1 + kThreads * kRecords)));
}

TEST(GeometryMigration, FailuresNameTheSourceModel) {
    kxPointer<kx::kxNode> good(storedGeometry());
    kxPointer<kx::kxNode> bare(storedGeometry(false));
    kxPointer<kx::kxNode> broken(storedGeometry());
    // A cleanup failure leaves the mesh without remapping.
    kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(broken->GetChild(1));
    // The last index of the square points past its four vertices. The cleaner refuses the mesh, so
    // it has no remap, and the metadata entry that refers to it cannot be patched.
    mesh->getIBuffer()->GetData()[5] = 40;
    // An index buffer can be saved as an object of its own but is no spatial, which makes a
    // readable file with the wrong content.
    kxPointer<kx::kxIndexBuffer> lonely(new kx::kxIndexBuffer(3));
    // The rows go through the stages in order: unpacking, parsing, the kind and number of objects,
    // the metadata, and the patching of ranges. The first two share a message. The records are
    // serialised while this table is built, so the changed index above has to be set before it.
    const struct {
        const char* name;
        std::string data;
        const char* line;
    } cases[] = {
        {"not brotli", "garbage that is no brotli stream", "Fail to parse geometry data"},
        {"not a scene object file", brotli("ZQSX...."), "Fail to parse geometry data"},
        {"two objects", brotli(sceneFile({good.get(), good.get()})), "Unexpected geometry data content"},
        {"not a spatial", brotli(sceneFile({lonely.get()})), "Unexpected geometry data content"},
        {"no source-model metadata", brotli(sceneFile({bare.get()})), "SourceModelPsMetadata is missing"},
        {"a mesh without remapping", brotli(sceneFile({broken.get()})),
         "Got an error while patching Source Model PS metadata"},
    };
    FeatureMigrationCounters counters;
    GeometryMigrationFunctor functor(zq::NormalFloat, &counters);
    GeometryRecordHeader header;
    header.key = kx::kxByteArrayLowFootprint(std::string_view("\xfb\xff", 2));
    for (const auto& c : cases) {
        // A capture per case, so that a message from an earlier row cannot satisfy this one.
        kxtest::LogCapture log;
        std::vector<char> data(c.data.begin(), c.data.end());
        uint32_t rawSize = 0;
        EXPECT_FALSE(functor.migrateGeometry(header, data, rawSize, nullptr)) << c.name;
        ASSERT_FALSE(log.lines().empty()) << c.name;
        // The whole line is compared, including the key as text. The bytes fb ff give the six-bit
        // groups 62, 63 and 60, which are '-', '_' and '8' in the URL-safe base64 alphabet,
        // without padding.
        EXPECT_EQ(log.lines().back(), std::string("CRITICAL:") + c.line + " (source model '-_8')") << c.name;
    }
    // The functor goes on with the next record after a failure.
    const std::string packed = brotli(sceneFile({good.get()}));
    std::vector<char> data(packed.begin(), packed.end());
    uint32_t rawSize = 0;
    EXPECT_TRUE(functor.migrateGeometry(header, data, rawSize, nullptr));
}

// Raised from its n-th query on (0: never); counts every query.
class CancelAtQuery : public kx::kxCancelInterfaceReadOnly {
public:
    explicit CancelAtQuery(int n) : mAt(n) {}
    // Once raised it stays raised: with n = 3 the first two queries pass, and the third and those
    // after it report a cancel.
    bool shouldCancel() const override { return mAt != 0 && ++mQueries >= mAt; }
    int queries() const { return mQueries; }

private:
    const int mAt;
    // Mutable because the interface asks through a const method.
    mutable int mQueries = 0;
};

// A cancel that stops the load or the save fails the record without a CRITICAL line: the run says
// it was cancelled. The load looks at the cancel first and last, the save last of all, so the first
// query and the last one of an uncancelled record stop them; a query between reaches the feature
// computation, whose passes give up, and the save then stops.
TEST(GeometryMigration, CancelFailsTheRecordWithoutALine) {
    kxPointer<kx::kxNode> node(storedGeometry());
    const std::string packed = brotli(sceneFile({node.get()}));
    GeometryRecordHeader header;
    header.key = kx::kxByteArrayLowFootprint(std::string_view("\x07", 1));
    FeatureMigrationCounters counters;
    GeometryMigrationFunctor functor(zq::NormalFloat, &counters);
    // The cancel points below are derived from this count, so the uncancelled run has to come
    // first and use the same record.
    int queries = 0;
    {
        // Counted, never raised: the record migrates.
        class Counting : public kx::kxCancelInterfaceReadOnly {
        public:
            // The comma operator counts the query and then answers no.
            bool shouldCancel() const override { return ++count, false; }
            mutable int count = 0;
        } counting;
        std::vector<char> data(packed.begin(), packed.end());
        uint32_t rawSize = 0;
        ASSERT_TRUE(functor.migrateGeometry(header, data, rawSize, &counting));
        queries = counting.count;
        // The case after the load needs a third query to exist.
        ASSERT_GE(queries, 3);
    }
    const struct {
        const char* name;
        int at;
    } cases[] = {{"at the load", 1},
                 {"after the load", 3},
                 {"in the feature computation", queries / 2},
                 {"at the save", queries}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::LogCapture log;
        // A new object per case, so the count starts from zero again and matches the positions
        // found in the dry run.
        CancelAtQuery cancel(c.at);
        std::vector<char> data(packed.begin(), packed.end());
        uint32_t rawSize = 0;
        EXPECT_FALSE(functor.migrateGeometry(header, data, rawSize, &cancel));
        // Shows that the cancel was really reached, so the failed record is not due to something
        // else.
        EXPECT_GE(cancel.queries(), c.at);
        // Searching backwards from position 0 can match at the start only, which makes this a test
        // for the prefix. Other lines are allowed.
        for (const std::string& line : log.lines()) EXPECT_NE(0u, line.rfind("CRITICAL:", 0)) << line;
    }
    // The functor goes on with the next record.
    std::vector<char> data(packed.begin(), packed.end());
    uint32_t rawSize = 0;
    EXPECT_TRUE(functor.migrateGeometry(header, data, rawSize, nullptr));
}

TEST(GeometryMigration, SourceModelText) {
    // Two bytes give three characters and no padding sign.
    EXPECT_EQ(sourceModelIdText(kx::kxByteArrayLowFootprint(std::string_view("\xfb\xff", 2))), "-_8");
    // An empty key gives an empty text and is not an error.
    EXPECT_EQ(sourceModelIdText(kx::kxByteArrayLowFootprint()), "");
}

}  // namespace
