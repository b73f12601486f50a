#pragma once
// Least-squares test of a run of consecutive segments: one straight line, or one arc of a circle.
//
// A plain value: callers embed it by value and its members are public layout. Every operation is a
// fixed sequence of double-precision arithmetic; nothing allocates, nothing throws. One thread.
//
// Each added segment contributes its unit direction n (Σ n·nᵀ, used by the line fit and as the
// normal of the chord plane) and its perpendicular bisector plane n·x = c (Σ n·c and Σ c²): the
// circle's centre is the point that best satisfies every bisector plane.
//
// A system may be given a donor: another system, alive while this one is used, whose chord-plane
// frame and circle centres it takes instead of computing them where their inputs are bitwise the
// same (the two trials of one pair of segments, each grown by the other, sum the same moments).
//
// Between two resets a system is used in one mode only: line mode (forCircle false) or circle mode
// (forCircle true). Callers pass each segment with p0 at the point it shares with the run and p1 at
// the run's new extremity; atFront means the run grows at its start.

#include "wm4/Wm4Vector3.h"

namespace ctr {

class FittingSystem {
public:
    FittingSystem();

    // Back to the constructed state.
    void reset();

    // False only for a zero-length segment, which leaves the system unchanged.
    bool addToSystem(const Wm4::Vector3<float>& p0, const Wm4::Vector3<float>& p1, bool atFront,
                     bool forCircle);

    // For a circle-mode system holding one segment, true only when adding (p0, p1) with p0 at either
    // end of it would leave fitCircle false; false decides nothing. The system is left unchanged.
    bool secondArcSegmentFails(const Wm4::Vector3<float>& p0, const Wm4::Vector3<float>& p1) const;
    // As secondArcSegmentFails, true also when adding (p0, p1) would leave fitCircle true but its angle
    // below minAngle (less than 0.8·π): the two segments are no arc of that angle.
    bool secondArcSegmentMakesNoArc(const Wm4::Vector3<float>& p0, const Wm4::Vector3<float>& p1,
                                    float minAngle) const;
    // For a circle-mode system holding at least two segments, true only when adding (p0, p1) would
    // leave fitCircle false, the chords' directions lying too far off every plane; false decides
    // nothing. The system is left unchanged.
    bool nextArcSegmentFails(const Wm4::Vector3<float>& p0, const Wm4::Vector3<float>& p1) const;
    // For a line-mode system holding one segment, true only when adding (p0, p1) would leave fitLine
    // false; false decides nothing.
    bool secondLineSegmentFails(const Wm4::Vector3<float>& p0, const Wm4::Vector3<float>& p1) const;

    // The run is one straight line (mean squared angular deviation below (0.1 degree)²).
    bool fitLine() const;
    // At least two segments were added.
    bool couldFitCircle() const;
    // The run is an arc; angle (may be null) receives its swept angle in radians.
    bool fitCircle(float* angle) const;
    // Orthonormal frame of the chords' plane: axisA, axisB in the plane, normal across it.
    bool fitCircleFrame(Wm4::Vector3<double>& axisA, Wm4::Vector3<double>& axisB,
                        Wm4::Vector3<double>& normal) const;
    // Best centre in the plane through p spanned by the axes; centre is written even on false.
    bool fitCircleCenter(const Wm4::Vector3<float>& p, const Wm4::Vector3<double>& axisA,
                         const Wm4::Vector3<double>& axisB, Wm4::Vector3<double>& centre) const;
    // The accumulated area matches the circular sector of the run; angle may be null.
    bool fitCircleSurface(const Wm4::Vector3<double>& axisA, const Wm4::Vector3<double>& axisB,
                          float* angle) const;
    // Plane normal and centre of the circle through the run; outputs written only on success.
    bool computeCircleNormalCenter(const Wm4::Vector3<float>& p, Wm4::Vector3<double>& normal,
                                   Wm4::Vector3<double>& centre) const;
    bool computeCircleNormalCenter(const Wm4::Vector3<float>& p, Wm4::Vector3<float>& normal,
                                   Wm4::Vector3<float>& centre) const;

    double directionMoments[6];          // Σ n·nᵀ, upper triangle row by row: xx xy xz yy yz zz
    Wm4::Vector3<float> arcStart;        // first point of the run
    Wm4::Vector3<float> arcEnd;          // last point of the run
    double arcArea;                      // Σ areas (centre, segment); −1: rejected as an arc
    Wm4::Vector3<double> frameCenter;    // centre estimated when the arc frame was set
    Wm4::Vector3<double> frameNormal;    // plane normal estimated when the arc frame was set
    Wm4::Vector3<double> startSide;      // (start − centre) × normal
    Wm4::Vector3<double> endSide;        // normal × (end − centre)
    bool positiveTurn;                   // sense of rotation about frameNormal
    bool frameSet;                       // centre, normal, sides and sense are set
    Wm4::Vector3<float> firstDirection;  // p1 − p0 of the first segment
    bool sameDirection;                  // every line-mode segment ran the walk's way
    double planeMoments[3];              // Σ n·c
    double planeOffsetSquares;           // Σ c²
    double weight;                       // number of segments added

    // Chord-plane frame of the current moments; fitCircleFrame computes it once per added segment.
    mutable Wm4::Vector3<double> cachedNormal;  // normal across the chords' plane
    mutable Wm4::Vector3<double> cachedAxisA;   // axes in the plane
    mutable Wm4::Vector3<double> cachedAxisB;
    mutable double cachedNormalForm;  // normalᵀ (Σ n·nᵀ) normal
    mutable bool normalCached;        // the four above match the moments

    // fitCircleCenter's first results on the cached frame's axes, cleared with the frame.
    struct CentreMemo {
        Wm4::Vector3<float> p;        // the point given
        Wm4::Vector3<double> centre;  // what it wrote
        bool fits;                    // what it returned
    };
    mutable CentreMemo centreMemo[2];
    mutable int centreMemoCount;  // entries of centreMemo set

    const FittingSystem* donor;  // not owned; null: none (reset clears it)

private:
    // fitCircleCenter's computation.
    bool computeCircleCenter(const Wm4::Vector3<float>& p, const Wm4::Vector3<double>& axisA,
                             const Wm4::Vector3<double>& axisB, Wm4::Vector3<double>& centre) const;
};

}  // namespace ctr
