// Stages of the source-model processing on small in-code meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/psconverter/sourcemodel/MeshCleaner.h"
#include "generator/psconverter/sourcemodel/PsConverterOutsourcedBuilder.h"
#include "generator/psconverter/sourcemodel/SourceModelStages.h"
#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/zqMirror.h"
#include "skimwaveCore/zqNormalFormat.h"

namespace {

// Three position floats followed by three normal floats, 24 bytes with no padding. That is the
// layout makeMesh asks the vertex buffer for, so the tests below can compare a vector of these
// with a buffer through memcmp.
struct V {
    float p[3];
    float n[3];
};

// Writes positions and normals through the buffer's accessors and copies the indices as raw 32-bit
// values. With texture set, the layout gains a two-component coordinate channel that is declared
// but not filled, which is enough to give a mesh a wider vertex than the 24 bytes the cleaner
// leaves. Indices are not checked, so a test can pass one past the vertices.
kx::kxPointer<kx::kxTriMesh> makeMesh(const std::vector<V>& vertices, const std::vector<uint32_t>& indices,
                                      bool texture = false) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    if (texture) layout.SetTCoordChannels(0, 2);
    kx::kxPointer<kx::kxVertexBuffer> vb(new kx::kxVertexBuffer(layout, int(vertices.size())));
    for (size_t i = 0; i < vertices.size(); ++i) {
        vb->Position3(int(i)) = Wm4::Vector3<float>(vertices[i].p[0], vertices[i].p[1], vertices[i].p[2]);
        vb->Normal3(int(i)) = Wm4::Vector3<float>(vertices[i].n[0], vertices[i].n[1], vertices[i].n[2]);
    }
    kx::kxPointer<kx::kxIndexBuffer> ib(new kx::kxIndexBuffer(int(indices.size())));
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!indices.empty()) std::memcpy(ib->GetData(), indices.data(), indices.size() * 4);
    return kx::kxPointer<kx::kxTriMesh>(new kx::kxTriMesh(vb.get(), ib.get()));
}

// Gives mesh an outline of the given segment ends.
kx::kxPointer<kx::kxOutlineMetadata> attachOutline(kx::kxTriMesh& mesh, const std::vector<uint32_t>& ends) {
    // The entries of ends are taken in pairs, two vertex indices per segment. The outline is
    // hooked to the mesh and also returned, so that a test can read its index buffer again after
    // the mesh has been processed.
    kx::kxPointer<kx::kxOutlineMetadata> outline(new kx::kxOutlineMetadata());
    kx::kxPointer<kx::kxIndexBuffer> lines(new kx::kxIndexBuffer(int(ends.size())));
    if (!ends.empty()) std::memcpy(lines->GetData(), ends.data(), 4 * ends.size());
    outline->setIndexBuffer(lines.get());
    mesh.setMetadata(outline.get());
    return outline;
}

