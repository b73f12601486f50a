// Feature segments of meshes turned into line geometry with their adjacent triangles.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "LoaderTestMeshes.h"
#include "kxSceneGraph/kxFeatureMetadata.h"
#include "skimwaveCore/zqNormalFormat.h"
#include "streaming/loader/zqFeatureLines.h"

namespace {

using kx::kxAttributes;
using kx::kxPointer;

// Both the conversion and the line building take a cancel interface; this one lets them run to
// their end, so a false result in these tests is a real failure.
struct NeverCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

// pairs as line primitives of one segment each, every flag flag.
void addFeatures(kx::kxTriMesh& mesh, const std::vector<uint32_t>& pairs, uint8_t flag) {
    kxPointer<kx::kxIndexBuffer> segments = new kx::kxIndexBuffer(int(pairs.size()));
    std::memcpy(segments->GetData(), pairs.data(), pairs.size() * 4);
    const uint32_t count = uint32_t(pairs.size() / 2);
    std::vector<uint32_t> offsets;
    // One offset more than there are primitives: primitive i covers the segments from offsets[i]
    // up to offsets[i + 1]. The 12 box edges give the 13 offsets 0 to 12, one segment each.
    for (uint32_t i = 0; i <= count; ++i) offsets.push_back(i);
    kxPointer<kx::kxFeatureMetadata> features = new kx::kxFeatureMetadata();
    features->setFromEdgeData(segments.get(), std::vector<uint8_t>(count, flag), count, 0, offsets);
    mesh.setMetadata(features.get());
}

// Two results need telling apart: ok false means that a step failed, while ok true with null
// buffers means that there was no line to build.
struct Lines {
    kxPointer<kx::kxVertexBuffer> vertices;
    kxPointer<kx::kxIndexBuffer> indices;
    bool ok = false;
};

Lines build(const std::vector<kxPointer<kx::kxTriMesh>>& meshes, bool onlyFlagged = false) {
    // The plain pointers only borrow the meshes, which the caller's vector keeps alive through
    // both steps.
    std::vector<kx::kxTriMesh*> raw;
    for (const auto& mesh : meshes) raw.push_back(mesh.get());
    kxPointer<kx::kxIndexBuffer> ib;
    kxPointer<kx::kxVertexBuffer> vb;
    zqLoader::zqEdgeTable edges;
    Lines lines;
    // The conversion has to come first because it fills the edge table that the line building
    // reads, and both get the same mesh list. The triangle buffers it makes are dropped. If it
    // fails, lines goes back with ok still false.
    if (!zqLoader::convertMeshesToGeometry(raw, {1}, kxAttributes(), zq::NormalFloat, 0, ib, vb, &edges,
                                           NeverCancel()))
        return lines;
    lines.ok = zqLoader::buildFeatureLineGeometry(raw, edges, lines.vertices, lines.indices, onlyFlagged,
                                                  NeverCancel());
    return lines;
}

// The offset is in bytes, as GetData gives a byte pointer; the cast to float comes only after
// stride and offset are added.
std::vector<float> pointAt(const kx::kxVertexBuffer& vb, int vertex, int offset) {
    const float* p = reinterpret_cast<const float*>(vb.GetData() + vertex * vb.GetVertexSize() + offset);
    return {p[0], p[1], p[2]};
}

TEST(FeatureLines, BoxEdgesAreTwelveLinesOfTwoTriangles) {
    kxPointer<kx::kxTriMesh> box = loadertest::makeBox();
    addFeatures(*box, loadertest::boxEdges(), 1);
    const Lines lines = build({box});
    ASSERT_TRUE(lines.ok);
    ASSERT_TRUE(lines.vertices && lines.indices);
    // Twelve lines with two vertices each. Lines do not share vertices, although the box has only
    // eight corners.
    ASSERT_EQ(lines.vertices->GetVertexQuantity(), 24);
    ASSERT_EQ(lines.indices->GetIndexQuantity(), 24);
    const kxAttributes layout = zqLoader::featureLineLayout();
    EXPECT_EQ(lines.vertices->GetAttributes(), layout);
    const std::vector<uint32_t> edges = loadertest::boxEdges();
    for (int line = 0; line < 12; ++line) {
        SCOPED_TRACE(line);
        EXPECT_EQ(lines.indices->GetData()[2 * line], uint32_t(2 * line));
        EXPECT_EQ(lines.indices->GetData()[2 * line + 1], uint32_t(2 * line + 1));
        // The edge's corners, read from the box directly.
        const kx::kxVertexBuffer& corners = *box->getVBuffer();
        std::vector<float> a(&corners.Position3(int(edges[size_t(2 * line)]))[0],
                             &corners.Position3(int(edges[size_t(2 * line)]))[0] + 3);
        std::vector<float> b(&corners.Position3(int(edges[size_t(2 * line + 1)]))[0],
                             &corners.Position3(int(edges[size_t(2 * line + 1)]))[0] + 3);
        // The line's ends come out in lexicographic order of their coordinates, whichever way the
        // segment was given, so the expected ends are sorted likewise.
        if (b < a) std::swap(a, b);
        for (int end = 0; end < 2; ++end) {
            const int v = 2 * line + end;
            const unsigned char* vertex = lines.vertices->GetData() + v * layout.GetVertexSize();
            // Byte channel 1 is 2 here, matching the two adjacent triangles whose third vertices
            // are checked further on.
            EXPECT_EQ(vertex[layout.GetUserOffset(kxAttributes::UC_UINT8, 1)], 2);
            EXPECT_EQ(vertex[layout.GetUserOffset(kxAttributes::UC_UINT8, 0)], 1);
            EXPECT_EQ(pointAt(*lines.vertices, v, layout.GetPositionOffset()), end == 0 ? a : b);
            // Both vertices of a line carry both ends in sets 5 and 6, and only the position
            // differs between them. Each vertex thus knows its whole line.
            EXPECT_EQ(pointAt(*lines.vertices, v, layout.GetTCoordOffset(5)), a);
            EXPECT_EQ(pointAt(*lines.vertices, v, layout.GetTCoordOffset(6)), b);
            // Two distinct third vertices, each a corner off the edge, of two triangles of the box.
            const std::vector<float> t1 = pointAt(*lines.vertices, v, layout.GetTCoordOffset(7));
            const std::vector<float> t2 = pointAt(*lines.vertices, v, layout.GetTCoordOffset(8));
            EXPECT_NE(t1, t2);
            for (const std::vector<float>& t : {t1, t2}) {
                EXPECT_NE(t, a);
                EXPECT_NE(t, b);
                bool triangle = false;
                const kx::kxIndexBuffer& ib = *box->getIBuffer();
                for (int i = 0; i < ib.GetIndexQuantity() && !triangle; i += 3) {
                    std::set<std::vector<float>> corners3;
                    for (int k = 0; k < 3; ++k) {
                        const auto& p = corners.Position3(int(ib.GetData()[i + k]));
                        corners3.insert({p[0], p[1], p[2]});
                    }
                    // Compared as sets, so neither the winding nor the corner the triangle starts
                    // with matters. Exact float equality works as the coordinates are expected to
                    // be carried over unchanged.
                    triangle = corners3 == std::set<std::vector<float>>{a, b, t};
                }
                EXPECT_TRUE(triangle);
            }
        }
    }
}

TEST(FeatureLines, RepeatsSwapsFlagsAndDegenerateSegments) {
    struct Case {
        const char* what;
        std::vector<uint32_t> pairs;
        uint8_t flag;
        bool onlyFlagged;
        int lines;
    };
    // Each row gives the segments, the flag they all get and the number of lines expected. The
    // diagonal {1, 2} counts since it is a side of two box triangles, while {0, 7} is a side of
    // none. Flag 0 drops a segment only when onlyFlagged is set.
    const Case cases[] = {
        {"one segment twice", {0, 1, 0, 1}, 1, false, 1},
        {"swapped ends", {1, 0}, 1, false, 1},
        {"a face diagonal", {1, 2}, 1, false, 1},
        {"not an edge", {0, 7}, 1, false, 0},
        {"degenerate", {0, 8}, 1, false, 0},
        {"unflagged, only flagged", {0, 1, 2, 3}, 0, true, 0},
        {"unflagged, all", {0, 1, 2, 3}, 0, false, 2},
    };
    for (const Case& c : cases) {
        kxPointer<kx::kxTriMesh> box = loadertest::makeBox();
        // A ninth vertex at corner 0's place, used by no triangle.
        kxPointer<kx::kxVertexBuffer> vb = new kx::kxVertexBuffer(loadertest::floatLayout(), 9);
        // Copies the eight box vertices as raw bytes, which needs the same layout in both buffers.
        std::memcpy(vb->GetData(), box->getVBuffer()->GetData(), box->getVBuffer()->GetDataSize());
        vb->Position3(8) = box->getVBuffer()->Position3(0);
        box->VBuffer = vb;
        addFeatures(*box, c.pairs, c.flag);
        const Lines lines = build({box}, c.onlyFlagged);
        EXPECT_TRUE(lines.ok) << c.what;
        // No line at all may leave the buffer null, which counts as 0; otherwise two vertices make
        // one line. ok stays true either way, as skipping a segment is not a failure.
        EXPECT_EQ(lines.vertices ? lines.vertices->GetVertexQuantity() / 2 : 0, c.lines) << c.what;
    }
    // One edge in two meshes: a line per mesh.
    kxPointer<kx::kxTriMesh> first = loadertest::makeBox(), second = loadertest::makeBox();
    addFeatures(*first, {0, 1}, 1);
    addFeatures(*second, {0, 1}, 1);
    const Lines two = build({first, second});
    ASSERT_TRUE(two.ok);
    // Two lines of two vertices. The same segment twice in one mesh gives a single line, but the
    // meshes are handled apart, so their equal edges are not merged.
    EXPECT_EQ(two.vertices->GetVertexQuantity(), 4);
}

TEST(FeatureLines, EmptyFlagsFailAndSegmentsBeyondTheMeshFail) {
    kxPointer<kx::kxTriMesh> box = loadertest::makeBox();
    addFeatures(*box, {0, 1}, 1);
    // Empties the flags while the segment stays, so the two no longer match in number.
    box->getMetadata<kx::kxFeatureMetadata>()->setFromEdgeData(std::vector<uint8_t>());
    EXPECT_FALSE(build({box}).ok);
    kxPointer<kx::kxTriMesh> beyond = loadertest::makeBox();
    // The box has the vertices 0 to 7, so 99 points outside it. Unlike a segment that is no edge,
    // this fails the whole build.
    addFeatures(*beyond, {0, 99}, 1);
    EXPECT_FALSE(build({beyond}).ok);
    // Without features: true, no buffers.
    const Lines none = build({loadertest::makeBox()});
    EXPECT_TRUE(none.ok);
    EXPECT_FALSE(none.vertices);
}

}  // namespace
