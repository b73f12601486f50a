// Overlay objects: the selection cube's faces, triangles and edges checked geometrically, and the
// dynamic grid's spacing and centre against the camera.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxDynamic2DGrid.h"
#include "kxSceneGraph/kxSelectionCube.h"

namespace {

using kx::kxPointer;
using Vec = Wm4::Vector3<float>;

// The order of the operands sets the sign: x cross y gives +z, y cross x gives -z. The outward
// checks below depend on it.
Vec Cross(const Vec& a, const Vec& b) {
    return Vec(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}
float Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec Sub(const Vec& a, const Vec& b) { return Vec(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

TEST(kxSelectionCube, TrianglesFaceOutwardsAlongTheirNormals) {
    // The box is off the origin and flatter in z, so mixing up axes or assuming symmetry around
    // zero shows up.
    const Vec minimum(-1.0f, -2.0f, 0.0f), maximum(3.0f, 2.0f, 0.5f);
    kxPointer<kx::kxSelectionCube> cube(new kx::kxSelectionCube(minimum, maximum));
    const kx::kxVertexBuffer& vertices = *cube->getVBuffer();
    const kx::kxIndexBuffer& triangles = *cube->getIBuffer();
    // Each corner belongs to three faces with different normals, so vertices are not shared
    // between faces: 6 * 4 = 24. Two triangles per face give 6 * 2 * 3 = 36 indices.
    ASSERT_EQ(vertices.GetVertexQuantity(), 24);
    ASSERT_EQ(triangles.GetIndexQuantity(), 36);
    const Vec centre(1.0f, 0.0f, 0.25f);
    // Face order +x, -x, +y, -y, +z, -z: each face's four vertices carry its axis normal and lie on
    // its side of the box.
    for (int face = 0; face < 6; ++face) {
        // Face 3, for example, has axis 1 and an odd number, so it is the -y side and its vertices
        // lie at minimum[1].
        const int axis = face / 2;
        const float sign = face % 2 == 0 ? 1.0f : -1.0f;
        for (int c = 0; c < 4; ++c) {
            const Vec& n = vertices.Normal3(4 * face + c);
            EXPECT_EQ(n[axis], sign) << face;
            EXPECT_EQ(n[(axis + 1) % 3], 0.0f);
            EXPECT_EQ(n[(axis + 2) % 3], 0.0f);
            EXPECT_EQ(vertices.Position3(4 * face + c)[axis], sign > 0 ? maximum[axis] : minimum[axis]);
        }
    }
    for (int t = 0; t < 12; ++t) {
        const uint32_t* index = triangles.GetData() + 3 * t;
        const Vec& a = vertices.Position3(int(index[0]));
        // The normal that follows from the index order: it points outwards when the corners run
        // counter-clockwise as seen from outside.
        const Vec normal =
            Cross(Sub(vertices.Position3(int(index[1])), a), Sub(vertices.Position3(int(index[2])), a));
        EXPECT_GT(Dot(normal, vertices.Normal3(int(index[0]))), 0.0f) << "triangle " << t;
        // The check against the stored normal would still pass if winding and normal were both
        // reversed; comparing with the direction from the centre of the box catches that.
        EXPECT_GT(Dot(normal, Sub(a, centre)), 0.0f) << "triangle " << t << " faces inwards";
    }
}

TEST(kxSelectionCube, EdgesAreTheTwelveSidesOfTheBox) {
    kxPointer<kx::kxSelectionCube> cube(new kx::kxSelectionCube());
    const kx::kxVertexBuffer& vertices = *cube->getVBuffer();
    const kx::kxIndexBuffer& edges = *cube->getEdgeIndexBuffer();
    ASSERT_EQ(edges.GetIndexQuantity(), 24);
    using Corner = std::tuple<float, float, float>;
    std::set<std::pair<Corner, Corner>> segments;
    std::map<Corner, int> degree;
    for (int e = 0; e < 12; ++e) {
        // Edges are compared by position, not by index, because the same corner exists as several
        // vertices.
        const Vec& a = vertices.Position3(int(edges.GetData()[2 * e]));
        const Vec& b = vertices.Position3(int(edges.GetData()[2 * e + 1]));
        // A side of the [-1, 1] cube: the ends differ in exactly one coordinate, by 2.
        int differing = 0;
        for (int k = 0; k < 3; ++k) {
            if (a[k] != b[k]) {
                ++differing;
                EXPECT_EQ(std::fabs(a[k] - b[k]), 2.0f);
            }
        }
        EXPECT_EQ(differing, 1) << "edge " << e;
        Corner ca(a[0], a[1], a[2]), cb(b[0], b[1], b[2]);
        // Putting the smaller end first makes an edge and its reverse the same entry, so a side
        // listed twice would leave fewer than 12 segments.
        segments.insert(ca < cb ? std::make_pair(ca, cb) : std::make_pair(cb, ca));
        ++degree[ca];
        ++degree[cb];
    }
    EXPECT_EQ(segments.size(), 12u);
    ASSERT_EQ(degree.size(), 8u);
    // Twelve distinct sides over eight corners, with three meeting at each, leave no side missing.
    for (const auto& corner : degree) EXPECT_EQ(corner.second, 3);
}

TEST(kxSelectionCube, FaceColoursAndTransparencies) {
    kxPointer<kx::kxSelectionCube> cube(new kx::kxSelectionCube());
    cube->setFaceColor(3, Wm4::ColorRGB(0.1f, 0.2f, 0.3f));
    cube->setFaceColor(6, Wm4::ColorRGB(0.5f, 0.5f, 0.5f));   // no such face: ignored
    cube->setFaceColor(-1, Wm4::ColorRGB(0.5f, 0.5f, 0.5f));  // ignored
    EXPECT_EQ(cube->getFaceColor(3), Wm4::ColorRGB(0.1f, 0.2f, 0.3f));
    for (int face : {0, 1, 2, 4, 5}) EXPECT_EQ(cube->getFaceColor(face), Wm4::ColorRGB(1.0f, 1.0f, 1.0f));
    // Reading a face that does not exist falls back to the colour of face 0, whereas writing one
    // changes nothing.
    EXPECT_EQ(cube->getFaceColor(9), cube->getFaceColor(0));
    // Two different values, so that exchanging the front and back setting would be noticed.
    cube->setFrontDepthFaceTransparency(0.75f);
    cube->setBackDepthFaceTransparency(0.25f);
    EXPECT_EQ(cube->getFrontDepthFaceTransparency(), 0.75f);
    EXPECT_EQ(cube->getBackDepthFaceTransparency(), 0.25f);
    EXPECT_TRUE(cube->IsDerived(kx::kxBaseGeometry::TYPE));
    EXPECT_FALSE(cube->IsDerived(kx::kxLine::TYPE));
}

TEST(kxDynamic2DGrid, SpacingAndCentreFollowTheCamera) {
    // With 3 lines on either side of the centre line there are 7 per direction, so 14 segments and
    // 28 vertices, which are not shared.
    kxPointer<kx::kxDynamic2DGrid> grid(new kx::kxDynamic2DGrid(3));
    EXPECT_TRUE(grid->IsDerived(kx::kxLine::TYPE));
    EXPECT_FALSE(grid->refreshGeometry(nullptr));
    EXPECT_EQ(grid->getRefreshCount(), 0u);
    kxPointer<kx::kxCamera> camera(new kx::kxCamera());
    struct Case {
        Vec eye;
        float spacing, centreX, centreY;
    };
    // Spacing: the power of ten at or below the height; centre: the eye rounded to the spacing.
    const Case cases[] = {{Vec(14.0f, -26.0f, 25.0f), 10.0f, 10.0f, -30.0f},
                          {Vec(0.26f, 0.04f, -0.5f), 0.1f, 0.3f, 0.0f},
                          {Vec(1234.0f, 0.0f, 1000.0f), 1000.0f, 1000.0f, 0.0f}};
    // In the first row the height 25 gives spacing 10, and the eye at 14, -26 rounds to 10, -30.
    // In the second the eye is below the plane and its distance 0.5 counts, giving 0.1. In the
    // third the height is itself a power of ten and is kept.
    for (const Case& c : cases) {
        camera->setFrame(c.eye, Vec(0.0f, 0.0f, -1.0f), Vec(0.0f, 1.0f, 0.0f));
        EXPECT_TRUE(grid->refreshGeometry(camera.get()));
        EXPECT_FLOAT_EQ(grid->getSpacing(), c.spacing);
        EXPECT_NEAR(grid->getCentreX(), c.centreX, 1e-5f);
        EXPECT_NEAR(grid->getCentreY(), c.centreY, 1e-5f);
        const kx::kxVertexBuffer& vertices = *grid->getVBuffer();
        ASSERT_EQ(vertices.GetVertexQuantity(), 4 * 7);
        ASSERT_EQ(grid->getIBuffer()->GetIndexQuantity(), 4 * 7);
        EXPECT_EQ(grid->GetSegmentQuantity(), 14);
        // Every segment spans 2 * 3 spacings in z = 0.
        for (int s = 0; s < 14; ++s) {
            const Vec& a = vertices.Position3(2 * s);
            const Vec& b = vertices.Position3(2 * s + 1);
            EXPECT_EQ(a[2], 0.0f);
            // The length is 6 spacings; the tolerance grows with the spacing because the
            // coordinates do.
            EXPECT_NEAR(std::sqrt(Dot(Sub(a, b), Sub(a, b))), 6.0f * c.spacing, 1e-3f * c.spacing);
        }
    }
    // The same view again keeps the buffers.
    const kx::kxVertexBuffer* kept = grid->getVBuffer();
    EXPECT_FALSE(grid->refreshGeometry(camera.get()));
    EXPECT_EQ(grid->getVBuffer(), kept);
    // Three cases plus the repeated call make 4. Calls with a camera count even when they rebuild
    // nothing, while the call with null did not.
    EXPECT_EQ(grid->getRefreshCount(), 4u);
}

}  // namespace