// A closed cube [lo, lo + size]^3: 8 corners, 12 triangles.
kx::kxPointer<kx::kxTriMesh> makeCube(float x, float y, float z, float size) {
    // Bit 0 of the corner number selects x, bit 1 selects y and bit 2 selects z. Corner 5 (binary
    // 101) is therefore (x + size, y, z + size). All corners carry the same normal, so within one
    // cube they differ by position alone.
    std::vector<V> vertices;
    for (int i = 0; i < 8; ++i) {
        vertices.push_back(
            V{{x + size * float(i & 1), y + size * float((i >> 1) & 1), z + size * float((i >> 2) & 1)},
              {0, 0, 1}});
    }
    // Two triangles for each of the six faces, 36 indices in all. Tests that look at index ranges
    // after a merge rely on that number.
    return makeMesh(vertices, {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                               2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// One cleaner runs through all rows, so a table or count kept from one mesh to the next would
// disturb the rows after it. Each row gives the input, the counts reported as removed and the
// sizes left.
TEST(MeshCleaner, CaseTable) {
    const V a{{0, 0, 0}, {0, 0, 1}}, b{{1, 0, 0}, {0, 0, 1}}, c{{0, 1, 0}, {0, 0, 1}};
    struct Case {
        const char* name;
        std::vector<V> vertices;
        std::vector<uint32_t> indices;
        bool texture;
        uint32_t removedTriangles, removedVertices, vertexCount, indexCount;
        bool emptied;
    };
    // In "minus zero merges", vertex 3 becomes equal to vertex 0 once its zeros lose their sign.
    // Triangle 3 2 1 turns into 0 2 1, the same three vertices as 0 1 2, and goes: one triangle
    // and one vertex fewer. In "degenerate dropped", vertex 3 has b's position with another
    // normal, so triangle 0 1 3 has two equal positions; once it is dropped, nothing uses vertex
    // 3. In "two normals stay", the differing normal keeps vertices 0 and 3 apart, and with them
    // both triangles.
    const Case cases[] = {
        {"clean", {a, b, c}, {0, 1, 2}, false, 0, 0, 3, 3, false},
        {"extra channels rebuilt", {a, b, c}, {0, 1, 2}, true, 0, 0, 3, 3, false},
        {"NaN corner empties", {{{kNaN, 0, 0}, {0, 0, 1}}, b, c}, {0, 1, 2}, false, 1, 3, 3, 3, true},
        {"minus zero merges",
         {a, b, c, {{-0.0f, 0, -0.0f}, {0, 0, 1}}},
         {0, 1, 2, 3, 2, 1},
         false,
         1,
         1,
         3,
         3,
         false},
        {"both windings", {a, b, c}, {0, 1, 2, 2, 1, 0}, false, 1, 0, 3, 3, false},
        {"two normals stay", {a, b, c, {{0, 0, 0}, {1, 0, 0}}}, {0, 1, 2, 3, 1, 2}, false, 0, 0, 4, 6, false},
        {"degenerate dropped",
         {a, b, c, {{1, 0, 0}, {1, 0, 0}}},
         {0, 1, 2, 0, 1, 3},
         false,
         1,
         1,
         3,
         3,
         false},
        {"unused vertex removed", {a, b, c, {{5, 5, 5}, {0, 0, 1}}}, {0, 1, 2}, false, 0, 1, 3, 3, false},
    };
    zq::MeshCleaner cleaner;
    for (const Case& test : cases) {
        kx::kxPointer<kx::kxTriMesh> mesh = makeMesh(test.vertices, test.indices, test.texture);
        // The outputs start at values that most rows do not expect, so a count or flag that
        // cleanupMesh fails to write shows up as a mismatch instead of passing as a zero.
        uint32_t triangles = 9, vertices = 9;
        int32_t segments = 9;
        bool emptied = true;
        ASSERT_TRUE(cleaner.cleanupMesh(*mesh, triangles, vertices, segments, emptied)) << test.name;
        EXPECT_EQ(triangles, test.removedTriangles) << test.name;
        EXPECT_EQ(vertices, test.removedVertices) << test.name;
        EXPECT_EQ(segments, 0) << test.name;
        EXPECT_EQ(emptied, test.emptied) << test.name;
        // For a mesh that lost all its triangles only the counts and the flag are checked. The
        // vertex and index counts in that row are not compared with anything.
        if (test.emptied) continue;
        EXPECT_EQ(mesh->getVBuffer()->GetVertexQuantity(), int(test.vertexCount)) << test.name;
        // Holds for the row with a texture channel too: the cleaned buffer has positions and
        // normals only, whatever the input layout carried.
        EXPECT_EQ(mesh->getVBuffer()->GetVertexSize(), 24) << test.name;
        EXPECT_EQ(mesh->getIBuffer()->GetIndexQuantity(), int(test.indexCount)) << test.name;
    }
}

// One triangle with one coordinate of one corner set to each value, then with two corners equal
// but for one coordinate: it stays when every corner is finite and the three positions differ.
TEST(MeshCleaner, KeepsATriangleByItsCornersFinitenessAndDistinctPositions) {
    using limits = std::numeric_limits<float>;
    // The largest, smallest and denormal values are finite and must keep the triangle. A
    // finiteness test that adds or multiplies coordinates could overflow on the large ones and
    // drop it wrongly. The infinities and the NaNs of either sign must remove it.
    const float values[] = {limits::max(),        -limits::max(),         limits::min(),
                            limits::denorm_min(), -limits::denorm_min(),  3.0e38f,
                            limits::infinity(),   -limits::infinity(),    limits::quiet_NaN(),
                            -limits::quiet_NaN(), limits::signaling_NaN()};
    zq::MeshCleaner cleaner;
    const auto clean = [&cleaner](const std::vector<V>& vertices, uint32_t& removed, bool& emptied) {
        kx::kxPointer<kx::kxTriMesh> mesh = makeMesh(vertices, {0, 1, 2});
        uint32_t removedVertices = 0;
        int32_t segments = 0;
        return cleaner.cleanupMesh(*mesh, removed, removedVertices, segments, emptied);
    };
    for (const float value : values) {
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c) {
                // The three corners differ in all three coordinates, so replacing a single one
                // cannot make two positions equal. A removal can then only come from the value
                // itself.
                std::vector<V> vertices = {
                    {{1, 2, 3}, {0, 0, 1}}, {{4, 5, 6}, {0, 0, 1}}, {{7, 8, 10}, {0, 0, 1}}};
                vertices[size_t(k)].p[c] = value;
                uint32_t removed = 9;
                bool emptied = false;
                ASSERT_TRUE(clean(vertices, removed, emptied));
                const bool finite = std::isfinite(value);
                // The mesh has a single triangle, so removing it is the same as emptying the mesh,
                // and the count and the flag have to agree.
                EXPECT_EQ(removed, finite ? 0u : 1u) << value << " at corner " << k << ", coordinate " << c;
                EXPECT_EQ(emptied, !finite) << value << " at corner " << k << ", coordinate " << c;
            }
        }
    }
    // Walks the corner pairs 0-1, 1-2 and 2-0, so that a check that leaves out one pair is
    // noticed.
    for (int first = 0; first < 3; ++first) {
        const int second = (first + 1) % 3;
        // The value -1 leaves the two positions fully equal, and the triangle has to go. The
        // values 0 to 2 move one coordinate by 0.5, so two coordinates still match but the
        // positions differ and the triangle stays.
        for (int c = -1; c < 3; ++c) {
            std::vector<V> vertices = {
                {{1, 2, 3}, {0, 0, 1}}, {{4, 5, 6}, {0, 1, 0}}, {{7, 8, 10}, {1, 0, 0}}};
            // Copies the 12 position bytes and leaves the normal as it is. The two corners still
            // differ as vertices, so the removal has to be decided on position and not on merged
            // vertex indices.
            std::memcpy(vertices[size_t(second)].p, vertices[size_t(first)].p, 12);
            if (c >= 0) vertices[size_t(second)].p[c] += 0.5f;
            uint32_t removed = 9;
            bool emptied = false;
            ASSERT_TRUE(clean(vertices, removed, emptied));
            EXPECT_EQ(removed, c < 0 ? 1u : 0u)
                << "corners " << first << ", " << second << ", coordinate " << c;
        }
    }
}

TEST(MeshCleaner, RefusesWhatItCannotCleanWithoutTouchingIt) {
    const V a{{0, 0, 0}, {0, 0, 1}}, b{{1, 0, 0}, {0, 0, 1}}, c{{0, 1, 0}, {0, 0, 1}};
    zq::MeshCleaner cleaner;
    uint32_t t = 0, v = 0;
    int32_t s = 0;
    bool e = false;
    // Index 7 lies past the three vertices. The call has to return false, and the 7 must still be
    // in the buffer afterwards.
    kx::kxPointer<kx::kxTriMesh> outOfRange = makeMesh({a, b, c}, {0, 1, 7});
    EXPECT_FALSE(cleaner.cleanupMesh(*outOfRange, t, v, s, e));
    EXPECT_EQ(outOfRange->getIBuffer()->GetData()[2], 7u);
    kx::kxPointer<kx::kxTriMesh> shared = makeMesh({a, b, c}, {0, 1, 2});
    // A second reference to the vertex buffer makes the cleaner refuse the mesh. Rewriting the
    // buffer in place would change the vertices under the other holder.
    kx::kxPointer<kx::kxVertexBuffer> second(shared->getVBuffer());
    EXPECT_FALSE(cleaner.cleanupMesh(*shared, t, v, s, e));
}

// A large soup with one index past the vertices, in the triangles or the outline, first, inside or
// last: refused on a pool as on the calling thread, the buffers left as they were (a -0 included).
TEST(MeshCleaner, RefusesAnIndexOutOfRangeAnywhereOnAPool) {
    const uint32_t T = 40000;
    std::vector<V> vertices(3 * T);
    for (uint32_t k = 0; k < 3 * T; ++k) {
        // Every seventh y is -0. The cleanup turns -0 into +0, so these entries reveal a cleaner
        // that starts to rewrite positions before it has finished checking the indices.
        vertices[k] =
            V{{float(k % 611) * 0.5f, k % 7 == 0 ? -0.0f : float(k % 37), float(k / 611)}, {0, 0, 1}};
    }
    std::vector<uint32_t> indices(3 * T);
    for (uint32_t k = 0; k < 3 * T; ++k) indices[k] = k;
    kx::ConcurrentPool pool(4);
    for (const bool inOutline : {false, true}) {
        // With T = 40000 the bad entry sits at 0, 60001 or 119999. On a pool, the last two are
        // likely to fall into ranges other than the first, so a failure found in any range has to
        // reach the result.
        for (const size_t at : {size_t(0), size_t(3 * T / 2 + 1), size_t(3 * T - 1)}) {
            for (const bool onPool : {false, true}) {
                // Both lists are fresh copies of the valid indices. One of them then gets the
                // value 120000, one past the last vertex 119999, and both serve later as the
                // expected buffer contents.
                std::vector<uint32_t> triangles = indices, ends = indices;
                (inOutline ? ends : triangles)[at] = 3 * T;
                kx::kxPointer<kx::kxTriMesh> mesh = makeMesh(vertices, triangles);
                kx::kxPointer<kx::kxOutlineMetadata> outline = attachOutline(*mesh, ends);
                zq::MeshCleaner cleaner;
                if (onPool) cleaner.setPool(&pool);
                uint32_t t = 0, v = 0;
                int32_t s = 0;
                bool e = false;
                const std::string name = std::string(inOutline ? "outline" : "triangles") + " at " +
                                         std::to_string(at) + (onPool ? ", pool" : "");
                EXPECT_FALSE(cleaner.cleanupMesh(*mesh, t, v, s, e)) << name;
                const kx::kxVertexBuffer* vb = mesh->getVBuffer();
                const kx::kxIndexBuffer* ib = mesh->getIBuffer();
                const kx::kxIndexBuffer* lb = outline->getIBuffer().get();
                // Compares bytes and not floats, because -0 and +0 are equal as floats and a lost
                // sign would go unnoticed.
                EXPECT_EQ(std::memcmp(vb->GetData(), vertices.data(), 24 * vertices.size()), 0) << name;
                EXPECT_EQ(std::vector<uint32_t>(ib->GetData(), ib->GetData() + ib->GetIndexQuantity()),
                          triangles)
                    << name;
                EXPECT_EQ(std::vector<uint32_t>(lb->GetData(), lb->GetData() + lb->GetIndexQuantity()), ends)
                    << name;
            }
        }
    }
}

// The triangle uses vertices 0, 1 and 2, so vertex 3 is removed and the segment 2-3 goes with it.
// Segment 1-0 is the same edge as 0-1 and counts as a duplicate whatever its direction. Two of the
// three segments are reported as removed, and the first copy, 0 to 1, remains.
TEST(MeshCleaner, OutlineSegmentsOfDroppedTrianglesAndUnusedEndsGo) {
    const V a{{0, 0, 0}, {0, 0, 1}}, b{{1, 0, 0}, {0, 0, 1}}, c{{0, 1, 0}, {0, 0, 1}},
        far{{9, 9, 9}, {0, 0, 1}};
    kx::kxPointer<kx::kxTriMesh> mesh = makeMesh({a, b, c, far}, {0, 1, 2});
    // An edge, its duplicate, a segment to an unused vertex.
    kx::kxPointer<kx::kxOutlineMetadata> outline = attachOutline(*mesh, {0, 1, 1, 0, 2, 3});
    zq::MeshCleaner cleaner;
    uint32_t t = 0, v = 0;
    int32_t s = 0;
    bool e = false;
    ASSERT_TRUE(cleaner.cleanupMesh(*mesh, t, v, s, e));
    EXPECT_EQ(s, 2);
    ASSERT_EQ(outline->getIBuffer()->GetIndexQuantity(), 2);
    EXPECT_EQ(outline->getIBuffer()->GetData()[0], 0u);
    EXPECT_EQ(outline->getIBuffer()->GetData()[1], 1u);
}

// A mesh with normals alone in its buffer, one whose buffer is also held elsewhere and one under a
// translated node: the baked buffers hold the world positions and the input normals (byte for byte
// without a transformation), a buffer held elsewhere is left as it was, and each mesh gets its face
// contour (the edges used once, in slot order).
TEST(SourceModelStages, BakedMeshesHoldTheWorldBytes) {
    struct Case {
        const char* name;
        bool shared;
        float dx;
    };
    const Case cases[] = {{"alone", false, 0.0f}, {"shared", true, 0.0f}, {"translated", false, 2.5f}};
    const std::vector<V> vertices = {
        {{0, 0, 0}, {0, 0, 1}}, {{1, 0, -0.0f}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}}, {{1, 1, 3}, {0, 0, -1}}};
    for (const Case& c : cases) {
        kx::kxPointer<kx::kxNode> root(new kx::kxNode());
        // The translation sits on a node between the root and the mesh, so the baked positions are
        // right only if the transformations along the whole path are applied, not just the mesh's
        // own.
        kx::kxPointer<kx::kxNode> parent(new kx::kxNode());
        parent->Local.SetTranslate(Wm4::Vector3<float>(c.dx, 0, 0));
        root->AttachChild(parent.get());
        kx::kxPointer<kx::kxTriMesh> mesh = makeMesh(vertices, {0, 1, 2, 2, 1, 3});
        parent->AttachChild(mesh.get());
        kx::kxPointer<kx::kxVertexBuffer> holder;
        // The additional reference is what makes the buffer count as held elsewhere. It also keeps
        // the input buffer alive, so that its bytes can be inspected after the baking.
        if (c.shared) holder = mesh->getVBuffer();
        zq::MeshList baked;
        zq::MeshMap bakedToInput;
        zq::LocationMap locations;
        std::string error;
        ASSERT_TRUE(zq::bakeSourceModelMeshes(*root, baked, bakedToInput, locations, error)) << c.name;
        ASSERT_EQ(baked.size(), 1u) << c.name;
        std::vector<V> expected = vertices;
        // Only x moves: 0 becomes 2.5 and 1 becomes 3.5. Both are exact in a float, which is why
        // the comparisons below need no tolerance.
        for (V& v : expected) v.p[0] += c.dx;
        const kx::kxVertexBuffer* vb = baked[0]->getVBuffer();
        ASSERT_EQ(vb->GetVertexQuantity(), 4) << c.name;
        ASSERT_EQ(vb->GetAttributes().GetVertexSize(), 24) << c.name;
        for (int v = 0; v < 4; ++v) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(vb->Position3(v)[k], expected[size_t(v)].p[k]) << c.name << " " << v;
                EXPECT_EQ(vb->Normal3(v)[k], expected[size_t(v)].n[k]) << c.name << " " << v;
            }
        }
        // The byte comparison covers the -0 in vertex 1, which the float comparisons above cannot
        // tell from +0. It is limited to the rows without a translation, where the baking must not
        // alter a single bit.
        if (c.dx == 0.0f) {
            EXPECT_EQ(std::memcmp(vb->GetData(), vertices.data(), 24 * vertices.size()), 0) << c.name;
        }
        if (c.shared) {
            // The baked mesh must have received a buffer of its own, and the one still held
            // outside must keep the input bytes.
            EXPECT_NE(holder.get(), vb) << c.name;
            EXPECT_EQ(std::memcmp(holder->GetData(), vertices.data(), 24 * vertices.size()), 0) << c.name;
        }
        const kx::kxOutlineMetadata* contour = baked[0]->getMetadata<kx::kxOutlineMetadata>();
        ASSERT_NE(contour, nullptr) << c.name;
        const kx::kxIndexBuffer* ends = contour->getIBuffer().get();
        // Triangle 0 1 2 has the edges 0-1, 1-2 and 2-0, and triangle 2 1 3 has 2-1, 1-3 and 3-2.
        // Edge 1-2 belongs to both and is left out. The other four follow in the order and
        // direction in which the triangles list them.
        EXPECT_EQ(std::vector<uint32_t>(ends->GetData(), ends->GetData() + ends->GetIndexQuantity()),
                  (std::vector<uint32_t>{0, 1, 2, 0, 1, 3, 3, 2}))
            << c.name;
    }
}

