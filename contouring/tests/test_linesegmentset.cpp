/*
 * Checks how line sets are made from a mesh and passed on: creases from a cube or a tetrahedron,
 * outlines given as an index buffer, then cloning and chaining of the results. Each test builds
 * its own data, so no state passes from one to the next. Returned sets go straight into counted
 * pointers, which keep them alive for the checks that follow. Comparisons by address show which
 * buffers a set shares with its source. The last test stands apart and pins the library's version
 * texts.
 */
#include <gtest/gtest.h>

#include "LineSegmentSet.h"
#include "TestGeometry.h"
#include "kxContouringLibVersion.h"

namespace {

using ctr::LineSegmentSet;
using ctrtest::P3;

// Counts the polls it receives and cancels from poll number cancelFromCall onwards, so a value of
// 3 lets two polls pass. The counter is mutable because shouldCancel is const. The default of 1 <<
// 30 is far above what these small meshes need, so an untouched flag acts as one that doesn't
// cancel.
struct Flag : kx::kxCancelInterfaceReadOnly {
    mutable int calls = 0;
    int cancelFromCall = 1 << 30;
    bool shouldCancel() const override { return ++calls >= cancelFromCall; }
};

struct Cube {
    kx::kxPointer<kx::kxVertexBuffer> vb;
    kx::kxPointer<kx::kxIndexBuffer> ib;
    Cube() {
        std::vector<P3> positions, normals;
        std::vector<uint32_t> triangles;
        ctrtest::makeSplitCube(positions, normals, triangles);
        vb = ctrtest::makeVertices(positions, &normals);
        ib = ctrtest::makeIndices(triangles);
    }
};

kx::kxGenericTransformation<float> translation(float x) {
    kx::kxGenericTransformation<float> t;
    t.SetTranslate(Wm4::Vector3<float>(x, 0.0f, 0.0f));
    return t;
}

TEST(LineSegmentSet, CreaseEdgesFromMesh) {
    Cube cube;
    Flag never;
    // Each null buffer is tried alone, with the other one valid, so neither check can hide behind
    // the other.
    EXPECT_EQ(LineSegmentSet::GetCreaseEdgesFromMesh(nullptr, cube.ib, never, 5.0f, true), nullptr);
    EXPECT_EQ(LineSegmentSet::GetCreaseEdgesFromMesh(cube.vb, nullptr, never, 5.0f, true), nullptr);

    kx::kxPointer<LineSegmentSet> marked(
        LineSegmentSet::GetCreaseEdgesFromMesh(cube.vb, cube.ib, never, 5.0f, true));
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->getVBuffer(), cube.vb.get());
    // Two indices make a segment, so 48 indices are 24 segments, the four sides of each of the six
    // faces. The marks hold one entry per segment, not per index.
    EXPECT_EQ(marked->getIBuffer()->GetIndexQuantity(), 48);
    EXPECT_EQ(marked->segmentMarks.size(), 24u);
    kx::kxPointer<LineSegmentSet> plain(
        LineSegmentSet::GetCreaseEdgesFromMesh(cube.vb, cube.ib, never, 5.0f, false));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->segmentMarks.empty());

    // A cancellation that arrives after the crease computation still gives null.
    Flag late;
    Flag count;
    // This run only counts how often the computation polls. The next one relies on the same input
    // giving the same number of polls, so both calls must keep equal arguments.
    kx::kxPointer<LineSegmentSet> counted(
        LineSegmentSet::GetCreaseEdgesFromMesh(cube.vb, cube.ib, count, 5.0f, false));
    late.cancelFromCall = count.calls;  // only the very last poll cancels
    EXPECT_EQ(LineSegmentSet::GetCreaseEdgesFromMesh(cube.vb, cube.ib, late, 5.0f, false), nullptr);
}

