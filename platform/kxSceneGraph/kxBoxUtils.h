#pragma once
// Oriented bounding boxes of triangle meshes.

#include "kxSceneGraph/kxTriMesh.h"
#include "wm4/Wm4Box3.h"

namespace kx {

class kxBoxUtils {
public:
    // Axis choices of ComputeOBB.
    enum AxesMethod : int {
        AxesAligned = 0,           // the coordinate axes
        AxesVertexCovariance = 1,  // principal axes of the vertex positions
        // Principal axes of the triangle surfaces (area weighted; the vertices when the meshes have
        // no area), or the coordinate axes when these give the smaller box (volume, then surface).
        AxesBestOfSurfaceCovarianceAndAligned = 2,
    };

    // Box enclosing every vertex of the count meshes (null entries are skipped): the stored
    // positions when modelSpace is true, else the positions through each mesh's world
    // transformation. Axes are unit, right-handed, in decreasing order of spread for principal axes;
    // the centre lies in the middle of the extents. False when there is no vertex, a position is not
    // finite or method is unknown; box is then unchanged.
    static bool ComputeOBB(const kxTriMesh* const* meshes, int count, Wm4::Box3<float>& box, bool modelSpace,
                           int method);

    // radius = the half diagonal of box, sqrt(e0² + e1² + e2²), rounded up to float. False when it
    // is above maxRadius or not finite.
    static bool CheckOBBRadius(const Wm4::Box3<float>& box, float maxRadius, float& radius);
};

}  // namespace kx