TEST(SourceModelStages, MaterialsInFirstSeenOrder) {
    kx::kxPointer<kx::kxMaterialState> e1(new kx::kxMaterialState(Wm4::ColorRGB(1, 0, 0)));
    // A separate object with the same colour as e1. It must get e1's number, so materials are
    // matched by content and not by pointer.
    kx::kxPointer<kx::kxMaterialState> e1copy(new kx::kxMaterialState(Wm4::ColorRGB(1, 0, 0)));
    kx::kxPointer<kx::kxMaterialState> e2(new kx::kxMaterialState(Wm4::ColorRGB(0, 1, 0)));
    kx::kxPointer<kx::kxMaterialState> e3(new kx::kxMaterialState(Wm4::ColorRGB(0, 0, 1)));
    zq::MeshList meshes;
    for (kx::kxMaterialState* material : {e1.get(), e2.get(), e1copy.get(), e3.get()}) {
        meshes.push_back(makeCube(0, 0, 0, 1));
        meshes.back()->setMaterialState(material);
    }
    std::vector<uint32_t> index;
    std::vector<std::vector<uint8_t>> materials;
    zq::extractMaterials(meshes, index, materials);
    // The third mesh reuses number 0, and the blue material, seen last, gets 2 and not 3: numbers
    // are given out per distinct material, without gaps.
    EXPECT_EQ(index, (std::vector<uint32_t>{0, 1, 0, 2}));
    ASSERT_EQ(materials.size(), 3u);
    EXPECT_EQ(materials[0].size(), zq::zqMirror::kMaterialRecordSize);
    EXPECT_EQ(zq::zqMirror::PreFixNameWithMaterialId("body", 2), "#2#body");

    zq::LocationMap locations;
    zq::MeshMap meshMap;
    for (const auto& mesh : meshes) {
        // Each mesh is mapped to itself, standing for its own input, so the location of a merged
        // mesh can be looked up under the same pointer. The bare index expression on the next line
        // creates an empty location entry for it.
        meshMap[mesh.get()] = mesh.get();
        locations[mesh.get()];
    }
    kx::kxPointer<kx::kxNode> node(new kx::kxNode());
    std::vector<uint32_t> geometryMaterials;
    ASSERT_TRUE(zq::mergePerSubMaterial(meshes, index, 3, *node, geometryMaterials, locations, meshMap));
    EXPECT_EQ(node->GetQuantity(), 3);
    EXPECT_EQ(geometryMaterials, (std::vector<uint32_t>{0, 1, 2}));
    // Meshes 0 and 2 share material 0 and end up in child 0. Mesh 0 fills indices 0 to 35, so mesh
    // 2 starts at 36 and has a single range of 36 indices, its 12 triangles.
    const auto& third = locations[meshes[2].get()];
    EXPECT_EQ(third.childPos, 0u);
    ASSERT_EQ(third.ranges.size(), 1u);
    EXPECT_EQ(third.ranges.front().start, 36u);
    EXPECT_EQ(third.ranges.front().count, 36u);
    // A successful merge leaves this map empty. The same call again therefore has no input mesh to
    // find for the merged ones and must return false.
    EXPECT_TRUE(meshMap.empty());
    EXPECT_FALSE(zq::mergePerSubMaterial(meshes, index, 3, *node, geometryMaterials, locations, meshMap));
}

// Many triangles whose corners repeat 400 distinct vertices (some sharing a position with another
// normal): against a plain count of the distinct corner bytes, the cleaner keeps one vertex per
// distinct position and normal, the earliest, and every kept triangle keeps its corners' values.
TEST(MeshCleaner, MergesByteEqualVerticesIntoTheEarliest) {
    std::vector<V> distinct;
    for (int i = 0; i < 400; ++i) {
        const float n = (i % 3 == 0) ? -1.0f : 1.0f;
        distinct.push_back(V{{float(i / 2), float((i / 2) % 7), float(i % 11)}, {0, 0, n}});
    }
    std::vector<V> vertices;
    std::vector<uint32_t> indices;
    // A small generator with a fixed start, so every run builds the same mesh. The low eight bits
    // are shifted away because the low bits of such a generator modulo a power of two repeat after
    // short periods.
    uint32_t seed = 7;
    const auto next = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (int t = 0; t < 3000; ++t) {
        // The steps are even and between 2 and 100, so b differs from a, c differs from b, and c
        // lies 4 to 200 past a and cannot wrap round to it. For a = 398 and two draws of 0 the
        // corners are 398, 0 and 2. Since x is i / 2, the three positions differ too and no
        // triangle is degenerate.
        const uint32_t a = next(400), b = (a + 2 + 2 * next(50)) % 400, c = (b + 2 + 2 * next(50)) % 400;
        for (uint32_t k : {a, b, c}) {
            indices.push_back(uint32_t(vertices.size()));
            vertices.push_back(distinct[k]);
        }
    }
    // Maps the 24 bytes of a vertex to the first index at which they occur. emplace leaves an
    // existing entry alone, so later copies do not replace the earliest. No coordinate here is -0,
    // so the input bytes can be used without adjusting zeros.
    std::map<std::vector<unsigned char>, uint32_t> firstOf;
    for (uint32_t v = 0; v < vertices.size(); ++v) {
        std::vector<unsigned char> bytes(24);
        std::memcpy(bytes.data(), &vertices[v], 24);
        firstOf.emplace(bytes, v);
    }
    kx::kxPointer<kx::kxTriMesh> mesh = makeMesh(vertices, indices);
    zq::MeshCleaner cleaner;
    uint32_t triangles = 0, removed = 0;
    int32_t segments = 0;
    bool emptied = false;
    ASSERT_TRUE(cleaner.cleanupMesh(*mesh, triangles, removed, segments, emptied));
    ASSERT_FALSE(emptied);
    const kx::kxVertexBuffer* vb = mesh->getVBuffer();
    const kx::kxIndexBuffer* ib = mesh->getIBuffer();
    ASSERT_EQ(vb->GetVertexQuantity(), int(firstOf.size()));
    // Every input vertex is the corner of a triangle that has no equal corners, so nothing is
    // removed for being unused and the count is exactly the number of copies.
    EXPECT_EQ(removed, uint32_t(vertices.size() - firstOf.size()));
    // Repeated triangles may go; every kept one is an input triangle, corner for corner.
    std::set<std::vector<unsigned char>> inputTriangles;
    // The corners were appended three at a time with indices 0, 1, 2 and so on, so index t is also
    // vertex t. The 72 bytes from there are the three corners of one triangle.
    for (size_t t = 0; t < indices.size(); t += 3) {
        std::vector<unsigned char> bytes(72);
        std::memcpy(bytes.data(), &vertices[t], 72);
        inputTriangles.insert(bytes);
    }
    // Conservation check: the indices that are left plus three for each triangle reported as
    // removed must add up to the input.
    ASSERT_EQ(ib->GetIndexQuantity() + int(3 * triangles), int(indices.size()));
    ASSERT_GT(ib->GetIndexQuantity(), 0);
    for (int t = 0; t < ib->GetIndexQuantity(); t += 3) {
        std::vector<unsigned char> bytes(72);
        for (int k = 0; k < 3; ++k) {
            // Resolves the corner through the cleaned index buffer and rebuilds the 72-byte form
            // used for the input triangles, position before normal. Winding and the starting
            // corner count as well, so a kept triangle that was turned round would not be found.
            const uint32_t v = ib->GetData()[t + k];
            ASSERT_LT(v, uint32_t(vb->GetVertexQuantity()));
            std::memcpy(bytes.data() + 24 * k, &vb->Position3(int(v)), 12);
            std::memcpy(bytes.data() + 24 * k + 12, &vb->Normal3(int(v)), 12);
        }
        EXPECT_EQ(inputTriangles.count(bytes), 1u) << t / 3;
    }
    // Kept vertices appear in the order of their earliest copy.
    std::vector<uint32_t> earliest;
    // The map iterates in byte order, not in vertex order, so the first indices have to be sorted
    // before the i-th of them can be compared with the i-th kept vertex.
    for (const auto& entry : firstOf) earliest.push_back(entry.second);
    std::sort(earliest.begin(), earliest.end());
    for (size_t i = 0; i < earliest.size(); ++i) {
        EXPECT_EQ(std::memcmp(&vb->Position3(int(i)), vertices[earliest[i]].p, 12), 0) << i;
    }
}

// The cleanup as its header describes it, on plain containers: the vertex bytes (position, normal)
// and the triangles that remain.
void referenceCleanup(std::vector<V> vertices, const std::vector<uint32_t>& indices, std::vector<V>& kept,
                      std::vector<uint32_t>& triangles) {
    using Bytes = std::array<unsigned char, 24>;
    // Captures the vertices by reference, so when it is called further down it reads them after
    // their zeros have been unified.
    const auto bytesOf = [&vertices](uint32_t v) {
        Bytes bytes;
        std::memcpy(bytes.data(), &vertices[v], 24);
        return bytes;
    };
    // Works on the by-value parameter, so the caller's vertices keep their -0 for the mesh that is
    // cleaned later. Only positions are changed: a normal with -0 still differs in its bytes from
    // one with +0, and the two vertices stay separate.
    for (V& v : vertices) {
        for (float& c : v.p) c = c == 0.0f ? 0.0f : c;  // -0 becomes +0, NaN stays
    }
    std::vector<bool> used(vertices.size(), false), keep(indices.size() / 3, false);
    for (size_t t = 0; t < keep.size(); ++t) {
        const uint32_t* c = &indices[3 * t];
        bool finite = true;
        for (int k = 0; k < 3; ++k) {
            for (float x : vertices[c[k]].p) finite = finite && std::isfinite(x);
        }
        // Comparing bytes is enough here. After the loop above each zero has one form, and
        // triangles with a NaN corner are already excluded by the finite flag.
        const auto samePosition = [&](uint32_t a, uint32_t b) {
            return std::memcmp(vertices[a].p, vertices[b].p, 12) == 0;
        };
        keep[t] =
            finite && !samePosition(c[0], c[1]) && !samePosition(c[0], c[2]) && !samePosition(c[1], c[2]);
        // Only kept triangles mark their corners. A vertex that appears in dropped triangles alone
        // stays unmarked and disappears, even if its bytes are unique.
        for (int k = 0; k < 3 && keep[t]; ++k) used[c[k]] = true;
    }
    std::map<Bytes, uint32_t> newIndex;
    // Unused vertices keep a 0 here that means nothing. It is not read, because the triangle loop
    // below skips dropped triangles and the corners of kept ones are all marked as used.
    std::vector<uint32_t> mapped(vertices.size(), 0);
    kept.clear();
    for (uint32_t v = 0; v < vertices.size(); ++v) {
        if (!used[v]) continue;
        // The proposed index is the next free one. If the bytes are already known, emplace returns
        // the older entry and nothing is appended. With three used vertices where the third equals
        // the first, the mapping becomes 0, 1, 0 and two vertices are kept, in the order of their
        // first use.
        const auto inserted = newIndex.emplace(bytesOf(v), uint32_t(kept.size()));
        if (inserted.second) kept.push_back(vertices[v]);
        mapped[v] = inserted.first->second;
    }
    std::set<std::array<uint32_t, 3>> seen;
    triangles.clear();
    for (size_t t = 0; t < keep.size(); ++t) {
        if (!keep[t]) continue;
        std::array<uint32_t, 3> c = {mapped[indices[3 * t]], mapped[indices[3 * t + 1]],
                                     mapped[indices[3 * t + 2]]};
        // The unsorted corners go to the output, while the sorted ones are only the key for
        // finding repeats. Triangles 0 1 2 and 2 1 0 share the key 0 1 2, so the second is
        // dropped, and the first keeps its own winding and starting corner.
        const std::array<uint32_t, 3> corners = c;
        std::sort(c.begin(), c.end());
        if (c[0] == c[1] || c[1] == c[2] || !seen.insert(c).second) continue;
        triangles.insert(triangles.end(), corners.begin(), corners.end());
    }
}