TEST(LineSegmentSet, SmoothClosedMeshGivesNull) {
    std::vector<P3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<P3> normals = {{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    kx::kxPointer<kx::kxVertexBuffer> vb(ctrtest::makeVertices(positions, &normals));
    // Each of the six tetrahedron edges is used by two triangles, once in each direction: 0 to 2
    // in the first, 2 to 0 in the third. No edge is open, and an empty result is null rather than
    // a set without segments.
    kx::kxPointer<kx::kxIndexBuffer> ib(ctrtest::makeIndices({0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}));
    Flag never;
    EXPECT_EQ(LineSegmentSet::GetCreaseEdgesFromMesh(vb, ib, never, 5.0f, false), nullptr);
}

TEST(LineSegmentSet, PlacementsFromTriMesh) {
    Cube cube;
    kx::kxPointer<kx::kxTriMesh> mesh(new kx::kxTriMesh(cube.vb, cube.ib));
    // The two placements differ so that a swap of local and world would show.
    mesh->Local = translation(1.0f);
    mesh->World = translation(5.0f);
    Flag never;
    kx::kxPointer<LineSegmentSet> creases(
        LineSegmentSet::GetCreaseEdgesFromTriMesh(mesh, never, 5.0f, false));
    ASSERT_TRUE(creases);
    EXPECT_TRUE(creases->getLocalTransformation() == mesh->Local);
    EXPECT_TRUE(creases->getWorldTransformation() == mesh->World);

    kx::kxPointer<kx::kxIndexBuffer> outline(ctrtest::makeIndices({0, 1, 1, 2}));
    EXPECT_EQ(LineSegmentSet::GetOutlineEdgesFromTriMesh(mesh, nullptr), nullptr);
    const int before = outline->GetReferences();
    kx::kxPointer<LineSegmentSet> edges(LineSegmentSet::GetOutlineEdgesFromTriMesh(mesh, outline));
    ASSERT_TRUE(edges);
    EXPECT_EQ(edges->getIBuffer(), outline.get());
    // The set shares the caller's index buffer and holds exactly one reference of its own to it.
    EXPECT_EQ(outline->GetReferences(), before + 1);
    // Outlines take the mesh's world placement for both of their transformations, whereas creases
    // above copy local and world separately.
    EXPECT_TRUE(edges->getLocalTransformation() == mesh->World);
    EXPECT_TRUE(edges->getWorldTransformation() == mesh->World);

    // Index 99 lies beyond the cube's vertices, and one such index is enough to refuse the whole
    // outline.
    kx::kxPointer<kx::kxIndexBuffer> foreign(ctrtest::makeIndices({0, 99}));
    EXPECT_EQ(LineSegmentSet::GetOutlineEdgesFromTriMesh(mesh, foreign), nullptr);
}

TEST(LineSegmentSet, CloneCopiesHiddenDataButNotMarks) {
    Cube cube;
    Flag never;
    kx::kxPointer<LineSegmentSet> set(
        LineSegmentSet::GetCreaseEdgesFromMesh(cube.vb, cube.ib, never, 5.0f, true));
    ASSERT_TRUE(set);
    // Both arrays get 24 entries, one per segment, to match the crease set. The value 200 occurs
    // only as an end denominator, so finding it in the copy proves that the interval's contents
    // came along and not just the count.
    set->occludedIntervals.assign(24, {ctr::RationalInterval{1, 4, 50, 200}});
    set->clipRecords.assign(24, ctr::SegmentClipRecord{0.0f, 1.0f, 1.0f, 1.0f});
    set->setWidth(2.5f);

    // A null target asks Clone to create the object, which the counted pointer below then holds.
    kx::kxRttiInterface* target = nullptr;
    ASSERT_TRUE(set->Clone(target));
    kx::kxPointer<LineSegmentSet> copy(dynamic_cast<LineSegmentSet*>(target));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->segmentMarks.empty());
    ASSERT_EQ(copy->occludedIntervals.size(), 24u);
    EXPECT_EQ(copy->occludedIntervals[3][0].endDenominator, 200);
    EXPECT_EQ(copy->clipRecords.size(), 24u);
    EXPECT_EQ(copy->getIBuffer(), set->getIBuffer());
    EXPECT_EQ(copy->getWidth(), 2.5f);

    kx::kxPointer<kx::kxLine> line(new kx::kxLine(nullptr, nullptr, false));
    kx::kxRttiInterface* other = line.get();
    // A target that already exists but is of another type is refused.
    EXPECT_FALSE(set->Clone(other));
}

TEST(LineSegmentSet, BuildPolylinesMakesANewFilteredSet) {
    Cube cube;
    Flag never;
    kx::kxPointer<LineSegmentSet> creases(
        LineSegmentSet::GetCreaseEdgesFromMesh(cube.vb, cube.ib, never, 5.0f, true));
    ASSERT_TRUE(creases);
    creases->setLocalTransformation(translation(2.0f));
    std::vector<LineSegmentSet::ArcFeature> features;
    kx::kxPointer<LineSegmentSet> polylines(LineSegmentSet::BuildPolylines(*creases, features, true));
    ASSERT_TRUE(polylines);
    // Chained by vertex index, the split cube gives one closed square per face; no seed of two
    // perpendicular sides fits a line or an arc, so the six squares stay plain and lose their marks.
    // The compacted buffer holds the 8 corners.
    EXPECT_EQ(polylines->getVBuffer()->GetVertexQuantity(), 8);
    EXPECT_EQ(polylines->getIBuffer()->GetIndexQuantity(), 48);
    EXPECT_EQ(polylines->segmentMarks, std::vector<bool>(24, false));
    EXPECT_TRUE(polylines->getLocalTransformation() == creases->getLocalTransformation());
    ASSERT_EQ(features.size(), 6u);
    for (const auto& f : features) {
        EXPECT_EQ(f.kindBits, 0u);
        EXPECT_EQ(f.indexEnd - f.indexBegin, 8u);
    }
    kx::kxPointer<LineSegmentSet> shared(LineSegmentSet::BuildPolylines(*creases, features, false));
    ASSERT_TRUE(shared);
    // With the last argument false the vertex buffer isn't compacted: the new set points at the
    // cube's own buffer.
    EXPECT_EQ(shared->getVBuffer(), cube.vb.get());
}

TEST(ContouringLibVersion, Texts) {
    EXPECT_STREQ(kxContouringLib::Version::GetDescStringMajorMinorReleaseRevision(false, true),
                 "1.0.0.1297 #3d96f40405c8d0b4");
    EXPECT_EQ(kxContouringLib::Version::GetRevision(), 1297);
}

}  // namespace
