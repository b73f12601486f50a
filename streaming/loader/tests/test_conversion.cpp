// Source-model meshes merged into renderer geometry, checked against the input meshes read directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "LoaderTestMeshes.h"
#include "base/kxCancelInterface.h"
#include "skimwaveCore/zqNormalFormat.h"
#include "streaming/loader/zqGeometryConversion.h"

namespace {

using kx::kxAttributes;
using kx::kxPointer;
using loadertest::makeBox;
using loadertest::makeMesh;

struct NeverCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};
// Passed with input that is otherwise valid, so a refusal can only come from the cancellation.
struct AlwaysCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return true; }
};

// Holds references to the produced buffers, so they outlive convert(). ok stays false unless the
// conversion reports success.
struct Converted {
    kxPointer<kx::kxIndexBuffer> indices;
    kxPointer<kx::kxVertexBuffer> vertices;
    zqLoader::zqEdgeTable edges;
    bool ok = false;
};

Converted convert(const std::vector<kxPointer<kx::kxTriMesh>>& meshes, const std::vector<uint32_t>& materials,
                  uint32_t format, const kxAttributes& start = kxAttributes(),
                  const kx::kxCancelInterfaceReadOnly& cancel = NeverCancel()) {
    // Borrowed pointers: the caller's vector keeps the meshes alive during the call.
    std::vector<kx::kxTriMesh*> raw;
    for (const auto& mesh : meshes) raw.push_back(mesh.get());
    Converted c;
    // The normal format is fixed to floats here. Only the geometry format varies between the
    // tests, and it decides how normals and materials are stored in the result.
    c.ok = zqLoader::convertMeshesToGeometry(raw, materials, start, zq::NormalFloat, format, c.indices,
                                             c.vertices, &c.edges, cancel);
    return c;
}

// The width has to be checked first: reading a 16-bit buffer through the 32-bit pointer would join
// two neighbouring indices into one value.
uint32_t indexAt(const kx::kxIndexBuffer& ib, int i) {
    return ib.GetIndexType() == kx::kxIndexBuffer::IBT_32BIT
               ? ib.GetData()[i]
               : static_cast<const uint16_t*>(ib.GetRawData())[i];
}

// n vertices on a line (x = i), triangles (i, i + 1, i + 2).
kxPointer<kx::kxTriMesh> strip(int n, uint32_t material) {
    std::vector<float> points;
    std::vector<uint32_t> indices;
    for (int i = 0; i < n; ++i) {
        // y alternates between 0 and 1, so three consecutive vertices are never collinear and the
        // triangles have an area.
        points.insert(points.end(), {float(i), float(i % 2), 0.0f});
        // The last two vertices start no triangle: n = 4 gives (0, 1, 2) and (1, 2, 3), in general
        // n - 2 triangles.
        if (i + 2 < n) indices.insert(indices.end(), {uint32_t(i), uint32_t(i + 1), uint32_t(i + 2)});
    }
    return makeMesh(points, indices, material);
}