// The cleaned buffers of mesh are the reference's, and the counts of what went match them.
void expectCleanedAs(const kx::kxTriMesh& mesh, const std::vector<V>& expectedVertices,
                     const std::vector<uint32_t>& expectedIndices, size_t inputVertices, size_t inputIndices,
                     uint32_t removedVertices, uint32_t removedTriangles, const std::string& name) {
    const kx::kxVertexBuffer* vb = mesh.getVBuffer();
    const kx::kxIndexBuffer* ib = mesh.getIBuffer();
    // The memcmp that follows depends on this count being right, so a mismatch stops here. An
    // ASSERT in a helper leaves only the helper; the calling test goes on with its next run.
    ASSERT_EQ(vb->GetVertexQuantity(), int(expectedVertices.size())) << name;
    EXPECT_EQ(std::memcmp(vb->GetData(), expectedVertices.data(), 24 * expectedVertices.size()), 0) << name;
    EXPECT_EQ(std::vector<uint32_t>(ib->GetData(), ib->GetData() + ib->GetIndexQuantity()), expectedIndices)
        << name;
    EXPECT_EQ(removedVertices, uint32_t(inputVertices - expectedVertices.size())) << name;
    EXPECT_EQ(3 * removedTriangles, uint32_t(inputIndices - expectedIndices.size())) << name;
}

// Meshes of copied and shared vertices over few and many distinct values, with -0 and +0, NaN and
// infinite coordinates, NaN normals and collapsed triangles, small and past the sizes from which the
// vertex merge and the index cleanups run on a pool: the cleaned buffers are the reference's, on the
// calling thread, on a pool and inside one of the pool's runs; the outline (every triangle edge, as
// a face contour of unshared corners gives, and random pairs) is the calling thread's.
TEST(MeshCleaner, MatchesAPlainReferenceOnAnyThread) {
    struct Case {
        const char* name;
        uint32_t triangles;
        uint32_t values;  // distinct vertex values drawn from
    };
    const Case cases[] = {
        {"small, many repeats", 2000, 300},
        {"small, mostly distinct", 2000, 100000},
        {"large, many repeats", 40000, 3000},
        {"large, mostly distinct", 40000, 1000000},
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {0.0f, -0.0f, kNaN, inf, 1.0f, -1.0f};
    kx::ConcurrentPool pool(4);
    std::mt19937 random(9);
    for (const Case& c : cases) {
        // The vertex is computed from k alone, so drawing the same k twice gives byte-equal
        // copies. How many copies a mesh has is thus set by the values field: few possible numbers
        // give many repeats.
        const auto value = [&](uint32_t k) {
            V v{};
            for (int i = 0; i < 3; ++i) {
                const uint32_t bits = (k * 2654435761u) >> (8 * i);
                // The occasional special value puts -0, NaN or infinity into a position. The
                // others are multiples of 0.5 from a range that grows with the values field: for
                // 300 values there are 300 / 8 + 3 = 40 steps.
                v.p[i] = bits % 97 == 0 ? specials[(k + i) % 6] : float(bits % (c.values / 8 + 3)) * 0.5f;
                // NaN and -0 in a normal must not cost a triangle its place. Only positions decide
                // that, and normals take part in the merge as plain bytes.
                v.n[i] = bits % 89 == 0 ? kNaN : (bits % 5 == 0 ? -0.0f : float(bits % 3));
            }
            return v;
        };
        std::vector<V> vertices;
        std::vector<uint32_t> indices;
        for (uint32_t t = 0; t < c.triangles; ++t) {
            for (int k = 0; k < 3; ++k) {
                // About a quarter of the corners refer to an earlier vertex. The check for an
                // empty list comes first, since the remainder by a size of zero would be
                // undefined.
                if (!vertices.empty() && random() % 4 == 0) {  // a shared corner
                    indices.push_back(uint32_t(random() % vertices.size()));
                    continue;
                }
                indices.push_back(uint32_t(vertices.size()));
                vertices.push_back(value(uint32_t(random() % c.values)));
            }
            // Gives about one triangle in fifty the same vertex twice, so collapsed triangles
            // occur next to those that the random values produce.
            if (random() % 50 == 0) indices[indices.size() - 1] = indices[indices.size() - 2];
        }
        std::vector<V> expectedVertices;
        std::vector<uint32_t> expectedIndices;
        referenceCleanup(vertices, indices, expectedVertices, expectedIndices);
        std::vector<uint32_t> outlineEnds;
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
            // Adds the edges 0-1, 1-2 and 2-0 of the triangle. The remainder binds tighter than
            // the sum, so only the corner number wraps and t stays as it is.
            for (int e = 0; e < 3; ++e) {
                outlineEnds.push_back(indices[t + size_t(e)]);
                outlineEnds.push_back(indices[t + size_t(e + 1) % 3]);
            }
            // Random pairs add segments that need not be an edge of any triangle.
            if (random() % 3 == 0) {
                outlineEnds.push_back(uint32_t(random() % vertices.size()));
                outlineEnds.push_back(uint32_t(random() % vertices.size()));
            }
        }
        std::vector<uint32_t> firstOutline;
        int32_t firstSegments = 0;
        for (int where = 0; where < 3; ++where) {
            // Mesh and outline are built anew for each round, because the cleanup rewrites them
            // and every round has to start from the same input.
            kx::kxPointer<kx::kxTriMesh> mesh = makeMesh(vertices, indices);
            kx::kxPointer<kx::kxOutlineMetadata> outline = attachOutline(*mesh, outlineEnds);
            zq::MeshCleaner cleaner;
            if (where > 0) cleaner.setPool(&pool);
            uint32_t triangles = 0, removed = 0;
            int32_t segments = 0;
            bool emptied = false, ok = false;
            const auto clean = [&](int) {
                ok = cleaner.cleanupMesh(*mesh, triangles, removed, segments, emptied);
            };
            if (where == 2) {
                // Runs the cleanup as the only item of a run on the pool that the cleaner also
                // holds. Work the cleaner hands to the pool then starts from inside that run,
                // which must neither hang nor change the result.
                kx::concurrent::Map(std::vector<int>{0}, clean, 1, &pool, nullptr);
            } else {
                clean(0);
            }
            const std::string name = std::string(c.name) + (where == 0   ? ""
                                                            : where == 1 ? ", pool"
                                                                         : ", in a run");
            // ok starts as false, so this also fails if the pool run returned without calling the
            // lambda.
            ASSERT_TRUE(ok) << name;
            ASSERT_FALSE(emptied) << name;
            expectCleanedAs(*mesh, expectedVertices, expectedIndices, vertices.size(), indices.size(),
                            removed, triangles, name);
            const kx::kxIndexBuffer* lb = outline->getIBuffer().get();
            const std::vector<uint32_t> cleanedOutline(lb->GetData(), lb->GetData() + lb->GetIndexQuantity());
            // The reference covers vertices and triangles only. For the outline, the first round
            // without a pool sets the standard, and the checks here make sure that some segments
            // were removed and some kept.
            if (where == 0) {
                firstOutline = cleanedOutline;
                firstSegments = segments;
                EXPECT_GT(segments, 0) << name;
                EXPECT_FALSE(firstOutline.empty()) << name;
            }
            EXPECT_EQ(cleanedOutline, firstOutline) << name;
            EXPECT_EQ(segments, firstSegments) << name;
        }
    }
}

// Past the size from which the vertex merge and the kept-triangle flags run on a pool: unshared and
// shared corners over few distinct values, positions at -0 and +0, NaN positions of two payloads,
// normals at -0 and +0 and NaN normals of two payloads (bytes apart, so kept apart), corners shared
// by a kept and a collapsed triangle, and triangles with two non-finite corners. Pools of every size
// from 2 to 9 threads (as many shards and ranges) clean to the reference's buffers; the outline is
// the calling thread's.
TEST(MeshCleaner, MergeAndFlagsMatchTheReferenceOnEveryPoolSize) {
    // Builds a float from its bit pattern. Two NaNs with different bits cannot be told apart by
    // comparison, but the merge works on bytes and has to keep them separate in normals.
    const auto withBits = [](uint32_t bits) {
        float f = 0.0f;
        std::memcpy(&f, &bits, 4);
        return f;
    };
    const float nanA = withBits(0x7FC00000u), nanB = withBits(0xFFC00001u);
    const float inf = std::numeric_limits<float>::infinity();
    // The order matters to the loop below: entries 0 to 6 are finite and are picked for ordinary
    // coordinates, while entries 7 to 9 are the two NaNs and the infinity, picked through 7 +
    // pick(3).
    const float positions[] = {0.0f, -0.0f, 1.0f, 2.5f, -3.0f, 0.0f, 1.0f, nanA, nanB, inf};
    const float normals[] = {0.0f, -0.0f, 1.0f, -1.0f, nanA, nanB};
    std::mt19937 random(21);
    const auto pick = [&random](uint32_t n) { return uint32_t(random() % n); };
    std::vector<V> vertices;
    std::vector<uint32_t> indices, outlineEnds;
    for (uint32_t t = 0; t < 30000; ++t) {
        for (int k = 0; k < 3; ++k) {
            if (!vertices.empty() && pick(5) == 0) {  // shared with an earlier triangle
                indices.push_back(pick(uint32_t(vertices.size())));
                continue;
            }
            // Elements of a braced list are evaluated from left to right, so the random draws are
            // assigned to the members in a fixed order and the mesh does not depend on how a
            // compiler orders function arguments.
            V v{{positions[pick(7)], positions[pick(7)], float(pick(40))}, {normals[pick(6)], 0.0f, 1.0f}};
            if (pick(400) == 0) v.p[pick(3)] = positions[7 + pick(3)];
            indices.push_back(uint32_t(vertices.size()));
            vertices.push_back(v);
        }
        if (pick(40) == 0) {  // collapsed: two corners at one position, the third also in kept ones
            const size_t last = indices.size();
            indices[last - 1] = indices[last - 2];
        }
        // One segment per triangle, from its first to its second corner. Each triangle has
        // appended exactly three indices by now, so 3 * t is its first entry.
        outlineEnds.insert(outlineEnds.end(), {indices[3 * t], indices[3 * t + 1]});
    }
    // Makes sure that the mesh stays above 65536 vertices if the random draws or the triangle
    // count are changed. Below the pool threshold the test would still pass but would compare one
    // thread with itself.
    ASSERT_GT(vertices.size(), size_t(1) << 16);
    std::vector<V> expectedVertices;
    std::vector<uint32_t> expectedIndices;
    referenceCleanup(vertices, indices, expectedVertices, expectedIndices);
    // Confirms that most vertices are copies. Kept ones have 4 different x values (both zeros
    // count as one), 4 for y, 40 for z and 6 normals, so at most 3840 can remain.
    ASSERT_LT(expectedVertices.size(), vertices.size() / 2);
    std::vector<uint32_t> firstOutline;
    for (int threads = 1; threads <= 9; ++threads) {
        kx::ConcurrentPool pool(threads);
        kx::kxPointer<kx::kxTriMesh> mesh = makeMesh(vertices, indices);
        kx::kxPointer<kx::kxOutlineMetadata> outline = attachOutline(*mesh, outlineEnds);
        zq::MeshCleaner cleaner;
        // The run with one thread leaves the cleaner without a pool and is the baseline for the
        // outline. The runs from 2 to 9 threads must reproduce it.
        if (threads > 1) cleaner.setPool(&pool);
        uint32_t triangles = 0, removed = 0;
        int32_t segments = 0;
        bool emptied = false;
        ASSERT_TRUE(cleaner.cleanupMesh(*mesh, triangles, removed, segments, emptied)) << threads;
        ASSERT_FALSE(emptied) << threads;
        expectCleanedAs(*mesh, expectedVertices, expectedIndices, vertices.size(), indices.size(), removed,
                        triangles, std::to_string(threads) + " threads");
        const kx::kxIndexBuffer* lb = outline->getIBuffer().get();
        const std::vector<uint32_t> cleanedOutline(lb->GetData(), lb->GetData() + lb->GetIndexQuantity());
        if (threads == 1) firstOutline = cleanedOutline;
        EXPECT_EQ(cleanedOutline, firstOutline) << threads;
    }
}

