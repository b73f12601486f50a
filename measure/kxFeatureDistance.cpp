/*
 * Measures the smallest distance between two placed features by turning each into a primitive
 * hierarchy and running one closest-pair search over both. ComputeFeatureDistance orders the pair
 * by type, forms the world transformations and picks a branch; small helpers build the
 * hierarchies, and run performs the search and judges its outcome. The branch also supplies a
 * lambda that adds up the error of both sides, which run calls after a successful search. For a
 * mesh that error comes from ComputeTriangleDeviation at the winning triangle.
 */
#include "kxFeatureDistance.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/kxCancelInterface.h"
#include "kxClosestPairSearch.h"

namespace kx {

namespace {

// The negative precision separates this from a measured pair and from the (0, 0) of a cancelled
// search.
const kxFeatureDistanceResult kUnmeasured{std::numeric_limits<float>::infinity(), -1.0f};

struct Placed {
    const kxSingleFeature* feature;
    Transformationf world;
};

// This helper and the three after it cast without checking, so the caller must have tested the
// feature type first.
kxSinglePointHierarchy pointOf(const Placed& p) {
    return {p.world.ApplyForward(static_cast<const kxPointFeature*>(p.feature)->mData.position, true)};
}
kxSingleSegmentHierarchy segmentOf(const Placed& p) {
    const kxStraightLineData& data = static_cast<const kxLineFeature*>(p.feature)->mData;
    return {p.world.ApplyForward(data.start, true), p.world.ApplyForward(data.end, true)};
}
// The centre is mapped as a position and the two directions as normals, while radius, tolerance
// and angle are passed on as stored.
kxSubArcHierarchy arcOf(const Placed& p) {
    const kxArcOfCircleData& data = static_cast<const kxArcOfCircleFeature*>(p.feature)->mData;
    return kxSubArcHierarchy(
        p.world.ApplyForward(data.center, true), p.world.ApplyNormal(data.startDirection),
        p.world.ApplyNormal(data.sideDirection), data.radius, data.radiusTolerance, data.angle);
}
// p.world is not read here: the vertices must already be in the space in which the other feature
// is placed.
kxTriangleHierarchy meshOf(const Placed& p) {
    const kxGeometryDataFeature* mesh = static_cast<const kxGeometryDataFeature*>(p.feature);
    return {mesh->getBVH(), mesh->getVertexBuffer(), mesh->getIndexBuffer()};
}

float deviationOf(const kxTriangleHierarchy& mesh, uint32_t triangle) {
    return ComputeTriangleDeviation(mesh.vertexBuffer, mesh.indexBuffer, triangle);
}

// A null flag means that the search cannot be cancelled.
bool cancelled(const bool* cancel) { return cancel != nullptr && impl::loadCancelFlag(cancel); }

template <class A, class B, class Precision>
kxFeatureDistanceResult run(const A& a, const B& b, Vector3f& closest1, Vector3f& closest2,
                            const bool* cancel, Precision&& precision) {
    kxClosestPairState<A, B> state(a, b);
    FindClosestPrimitives(state, cancel);
    // Tested before the result is looked at, because a search stopped early may hold a pair that
    // is not the closest.
    if (cancelled(cancel)) {
        return {0.0f, 0.0f};
    }
    if (state.bestPrimitiveA == 0xFFFFFFFFu || state.bestPrimitiveB == 0xFFFFFFFFu) {
        return kUnmeasured;  // nothing was measured (a mesh without usable triangles)
    }
    // From here on both primitive numbers are valid, so the precision lambda may use them as
    // triangle numbers. The search compares squared distances, hence the single root at the end.
    closest1 = state.closestA;
    closest2 = state.closestB;
    return {std::sqrt(state.bestSquaredDistance), precision(state)};
}

}  // namespace

float ComputeTriangleDeviation(const kxVertexBuffer* vertexBuffer, const kxIndexBuffer* indexBuffer,
                               uint32_t triangle) {
    // The product is widened to 64 bits so that a huge triangle number cannot wrap round and pass.
    // With 6 indices, triangle 1 ends at index 5 and is accepted, while triangle 2 would need
    // index 8 and gives 0.
    if (vertexBuffer == nullptr || indexBuffer == nullptr || indexBuffer->GetData() == nullptr ||
        3 * uint64_t(triangle) + 2 >= uint64_t(indexBuffer->GetIndexQuantity())) {
        return 0.0f;
    }
    const uint32_t* index = indexBuffer->GetData() + 3 * size_t(triangle);
    const uint32_t vertexCount = uint32_t(vertexBuffer->GetVertexQuantity());
    if (index[0] >= vertexCount || index[1] >= vertexCount || index[2] >= vertexCount) {
        return 0.0f;
    }
    Vector3f p[3], n[3];
    for (int k = 0; k < 3; ++k) p[k] = vertexBuffer->Position3(int(index[k]));
    Vector3f face = (p[1] - p[0]).Cross(p[2] - p[0]);
    const float length = face.Length();
    // A length so small that its reciprocal overflows counts as zero. The face normal is then the
    // zero vector, which makes every weight below zero, so a degenerate triangle yields 0.
    face = length > 0.0f && std::isfinite(1.0f / length) ? face / length : Vector3f::ZERO;
    const bool normals = vertexBuffer->GetAttributes().GetNormalChannels() == 3;
    // Without stored normals the face normal stands in at each corner; the other corners then lie
    // in its plane and the deviation is 0 apart from rounding.
    for (int k = 0; k < 3; ++k) n[k] = normals ? vertexBuffer->Normal3(int(index[k])) : face;
    float deviation = 0.0f;
    for (int k = 0; k < 3; ++k) {
        float farthest = 0.0f;
        for (int j = 0; j < 3; ++j) {
            if (j != k) farthest = std::fmax(farthest, std::fabs(n[k].Dot(p[j] - p[k])));
        }
        // The farthest corner is weighted by how well the normal agrees with the face. A unit
        // normal tilted 30 degrees towards an edge of length 1 gives 0.5 × 0.866, about 0.43; a
        // normal lying in the face contributes nothing.
        deviation = std::fmax(deviation, std::fabs(n[k].Dot(face)) * farthest);
    }
    return deviation;
}

kxFeatureDistanceResult ComputeFeatureDistance(const kxSingleFeature* first, const kxSingleFeature* second,
                                               const Transformationf& firstPlacement,
                                               const Transformationf& secondPlacement, Vector3f& closest1,
                                               Vector3f& closest2, bool& swapped, const bool* cancel) {
    // On this early return swapped and the closest points keep the values the caller gave them.
    if (first == nullptr || second == nullptr || uint32_t(first->getFeatureType()) == 5 ||
        uint32_t(second->getFeatureType()) == 5) {
        return kUnmeasured;
    }
    Placed a{first, {}};
    Placed b{second, {}};
    const Transformationf* ta = &firstPlacement;
    const Transformationf* tb = &secondPlacement;
    // Afterwards a has the higher or equal type, so one branch per unordered pair is enough. A
    // point passed first with a line second reaches the line and point branch with swapped true.
    // Equal types stay in the given order.
    swapped = first->getFeatureType() < second->getFeatureType();
    if (swapped) {
        std::swap(a.feature, b.feature);
        // The placements must be exchanged together with the features, or each feature would be
        // placed by the other's transformation.
        std::swap(ta, tb);
    }
    a.world.Product(*ta, a.feature->getTransformation());
    b.world.Product(*tb, b.feature->getTransformation());
    const auto pe = [](const Vector3f& p) { return kxSingleFeature::ComputePositionError(p); };
    const uint32_t ka = a.feature->getFeatureType();
    const uint32_t kb = b.feature->getFeatureType();

    if (ka == FT_POINT && kb == FT_POINT) {
        return run(pointOf(a), pointOf(b), closest1, closest2, cancel,
                   [&](const auto& s) { return pe(s.closestB) + pe(s.closestA); });
    }
    if (ka == FT_LINE && kb == FT_POINT) {
        return run(segmentOf(a), pointOf(b), closest1, closest2, cancel,
                   [&](const auto& s) { return pe(s.closestA) + pe(s.closestB); });
    }
    if (ka == FT_LINE && kb == FT_LINE) {
        return run(segmentOf(a), segmentOf(b), closest1, closest2, cancel,
                   [&](const auto& s) { return pe(s.closestA) + pe(s.closestB); });
    }
    if (ka == FT_ARC_OF_CIRCLE) {
        const kxSubArcHierarchy arc = arcOf(a);
        // The arc's error does not depend on where the closest point lies, so it is read once and
        // replaces the position error of closestA.
        const float term = arc.getPrecisionTerm();
        if (kb == FT_POINT) {
            return run(arc, pointOf(b), closest1, closest2, cancel,
                       [&](const auto& s) { return term + pe(s.closestB); });
        }
        if (kb == FT_LINE) {
            return run(arc, segmentOf(b), closest1, closest2, cancel,
                       [&](const auto& s) { return term + pe(s.closestB); });
        }
        // This relies on the descending order: with points and lines handled above, the second
        // feature has to be an arc for the cast in arcOf.
        const kxSubArcHierarchy other = arcOf(b);
        return run(arc, other, closest1, closest2, cancel,
                   [&](const auto&) { return other.getPrecisionTerm() + term; });
    }
    if (ka == FT_GEOMETRY_DATA) {
        const kxTriangleHierarchy mesh = meshOf(a);
        if (kb == FT_POINT) {
            return run(mesh, pointOf(b), closest1, closest2, cancel,
                       [&](const auto& s) { return deviationOf(mesh, s.bestPrimitiveA) + pe(s.closestB); });
        }
        if (kb == FT_LINE) {
            return run(mesh, segmentOf(b), closest1, closest2, cancel,
                       [&](const auto& s) { return deviationOf(mesh, s.bestPrimitiveA) + pe(s.closestB); });
        }
        if (kb == FT_ARC_OF_CIRCLE) {
            const kxSubArcHierarchy arc = arcOf(b);
            return run(mesh, arc, closest1, closest2, cancel, [&](const auto& s) {
                return arc.getPrecisionTerm() + deviationOf(mesh, s.bestPrimitiveA);
            });
        }
        if (kb == FT_GEOMETRY_DATA) {
            const kxTriangleHierarchy other = meshOf(b);
            return run(mesh, other, closest1, closest2, cancel, [&](const auto& s) {
                return deviationOf(other, s.bestPrimitiveB) + deviationOf(mesh, s.bestPrimitiveA);
            });
        }
    }
    return kUnmeasured;
}

}  // namespace kx