TEST(ConvertMeshesToGeometry, MergesPositionsIndicesAndMaterialsInEachFormat) {
    // The meshes name their materials in reverse order, so a conversion that used the mesh number
    // instead of the material index would fail.
    const std::vector<kxPointer<kx::kxTriMesh>> meshes = {strip(3, 1), strip(4, 0)};
    // The first id needs more than 16 bits, which shows the difference between format 0, where it
    // survives whole, and the others, where only the low bits are kept.
    const std::vector<uint32_t> materials = {70000 + 5, 42};
    for (uint32_t format : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(format);
        const Converted c = convert(meshes, materials, format);
        ASSERT_TRUE(c.ok);
        // Formats 2 and 3 narrow the indices because 7 vertices fit; formats 0 and 1 keep 32 bits
        // even for so small a mesh.
        EXPECT_EQ(c.indices->GetIndexType(),
                  format >= 2 ? kx::kxIndexBuffer::IBT_16BIT : kx::kxIndexBuffer::IBT_32BIT);
        ASSERT_EQ(c.vertices->GetVertexQuantity(), 7);
        ASSERT_EQ(c.indices->GetIndexQuantity(), 3 + 6);
        // Indices of the second mesh are shifted by the 3 vertices before it: its (0, 1, 2) and
        // (1, 2, 3) become (3, 4, 5) and (4, 5, 6).
        const std::vector<uint32_t> expected = {0, 1, 2, 3, 4, 5, 4, 5, 6};
        for (int i = 0; i < 9; ++i) EXPECT_EQ(indexAt(*c.indices, i), expected[size_t(i)]) << i;
        const kxAttributes& layout = c.vertices->GetAttributes();
        EXPECT_EQ(layout.GetPositionChannels(), 3);
        for (int v = 0; v < 7; ++v) {
            const kx::kxTriMesh& source = *meshes[v < 3 ? 0 : 1];
            // Merged vertices 3 to 6 are vertices 0 to 3 of the second mesh.
            const int local = v < 3 ? v : v - 3;
            float p[3];
            // Attributes are copied out of the byte stream, since a cast pointer could be
            // misaligned and would break the aliasing rules.
            std::memcpy(p, c.vertices->GetData() + v * layout.GetVertexSize() + layout.GetPositionOffset(),
                        12);
            const Wm4::Vector3<float>& q = source.getVBuffer()->Position3(local);
            EXPECT_EQ(p[0], q[0]);
            EXPECT_EQ(p[1], q[1]);
            EXPECT_EQ(p[2], q[2]);
            // Mesh 0 uses material 1 (42), mesh 1 material 0 (70005: low 16 bits 4469).
            const uint32_t material = v < 3 ? 42 : 70005;
            const unsigned char* vertex = c.vertices->GetData() + v * layout.GetVertexSize();
            if (format == 0) {
                float id;
                std::memcpy(&id, vertex + layout.GetTCoordOffset(0), 4);
                // An exact comparison is fine: a float holds integers up to 2^24 without rounding,
                // and 70005 is far below that.
                EXPECT_EQ(id, float(material));
                float n[3];
                std::memcpy(n, vertex + layout.GetNormalOffset(), 12);
                EXPECT_EQ(n[2], 1.0f);
            } else {
                uint16_t id;
                std::memcpy(&id, vertex + layout.GetUserOffset(kxAttributes::UC_UINT16, 1), 2);
                EXPECT_EQ(id, uint16_t(material & 0xffff));
                // The normal as three 16-bit integers in user 16-bit signed unit 0, the attribute
                // "vertexUserShort0" the G-buffer programs read as normalised floats; 20 bytes a vertex.
                EXPECT_EQ(layout.GetUserChannels(kxAttributes::UC_INT16, 0), 3);
                EXPECT_EQ(layout.GetUserChannels(kxAttributes::UC_INT8, 0), 0);
                // 12 bytes of position, 6 of normal and 2 of material id make the 20.
                EXPECT_EQ(layout.GetVertexSize(), 20);
                int16_t n[3];
                std::memcpy(n, vertex + layout.GetUserOffset(kxAttributes::UC_INT16, 0), 6);
                EXPECT_EQ(n[0], 0);
                EXPECT_EQ(n[1], 0);
                EXPECT_EQ(n[2], 32767);
                EXPECT_FALSE(layout.HasNormal());
            }
        }
    }
}

TEST(ConvertMeshesToGeometry, SixteenBitIndicesUpTo65535Vertices) {
    // Both sides of the limit: 65535 vertices use indices up to 65534 and stay at 16 bits, while
    // one vertex more switches to 32 bits although format 2 asks for the narrow type.
    for (int n : {65535, 65536}) {
        // The second strip holds the last 3 vertices, so the highest index exists only after the
        // offset n - 3 is added. An offset cut to 16 bits would show up here.
        const Converted c = convert({strip(n - 3, 0), strip(3, 0)}, {1}, 2);
        ASSERT_TRUE(c.ok) << n;
        EXPECT_EQ(c.indices->GetIndexType(),
                  n <= 65535 ? kx::kxIndexBuffer::IBT_16BIT : kx::kxIndexBuffer::IBT_32BIT)
            << n;
        const int last = c.indices->GetIndexQuantity() - 1;
        // The last triangle ends at local vertex 2 of the second strip: (n - 3) + 2 = n - 1.
        EXPECT_EQ(indexAt(*c.indices, last), uint32_t(n - 1)) << n;
    }
}