// A wavy grid of unshared corners, as a binary STL loads, with the first edge of every triangle as
// its outline (all distinct once welded): nothing is dropped but the copies, so the index buffers are
// rewritten in place; on a pool the cleaned buffers and outline are the calling thread's.
TEST(MeshCleaner, UnsharedGridCleansInPlaceAlikeOnAPool) {
    const int n = 130;  // 33,800 triangles
    std::vector<V> vertices;
    std::vector<uint32_t> indices, lines;
    // The point depends on i and j alone, so the cells that meet at a grid point produce
    // byte-equal corners and the merge can join them. At i = 0 the height is zero times a cosine
    // that is negative for j from 32 to 94, so -0 occurs here as well.
    const auto at = [](int i, int j) {
        return V{{float(i) * 0.1f, float(j) * 0.1f, std::sin(float(i) * 0.05f) * std::cos(float(j) * 0.05f)},
                 {0, 0, 1}};
    };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // Both triangles start at the corner (i, j) and share the diagonal to (i + 1, j + 1).
            const V corners[2][3] = {{at(i, j), at(i + 1, j), at(i + 1, j + 1)},
                                     {at(i, j), at(i + 1, j + 1), at(i, j + 1)}};
            for (const auto& triangle : corners) {
                const uint32_t first = uint32_t(vertices.size());
                for (const V& corner : triangle) {
                    indices.push_back(uint32_t(vertices.size()));
                    vertices.push_back(corner);
                }
                // For the first triangle this is the edge from (i, j) to (i + 1, j), for the
                // second it is the diagonal. No other triangle starts with either edge, so no
                // segment turns into a duplicate when the corners are merged.
                lines.insert(lines.end(), {first, first + 1});
            }
        }
    }
    std::vector<unsigned char> firstVertices;
    std::vector<uint32_t> firstIndices, firstLines;
    kx::ConcurrentPool pool(4);
    for (int where = 0; where < 2; ++where) {
        kx::kxPointer<kx::kxTriMesh> mesh = makeMesh(vertices, indices);
        kx::kxPointer<kx::kxOutlineMetadata> outline = attachOutline(*mesh, lines);
        // The buffer pointers are remembered before the cleanup and compared afterwards. With no
        // triangle or segment dropped, the indices only change their values, and the same buffer
        // objects must still be attached.
        const kx::kxIndexBuffer* inputTriangles = mesh->getIBuffer();
        const kx::kxIndexBuffer* inputLines = outline->getIBuffer().get();
        zq::MeshCleaner cleaner;
        if (where == 1) cleaner.setPool(&pool);
        uint32_t triangles = 0, removed = 0;
        int32_t removedSegments = 0;
        bool emptied = false;
        ASSERT_TRUE(cleaner.cleanupMesh(*mesh, triangles, removed, removedSegments, emptied));
        EXPECT_EQ(triangles, 0u);
        EXPECT_EQ(removedSegments, 0);
        // The grid has 2 * 130 * 130 = 33800 triangles and thus 101400 corners. They merge into
        // 131 * 131 = 17161 points, so 84239 vertices are removed.
        EXPECT_EQ(removed, uint32_t(vertices.size() - size_t(n + 1) * size_t(n + 1)));
        const kx::kxIndexBuffer* ib = mesh->getIBuffer();
        const kx::kxIndexBuffer* lb = outline->getIBuffer().get();
        EXPECT_EQ(ib, inputTriangles) << where;
        EXPECT_EQ(lb, inputLines) << where;
        const kx::kxVertexBuffer* vb = mesh->getVBuffer();
        const std::vector<unsigned char> cleanedVertices(vb->GetData(), vb->GetData() + vb->GetDataSize());
        const std::vector<uint32_t> cleanedIndices(ib->GetData(), ib->GetData() + ib->GetIndexQuantity());
        const std::vector<uint32_t> cleanedLines(lb->GetData(), lb->GetData() + lb->GetIndexQuantity());
        if (where == 0) {
            firstVertices = cleanedVertices;
            firstIndices = cleanedIndices;
            firstLines = cleanedLines;
            // Welded corners in grid order of first use: the first triangle is 0, 1, 2.
            ASSERT_GE(cleanedIndices.size(), 3u);
            EXPECT_EQ(std::vector<uint32_t>(cleanedIndices.begin(), cleanedIndices.begin() + 3),
                      (std::vector<uint32_t>{0, 1, 2}));
            // The first round has only recorded the buffers to compare with. The comparisons below
            // are for the round on the pool.
            continue;
        }
        EXPECT_EQ(cleanedVertices, firstVertices);
        EXPECT_EQ(cleanedIndices, firstIndices);
        EXPECT_EQ(cleanedLines, firstLines);
    }
}

TEST(SourceModelStages, TouchingCubesFormOneGroupDistantOnesTwo) {
    struct Case {
        float offset;
        size_t groups;
    };
    for (const Case& c : {Case{1.0f, 1}, Case{5.0f, 2}}) {
        // The first cube spans x from 0 to 1. At offset 1 the second one shares the face x = 1 and
        // joins it in one group; at offset 5 a gap of 4 separates them, far more than the 0.001
        // passed below.
        zq::MeshList parts = {makeCube(0, 0, 0, 1), makeCube(c.offset, 0, 0, 1)};
        zq::MeshList groups;
        std::string error;
        ASSERT_TRUE(zq::groupTouchingParts(parts, groups, 0.001f, error)) << error;
        EXPECT_EQ(groups.size(), c.groups) << c.offset;
    }
    // Two separate cubes in one mesh are two vertex parts.
    kx::kxPointer<kx::kxNode> node(new kx::kxNode());
    node->AttachChild(makeCube(0, 0, 0, 1).get());
    node->AttachChild(makeCube(5, 0, 0, 1).get());
    // The list has one entry per child of the node. With a single entry for two children, as in
    // the last check of this test, the result is null.
    kx::kxPointer<kx::kxTriMesh> connexity(zq::buildConnexityMesh(*node, {0, 0}));
    ASSERT_TRUE(connexity);
    std::vector<uint32_t> labels;
    uint32_t parts = 0;
    ASSERT_TRUE(zq::computeVertexParts(*connexity, false, labels, parts, 0.0f));
    EXPECT_EQ(parts, 2u);
    // Parts are numbered from 1. Each cube contributes 8 vertices, so label 8 belongs to the first
    // corner of the second cube.
    EXPECT_EQ(labels[0], 1u);
    EXPECT_EQ(labels[8], 2u);
    EXPECT_EQ(zq::buildConnexityMesh(*node, {0}), nullptr);
}

