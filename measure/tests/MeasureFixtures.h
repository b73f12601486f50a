#pragma once
// Small procedural geometry for the measurement tests.

#include <algorithm>
#include <cmath>
#include <vector>

#include "kxEdgeFeaturesData.h"
#include "kxSceneGraph/kxStandardMesh.h"
#include "kxSingleFeature.h"

namespace kxtest {

using kx::Vector3f;

inline kx::kxAttributes positionsOnly() {
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    return attributes;
}

// A new box mesh of half extent h (positions and normals), no reference taken.
inline kx::kxTriMesh* boxMesh(float h, const kx::kxGenericTransformation<float>* placement = nullptr) {
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    attributes.SetNormalChannels(3);
    return kx::kxStandardMesh(attributes, false, placement).Box(h, h, h);
}

// A new cube [-h, h]^3 whose faces are n x n quads (positions only, shared vertices per face), so
// that every cube edge is a chain of n collinear segments. No reference taken.
inline kx::kxTriMesh* gridCube(float h, int n) {
    std::vector<Vector3f> points;
    std::vector<uint32_t> indices;
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = -1; side <= 1; side += 2) {
            const uint32_t base = uint32_t(points.size());
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (int j = 0; j <= n; ++j) {
                for (int i = 0; i <= n; ++i) {
                    Vector3f p;
                    p[axis] = side * h;
                    p[u] = -h + 2 * h * i / n;
                    p[v] = -h + 2 * h * j / n;
                    points.push_back(p);
                }
            }
            for (int j = 0; j < n; ++j) {
                for (int i = 0; i < n; ++i) {
                    const uint32_t a = base + uint32_t(j * (n + 1) + i), b = a + 1, c = a + uint32_t(n + 1),
                                   d = c + 1;
                    if (side > 0) {
                        indices.insert(indices.end(), {a, b, d, a, d, c});
                    } else {
                        indices.insert(indices.end(), {a, d, b, a, c, d});
                    }
                }
            }
        }
    }
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    attributes.SetNormalChannels(3);
    kx::kxVertexBuffer* vb = new kx::kxVertexBuffer(attributes, int(points.size()));
    for (size_t i = 0; i < points.size(); ++i) {
        vb->Position3(int(i)) = points[i];
        const size_t face = i / size_t((n + 1) * (n + 1));
        Vector3f normal = Vector3f::ZERO;
        normal[int(face / 2)] = face % 2 == 0 ? -1.0f : 1.0f;
        vb->Normal3(int(i)) = normal;
    }
    kx::kxIndexBuffer* ib = new kx::kxIndexBuffer(int(indices.size()));
    std::copy(indices.begin(), indices.end(), ib->GetData());
    return new kx::kxTriMesh(vb, ib);
}

// Edge features holding one chain of `segments` chords of the circle of radius r about centre, in
// the plane z = centre z, from angle 0 to sweep (radians), as one arc feature.
inline kx::kxEdgeFeaturesData* arcFeatures(float r, double sweep, int segments,
                                           const Vector3f& centre = Vector3f::ZERO) {
    kx::kxEdgeFeaturesData* data = new kx::kxEdgeFeaturesData();
    data->mVertexBuffer = new kx::kxVertexBuffer(positionsOnly(), segments + 1);
    for (int i = 0; i <= segments; ++i) {
        const double a = sweep * i / segments;
        data->mVertexBuffer->Position3(i) =
            centre + Vector3f(float(r * std::cos(a)), float(r * std::sin(a)), 0.0f);
    }
    data->mIndexBuffer = new kx::kxIndexBuffer(2 * segments);
    for (int s = 0; s < segments; ++s) {
        data->mIndexBuffer->GetData()[2 * s] = uint32_t(s);
        data->mIndexBuffer->GetData()[2 * s + 1] = uint32_t(s + 1);
    }
    data->mArcCount = 1;
    data->mSegmentOffsets = {0, uint32_t(segments)};
    data->computeFeaturesBVH(kx::kxCancelInterfaceProxyReadOnly());
    return data;
}

inline kx::kxArcOfCircleFeature* quarterArc(const Vector3f& centre, float r) {
    auto* arc = new kx::kxArcOfCircleFeature(kx::kxGenericTransformation<float>());
    arc->mData.center = centre;
    arc->mData.normal = Vector3f(0, 0, 1);
    arc->mData.startDirection = Vector3f(1, 0, 0);
    arc->mData.sideDirection = Vector3f(0, 1, 0);
    arc->mData.radius = r;
    arc->mData.angle = 90.0f;
    return arc;
}

inline kx::kxLineFeature* lineFeature(const Vector3f& a, const Vector3f& b) {
    auto* line = new kx::kxLineFeature(kx::kxGenericTransformation<float>());
    line->mData.start = a;
    line->mData.end = b;
    line->mData.length = (b - a).Length();
    return line;
}

inline kx::kxPointFeature* pointFeature(const Vector3f& p) {
    return new kx::kxPointFeature(p, Vector3f(0, 0, 1), kx::kxGenericTransformation<float>());
}

}  // namespace kxtest
