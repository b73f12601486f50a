#pragma once
// Scenes of the hidden-line tests, each with its view.

#include "DiscreteProjectionSpace.h"
#include "TestGeometry.h"
#include "kxSceneGraph/kxOutlineMetadata.h"

namespace ctrtest {

// Orthographic view along +z over [-5, 5]^2, depth 0..10. The cube [-1, 1]^2 x [1, 2] (split vertices,
// face normals) stands before the square [-4, 4]^2 at z = 5, whose outline metadata is the one
// segment from (-4, 0, 5) to (4, 0, 5): the cube hides its middle, x in [-1, 1].
struct CubeBeforePlane {
    ctr::DiscreteProjectionSpace space;
    kx::kxPointer<kx::kxTriMesh> cube;
    kx::kxPointer<kx::kxTriMesh> plane;

    CubeBeforePlane() {
        const Wm4::Matrix4<float> view = orthographic(5.0f, 5.0f, 0.0f, 10.0f);
        space.setViewProjection(view, view.Inverse());
        space.updateRatios();
        cube = makeBox({-1, -1, 1}, {1, 1, 2});
        const std::vector<P3> corners = {{-4, -4, 5}, {4, -4, 5}, {4, 4, 5},
                                         {-4, 4, 5},  {-4, 0, 5}, {4, 0, 5}};
        const std::vector<P3> normals(corners.size(), P3{0, 0, -1});
        plane = new kx::kxTriMesh(makeVertices(corners, &normals), makeIndices({0, 1, 2, 0, 2, 3}));
        kx::kxOutlineMetadata* outline = new kx::kxOutlineMetadata();
        outline->setIndexBuffer(makeIndices({4, 5}));
        plane->setMetadata(outline);
    }
};

// The cube [-1, 1]^3 and a bar [0.5, 2] x [-0.5, 0.5]^2 through its face x = 1, seen turned (yaw
// 0.8, pitch 0.4, orthographic over [-3, 3]^2): the face x = 1 and the bar's faces y = -0.5 and
// z = -0.5 look at the viewer.
struct CrossingBoxes {
    ctr::DiscreteProjectionSpace space;
    kx::kxPointer<kx::kxTriMesh> cube;
    kx::kxPointer<kx::kxTriMesh> bar;

    CrossingBoxes() {
        const Wm4::Matrix4<float> view(rotation(0.8, 0.4) * orthographic(3.0f, 3.0f, -5.0f, 5.0f));
        space.setViewProjection(view, view.Inverse());
        space.updateRatios();
        cube = makeBox({-1, -1, -1}, {1, 1, 1});
        bar = makeBox({0.5f, -0.5f, -0.5f}, {2, 0.5f, 0.5f});
    }
};

}  // namespace ctrtest