// Each case has a single defect in otherwise acceptable input, so a failure points at one check.
TEST(ConvertMeshesToGeometry, RefusedInputs) {
    kxAttributes withTexture;
    // Format 0 stores the material id in texture unit 0, so a start layout that already uses the
    // unit collides with it.
    withTexture.SetTCoordChannels(0, 2);
    // Five indices: one whole triangle and two left over.
    kxPointer<kx::kxTriMesh> ragged = makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 1, 3}, 0);
    // Three vertices allow indices 0 to 2, so 3 is the first one out of range.
    kxPointer<kx::kxTriMesh> outOfRange = makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3}, 0);
    kxPointer<kx::kxTriMesh> sixteen = strip(3, 0);
    // Keeps the index count at 3 and changes only the type. In its case this mesh comes second, so
    // checking the first mesh alone wouldn't find it.
    sixteen->IBuffer = new kx::kxIndexBuffer(3, kx::kxIndexBuffer::IBT_16BIT);
    kxPointer<kx::kxTriMesh> otherLayout = strip(3, 0);
    kxAttributes positions;
    positions.SetPositionChannels(3);
    // Same vertex count with positions only, so nothing but the layout differs from the mesh
    // before it.
    otherLayout->VBuffer = new kx::kxVertexBuffer(positions, 3);
    struct Case {
        const char* what;
        std::vector<kxPointer<kx::kxTriMesh>> meshes;
        std::vector<uint32_t> materials;
        kxAttributes start;
        uint32_t format;
    };
    const std::vector<Case> cases = {
        {"no meshes", {}, {1}, kxAttributes(), 0},
        {"no materials", {strip(3, 0)}, {}, kxAttributes(), 0},
        {"material index beyond the table", {strip(3, 1)}, {1}, kxAttributes(), 2},
        {"index count not a multiple of 3", {ragged}, {1}, kxAttributes(), 0},
        {"index beyond the vertices", {outOfRange}, {1}, kxAttributes(), 0},
        {"16-bit mesh", {strip(3, 0), sixteen}, {1}, kxAttributes(), 0},
        {"second layout", {strip(3, 0), otherLayout}, {1}, kxAttributes(), 0},
        {"start layout with texture unit 0", {strip(3, 0)}, {1}, withTexture, 0},
        {"geometry format 4", {strip(3, 0)}, {1}, kxAttributes(), 4},
    };
    // The text of the case is printed on failure, as the loop itself doesn't tell which input was
    // accepted.
    for (const Case& c : cases) {
        EXPECT_FALSE(convert(c.meshes, c.materials, c.format, c.start).ok) << c.what;
    }
    EXPECT_FALSE(convert({strip(3, 0)}, {1}, 0, kxAttributes(), AlwaysCancel()).ok);
}

TEST(ConvertMeshesToGeometry, EdgeRecordsAreSortedAndNumberedPerMesh) {
    // Two triangles sharing the edge (1, 0, 0)-(0, 1, 0).
    const Converted c =
        convert({makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 2, 1, 3}, 0), makeBox()}, {1}, 0);
    ASSERT_TRUE(c.ok);
    // One list of records for each input mesh, in input order.
    ASSERT_EQ(c.edges.size(), 2u);
    const std::vector<zqLoader::zqEdgeRecord>& square = c.edges[0];
    // Two triangles give three records each. A shared edge isn't merged but stays in the list once
    // for each triangle.
    ASSERT_EQ(square.size(), 6u);
    int shared = 0;
    for (size_t i = 0; i < square.size(); ++i) {
        const zqLoader::zqEdgeRecord& r = square[i];
        // start before end at the first coordinate that differs
        const bool ordered = r.start[0] < r.end[0] || (r.start[0] == r.end[0] && r.start[1] < r.end[1]);
        EXPECT_TRUE(ordered) << i;
        // The shared edge is stored from (0, 1) to (1, 0), whichever way a triangle runs along it,
        // because 0 < 1 in x.
        if (r.start[0] == 0 && r.start[1] == 1 && r.end[0] == 1 && r.end[1] == 0) ++shared;
        if (i > 0) {
            // The 24 bytes cover start and end together, six floats, which relies on end lying
            // directly behind start in the record.
            const bool sameEdge = std::memcmp(r.start, square[i - 1].start, 24) == 0;
            // Equal edges are neighbours after sorting and share an id; a different edge takes the
            // next one. Ids therefore have no gaps.
            EXPECT_EQ(r.edgeId, square[i - 1].edgeId + (sameEdge ? 0 : 1)) << i;
        }
    }
    EXPECT_EQ(shared, 2);
    EXPECT_EQ(square.front().edgeId, 1u);
    EXPECT_EQ(square.back().edgeId, 5u);  // 6 corners, one edge twice
    // The box: 36 corners, 18 distinct edges (12 sides, 6 face diagonals), each shared by 2.
    ASSERT_EQ(c.edges[1].size(), 36u);
    // Numbering starts again at 1 for the box. Had it continued after the 5 edges of the first
    // mesh, the last id would be 23.
    EXPECT_EQ(c.edges[1].back().edgeId, 18u);
}