// Vertex parts of meshes on a lattice of 64 steps per side (threshold 0: vertices weld exactly when
// their positions are equal) against a reference flood fill over triangles and equal positions, the
// parts numbered by their smallest (z, y, x) position.
TEST(SourceModelStages, VertexPartsAreTheFloodFillOfTrianglesAndEqualPositions) {
    struct Case {
        const char* name;
        uint32_t seed;
        int vertices;
        int triangles;
        int span;  // lattice steps a triangle's corners lie within
    };
    const Case cases[] = {
        {"many small parts", 1, 30000, 6000, 1},
        {"parts merging through shared positions", 2, 20000, 9000, 3},
        {"mostly one part", 3, 5000, 12000, 64},
        {"isolated vertices", 4, 4000, 300, 2},
    };
    for (const Case& c : cases) {
        std::mt19937 random(c.seed);
        // Gives a whole number from -span to span; for span 1 the remainder is taken modulo 3 and
        // the result is -1, 0 or 1.
        const auto step = [&random](int span) { return int(random() % uint32_t(2 * span + 1)) - span; };
        std::vector<V> vertices;
        std::vector<uint32_t> indices;
        std::vector<std::array<int, 3>> cell;
        for (int v = 0; v < c.vertices; ++v) {
            cell.push_back({int(random() % 64), int(random() % 64), int(random() % 64)});
        }
        cell[0] = {0, 0, 0};  // the lattice spans the whole side on every axis
        cell[1] = {63, 63, 63};
        // Holds the first vertex created at each lattice position, so that a triangle can refer to
        // an existing vertex instead of adding one.
        std::map<std::array<int, 3>, uint32_t> firstAt;
        for (uint32_t v = 0; v < cell.size(); ++v) firstAt.emplace(cell[v], v);
        for (int t = 0; t < c.triangles; ++t) {
            const uint32_t first = uint32_t(random() % uint32_t(c.vertices));
            indices.push_back(first);
            for (int k = 0; k < 2; ++k) {
                // A corner near the first one, a vertex of its own or an earlier vertex's.
                std::array<int, 3> near = cell[first];
                for (int& x : near) x = std::clamp(x + step(c.span), 0, 63);
                const auto found = firstAt.find(near);
                // An occupied position is reused for about half of the hits, which links triangles
                // through a common index. Otherwise a new vertex is added on the same spot, and
                // the link exists through equal positions only. Both ways of joining parts have to
                // occur in the test meshes.
                if (found != firstAt.end() && random() % 2 == 0) {
                    indices.push_back(found->second);
                } else {
                    firstAt.emplace(near, uint32_t(cell.size()));
                    indices.push_back(uint32_t(cell.size()));
                    cell.push_back(near);
                }
            }
        }
        for (const std::array<int, 3>& x : cell) {
            // Equal lattice numbers give equal floats and different ones give different floats, so
            // comparing cells as integers is the same as comparing the mesh positions at threshold
            // 0.
            vertices.push_back(V{{float(x[0]) / 63.0f, float(x[1]) / 63.0f, float(x[2]) / 63.0f}, {0, 0, 1}});
        }
        const uint32_t n = uint32_t(vertices.size());
        // Reference: sets of equal positions and of triangle corners, merged by a flood fill.
        std::map<std::array<int, 3>, std::vector<uint32_t>> samePosition;
        for (uint32_t v = 0; v < n; ++v) samePosition[cell[v]].push_back(v);
        std::vector<std::vector<uint32_t>> around(n);
        // Records each triangle edge in both directions, so the fill reaches all three corners
        // from whichever of them it visits first.
        for (size_t k = 0; k < indices.size(); k += 3) {
            for (int e = 0; e < 3; ++e) {
                around[indices[k + e]].push_back(indices[k + (e + 1) % 3]);
                around[indices[k + (e + 1) % 3]].push_back(indices[k + e]);
            }
        }
        std::vector<int> part(n, -1);
        std::vector<std::array<int, 3>> lowest;  // per part: its smallest (z, y, x)
        for (uint32_t v = 0; v < n; ++v) {
            if (part[v] >= 0) continue;
            const int number = int(lowest.size());
            lowest.push_back({cell[v][2], cell[v][1], cell[v][0]});
            std::vector<uint32_t> stack{v};
            // A vertex is marked when it is pushed, not when it is popped, so it enters the stack
            // once even if several neighbours lead to it.
            part[v] = number;
            while (!stack.empty()) {
                const uint32_t u = stack.back();
                stack.pop_back();
                // The cell is stored as z, y, x because arrays compare element by element from the
                // front, which makes z the most significant.
                lowest[size_t(number)] =
                    std::min(lowest[size_t(number)], {cell[u][2], cell[u][1], cell[u][0]});
                std::vector<uint32_t> next = around[u];
                const std::vector<uint32_t>& same = samePosition[cell[u]];
                next.insert(next.end(), same.begin(), same.end());
                for (const uint32_t w : next) {
                    if (part[w] < 0) {
                        part[w] = number;
                        stack.push_back(w);
                    }
                }
            }
        }
        // rank lists the parts by ascending lowest position, and numberOf is its inverse, counted
        // from 1. If part 1 lies lower than part 0, rank is 1, 0 and part 0 gets number 2. No two
        // parts can tie, since vertices at one position belong to the same part.
        std::vector<uint32_t> rank(lowest.size());
        for (uint32_t p = 0; p < rank.size(); ++p) rank[p] = p;
        std::sort(rank.begin(), rank.end(),
                  [&lowest](uint32_t a, uint32_t b) { return lowest[a] < lowest[b]; });
        std::vector<uint32_t> expected(n), numberOf(rank.size());
        for (uint32_t k = 0; k < rank.size(); ++k) numberOf[rank[k]] = k + 1;
        for (uint32_t v = 0; v < n; ++v) expected[v] = numberOf[size_t(part[v])];

        kx::kxPointer<kx::kxTriMesh> mesh = makeMesh(vertices, indices);
        std::vector<uint32_t> labels;
        uint32_t parts = 0;
        ASSERT_TRUE(zq::computeVertexParts(*mesh, false, labels, parts, 0.0f)) << c.name;
        EXPECT_EQ(parts, uint32_t(rank.size())) << c.name;
        EXPECT_EQ(labels, expected) << c.name;
        // Keeps the comparison meaningful: a mesh that falls into a single part would pass with
        // every label equal to 1.
        EXPECT_GT(parts, 1u) << c.name;

        // An index past the vertices refuses the mesh.
        indices[indices.size() / 2] = n;
        kx::kxPointer<kx::kxTriMesh> broken = makeMesh(vertices, indices);
        EXPECT_FALSE(zq::computeVertexParts(*broken, false, labels, parts, 0.0f)) << c.name;
        EXPECT_EQ(parts, 0u) << c.name;
    }
}

// The parts of a grid whose vertices are labelled at random (so that parts without vertices or
// without triangles are among them, and triangles have corners in other parts): the positions and
// indices of a part-by-part scan of the whole mesh, each part's vertices and triangles in source
// order, a corner of another part taking the triangle's first corner.
TEST(SourceModelStages, SplitPartsAreThePartByPartScan) {
    const uint32_t side = 60, n = side * side;
    std::vector<V> vertices;
    for (uint32_t j = 0; j < side; ++j) {
        for (uint32_t i = 0; i < side; ++i)
            vertices.push_back(V{{float(i), float(j), 0.1f * float(i % 7)}, {0, 0, 1}});
    }
    std::vector<uint32_t> indices;
    for (uint32_t j = 0; j + 1 < side; ++j) {
        for (uint32_t i = 0; i + 1 < side; ++i) {
            const uint32_t a = j * side + i, b = a + 1, c = a + side, d = c + 1;
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
    }
    kx::kxPointer<kx::kxTriMesh> mesh = makeMesh(vertices, indices);
    // The translation is put on the mesh while the expected positions stay untranslated: the parts
    // must keep the local vertices and carry the same translation.
    mesh->Local.SetTranslate(Wm4::Vector3<float>(1.0f, 2.0f, 3.0f));
    const uint32_t partCount = 40;
    std::mt19937 random(42);
    std::vector<uint32_t> labels(n);
    // With 40 parts the random labels run from 1 to 35. Part 36 gets its vertices in the loop
    // below, and 37 to 40 stay without any.
    for (uint32_t& label : labels) label = 1 + uint32_t(random() % (partCount - 5));  // the last four empty
    // Labels vertices 59, 119 and 179, the right end of the first three rows. Both triangles of a
    // cell start at its corner a, which does not lie in the last column, so no triangle has its
    // first corner in part 36.
    for (uint32_t v = 0; v < 3; ++v)
        labels[side - 1 + v * side] = partCount - 4;  // few vertices, no triangle
    const uint32_t T = uint32_t(indices.size() / 3);
    std::vector<std::pair<std::string, std::vector<uint32_t>>> expected;  // per part: positions, indices
    for (uint32_t p = 1; p <= partCount; ++p) {
        std::string bytes;
        std::vector<uint32_t> number(n, 0), partIndices;
        uint32_t count = 0;
        for (uint32_t v = 0; v < n; ++v) {
            if (labels[v] != p) continue;
            // Vertices are renumbered from 0 within the part, in source order, and the position
            // bytes are appended in the same order.
            number[v] = count++;
            bytes.append(reinterpret_cast<const char*>(vertices[v].p), 12);
        }
        for (uint32_t t = 0; t < T; ++t) {
            // A triangle belongs to the part of its first corner, so each triangle is taken over
            // by exactly one part, even when its corners have three different labels.
            if (labels[indices[3 * t]] != p) continue;
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = indices[3 * t + c];
                // For corner labels 5, 9, 5 the triangle goes to part 5 and its middle corner is
                // replaced by the first. The triangle becomes degenerate but stays in the list, so
                // the triangle count per part is unaffected.
                partIndices.push_back(labels[v] == p ? number[v] : number[indices[3 * t]]);
            }
        }
        // A part without vertices or without triangles produces no mesh. The position in the
        // result is therefore not the part number minus one, and the parts are compared in order
        // of appearance.
        if (count > 0 && !partIndices.empty()) expected.emplace_back(bytes, partIndices);
    }
    // The bounds check the test data itself: nearly all of the 35 random parts must have
    // triangles, and the empty ones must not be among the expected.
    ASSERT_GT(expected.size(), 30u);
    ASSERT_LE(expected.size(), size_t(partCount - 5));
    zq::MeshList parts;
    zq::splitByPart(parts, *mesh, labels, partCount);
    ASSERT_EQ(parts.size(), expected.size());
    for (size_t k = 0; k < parts.size(); ++k) {
        const kx::kxVertexBuffer* vb = parts[k]->getVBuffer();
        const kx::kxIndexBuffer* ib = parts[k]->getIBuffer();
        std::string positions;
        for (int v = 0; v < vb->GetVertexQuantity(); ++v) {
            positions.append(reinterpret_cast<const char*>(&vb->Position3(v)), 12);
        }
        // Comparing inside EXPECT_TRUE prints just the part number on a failure, not the raw
        // position bytes.
        EXPECT_TRUE(positions == expected[k].first) << "part " << k;
        EXPECT_TRUE(std::vector<uint32_t>(ib->GetData(), ib->GetData() + ib->GetIndexQuantity()) ==
                    expected[k].second)
            << "part " << k;
        EXPECT_TRUE(parts[k]->Local.GetTranslate() == mesh->Local.GetTranslate()) << "part " << k;
    }
}

// Also covers an empty node, for which the call must fail with a message and still record the
// share of removed points.
TEST(SourceModelStages, HullCountsASharedCornerOnce) {
    kx::kxPointer<kx::kxNode> node(new kx::kxNode());
    node->AttachChild(makeCube(0, 0, 0, 1).get());
    node->AttachChild(makeCube(1, 1, 1, 1).get());  // shares the corner (1, 1, 1)
    zq::PsConverterBlob blob;
    kx::kxVariant::kxVariantMapImpl statistics;
    int64_t start = 0;
    std::string error;
    ASSERT_TRUE(zq::computeSourceModelHull(*node, blob, statistics, start, error)) << error;
    // Two cubes have 16 corners and one of them repeats a point already seen, so the recorded
    // share is 1 / 16 = 0.0625. The value is a fraction, although its key shows a percent sign.
    EXPECT_DOUBLE_EQ(statistics.at("blob convex hull input removed point (%)").toReal(),
                     double(1.0f / 16.0f));
    // Each hull point counts for 12 bytes, three floats.
    EXPECT_EQ(statistics.at("blob convex hull size (B)").toInteger(), int64_t(12 * blob.convexHull.size()));
    kx::kxPointer<kx::kxNode> empty(new kx::kxNode());
    zq::PsConverterBlob none;
    statistics.clear();
    EXPECT_FALSE(zq::computeSourceModelHull(*empty, none, statistics, start, error));
    EXPECT_EQ(statistics.at("blob convex hull input removed point (%)").toReal(), 0.0);
    // rfind with start position 0 can match only at the beginning, so this tests the prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(error.rfind("ME_ProcessingError Failed to compute convex hull ", 0), 0u) << error;
}

