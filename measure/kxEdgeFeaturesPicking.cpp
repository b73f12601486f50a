/*
 * Finds the edge feature or end point nearest to the camera under a pick point, and turns such a
 * reference into a point, line or arc with its tolerances. pickFeature moves the pick volume into
 * the stored coordinates once, so no vertex has to be transformed, then visits the hierarchy
 * nearest box first and lets pickInLeaf lower the best depth. getFeature takes the reference
 * pickFeature returns, with its end point flags, and reads the same offsets and buffers. Both
 * leave the object unchanged, and the new features carry mTransformation to lead back to the
 * geometry's frame.
 */
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "FittingSystem.h"
#include "kxEdgeFeaturesData.h"

namespace kx {

namespace {

// The normal need not have unit length once moved, so at() is a true distance only up to a
// positive factor. Signs and ratios of two values on one plane remain valid, and nothing else is
// used.
struct StoredPlane {
    Vector3f n;
    float d;
    float at(const Vector3f& p) const { return n.Dot(p) + d; }
};

// The pick volume in the features' own frame: its eight planes (inside: every one >= 0) and the
// camera depth, both moved through M = placement * the features' transformation.
class PickVolume {
public:
    PickVolume(const float (&world)[8][4], const kxGenericTransformation<float>& m, const kxCamera& camera) {
        // Linear part and translation of M, from the images of the axes and the origin.
        const Vector3f t = m.ApplyForward(Vector3f::ZERO, true);
        Vector3f column[3];
        for (int c = 0; c < 3; ++c) {
            Vector3f axis = Vector3f::ZERO;
            axis[c] = 1.0f;
            column[c] = m.ApplyForward(axis, false);
        }
        // Substituting M p = L p + t into n . x + d gives the normal Lᵀ n and the offset n . t +
        // d. If M doubles sizes and shifts by 5 along x, the plane x - 7 becomes 2x - 2, which is
        // zero at x = 1, the point that M takes to 7.
        for (int k = 0; k < 8; ++k) {
            const Vector3f n(world[k][0], world[k][1], world[k][2]);
            mPlanes[k].n = Vector3f(column[0].Dot(n), column[1].Dot(n), column[2].Dot(n));
            mPlanes[k].d = n.Dot(t) + world[k][3];
        }
        const Vector3f& location = camera.getLocation();
        const Vector3f& view = camera.getViewDirection();
        // depth(p) = v . (M p) - v . c = (Lᵀ v) . p + v . t - v . c
        mDepthAxis = Vector3f(column[0].Dot(view), column[1].Dot(view), column[2].Dot(view));
        mDepthOffset = view.Dot(t) - view.Dot(location);
    }

    float depthOf(const Vector3f& p) const { return mDepthAxis.Dot(p) + mDepthOffset; }
    bool inside(const Vector3f& p) const {
        for (const StoredPlane& plane : mPlanes) {
            if (plane.at(p) < 0.0f) return false;
        }
        return true;
    }

    // Whether box may meet the volume (its corner furthest along each plane's normal is inside it);
    // then its nearest corner's depth into smallest when some corner lies ahead of the camera.
    bool boxAhead(const kxBBox& box, float& smallest) const {
        // This can only rule boxes out: one that passes may still miss the volume near its edges,
        // which costs a visit but loses no pick.
        for (const StoredPlane& plane : mPlanes) {
            const Vector3f corner(plane.n[0] >= 0 ? box.max[0] : box.min[0],
                                  plane.n[1] >= 0 ? box.max[1] : box.min[1],
                                  plane.n[2] >= 0 ? box.max[2] : box.min[2]);
            if (!(plane.at(corner) >= 0.0f)) return false;
        }
        smallest = std::numeric_limits<float>::infinity();
        float largest = -std::numeric_limits<float>::infinity();
        for (int c = 0; c < 8; ++c) {
            const Vector3f corner((c & 1) ? box.max[0] : box.min[0], (c & 2) ? box.max[1] : box.min[1],
                                  (c & 4) ? box.max[2] : box.min[2]);
            const float value = depthOf(corner);
            if (value < smallest) smallest = value;
            if (value > largest) largest = value;
        }
        // Depth is linear, so its extremes over the box lie at corners and smallest is a lower
        // bound for everything inside. The queue order in pickFeature depends on that bound.
        return largest > 0.0f;
    }

