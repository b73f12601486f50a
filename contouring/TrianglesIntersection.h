#pragma once
// The lines along which baked triangles cut through each other, with the parts other triangles hide
// removed: every decision in integers on the grid (64-bit plane and edge functions, fractions
// compared by 128-bit cross-multiplication); floats only for starting guesses that are corrected
// exactly, approximate crossings inside the occlusion test, and the way back to world space.
//
// The baked triangles (initialised, with their projection space) are read only and must outlive the
// object; several objects may work on the same triangles at once, each with its own notifier.

#include <memory>

#include "BakedTriangles.h"
#include "LineSegmentSet.h"
#include "kxSystem/kxProgressNotifier.h"

namespace ctr {

class TrianglesIntersection {
public:
    struct tInternal;

    explicit TrianglesIntersection(const BakedTriangles& triangles);
    ~TrianglesIntersection();
    TrianglesIntersection(const TrianglesIntersection&) = delete;
    TrianglesIntersection& operator=(const TrianglesIntersection&) = delete;

    // Progress (1 per triangle searched, then the rest of the current step spread over the
    // segments found) and cancellation; null for none. Not owned.
    void setProgressNotifier(kx::kxProgressNotifierInterface* notifier);

    // A new set (no reference taken) of the visible pieces of every intersection line, two world
    // points per segment; null when nothing is visible or the work was cancelled.
    LineSegmentSet* computeIntersectionEdges() const;

private:
    std::unique_ptr<tInternal> internal;
};

}  // namespace ctr