// The hull against the points themselves: in every direction the farthest hull vertex is as far as
// the farthest input point (no farther: the vertices are input points up to the joggle). Each set has
// many interior points and a flat face full of points; the last lies far from the origin.
TEST(SourceModelStages, HullReachesTheFarthestPointInEveryDirection) {
    struct Case {
        const char* name;
        int rings;     // of a torus, 64 points each
        int interior;  // random points inside the torus's hull
        float offset;  // added to every coordinate
    };
    const Case cases[] = {
        {"small", 8, 200, 0.0f}, {"large", 1100, 30000, 0.0f}, {"far away", 300, 30000, 4000.0f}};
    for (const Case& c : cases) {
        std::vector<V> vertices;
        const float pi = 3.14159265f;
        // The rings have a centre circle of radius 20 and a tube of radius 5, so the distance from
        // the axis lies between 15 and 25 and the height between -5 and 5.
        for (int i = 0; i < c.rings; ++i) {
            const float a = 2.0f * pi * float(i) / float(c.rings);
            for (int j = 0; j < 64; ++j) {
                const float b = 2.0f * pi * float(j) / 64.0f;
                vertices.push_back(
                    V{{c.offset + (20.0f + 5.0f * std::cos(b)) * std::cos(a),
                       c.offset + (20.0f + 5.0f * std::cos(b)) * std::sin(a), 5.0f * std::sin(b)},
                      {0, 0, 1}});
            }
        }
        uint32_t seed = 12345;
        const auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits divided by 2 to the 24th give a value from 0 up to but not
            // including 1, and 24 bits fit a float without rounding.
            return float(seed >> 8) / float(1 << 24);
        };
        for (int k = 0; k < c.interior; ++k) {
            const float a = 2.0f * pi * next(), r = 15.0f + 10.0f * next();
            vertices.push_back(V{
                {c.offset + r * std::cos(a), c.offset + r * std::sin(a), 10.0f * next() - 5.0f}, {0, 0, 1}});
        }
        // A flat top face of 100 x 100 points.
        for (int k = 0; k < 10000; ++k) {
            vertices.push_back(
                V{{c.offset + 0.1f * float(k % 100), c.offset + 0.1f * float(k / 100), 5.0f}, {0, 0, 1}});
        }
        kx::kxPointer<kx::kxNode> node(new kx::kxNode());
        // The index list names only the first three vertices, but the check below uses all of
        // them. The hull has to be built from the whole vertex buffer and not from the corners of
        // triangles.
        node->AttachChild(makeMesh(vertices, {0, 1, 2}).get());
        zq::PsConverterBlob blob;
        kx::kxVariant::kxVariantMapImpl statistics;
        int64_t start = 0;
        std::string error;
        ASSERT_TRUE(zq::computeSourceModelHull(*node, blob, statistics, start, error))
            << c.name << ": " << error;
        ASSERT_GE(blob.convexHull.size(), 4u) << c.name;
        for (int d = 0; d < 500; ++d) {
            // The direction is not brought to unit length, which does no harm because both
            // distances are measured along the same vector.
            const double x = 2.0 * next() - 1.0, y = 2.0 * next() - 1.0, z = 2.0 * next() - 1.0;
            double far = -std::numeric_limits<double>::max(), hullFar = far;
            // Takes the maximum over all input points, so the check does not depend on which of
            // them are meant to lie inside.
            for (const V& v : vertices) far = std::max(far, x * v.p[0] + y * v.p[1] + z * v.p[2]);
            for (const auto& h : blob.convexHull) hullFar = std::max(hullFar, x * h[0] + y * h[1] + z * h[2]);
            // The tolerance grows with the distance. In the far set x and y are shifted by 4000,
            // so along a direction near (1, 1, 0) the distance is about 8035 and the tolerance
            // about 0.8, while near the origin it is a few thousandths.
            EXPECT_NEAR(hullFar, far, 1e-4 * (1.0 + std::abs(far))) << c.name << " direction " << d;
        }
    }
}

// A static-LD mesh whose vertices carry the given high-definition numbers.
kx::kxPointer<kx::kxTriMesh> numberedMesh(const std::vector<uint32_t>& numbers) {
    // The layout has two unsigned user channels after position and normal, and the numbers go into
    // the second one. Its byte offset is asked from the layout and not assumed. Positions and
    // normals are left unset, and the single triangle uses vertices 0 to 2, so at least three
    // numbers are needed.
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    layout.SetUserChannels(kx::kxAttributes::UC_UINT32, 0, 1);
    layout.SetUserChannels(kx::kxAttributes::UC_UINT32, 1, 1);
    kx::kxPointer<kx::kxVertexBuffer> vb(new kx::kxVertexBuffer(layout, int(numbers.size())));
    const int offset = layout.GetUserOffset(kx::kxAttributes::UC_UINT32, 1);
    for (size_t i = 0; i < numbers.size(); ++i) {
        std::memcpy(vb->GetData() + i * size_t(layout.GetVertexSize()) + size_t(offset), &numbers[i], 4);
    }
    kx::kxPointer<kx::kxIndexBuffer> ib(new kx::kxIndexBuffer(3));
    for (uint32_t i = 0; i < 3; ++i) ib->GetData()[i] = i;
    return kx::kxPointer<kx::kxTriMesh>(new kx::kxTriMesh(vb.get(), ib.get()));
}

TEST(SourceModelStages, PreSimplificationRecord) {
    kx::kxPointer<kx::kxNode> hd(new kx::kxNode());
    std::vector<V> many;
    // 65 vertices are one more than fit into a 64-bit word, so the mask in the record needs a
    // second word.
    for (int i = 0; i < 65; ++i) many.push_back(V{{float(i), float(i % 2), 0}, {0, 0, 1}});
    kx::kxPointer<kx::kxTriMesh> merged = makeMesh(many, {0, 1, 2});
    merged->SetName(zq::zqMirror::PreFixNameWithMaterialId("", 0));  // as the per-material merge names it
    hd->AttachChild(merged.get());
    kx::kxPointer<kx::kxTriMesh> ld = numberedMesh({0, 1, 2});
    std::vector<uint8_t> bytes;
    kx::kxIoDeviceByteContainer<std::vector<uint8_t>> device(bytes);
    std::string error;
    ASSERT_TRUE(zq::preprocessSimplification(*hd, ld, 65, device, error)) << error;
    uint64_t size = 0;
    uint32_t triangles = 0, used = 0, pairs = 0, words = 0;
    // The record starts with an 8-byte size and three 4-byte counts, 20 bytes in all. The values
    // are copied out with memcpy because the byte vector promises no alignment for wider types.
    ASSERT_GE(bytes.size(), 20u);
    std::memcpy(&size, bytes.data(), 8);
    std::memcpy(&triangles, bytes.data() + 8, 4);
    std::memcpy(&used, bytes.data() + 12, 4);
    std::memcpy(&pairs, bytes.data() + 16, 4);
    // The size field covers these 20 bytes and 8 bytes per pair. It does not include the word
    // count and the mask that follow, which is why the word count can be read at exactly that
    // offset.
    EXPECT_EQ(size, 20u + 8u * pairs);
    EXPECT_EQ(triangles, 1u);
    EXPECT_EQ(used, 3u);
    std::memcpy(&words, bytes.data() + size, 4);
    EXPECT_EQ(words, 2u);  // 65 vertices
    // After the word count come 8 bytes per word, so the record ends at size + 4 + 16 for the 65
    // vertices.
    EXPECT_EQ(bytes.size(), size + 4 + 8 * words);

    // A number at or past the high-definition count fails instead of writing outside the mask.
    kx::kxPointer<kx::kxTriMesh> beyond = numberedMesh({0, 1, 65});
    bytes.clear();
    EXPECT_FALSE(zq::preprocessSimplification(*hd, beyond, 65, device, error));
    EXPECT_NE(error.find("beyond"), std::string::npos);
}

TEST(SourceModelPipeline, FailureTable) {
    zq::GeometrySettings settings;
    settings.maxobjsize = 100.0f;
    settings.maxvoxelcount = 1000000;
    settings.visibilityvoxelizationstep = settings.dynamiclowdefvoxelizationstep = 0.5f;
    const kxtest::TempFolder outputs("kxbuilder");
    zq::PsConverterOutsourcedBuilder builder(outputs.path(), false, zq::NormalFloat, 0, nullptr, false,
                                             nullptr, 100.0f);
    const V b{{1, 0, 0}, {0, 0, 1}}, c{{0, 1, 0}, {0, 0, 1}};
    kx::kxAttributes positionsOnly;
    // This layout has a normal channel and no position channel, whatever its name suggests; the
    // "no positions" row depends on that.
    positionsOnly.SetNormalChannels(3);
    struct Case {
        const char* name;
        kx::kxPointer<kx::kxSpatial> scene;
        uint32_t result;
        const char* error;
    };
    kx::kxPointer<kx::kxNode> nan(new kx::kxNode());
    // The only triangle has a NaN corner. The model has a mesh at the start and is empty only
    // after the cleanup, which gives a different message from a node without meshes.
    nan->AttachChild(makeMesh({{{kNaN, 0, 0}, {0, 0, 1}}, b, c}, {0, 1, 2}).get());
    kx::kxPointer<kx::kxNode> big(new kx::kxNode());
    big->AttachChild(makeCube(0, 0, 0, 1000).get());
    kx::kxPointer<kx::kxNode> noPositions(new kx::kxNode());
    noPositions->AttachChild(
        new kx::kxTriMesh(new kx::kxVertexBuffer(positionsOnly, 3), new kx::kxIndexBuffer(3)));
    kx::kxPointer<kx::kxNode> good(new kx::kxNode());
    good->AttachChild(makeCube(0, 0, 0, 1).get());
    kx::kxPointer<kx::kxNode> noMesh(new kx::kxNode());
    // The cube of side 1000 has a half diagonal of 1000 * sqrt(3) / 2 = 866, above the limit of
    // 100. Result 0 stands for success, and the failures return 1 or 2. The messages are compared
    // in full, so a change of wording in the pipeline has to be repeated here.
    const Case cases[] = {
        {"null scene", nullptr, 2, "ME_EmptyFile Processed file returned a NULL spatial"},
        {"no mesh", noMesh.get(), 2, "ME_EmptyFile Source model is empty"},
        {"all removed", nan.get(), 2, "ME_EmptyFile Source model is empty after cleanup"},
        {"too large", big.get(), 2,
         "ME_InputDataOutOfBound Sourcer model obb radius (866) is bigger than 100"},
        {"no positions", noPositions.get(), 1, "ME_InputDataError Mesh without positions or triangles ''"},
        {"processed", good.get(), 0, ""},
    };
    for (const Case& test : cases) {
        // Buffers, devices, error text and statistics are new for each row, so nothing written by
        // an earlier row can satisfy a check.
        std::vector<uint8_t> hd, blobBytes;
        kx::kxIoDeviceByteContainer<std::vector<uint8_t>> hdDevice(hd), blobDevice(blobBytes);
        std::string error;
        kx::kxVariant::kxVariantMapImpl statistics;
        EXPECT_EQ(builder.processAndGenerateFiles("AQ", test.scene, settings, hdDevice, blobDevice, error,
                                                  statistics),
                  test.result)
            << test.name;
        EXPECT_EQ(error, test.error) << test.name;
        // The total time has to be recorded once on every way out, failures included. The blob, in
        // contrast, may contain bytes only after a success.
        EXPECT_EQ(statistics.count("total (ms)"), 1u) << test.name;
        EXPECT_EQ(blobBytes.empty(), test.result != 0) << test.name;
    }
}

