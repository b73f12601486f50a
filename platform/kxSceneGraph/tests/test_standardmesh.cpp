/*
 * Builds meshes with kxStandardMesh and checks their geometry by calculation rather than against
 * stored coordinates. A triangle's winding is the cross product of two edges, and its dot product
 * with the stored normal or a known outward direction must be positive. The layout decides which
 * vertex data exist, so the box asks for normals while the curved shapes need positions only.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxStandardMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace {

using Vec3 = Wm4::Vector3<float>;

TEST(StandardMesh, BoxFacesPointOutwardOrInwardWithTheirNormals) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    // With inside set, normals and winding must turn together: their dot product stays positive
    // while the normal now points to the centre.
    for (const bool inside : {false, true}) {
        kx::kxPointer<kx::kxTriMesh> box(kx::kxStandardMesh(layout, inside).Box(1.0f, 2.0f, 3.0f));
        ASSERT_TRUE(box);
        ASSERT_EQ(box->GetTriangleQuantity(), 12);
        const kx::kxVertexBuffer& vertices = *box->getVBuffer();
        for (int t = 0; t < 12; ++t) {
            uint32_t a, b, c;
            ASSERT_TRUE(box->GetTriangle(t, a, b, c));
            const Vec3& p0 = vertices.Position3(int(a));
            const Vec3 winding = (vertices.Position3(int(b)) - p0).Cross(vertices.Position3(int(c)) - p0);
            const Vec3& normal = vertices.Normal3(int(a));
            EXPECT_GT(winding.Dot(normal), 0.0f) << "triangle " << t;
            // Outward: the normal points away from the centre.
            EXPECT_EQ(normal.Dot(p0) > 0.0f, !inside) << "triangle " << t;
            // The arguments are half lengths: corners lie at 1, 2 and 3 on either side of the
            // centre.
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_EQ(std::fabs(p0[axis]), float(axis + 1));
            }
        }
    }
    // Without position channels there is nothing to build, so null comes back.
    kx::kxAttributes none;
    EXPECT_EQ(kx::kxStandardMesh(none).Box(1.0f, 1.0f, 1.0f), nullptr);
}

// Every shape: triangles wind outward (their normal points away from the axis or centre) and
// every index names a vertex.
TEST(StandardMesh, CurvedShapesWindOutwardWithinTheirBounds) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    const kx::kxStandardMesh maker(layout);
    struct Case {
        const char* name;
        kx::kxTriMesh* mesh;
        int vertices;
        int triangles;
        float minZ;
        float maxZ;
    };
    // Counts for 20 by 20 samples: the disk has a centre and 19 rings of 20, giving 381 vertices.
    // 20 triangles touch the centre and 18 bands add 40 each, so 740 = 20 * 37.
    const Case cases[] = {
        {"disk", maker.Disk(20, 20, 1.0f), 1 + 19 * 20, 20 * 37, 0.0f, 0.0f},
        {"cylinder", maker.Cylinder(20, 20, 1.0f, 1.0f, true), 20 * 20 + 2, 2 * 20 * 19 + 40, -0.5f, 0.5f},
        {"sphere", maker.Sphere(20, 20, 1.0f), 18 * 20 + 2, 2 * 20 * 18, -1.0f, 1.0f},
        {"half sphere", maker.HalfSphere(20, 20, 1.0f), 19 * 20 + 1, 20 * 37, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        kx::kxPointer<kx::kxTriMesh> mesh(c.mesh);
        ASSERT_TRUE(mesh) << c.name;
        const kx::kxVertexBuffer& vertices = *mesh->getVBuffer();
        ASSERT_EQ(vertices.GetVertexQuantity(), c.vertices) << c.name;
        ASSERT_EQ(mesh->GetTriangleQuantity(), c.triangles) << c.name;
        float minZ = 1e9f, maxZ = -1e9f;
        for (int v = 0; v < c.vertices; ++v) {
            minZ = std::min(minZ, vertices.Position3(v)[2]);
            maxZ = std::max(maxZ, vertices.Position3(v)[2]);
            // The limit leaves room for the cylinder's rim, at sqrt(1 + 0.25), about 1.118 from
            // the centre.
            EXPECT_LE(vertices.Position3(v).Length(), 1.2f) << c.name;
        }
        EXPECT_NEAR(minZ, c.minZ, 1e-6f) << c.name;
        EXPECT_NEAR(maxZ, c.maxZ, 1e-6f) << c.name;
        // Centroids of the disk lie in its own plane and would give a dot product of 0, so +z is
        // used instead.
        const bool flat = c.minZ == c.maxZ;
        for (int t = 0; t < c.triangles; ++t) {
            uint32_t a, b, d;
            ASSERT_TRUE(mesh->GetTriangle(t, a, b, d));
            ASSERT_LT(std::max({a, b, d}), uint32_t(c.vertices)) << c.name;
            const Vec3& p0 = vertices.Position3(int(a));
            const Vec3 centre = (p0 + vertices.Position3(int(b)) + vertices.Position3(int(d))) / 3.0f;
            const Vec3 winding = (vertices.Position3(int(b)) - p0).Cross(vertices.Position3(int(d)) - p0);
            // Outward from the z axis on the sides; along +z or -z on flat parts and caps.
            Vec3 outward = flat ? Vec3(0, 0, 1) : centre;
            // A cylinder triangle whose centroid has |z| = 0.5 belongs to a cap, and the sign of z
            // gives its direction. Elsewhere z is dropped to point straight out from the axis.
            if (std::string(c.name) == "cylinder") {
                outward = std::fabs(std::fabs(centre[2]) - 0.5f) < 1e-6f ? Vec3(0, 0, centre[2])
                                                                         : Vec3(centre[0], centre[1], 0);
            }
            EXPECT_GT(winding.Dot(outward), 0.0f) << c.name << " triangle " << t;
        }
    }
    kx::kxAttributes none;
    EXPECT_EQ(kx::kxStandardMesh(none).Sphere(20, 20, 1.0f), nullptr);
}

}  // namespace
