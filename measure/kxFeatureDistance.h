#pragma once
// The smallest distance between two placed features (point, line, arc of circle, geometry data),
// with its precision and the closest points.

#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSingleFeature.h"

namespace kx {

struct kxFeatureDistanceResult {
    float distance;
    float precision;  // -1: the pair cannot be measured
};

// The features are taken in decreasing type order: swapped is set when they were exchanged, and
// closest1 then lies on the second argument. Each feature is placed by placement × its own
// transformation (a geometry-data mesh is used as stored). Null features, unsupported pairs
// (geometry features) and meshes without a measurable triangle give (+inf, -1); a cancel flag set
// when the search returns gives (0, 0). The closest points are written only for a measured pair.
kxFeatureDistanceResult ComputeFeatureDistance(const kxSingleFeature* first, const kxSingleFeature* second,
                                               const Transformationf& firstPlacement,
                                               const Transformationf& secondPlacement, Vector3f& closest1,
                                               Vector3f& closest2, bool& swapped, const bool* cancel);

// How far the corners of a triangle lie from the tangent planes at its corners (stored normals, or
// the face normal): the precision term of a mesh at that triangle. 0 for an out-of-range triangle.
float ComputeTriangleDeviation(const kxVertexBuffer* vertexBuffer, const kxIndexBuffer* indexBuffer,
                               uint32_t triangle);

}  // namespace kx
