/*
 * Measures vertex bounds of mesh lists and turns boxes into sizes or renderable meshes. Both
 * bounding functions share one loop and differ only in the mapping applied to each position. Their
 * bounds can be passed to the box conversion, whose result feeds the measures and the mesh
 * builder.
 */
#include "generator/geometry/MeshBounds.h"

#include <algorithm>
#include <cfloat>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxStandardMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace tq::server {

namespace {

using Vec3 = Wm4::Vector3<float>;

// The local bounds are restarted on each call while the accumulated ones are only widened, so the
// caller initialises the latter and must pass separate objects for the two pairs.
template <class Map>
void boundMeshes(const std::vector<kx::kxTriMesh*>& meshes, Map map, Vec3& localMin, Vec3& localMax,
                 Vec3& accMin, Vec3& accMax) {
    // Starting inverted lets the first vertex set both bounds. With no vertices, the widening
    // below changes nothing, since min(acc, FLT_MAX) is acc.
    localMin = Vec3(FLT_MAX, FLT_MAX, FLT_MAX);
    localMax = Vec3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const kx::kxTriMesh* mesh : meshes) {
        const kx::kxVertexBuffer* vertices = mesh != nullptr ? mesh->getVBuffer() : nullptr;
        if (vertices == nullptr || vertices->GetAttributes().GetPositionChannels() < 3) {
            continue;
        }
        for (int v = 0; v < vertices->GetVertexQuantity(); ++v) {
            const Vec3 p = map(vertices->Position3(v));
            for (int a = 0; a < 3; ++a) {
                // The current bound is the first argument on purpose: a NaN coordinate compares
                // false and leaves the bound as it was.
                localMin[a] = std::min(localMin[a], p[a]);
                localMax[a] = std::max(localMax[a], p[a]);
            }
        }
    }
    for (int a = 0; a < 3; ++a) {
        accMin[a] = std::min(accMin[a], localMin[a]);
        accMax[a] = std::max(accMax[a], localMax[a]);
    }
}

}  // namespace

void computeMeshesAABB(const std::vector<kx::kxTriMesh*>& meshes, Vec3& localMin, Vec3& localMax,
                       Vec3& accMin, Vec3& accMax) {
    boundMeshes(
        meshes, [](const Vec3& p) { return p; }, localMin, localMax, accMin, accMax);
}

void computeTransformedMeshesAABB(const std::vector<kx::kxTriMesh*>& meshes,
                                  const kx::kxGenericTransformation<float>& transformation, Vec3& localMin,
                                  Vec3& localMax, Vec3& accMin, Vec3& accMax) {
    boundMeshes(
        meshes, [&](const Vec3& p) { return transformation.ApplyForward(p, true); }, localMin, localMax,
        accMin, accMax);
}

// Needs min <= max on each axis. For (0, 0, 0) and (2, 4, 6) both the centre and the half extents
// are (1, 2, 3).
Wm4::Box3<float> boxFromAABB(const Vec3& min, const Vec3& max) {
    const Vec3 half = (max - min) * 0.5f;
    return Wm4::Box3<float>(min + half, Vec3::UNIT_X, Vec3::UNIT_Y, Vec3::UNIT_Z, half[0], half[1], half[2]);
}

// Extents are half lengths, which gives the factors 8 and 4: extents 1, 2, 3 yield volume 48 and
// half surface 44.
void computeBoxHalfSurfaceAndVolume(const Wm4::Box3<float>& box, float& halfSurface, float& volume) {
    const float* e = box.Extent;
    volume = 8.0f * e[0] * e[1] * e[2];
    halfSurface = 4.0f * (e[0] * e[1] + e[1] * e[2] + e[0] * e[2]);
}

kx::kxTriMesh* makeBoxMesh(const Wm4::Box3<float>& box) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    kx::kxTriMesh* mesh =
        kx::kxStandardMesh(layout, false, nullptr).Box(box.Extent[0], box.Extent[1], box.Extent[2]);
    kx::kxGenericTransformation<float> placement;
    Wm4::Matrix3<float> axes;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Axis c fills column c, so the rotation takes the mesh's own axis c onto the box's;
            // filling rows instead would apply the inverse rotation.
            axes(r, c) = box.Axis[c][r];
        }
    }
    placement.SetRotate(axes);
    placement.SetTranslate(box.Center);
    // Runs after both setters so that it sees the finished rotation and translation.
    placement.recomputeIsIdentity();
    mesh->setLocalTransformation(placement);
    return mesh;
}

}  // namespace tq::server
