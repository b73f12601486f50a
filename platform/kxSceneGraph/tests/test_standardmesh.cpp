#include <gtest/gtest.h>

#include <cmath>

#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxStandardMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace {

using Vec3 = Wm4::Vector3<float>;

TEST(StandardMesh, BoxFacesPointOutwardOrInwardWithTheirNormals) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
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
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_EQ(std::fabs(p0[axis]), float(axis + 1));
            }
        }
    }
    kx::kxAttributes none;
    EXPECT_EQ(kx::kxStandardMesh(none).Box(1.0f, 1.0f, 1.0f), nullptr);
}

}  // namespace