TEST(CompactLowDefVertexBuffer, FormatZeroKeepsTheSourceCompactFormatsConvert) {
    kxPointer<kx::kxVertexBuffer> source = new kx::kxVertexBuffer(zqLoader::lowDefVertexLayout(), 2);
    const kxAttributes& layout = source->GetAttributes();
    // 7.9 shows that the fraction is dropped rather than rounded, and 70000 that only the low 16
    // bits remain: 70000 - 65536 = 4464.
    const float values[2][2] = {{7.9f, 11.0f}, {70000.0f, 3.0f}};  // material, fog
    for (int v = 0; v < 2; ++v) {
        source->Position3(v) = Wm4::Vector3<float>(float(v), 2.0f, 3.0f);
        source->Normal3(v) = Wm4::Vector3<float>(0.0f, -1.0f, 0.0f);
        unsigned char* vertex = source->GetData() + v * layout.GetVertexSize();
        std::memcpy(vertex + layout.GetTCoordOffset(0), &values[v][0], 4);
        std::memcpy(vertex + layout.GetFogOffset(), &values[v][1], 4);
    }
    kxPointer<kx::kxVertexBuffer> out;
    ASSERT_TRUE(zqLoader::compactLowDefVertexBuffer(*source, 0, out));
    // Format 0 makes no copy: the output refers to the very same buffer, so writing to one changes
    // the other.
    EXPECT_EQ(out.get(), source.get());
    // The output still refers to the source from the call before, and the conversion has to
    // replace it with a new buffer.
    ASSERT_TRUE(zqLoader::compactLowDefVertexBuffer(*source, 2, out));
    ASSERT_NE(out.get(), source.get());
    const kxAttributes& compact = out->GetAttributes();
    EXPECT_EQ(compact.GetTCoordChannels(0), 0);
    EXPECT_EQ(compact.GetUserChannels(kxAttributes::UC_INT16, 0), 3);
    EXPECT_EQ(compact.GetUserChannels(kxAttributes::UC_UINT16, 1), 1);
    const uint16_t expected[2] = {7, uint16_t(70000 & 0xffff)};
    for (int v = 0; v < 2; ++v) {
        const unsigned char* vertex = out->GetData() + v * compact.GetVertexSize();
        float p[3], fog;
        uint16_t id;
        std::memcpy(p, vertex + compact.GetPositionOffset(), 12);
        std::memcpy(&fog, vertex + compact.GetFogOffset(), 4);
        std::memcpy(&id, vertex + compact.GetUserOffset(kxAttributes::UC_UINT16, 1), 2);
        EXPECT_EQ(p[0], float(v));
        // Fog stays a float in the compact layout and is carried over unchanged, unlike the
        // material id.
        EXPECT_EQ(fog, values[v][1]);
        EXPECT_EQ(id, expected[v]);
        int16_t n[3];
        std::memcpy(n, vertex + compact.GetUserOffset(kxAttributes::UC_INT16, 0), 6);
        EXPECT_EQ(n[0], 0);
        // -1 maps to -32767 and not to -32768, so opposite normals have the same magnitude.
        EXPECT_EQ(n[1], -32767);
        EXPECT_EQ(n[2], 0);
    }
    // Another layout is refused, the output referring to the source.
    kxPointer<kx::kxVertexBuffer> other = new kx::kxVertexBuffer(loadertest::floatLayout(), 1);
    // A caller must look at the return value: the output is set even on refusal, and then still
    // has the old layout.
    EXPECT_FALSE(zqLoader::compactLowDefVertexBuffer(*other, 2, out));
    EXPECT_EQ(out.get(), other.get());
}

}  // namespace