    // The depth of the middle of the part of segment ab inside the volume; false when none is.
    bool clippedDepth(const Vector3f& a, const Vector3f& b, float& value) const {
        float t0 = 0.0f, t1 = 1.0f;
        for (const StoredPlane& plane : mPlanes) {
            const float va = plane.at(a);
            const float vb = plane.at(b);
            // Each plane narrows the range t0 to t1. Values -1 at a and 3 at b cross zero at -1 /
            // -4 = 0.25, which raises t0. If both are negative the crossing falls outside 0 to 1
            // or is infinite, so the range becomes empty: -1 and -3 give -0.5, which pulls t1
            // below t0.
            if (va < 0.0f) {
                const float tc = va / (va - vb);
                if (tc > t0) t0 = tc;
            }
            if (vb < 0.0f) {
                const float tc = va / (va - vb);
                if (tc < t1) t1 = tc;
            }
            if (!(t0 < t1)) return false;
        }
        const float da = depthOf(a);
        value = da + (t0 + t1) * 0.5f * (depthOf(b) - da);
        return true;
    }

private:
    StoredPlane mPlanes[8];
    Vector3f mDepthAxis;
    float mDepthOffset = 0.0f;
};

// The features' segments as the picking reads them: each index checked before it is used.
struct FeatureSegments {
    const uint32_t* index;
    uint32_t indexCount;
    const kxVertexBuffer& vertices;
    uint32_t vertexCount;
    const std::vector<uint32_t>& segmentOffsets;
    uint32_t featureCount;

