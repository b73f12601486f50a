/*
 * Builds the small scene-graph trees that draw a measured feature: segments with dotted ends,
 * points, arcs with axis and centre cross, and boxes. The instanciateGeometry methods fill vertex
 * positions in the feature's own frame and finish in wrap, which hangs that content below the
 * caller's placement. The helpers allocate with new and return raw pointers, which go to a parent
 * through AttachChild, while the outermost node goes to the caller. Vertex positions are written
 * before UpdateMS runs on a line, because it refreshes data derived from them.
 */
#include <cmath>

#include "kxSceneGraph/kxLine.h"
#include "kxSceneGraph/kxPoint.h"
#include "kxSingleFeature.h"

namespace kx {

namespace {

const Wm4::ColorRGB kBlue(0.129f, 0.588f, 0.953f);
const Wm4::ColorRGB kGreen(0.0f, 1.0f, 0.0f);
const Wm4::ColorRGB kRed(1.0f, 0.0f, 0.0f);
const Wm4::ColorRGB kBlack(0.0f, 0.0f, 0.0f);
const Wm4::ColorRGB kWhite(1.0f, 1.0f, 1.0f);

Wm4::ColorRGBA withAlpha(const Wm4::ColorRGB& color, float alpha) {
    return Wm4::ColorRGBA(color[0], color[1], color[2], alpha);
}

// The index buffer becomes 0, 1, 2 and so on, so vertices are used in the order written. With
// strip false they are taken in pairs (four vertices give two separate segments); with strip true
// neighbours are joined. Positions are left for the caller to fill.
kxLine* makeLine(int vertexCount, bool strip) {
    kxLine* line = new kxLine(vertexCount, vertexCount, strip);
    uint32_t* indices = line->getIBuffer()->GetData();
    for (int i = 0; i < vertexCount; ++i) indices[i] = uint32_t(i);
    return line;
}

kxPoint* makePoints(const Vector3f* positions, int count, float width, const Wm4::ColorRGB& color) {
    kxPoint* points = new kxPoint(count);
    for (int i = 0; i < count; ++i) points->getVBuffer()->Position3(i) = positions[i];
    points->setWidth(width);
    points->setVisibleColor(color);
    points->setHiddenColor(color);
    return points;
}

void attachLine(kxNode& node, kxLine* line) {
    line->UpdateMS(false, false, -2);
    node.AttachChild(line);
}

// Outer node carrying the placement around the inner content carrying the feature's frame.
kxNode* wrap(kxSpatial* inner, const Transformationf& own, const Transformationf& placement) {
    // The inner transformation applies first and the placement second, so a vertex p ends up at
    // placement × own × p. ComputeFeatureDistance and the picking code form the same product; a
    // change of order here would draw features away from where they are picked.
    inner->setDirtyDown(false);
    inner->setLocalTransformation(own);
    kxNode* outer = new kxNode();
    outer->AttachChild(inner);
    outer->setDirtyDown(false);
    outer->setLocalTransformation(placement);
    return outer;
}

// Polyline i = 0 ... n of centre + r cos(i step) u + sign r sin(i step) v.
kxLine* arcStrip(const Vector3f& centre, const Vector3f& u, const Vector3f& v, float r, int segments,
                 float step, float sign) {
    // Both ends are stored, hence one vertex more than segments. For a full turn the last vertex
    // falls on the first again, which closes the strip.
    kxLine* line = makeLine(segments + 1, true);
    for (int i = 0; i <= segments; ++i) {
        const float angle = float(i) * step;
        // With sign 1 the strip leaves u towards v, with sign -1 towards -v. This lets two strips
        // start at the same point and run opposite ways round the circle.
        line->getVBuffer()->Position3(i) =
            centre + u * (r * std::cos(angle)) + v * (sign * r * std::sin(angle));
    }
    return line;
}

}  // namespace

kxNode* kxLineFeature::instanciateGeometry(const Transformationf& placement) const {
    kxNode* inner = new kxNode();
    kxLine* segment = makeLine(2, false);
    segment->getVBuffer()->Position3(0) = mData.start;
    segment->getVBuffer()->Position3(1) = mData.end;
    segment->setWidth(3.0f);
    segment->setColor(withAlpha(kGreen, 1.0f));
    attachLine(*inner, segment);
    const Vector3f ends[2] = {mData.start, mData.end};
    // Two sets of points share the same positions: width 7 in green and width 3 in black, for a
    // dark core with a coloured rim.
    inner->AttachChild(makePoints(ends, 2, 7.0f, kGreen));
    inner->AttachChild(makePoints(ends, 2, 3.0f, kBlack));
    return wrap(inner, mTransformation, placement);
}

kxNode* kxPointFeature::instanciateGeometry(const Transformationf& placement) const {
    kxNode* inner = new kxNode();
    // Kind 2 is what kxArcOfCircleFeature::createSubFeature assigns to the centre of a circle.
    // Values other than 0, 1 and 2 fall through to black.
    const Wm4::ColorRGB& color = mData.pointKind == 0   ? kBlue
                                 : mData.pointKind == 1 ? kGreen
                                 : mData.pointKind == 2 ? kRed
                                                        : kBlack;
    inner->AttachChild(makePoints(&mData.position, 1, 7.0f, color));
    inner->AttachChild(makePoints(&mData.position, 1, 3.0f, kWhite));
    // Radius and directions are read for this kind alone. The 80 steps of 0.07853982 rad add up to
    // one full turn.
    if (mData.pointKind == 2) {
        kxLine* circle = arcStrip(mData.position, mData.startDirection, mData.sideDirection, mData.radius, 80,
                                  0.07853982f, 1.0f);
        circle->setWidth(3.0f);
        circle->setColor(withAlpha(kRed, 0.5f));
        attachLine(*inner, circle);
    }
    return wrap(inner, mTransformation, placement);
}

kxNode* kxArcOfCircleFeature::instanciateGeometry(const Transformationf& placement) const {
    const float twoPi = 6.2831855f;
    const float f = mData.angle / 360.0f;
    int nArc = 0;
    int nRest = 80;
    if (f != 0.0f) {
        // The circle's 80 segments are shared out by angle, rounded to nearest. For 90 degrees f
        // is 0.25, giving 20 and 60; for 1 degree the arc would round to 0 and is raised to 1, so
        // a small arc still shows. The rest gets the same minimum unless the circle is complete.
        nArc = int(f * 80.0f + 0.5f);
        if (nArc == 0) nArc = 1;
        nRest = f == 1.0f ? 0 : int((1.0f - f) * 80.0f + 0.5f);
        if (f != 1.0f && nRest == 0) nRest = 1;
    }
    const Vector3f& q = mData.center;
    const Vector3f& u = mData.startDirection;
    const Vector3f& v = mData.sideDirection;
    const float r = mData.radius;
    kxNode* inner = new kxNode();
    kxLine* arc = nullptr;
    kxLine* rest = nullptr;
    if (nArc > 0) {
        arc = arcStrip(q, u, v, r, nArc, twoPi * f / float(nArc), 1.0f);
        arc->setWidth(3.0f);
        arc->setColor(withAlpha(kRed, 1.0f));
        attachLine(*inner, arc);
    }
    if (nRest > 0) {
        // The remainder also starts at u but runs backwards, so it ends where the arc ends: for a
        // 90 degree arc it sweeps 270 degrees through -v and arrives at v.
        rest = arcStrip(q, u, v, r, nRest, (1.0f - f) * twoPi / float(nRest), -1.0f);
        rest->setWidth(3.0f);
        rest->setColor(withAlpha(kBlack, 0.5f));
        attachLine(*inner, rest);
    }
    // End dots need both parts: a full circle and a zero angle have no ends to mark. Vertex nArc
    // is the last one of the arc strip.
    if (arc != nullptr && rest != nullptr) {
        const Vector3f ends[2] = {arc->getVBuffer()->Position3(0), arc->getVBuffer()->Position3(nArc)};
        inner->AttachChild(makePoints(ends, 2, 7.0f, kRed));
        inner->AttachChild(makePoints(ends, 2, 3.0f, kBlack));
    }
    kxLine* axis = makeLine(2, false);
    axis->getVBuffer()->Position3(0) = q + mData.normal * (10.0f * r);
    axis->getVBuffer()->Position3(1) = q - mData.normal * (10.0f * r);
    axis->setDrawMethod(kxLine::DM_OVERLAY);
    axis->setWidth(1.0f);
    axis->setColor(withAlpha(kRed, 0.5f));
    attachLine(*inner, axis);
    // Four vertices without strip give two separate strokes of length 0.4 r, crossing at the
    // centre.
    kxLine* cross = makeLine(4, false);
    cross->getVBuffer()->Position3(0) = q + u * (0.2f * r);
    cross->getVBuffer()->Position3(1) = q - u * (0.2f * r);
    cross->getVBuffer()->Position3(2) = q + v * (0.2f * r);
    cross->getVBuffer()->Position3(3) = q - v * (0.2f * r);
    cross->setWidth(1.0f);
    cross->setColor(withAlpha(kRed, 1.0f));
    attachLine(*inner, cross);
    return wrap(inner, mTransformation, placement);
}

kxNode* kxGeometryFeature::instanciateGeometry(const Transformationf& placement) const {
    // While the computation is running there is no box to draw, so callers must accept null from
    // this override.
    if (mComputing) {
        return nullptr;
    }
    kxLine* box = new kxLine(8, 24, false);
    for (int i = 0; i < 8; ++i) {
        // The bits of i select the corner: a set bit takes the minimum, a clear one the maximum.
        // Corner 0 is (max, max, max), and corner 5, binary 101, is (min x, max y, min z).
        const float x = (i & 1) ? mData.boxMin[0] : mData.boxMax[0];
        const float y = (i & 2) ? mData.boxMin[1] : mData.boxMax[1];
        const float z = (i & 4) ? mData.boxMin[2] : mData.boxMax[2];
        box->getVBuffer()->Position3(i) = mData.axisX * x + mData.axisY * y + mData.axisZ * z;
    }
    // Each pair joins two corners whose numbers differ in a single bit: four edges along x, then
    // four along y, then four along z. The table depends on the bit order used for the corners
    // above.
    static const uint32_t kEdges[24] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3,
                                        4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
    for (int i = 0; i < 24; ++i) box->getIBuffer()->GetData()[i] = kEdges[i];
    box->setWidth(3.0f);
    box->setColor(kBlue);
    box->setDrawMethod(kxLine::DM_DEPTH_TESTED);
    box->UpdateMS(false, false, -2);
    return wrap(box, mTransformation, placement);
}

}  // namespace kx