TEST(SourceModelBuilderRecords, IdGivesHexNamesAndBudgetIsExact) {
    // The budget can be used up to the last unit. A request that does not fit is refused as a
    // whole and leaves the used amount as it was.
    MutexCounter budget(10);
    EXPECT_TRUE(budget.tryConsume(10));
    EXPECT_FALSE(budget.tryConsume(1));
    EXPECT_EQ(budget.used(), 10u);
    // 0x01 0xAB in Base64 (character set 3) is "Aas".
    zq::GeometrySettings settings;
    settings.maxobjsize = 100.0f;
    settings.maxvoxelcount = 1000000;
    settings.visibilityvoxelizationstep = settings.dynamiclowdefvoxelizationstep = 0.5f;
    const kxtest::TempFolder tmp("kxid");
    const std::string& folder = tmp.path();
    std::list<SourceModelResult> results(1);
    kx::kxPointer<kx::kxNode> node(new kx::kxNode());
    node->AttachChild(makeCube(0, 0, 0, 1).get());
    zq::PsConverterOutsourcedBuilder::Job job;
    // The 16 bits 00000001 10101011 split into 000000, 011010 and 1011, the last padded to 101100.
    // These are 0, 26 and 44, or A, a and s. The expected file names contain the decoded bytes as
    // lower-case hex.
    job.id = "Aas";
    job.node = node.get();
    job.settings = &settings;
    job.result = results.begin();
    // The folder is passed with a slash at its end, and the expected paths contain just one
    // between folder and name. No budget is given here, and the results refer to files by path.
    zq::PsConverterOutsourcedBuilder builder(folder + "/", false, zq::NormalFloat, 0, nullptr, false, nullptr,
                                             100.0f);
    builder(job);
    ASSERT_TRUE(results.front().succeeded()) << results.front().error;
    EXPECT_EQ(results.front().hdPath, folder + "/01ab.brreb");
    EXPECT_EQ(results.front().blobPath, folder + "/01ab.zorvoblob");
}

// Cancels once asked a number of times.
class CancelAfter : public kx::kxProgressNotifierCancelSupportOnly {
public:
    explicit CancelAfter(int asks) : mAsks(asks) {}
    // Counts down and reports a cancel as soon as the counter drops below zero. Starting from 0
    // the very first question is answered with true; starting from 2 the first two are false and
    // the third is true.
    bool shouldCancel() const override { return --mAsks < 0; }

private:
    // Mutable because the question is a const method, and atomic because the threads of a pool may
    // ask at the same time.
    mutable std::atomic<int> mAsks;
};

// Runs the same jobs twice, first without a notifier to show that they can complete, then with one
// that cancels at once.
TEST(SourceModelBuildPool, CancellationLeavesQueuedJobsUnrun) {
    zq::GeometrySettings settings;
    settings.maxobjsize = 100.0f;
    settings.maxvoxelcount = 1000000;
    settings.visibilityvoxelizationstep = settings.dynamiclowdefvoxelizationstep = 0.5f;
    // A list keeps its elements in place, so each job can hold an iterator to its own result.
    std::list<SourceModelResult> results(10);
    std::vector<zq::PsConverterOutsourcedBuilder::Job> jobs(10);
    auto result = results.begin();
    for (auto& job : jobs) {
        kx::kxPointer<kx::kxNode> node(new kx::kxNode());
        node->AttachChild(makeCube(0, 0, 0, 1).get());
        job.id = "AQ";
        job.node = node.get();
        job.settings = &settings;
        job.result = result++;
    }
    MutexCounter budget(uint64_t(1) << 30);
    const kxtest::TempFolder outputs("kxbuilder");
    zq::PsConverterOutsourcedBuilder builder(outputs.path(), false, zq::NormalFloat, 0, nullptr, false,
                                             &budget, 100.0f);
    kx::ConcurrentPool pool(4);
    ASSERT_TRUE(zq::buildSourceModels(jobs, builder, &pool, nullptr));
    for (const auto& job : jobs) EXPECT_TRUE(job.done);
    // The flags are still true from the first run and have to be cleared, or the check after the
    // cancelled run would see old values.
    for (auto& job : jobs) job.done = false;
    CancelAfter cancel(0);
    EXPECT_FALSE(zq::buildSourceModels(jobs, builder, &pool, &cancel));
    for (const auto& job : jobs) EXPECT_FALSE(job.done);
}

// Holds each pool thread in its first source model until `threads` threads have started one, and
// records the thread that starts each model. With the jobs held, no batch finishes before every
// thread has taken its first one, so those batches all see the whole job count.
class StartGate {
public:
    explicit StartGate(size_t threads) : mThreads(threads) {}
    // The start is recorded before any waiting. A thread that has been here before returns at
    // once, so each thread is held only in its first model and the remaining jobs run through.
    void arrive(size_t job) {
        std::unique_lock<std::mutex> lock(mMutex);
        const std::thread::id self = std::this_thread::get_id();
        mStartedBy[job] = self;
        if (!mThreadsSeen.insert(self).second) return;
        mCondition.notify_all();
        // The limit only keeps a broken batch rule (fewer threads than expected) from hanging.
        mCondition.wait_for(lock, std::chrono::seconds(30), [&] { return mThreadsSeen.size() >= mThreads; });
    }
    std::map<size_t, std::thread::id> startedBy() {
        // Returns a copy made under the lock, so the caller can read it while the gate remains
        // usable by other threads.
        std::lock_guard<std::mutex> lock(mMutex);
        return mStartedBy;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    const size_t mThreads;
    std::set<std::thread::id> mThreadsSeen;
    std::map<size_t, std::thread::id> mStartedBy;
};

// A source-model root that reports to the gate when the pipeline first brings it up to date.
class GatedNode : public kx::kxNode {
public:
    GatedNode(StartGate& gate, size_t job) : mGate(gate), mJob(job) {}
    void UpdateWorldData() override {
        // World data can be updated more than once for the same model. The exchange lets only the
        // first call report, so a later update by another thread cannot overwrite who started the
        // job. Reporting comes before the base update, so the model is held before its real work.
        if (!mArrived.exchange(true)) mGate.arrive(mJob);
        kx::kxNode::UpdateWorldData();
    }

private:
    // The gate is not owned and must outlive the node.
    StartGate& mGate;
    const size_t mJob;
    std::atomic<bool> mArrived{false};
};

TEST(SourceModelBuildPool, ThreadsTakeOneJobAtATimeInOrder) {
    zq::GeometrySettings settings;
    settings.maxobjsize = 100.0f;
    settings.maxvoxelcount = 1000000;
    settings.visibilityvoxelizationstep = settings.dynamiclowdefvoxelizationstep = 0.5f;
    MutexCounter budget(uint64_t(1) << 30);  // outputs stay in memory
    const kxtest::TempFolder outputs("kxbuilder");
    zq::PsConverterOutsourcedBuilder builder(outputs.path(), false, zq::NormalFloat, 0, nullptr, false,
                                             &budget, 100.0f);
    struct Case {
        size_t jobs;
        int threads;
        size_t batch;  // of every first take
    };
    // One job per take, so that a thread that runs slower holds back no queued job.
    for (const Case& c : {Case{10, 4, 1}, Case{3, 8, 1}, Case{64, 4, 1}}) {
        // With 4 threads and 10 jobs there are 4 first takers, but with 8 threads and 3 jobs only
        // 3. If the gate expected 8 there, every thread would wait until the time limit.
        const size_t takers = std::min(size_t(c.threads), c.jobs / c.batch);
        // Declared before the jobs and therefore destroyed after them, which keeps the reference
        // in each node valid.
        StartGate gate(takers);
        std::list<SourceModelResult> results(c.jobs);
        std::vector<zq::PsConverterOutsourcedBuilder::Job> jobs(c.jobs);
        auto result = results.begin();
        for (size_t i = 0; i < c.jobs; ++i) {
            kx::kxPointer<kx::kxNode> node(new GatedNode(gate, i));
            // The cubes are one unit apart in x, so the models differ from each other.
            node->AttachChild(makeCube(float(i), 0, 0, 1).get());
            jobs[i].id = "AQ";
            jobs[i].node = node.get();
            jobs[i].settings = &settings;
            jobs[i].result = result++;
        }
        kx::ConcurrentPool pool(c.threads);
        ASSERT_TRUE(zq::buildSourceModels(jobs, builder, &pool, nullptr));
        for (const auto& job : jobs) EXPECT_TRUE(job.done && job.result->succeeded()) << job.result->error;
        // The first takes run jobs 0, 1, ... in order, batch by batch, each batch on one thread.
        const std::map<size_t, std::thread::id> startedBy = gate.startedBy();
        // Each job must have been started exactly under its own number; a missing one would make
        // the lookups below throw.
        ASSERT_EQ(startedBy.size(), c.jobs);
        std::set<std::thread::id> firstTakers;
        for (size_t take = 0; take < takers; ++take) {
            // While the first takers are held, no thread can come back for a second job. Jobs 0 to
            // takers - 1 must therefore each have a different starter. If one thread had taken two
            // of them in one go, another number would appear among the first starts and the set
            // would be smaller than takers.
            const std::thread::id thread = startedBy.at(take * c.batch);
            firstTakers.insert(thread);
            // With a batch of 1 this loop has no pass. It checks the rest of a batch if a row with
            // a larger batch is added.
            for (size_t k = 1; k < c.batch; ++k) {
                EXPECT_EQ(startedBy.at(take * c.batch + k), thread) << c.jobs << " on " << c.threads;
            }
        }
        EXPECT_EQ(firstTakers.size(), takers) << c.jobs << " on " << c.threads;
    }
}

}  // namespace