    bool position(uint32_t slot, Vector3f& p) const {
        if (slot >= indexCount || index[slot] >= vertexCount) return false;
        p = vertices.Position3(int(index[slot]));
        return true;
    }
};

// The nearest pick among the features of one leaf, closer than best: an end point inside the volume
// (with its end flag), else the middle of a segment's part inside it.
void pickInLeaf(const kxGenericBVH::Node& node, const std::vector<uint32_t>& primitives,
                const FeatureSegments& features, const PickVolume& volume, float& best, uint32_t& result) {
    const size_t end = size_t(node.firstPrimitive()) + node.primitiveCount();
    for (size_t slot = node.firstPrimitive(); slot < end && slot < primitives.size(); ++slot) {
        const uint32_t f = primitives[slot];
        if (f >= features.featureCount || size_t(f) + 1 >= features.segmentOffsets.size()) continue;
        const uint32_t firstSegment = features.segmentOffsets[f];
        const uint32_t nextSegment = features.segmentOffsets[f + 1];
        if (nextSegment <= firstSegment) continue;
        Vector3f p0, p1;
        // The last end point is the second index of the last segment: offsets 4 and 7 give slots 8
        // and 13.
        if (!features.position(2 * firstSegment, p0) || !features.position(2 * nextSegment - 1, p1)) continue;
        const bool in0 = volume.inside(p0);
        const bool in1 = volume.inside(p1);
        if (in0 && volume.depthOf(p0) < best) {
            best = volume.depthOf(p0);
            result = f | kxEdgeFeaturesData::kFirstEndPoint;
        }
        // The comparison is strict, so a closed feature whose two ends coincide reports its first
        // end point.
        if (in1 && volume.depthOf(p1) < best) {
            best = volume.depthOf(p1);
            result = f | kxEdgeFeaturesData::kLastEndPoint;
        }
        // An end point inside the volume takes precedence over its own feature's segments, even
        // where a segment would be nearer.
        if (in0 || in1) continue;
        for (uint32_t s = firstSegment; s < nextSegment; ++s) {
            Vector3f a, b;
            float value = 0.0f;
            if (!features.position(2 * s, a) || !features.position(2 * s + 1, b)) continue;
            if (volume.clippedDepth(a, b, value) && value < best) {
                best = value;
                result = f;
            }
        }
    }
}

}  // namespace

uint32_t kxEdgeFeaturesData::pickFeature(const kxCamera* camera, const Wm4::Vector2<float>& viewport,
                                         const Wm4::Vector2<float>& pickPoint,
                                         const kxGenericTransformation<float>& placement, float radius,
                                         float* depth) const {
    if (!mVertexBuffer || !mIndexBuffer || mIndexBuffer->GetData() == nullptr) {
        return kNoFeature;
    }
    float world[8][4];
    if (!computePickVolume(camera, world, viewport[0], viewport[1], pickPoint[0], pickPoint[1], radius)) {
        return kNoFeature;
    }
    kxGenericTransformation<float> m;
    m.Product(placement, mTransformation);
    const PickVolume volume(world, m, *camera);
    const FeatureSegments features{mIndexBuffer->GetData(), uint32_t(mIndexBuffer->GetIndexQuantity()),
                                   *mVertexBuffer,          uint32_t(mVertexBuffer->GetVertexQuantity()),
                                   mSegmentOffsets,         getFeatureCount()};
    float best = depth != nullptr ? *depth : std::numeric_limits<float>::infinity();
    uint32_t result = kNoFeature;
    const std::vector<kxGenericBVH::Node>& nodes = mBVH.getNodes();
    // Queue in increasing key order, equal keys in insertion order.
    std::multimap<float, uint32_t> queue;
    // The root enters with key 0 and without a box test, so an entry depth of 0 or less finds
    // nothing.
    if (!nodes.empty()) queue.emplace(0.0f, 0u);
    while (!queue.empty()) {
        const auto first = queue.begin();
        // Keys are lower bounds and come out in increasing order, so once one reaches best, no
        // remaining node can hold a nearer pick.
        if (!(first->first < best)) break;
        const uint32_t nodeIndex = first->second;
        queue.erase(first);
        if (nodeIndex >= nodes.size()) continue;
        const kxGenericBVH::Node& node = nodes[nodeIndex];
        if (node.isLeaf()) {
            pickInLeaf(node, mBVH.getPrimitiveIndices(), features, volume, best, result);
            continue;
        }
        for (const uint32_t child : {node.leftChild(), node.rightChild()}) {
            float nearest = 0.0f;
            // Children must have higher numbers than their parent. This keeps the loop finite even
            // if the links form a cycle.
            if (child <= nodeIndex || child >= nodes.size()) continue;
            if (volume.boxAhead(nodes[child].box, nearest)) queue.emplace(nearest, child);
        }
    }
    if (depth != nullptr) *depth = best;
    return result;
}

kxSingleFeature* kxEdgeFeaturesData::getFeature(uint32_t reference) const {
    // kNoFeature masks to 0x3FFFFFFF, which the count check below refuses as long as there are
    // fewer features than that.
    const uint32_t k = reference & kFeatureMask;
    if (mSegmentOffsets.empty() || !mVertexBuffer || !mIndexBuffer || mIndexBuffer->GetData() == nullptr ||
        k >= getFeatureCount() || size_t(k) + 1 >= mSegmentOffsets.size()) {
        return nullptr;
    }
    const uint32_t first = mSegmentOffsets[k];
    const uint32_t next = mSegmentOffsets[k + 1];
    const uint32_t* index = mIndexBuffer->GetData();
    const uint32_t indexCount = uint32_t(mIndexBuffer->GetIndexQuantity());
    const uint32_t vertexCount = uint32_t(mVertexBuffer->GetVertexQuantity());
    if (next <= first || 2 * next > indexCount) {
        return nullptr;
    }
    // All slots of the feature are checked here because the lambda below reads them unchecked.
    for (uint32_t i = 2 * first; i < 2 * next; ++i) {
        if (index[i] >= vertexCount) return nullptr;
    }
    const auto at = [&](uint32_t slot) -> const Vector3f& {
        return mVertexBuffer->Position3(int(index[slot]));
    };
    const Vector3f p0 = at(2 * first);
    const Vector3f p1 = at(2 * next - 1);

    // Any end point flag makes the reference larger than the mask. If both are set, the first end
    // point wins.
    if (reference > kFeatureMask) {
        kxPointFeature* point = new kxPointFeature(mTransformation);
        point->mData.position = (reference & kFirstEndPoint) ? p0 : p1;
        point->mData.positionError = kxSingleFeature::ComputePositionError(point->mData.position);
        return point;
    }
    // Lines come before arcs in the numbering. A line's length is the straight distance between
    // its outer ends, not the sum of its segments.
    if (k < mLineCount) {
        kxLineFeature* line = new kxLineFeature(mTransformation);
        line->mData.start = p0;
        line->mData.end = p1;
        line->mData.length = (p1 - p0).Length();
        line->mData.positionError =
            kxSingleFeature::ComputePositionError(p0) + kxSingleFeature::ComputePositionError(p1);
        return line;
    }

    ctr::FittingSystem fitting;
    for (uint32_t s = first; s < next; ++s) fitting.addToSystem(at(2 * s), at(2 * s + 1), false, true);
    Vector3f normal, centre;
    if (!fitting.computeCircleNormalCenter(p0, normal, centre)) {
        return nullptr;
    }
    const Vector3f toStart = p0 - centre;
    const float r0 = toStart.Length();
    if (!(r0 > 0.0f)) {
        return nullptr;
    }
    const Vector3f u = toStart / r0;
    // u and w span the arc's plane with the start point on the u axis, so the end points can be
    // followed as plane coordinates x and y.
    Vector3f w = normal.Cross(u);
    float r2min = r0 * r0, r2max = r0 * r0;
    float px = r0, py = 0.0f;
    int turns = 0;
    for (uint32_t s = first; s < next; ++s) {
        const Vector3f q = at(2 * s + 1) - centre;
        const float x = u.Dot(q);
        const float y = w.Dot(q);
        const float r2 = x * x + y * y;
        if (r2 < r2min) r2min = r2;
        if (r2 > r2max) r2max = r2;
        // Counts crossings of the negative u axis, where atan2 jumps by a full turn: +1 from y >=
        // 0 to y < 0, -1 the other way. A quarter-step arc to 270 degrees crosses once, so atan2
        // gives -0.25 and the sum is 0.75 turns. A segment must span less than half a turn for
        // this to hold.
        if ((py >= 0.0f) != (y >= 0.0f) && px < (px - x) * py / (py - y)) {
            turns += py < 0.0f ? -1 : 1;
        }
        px = x;
        py = y;
    }
    float fraction = float(std::atan2(double(py), double(px)) / 6.2831854820251465 + double(turns));
    // A negative sweep runs against w. Turning w round makes the angle positive, measured from
    // startDirection towards sideDirection.
    if (fraction < 0.0f) {
        fraction = -fraction;
        w = -w;
    }
    const float t = fraction < 1.0f ? fraction : 1.0f;
    // The radius is midway between the extreme distances and e is half their spread: 9.8 and 10.2
    // give 10 and 0.2.
    const float radius = (std::sqrt(r2max) + std::sqrt(r2min)) * 0.5f;
    const float e = radius - std::sqrt(r2min);
    const float pi = 3.1415927f;
    // h is half the swept angle, or half the remaining gap once the arc exceeds a semicircle. a1
    // and a2 are that half angle seen from a centre moved by e either way along the bisector.
    const float h = t < 0.5f ? pi * t : pi * (1.0f - t);
    const float a1 = std::atan2(radius * std::sin(h), radius * std::cos(h) - e);
    const float a2 = std::atan2(radius * std::sin(h), radius * std::cos(h) + e);
    kxArcOfCircleFeature* arc = new kxArcOfCircleFeature(mTransformation);
    arc->mData.center = centre;
    arc->mData.normal = normal;
    arc->mData.startDirection = u;
    arc->mData.sideDirection = w;
    arc->mData.radius = radius;
    arc->mData.angle = 360.0f * t;
    arc->mData.radiusTolerance = e;
    // The factor is 360 / pi: it doubles the half angle's error and converts it to degrees. A
    // quarter circle of radius 10 with e = 0.2 gets about 1.64 degrees, and a full circle gets 0
    // because h is 0.
    arc->mData.angleTolerance = std::fmax(std::fabs(h - a1), std::fabs(h - a2)) * 114.59155f;
    return arc;
}

}  // namespace kx
