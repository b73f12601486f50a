#pragma once
// Wild Magic 4 exact distance queries over Wild Magic 5's: segment to segment, segment to triangle,
// triangle to triangle, and the ray-plane intersection. Each query keeps its two objects by
// reference (they must outlive it); GetSquared computes the squared distance and the two closest
// points (GetClosestPoint0 on the first object, GetClosestPoint1 on the second).

#include <Wm5DistSegment3Segment3.h>
#include <Wm5DistSegment3Triangle3.h>
#include <Wm5DistTriangle3Triangle3.h>
#include <Wm5IntrRay3Plane3.h>

#include "wm4/Wm4Plane3.h"
#include "wm4/Wm4Ray3.h"
#include "wm4/Wm4Segment3.h"
#include "wm4/Wm4Triangle3.h"

namespace Wm4 {

template <class Real>
class DistSegment3Segment3 : public Wm5::DistSegment3Segment3<Real> {
public:
    DistSegment3Segment3(const Segment3<Real>& segment0, const Segment3<Real>& segment1)
        : Wm5::DistSegment3Segment3<Real>(segment0, segment1) {}
};

template <class Real>
class DistSegment3Triangle3 : public Wm5::DistSegment3Triangle3<Real> {
public:
    DistSegment3Triangle3(const Segment3<Real>& segment, const Triangle3<Real>& triangle)
        : Wm5::DistSegment3Triangle3<Real>(segment, triangle) {}
};

template <class Real>
class DistTriangle3Triangle3 : public Wm5::DistTriangle3Triangle3<Real> {
public:
    DistTriangle3Triangle3(const Triangle3<Real>& triangle0, const Triangle3<Real>& triangle1)
        : Wm5::DistTriangle3Triangle3<Real>(triangle0, triangle1) {}
};

// Find() is true when the ray meets the plane; GetRayParameter() then gives the distance along it.
template <class Real>
class IntrRay3Plane3 : public Wm5::IntrRay3Plane3<Real> {
public:
    IntrRay3Plane3(const Ray3<Real>& ray, const Plane3<Real>& plane)
        : Wm5::IntrRay3Plane3<Real>(ray, plane) {}
};

}  // namespace Wm4
