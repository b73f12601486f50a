/*
 * Tests the oriented boxes that kxBoxUtils::ComputeOBB fits round triangle meshes. Meshes with
 * known answers check axes, extents, the world transformation, refusals and index width. Random
 * soups and degenerate parts are checked by digest: boxDigest runs methods 0, 1 and 2 on a mesh
 * and folds the resulting floats into one number, so a change of a single bit shows. The mesh
 * builders return raw pointers, which the tests hand to a kxPointer straight away.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kxSceneGraph/kxBoxUtils.h"

namespace {

using namespace kx;
using V = Wm4::Vector3<float>;

// The 12 triangles of the box [0, sx] × [0, sy] × [0, sz], each corner mapped by place.
template <class Place>
kxTriMesh* boxMesh(float sx, float sy, float sz, Place place) {
    kxAttributes attributes;
    attributes.SetPositionChannels(3);
    auto* vb = new kxVertexBuffer(attributes, 8);
    // The bits of i choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is (sx, 0,
    // sz).
    for (int i = 0; i < 8; ++i) vb->Position3(i) = place(V(i & 1 ? sx : 0, i & 2 ? sy : 0, i & 4 ? sz : 0));
    // Two triangles per side, using the corner numbers above; the first two rows cover corners 0
    // to 3, the side at z = 0.
    const uint32_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                   {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    auto* ib = new kxIndexBuffer(36, kxIndexBuffer::IBT_32BIT);
    for (int t = 0; t < 12; ++t) {
        for (int k = 0; k < 3; ++k) ib->GetData()[3 * t + k] = faces[t][k];
    }
    return new kxTriMesh(vb, ib);
}

// Turns by 45 degrees about z: (1, 0, 0) becomes about (0.707, 0.707, 0).
V rotateZ45(const V& p) {
    const float c = std::sqrt(0.5f);
    return V(c * p[0] - c * p[1], c * p[0] + c * p[1], p[2]);
}

// Extents are half lengths, so the three doublings give the factor 8.
double volume(const Wm4::Box3<float>& box) { return 8.0 * box.Extent[0] * box.Extent[1] * box.Extent[2]; }

// Projects each vertex's offset from the centre onto the three axes. The tolerance has a relative
// and an absolute part; the absolute one is needed for a flat box, whose extent can be zero.
bool encloses(const Wm4::Box3<float>& box, const kxTriMesh& mesh) {
    for (int v = 0; v < mesh.getVBuffer()->GetVertexQuantity(); ++v) {
        const V d = mesh.getVBuffer()->Position3(v) - box.Center;
        for (int a = 0; a < 3; ++a) {
            if (std::fabs(d.Dot(box.Axis[a])) > box.Extent[a] * (1 + 1e-5f) + 1e-5f) return false;
        }
    }
    return true;
}

TEST(BoxUtils, AxisAlignedMeshKeepsTheCoordinateAxes) {
    kxPointer<kxTriMesh> cube(boxMesh(1, 1, 1, [](const V& p) { return p; }));
    const kxTriMesh* meshes[] = {cube.get()};
    // A cube spreads equally in all directions, so its shape favours no axes and the coordinate
    // axes are expected back exactly. The value 0.5 has an exact float form, which allows
    // comparison without a tolerance.
    for (int method : {0, 2}) {
        Wm4::Box3<float> box;
        ASSERT_TRUE(kxBoxUtils::ComputeOBB(meshes, 1, box, true, method));
        EXPECT_EQ(box.Center, V(0.5f, 0.5f, 0.5f));
        EXPECT_EQ(box.Axis[0], V(1, 0, 0));
        EXPECT_EQ(box.Axis[1], V(0, 1, 0));
        EXPECT_EQ(box.Axis[2], V(0, 0, 1));
        for (float e : box.Extent) EXPECT_EQ(e, 0.5f);
    }
}

TEST(BoxUtils, RotatedMeshesGetTheirOwnAxes) {
    struct Case {
        const char* name;
        float sx, sy, sz;
    };
    // The plate has zero thickness, which covers a mesh without volume.
    for (const Case& c : {Case{"long bar", 10, 1, 1}, Case{"flat plate", 8, 2, 0}}) {
        SCOPED_TRACE(c.name);
        kxPointer<kxTriMesh> mesh(boxMesh(c.sx, c.sy, c.sz, rotateZ45));
        const kxTriMesh* meshes[] = {mesh.get()};
        Wm4::Box3<float> aligned, principal;
        ASSERT_TRUE(kxBoxUtils::ComputeOBB(meshes, 1, aligned, true, 0));
        ASSERT_TRUE(kxBoxUtils::ComputeOBB(meshes, 1, principal, true, 2));
        EXPECT_TRUE(encloses(principal, *mesh));
        // Largest spread first: the first axis runs along the rotated x.
        EXPECT_NEAR(std::fabs(principal.Axis[0].Dot(rotateZ45(V(1, 0, 0)))), 1.0f, 1e-5f);
        // The product is 1 for a right-handed set of unit axes and would be -1 for a mirrored one.
        EXPECT_NEAR(principal.Axis[2].Dot(principal.Axis[0].Cross(principal.Axis[1])), 1.0f, 1e-5f);
        EXPECT_NEAR(principal.Extent[0], c.sx / 2, 1e-4f);
        EXPECT_NEAR(principal.Extent[1], c.sy / 2, 1e-4f);
        // Both boxes of the plate may have zero volume, so equality is allowed here and the area
        // check below has to tell them apart. For the bar, a box along the coordinate axes has
        // half extents of about 3.89 in x and y, a product of 15.1 against 5 × 0.5 = 2.5.
        EXPECT_LE(volume(principal), volume(aligned));
        EXPECT_LT(principal.Extent[0] * principal.Extent[1], aligned.Extent[0] * aligned.Extent[1]);
    }
}

TEST(BoxUtils, WorldTransformationAndRefusals) {
    kxPointer<kxTriMesh> cube(boxMesh(2, 2, 2, [](const V& p) { return p; }));
    kxGenericTransformation<float> move;
    move.SetTranslate(V(10, 0, 0));
    cube->setWorldTransformation(move);
    const kxTriMesh* meshes[] = {cube.get()};
    Wm4::Box3<float> box;
    // With false the world transformation counts: the cube's centre (1, 1, 1) moves by 10 to (11,
    // 1, 1). With true, as below, the box stays in the mesh's own space.
    ASSERT_TRUE(kxBoxUtils::ComputeOBB(meshes, 1, box, false, 2));
    EXPECT_EQ(box.Center, V(11, 1, 1));
    ASSERT_TRUE(kxBoxUtils::ComputeOBB(meshes, 1, box, true, 2));
    EXPECT_EQ(box.Center, V(1, 1, 1));

    // A marker value: the three refused calls below must leave the box untouched, which the last
    // line checks.
    box.Center = V(7, 7, 7);
    EXPECT_FALSE(kxBoxUtils::ComputeOBB(meshes, 0, box, true, 2));
    // Methods 0 to 2 are used elsewhere in these tests; 3 must be refused.
    EXPECT_FALSE(kxBoxUtils::ComputeOBB(meshes, 1, box, true, 3));
    // One NaN coordinate is enough for the whole mesh to be refused.
    cube->getVBuffer()->Position3(3)[1] = std::nanf("");
    EXPECT_FALSE(kxBoxUtils::ComputeOBB(meshes, 1, box, true, 2));
    EXPECT_EQ(box.Center, V(7, 7, 7));
}

// The same triangles with 16-bit indices: every accessor reads them, so the box is the same.
TEST(BoxUtils, SixteenBitIndicesGiveTheSameBox) {
    kxPointer<kxTriMesh> wide(boxMesh(10, 3, 1, rotateZ45));
    const kxIndexBuffer& indices = *wide->getIBuffer();
    kxPointer<kxIndexBuffer> narrowIndices(
        new kxIndexBuffer(indices.GetIndexQuantity(), kxIndexBuffer::IBT_16BIT));
    for (int i = 0; i < indices.GetIndexQuantity(); ++i) {
        const uint16_t index = uint16_t(indices.GetData()[i]);
        // Entries are two bytes apart here, so they are copied through the raw pointer at 2 * i
        // instead of through GetData, which is used for the 32-bit indices.
        std::memcpy(static_cast<unsigned char*>(narrowIndices->GetRawData()) + 2 * size_t(i), &index, 2);
    }
    // Both meshes share one vertex buffer, so the index width is the only difference between them.
    kxPointer<kxTriMesh> narrow(
        new kxTriMesh(const_cast<kxVertexBuffer*>(wide->getVBuffer()), narrowIndices.get()));
    for (int t = 0; t < 12; ++t) {
        uint32_t a[3], b[3];
        ASSERT_TRUE(narrow->GetTriangle(t, b[0], b[1], b[2]));
        ASSERT_TRUE(wide->GetTriangle(t, a[0], a[1], a[2]));
        EXPECT_EQ(std::vector<uint32_t>(b, b + 3), std::vector<uint32_t>(a, a + 3)) << "triangle " << t;
    }
    uint32_t a = 0, b = 0, c = 0;
    // 36 indices make triangles 0 to 11, so 12 is the first number past the end.
    EXPECT_FALSE(narrow->GetTriangle(12, a, b, c));
    for (int method : {0, 1, 2}) {
        const kxTriMesh* wideMeshes[] = {wide.get()};
        const kxTriMesh* narrowMeshes[] = {narrow.get()};
        Wm4::Box3<float> fromWide, fromNarrow;
        ASSERT_TRUE(kxBoxUtils::ComputeOBB(wideMeshes, 1, fromWide, true, method));
        ASSERT_TRUE(kxBoxUtils::ComputeOBB(narrowMeshes, 1, fromNarrow, true, method));
        // Exact equality is intended: the same triangles in the same order should go through the
        // same arithmetic.
        EXPECT_EQ(fromNarrow.Center, fromWide.Center) << "method " << method;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(fromNarrow.Axis[k], fromWide.Axis[k]) << "method " << method;
            EXPECT_EQ(fromNarrow.Extent[k], fromWide.Extent[k]) << "method " << method;
        }
    }
}

// FNV-1a digest of the boxes of the three methods, bit for bit.
uint64_t boxDigest(const kxTriMesh& mesh) {
    const kxTriMesh* meshes[] = {&mesh};
    uint64_t digest = 1469598103934665603ull;
    for (int method : {0, 1, 2}) {
        Wm4::Box3<float> box;
        // EXPECT is used because the ASSERT macros return without a value and so cannot be used in
        // a function that returns one.
        EXPECT_TRUE(kxBoxUtils::ComputeOBB(meshes, 1, box, true, method));
        // Centre in 0 to 2, extents in 3 to 5, axes from 6 on: the y of axis 2 lands at 6 + 3 * 2
        // + 1 = 13.
        float values[15];
        for (int a = 0; a < 3; ++a) {
            values[a] = box.Center[a];
            values[3 + a] = box.Extent[a];
            for (int k = 0; k < 3; ++k) values[6 + 3 * a + k] = box.Axis[a][k];
        }
        // Hashing the raw bytes makes the digest depend on bit patterns, so even -0.0 in place of
        // 0.0 changes it.
        unsigned char bytes[sizeof(values)];
        std::memcpy(bytes, values, sizeof(values));
        // The multiplication wraps modulo 2^64, which is well defined for unsigned integers. The
        // order of the bytes matters, so the layout of values must not change.
        for (unsigned char byte : bytes) digest = (digest ^ byte) * 1099511628211ull;
    }
    return digest;
}

// Random triangle soups whose surface axes decide the box: the boxes of every method, bit for bit,
// as FNV-1a digests recorded before the second-moment sum was unrolled.
TEST(BoxUtils, SurfaceBoxesOfRandomSoupsArePinned) {
    struct Case {
        uint32_t seed;
        int triangles;
        float offset;  // of every corner along x, y and z
        uint64_t digest;
    };
    const Case cases[] = {
        {1, 500, 0.0f, 0x6ce4f364350aee29ull},
        {2, 3000, 1.0e4f, 0xfab9dedb53c7bfe5ull},
        {3, 20000, -250.0f, 0x678f8d4a341106efull},
    };
    for (const Case& c : cases) {
        std::mt19937 random(c.seed);
        // Uniform in [-h, h) from the generator's raw words, the same on every standard library.
        const auto uniform = [&random](float h) {
            // Dropping 8 bits leaves 24, which a float holds exactly. Scaling gives [0, 2) and
            // subtracting 1 gives [-1, 1): the raw word 2^31 becomes 2^23, then 1, then 0.
            return h * (float(random() >> 8) * (2.0f / 16777216.0f) - 1.0f);
        };
        kxAttributes attributes;
        attributes.SetPositionChannels(3);
        kxPointer<kxVertexBuffer> vb(new kxVertexBuffer(attributes, 3 * c.triangles));
        kxPointer<kxIndexBuffer> ib(new kxIndexBuffer(3 * c.triangles, kxIndexBuffer::IBT_32BIT));
        // The draws must stay in the order x, y, z for each vertex, as separate initialisers
        // guarantee. Drawing them inside one call's arguments would leave the order to the
        // compiler and could change the digests.
        for (int v = 0; v < 3 * c.triangles; ++v) {
            // A slab tilted in x and y, its triangles' sizes spread.
            const float x = uniform(40.0f), y = 0.3f * uniform(40.0f), z = uniform(3.0f);
            // 0.8 and 0.6 are the cosine and sine of one angle, since 0.64 + 0.36 = 1, so x and y
            // are rotated without stretching. The 0.1f * x term then tilts the slab out of the
            // plane.
            vb->Position3(v) =
                V(0.8f * x - 0.6f * y + c.offset, 0.6f * x + 0.8f * y + c.offset, z + 0.1f * x + c.offset);
            ib->GetData()[v] = uint32_t(v);
        }
        kxPointer<kxTriMesh> mesh(new kxTriMesh(vb.get(), ib.get()));
        const uint64_t digest = boxDigest(*mesh);
        EXPECT_EQ(digest, c.digest) << "seed " << c.seed << std::hex << " digest 0x" << digest;
    }
}

// A mesh of the given corners, one triangle per three of them.
kxTriMesh* soupMesh(const std::vector<V>& corners) {
    kxAttributes attributes;
    attributes.SetPositionChannels(3);
    auto* vb = new kxVertexBuffer(attributes, int(corners.size()));
    auto* ib = new kxIndexBuffer(int(corners.size()), kxIndexBuffer::IBT_32BIT);
    // Corners are not shared: index v names vertex v, so each run of three corners forms its own
    // triangle.
    for (size_t v = 0; v < corners.size(); ++v) {
        vb->Position3(int(v)) = corners[v];
        ib->GetData()[v] = uint32_t(v);
    }
    return new kxTriMesh(vb, ib);
}

// The source-model build's part: a torus of 2 × 25 × rings triangles, tilted.
kxTriMesh* torusMesh(int rings, float major, float minor) {
    std::vector<V> corners;
    const auto at = [&](int i, int j) {
        // The remainders close the ring exactly: i = 25 yields the same angle as i = 0, not a
        // rounded full turn, so the seam corners match bit for bit.
        const float u = 6.2831853f * float(i % 25) / 25.0f, w = 6.2831853f * float(j % rings) / float(rings);
        const V p((major + minor * std::cos(u)) * std::cos(w), (major + minor * std::cos(u)) * std::sin(w),
                  minor * std::sin(u));
        // Shears the torus so that its axes leave the coordinate axes, and shifts it away from the
        // origin.
        return V(p[0] + 0.3f * p[2] + 40.0f, p[1] - 0.2f * p[2] + 80.0f, p[2] + 0.1f * p[0]);
    };
    for (int i = 0; i < 25; ++i) {
        for (int j = 0; j < rings; ++j) {
            // Each grid cell is split along the diagonal from (i, j) to (i + 1, j + 1). With 20
            // rings this makes 2 × 25 × 20 = 1000 triangles.
            corners.insert(corners.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            corners.insert(corners.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return soupMesh(corners);
}

// Parts the voxeliser meets, degenerate ones among them: their boxes as digests recorded with the
// second moment summed into an array, entry by entry.
TEST(BoxUtils, SurfaceBoxesOfPartsArePinned) {
    const V a(1.5f, -2.0f, 0.25f), b(4.0f, 1.0f, -0.5f), c(-1.0f, 3.0f, 2.0f);
    std::vector<V> duplicated;
    // Fifty copies of one triangle add area but no new direction, so the part stays flat.
    for (int k = 0; k < 50; ++k) duplicated.insert(duplicated.end(), {a, b, c});
    std::vector<V> flat;
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 9; ++j) {
            // The grid steps (0.7, 0.3) and (-0.3, 0.7) are perpendicular, and z is fixed at 5, so
            // the part is a turned flat rectangle of 12 × 9 cells.
            const auto p = [](int x, int y) {
                return V(0.7f * float(x) - 0.3f * float(y), 0.3f * float(x) + 0.7f * float(y), 5.0f);
            };
            flat.insert(flat.end(),
                        {p(i, j), p(i + 1, j), p(i, j + 1), p(i + 1, j), p(i + 1, j + 1), p(i, j + 1)});
        }
    }
    std::vector<V> tiny;
    // The edges shrink to around 5e-4 at coordinates near 3, where neighbouring floats are about
    // 2.4e-7 apart, so rounding is a noticeable share of the shape.
    for (const V& p : duplicated) tiny.push_back(p * 1.0e-4f + V(3.0f, 3.0f, 3.0f));
    tiny.insert(tiny.end(), {V(3.0f, 3.0f, 3.0f), V(3.0002f, 3.0f, 3.0f), V(3.0f, 3.00001f, 3.0003f)});
    // The corners all lie on the line x = y = z, so both triangles have zero area and give no
    // surface to weigh.
    std::vector<V> collinear = {V(0, 0, 0), V(1, 1, 1), V(2, 2, 2), V(0, 0, 0), V(3, 3, 3), V(1, 1, 1)};
    struct Case {
        const char* name;
        // The array's pointers keep the meshes alive until the loop below has run.
        kxPointer<kxTriMesh> mesh;
        uint64_t digest;
    };
    const Case cases[] = {
        {"one triangle", soupMesh({a, b, c}), 0xbf0a2607614969daull},
        {"duplicated triangles", soupMesh(duplicated), 0xda7d0bdc8032aa19ull},
        {"flat part", soupMesh(flat), 0xa7200e61c962c269ull},
        {"tiny part", soupMesh(tiny), 0x3ee47026c4f1bdc9ull},
        {"no area", soupMesh(collinear), 0x796bf53ec003b76ull},
        {"torus of 1000", torusMesh(20, 20.0f, 4.0f), 0x69247175442fae03ull},
        {"torus of 5000", torusMesh(100, 35.0f, 8.0f), 0x15c36de3f586e5dfull},
    };
    for (const Case& one : cases) {
        const uint64_t digest = boxDigest(*one.mesh);
        EXPECT_EQ(digest, one.digest) << one.name << std::hex << " digest 0x" << digest;
    }
}

}  // namespace
