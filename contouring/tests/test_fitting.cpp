/*
 * Drives ctr::FittingSystem by hand with short runs of segments whose line or arc verdict is known
 * beforehand. Each test starts from an empty system, grows it through addToSystem, whose last two
 * arguments choose the end to grow and circle or line mode, then queries it. State builds up from
 * segment to segment, so the order of the calls is part of what is tested. Some tests also read
 * public fields such as weight and arcArea.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FittingSystem.h"

namespace {

using V = Wm4::Vector3<float>;

// The centre is (5, 3, 1), so the points stay clear of the origin, which has its own test below.
// Equal angles give bit-equal points, so consecutive chords share their joint exactly.
V onCircle(float radius, float degrees) {
    const double a = degrees * 3.14159265358979323846 / 180.0;
    return V(float(radius * std::cos(a)) + 5.0f, float(radius * std::sin(a)) + 3.0f, 1.0f);
}

TEST(FittingSystem, ZeroLengthSegmentIsRefusedAndChangesNothing) {
    ctr::FittingSystem fit;
    EXPECT_FALSE(fit.addToSystem(V(1, 2, 3), V(1, 2, 3), false, false));
    EXPECT_EQ(fit.weight, 0.0);
}

TEST(FittingSystem, SingleSegmentIsALineButNoCircle) {
    ctr::FittingSystem fit;
    ASSERT_TRUE(fit.addToSystem(V(0, 0, 0), V(1, 0, 0), false, false));
    EXPECT_TRUE(fit.fitLine());
    EXPECT_FALSE(fit.couldFitCircle());
    EXPECT_FALSE(fit.fitCircle(nullptr));
}

TEST(FittingSystem, LineModeDirectionRules) {
    ctr::FittingSystem fit;
    fit.addToSystem(V(0, 0, 0), V(1, 0, 0), false, false);
    fit.addToSystem(V(1, 0, 0), V(2, 0, 0), false, false);
    EXPECT_TRUE(fit.fitLine());
    // Running against the first segment at the end breaks the line for good.
    fit.addToSystem(V(2, 0, 0), V(1.5f, 0, 0), false, false);
    EXPECT_FALSE(fit.fitLine());
    fit.addToSystem(V(1.5f, 0, 0), V(3, 0, 0), false, false);
    EXPECT_FALSE(fit.fitLine());
    fit.reset();
    fit.addToSystem(V(0, 0, 0), V(1, 0, 0), false, false);
    fit.addToSystem(V(0, 0, 0), V(-1, 0, 0), true, false);  // at the front: must run against it
    EXPECT_TRUE(fit.fitLine());
    // Still runs with the first segment (dot product 0.5), so the bend is what must break the
    // line, not the direction.
    fit.addToSystem(V(0, 0, 0), V(0.5f, 1, 0), false, false);
    EXPECT_FALSE(fit.fitLine());  // bent
}

TEST(FittingSystem, QuarterCircleIsAnArcOfNinetyDegrees) {
    ctr::FittingSystem fit;
    float angle = 0.0f;
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(fit.addToSystem(onCircle(2.0f, 10.0f * i), onCircle(2.0f, 10.0f * (i + 1)), false, true));
    }
    ASSERT_TRUE(fit.fitCircle(&angle));
    EXPECT_NEAR(angle, 3.14159265f / 2.0f, 1e-3);
    Wm4::Vector3<float> normal, centre;
    ASSERT_TRUE(fit.computeCircleNormalCenter(onCircle(2.0f, 0.0f), normal, centre));
    EXPECT_NEAR(centre[0], 5.0f, 1e-3);
    EXPECT_NEAR(centre[1], 3.0f, 1e-3);
    EXPECT_NEAR(centre[2], 1.0f, 1e-3);
    EXPECT_NEAR(std::fabs(normal[2]), 1.0f, 1e-4);
}

TEST(FittingSystem, ClosedRunIsAFullTurn) {
    ctr::FittingSystem fit;
    for (int i = 0; i < 36; ++i) {
        const V p0 = onCircle(1.0f, 10.0f * i);
        // Reuses 0 degrees rather than computing 360, so the run closes on its first point
        // exactly, whatever the rounding.
        const V p1 = i == 35 ? onCircle(1.0f, 0.0f) : onCircle(1.0f, 10.0f * (i + 1));
        fit.addToSystem(p0, p1, false, true);
    }
    float angle = 0.0f;
    EXPECT_TRUE(fit.fitCircle(&angle));
    EXPECT_FLOAT_EQ(angle, 6.2831855f);
}

TEST(FittingSystem, SecondSegmentLengthWithinFactorThree) {
    struct Case {
        float secondLength;
        bool rejected;
    };
    // The first chord of a 10-degree step has length L; the second chord is scaled by the factor.
    for (const Case& c : {Case{1.0f, false}, Case{3.5f, true}, Case{0.25f, true}}) {
        ctr::FittingSystem fit;
        const V a = onCircle(1.0f, 0.0f), b = onCircle(1.0f, 10.0f);
        // The factor scales the angle, not the chord: 3.5 gives 35 degrees and a chord ratio of
        // sin 17.5° / sin 5° ≈ 3.45, still above 3.
        const V farPoint = onCircle(1.0f, 10.0f + 10.0f * c.secondLength);
        fit.addToSystem(a, b, false, true);
        fit.addToSystem(b, farPoint, false, true);
        EXPECT_EQ(fit.arcArea < 0.0, c.rejected) << c.secondLength;
    }
}

TEST(FittingSystem, UnconnectedSegmentRejectsTheArc) {
    ctr::FittingSystem fit;
    fit.addToSystem(onCircle(1.0f, 0.0f), onCircle(1.0f, 10.0f), false, true);
    fit.addToSystem(onCircle(1.0f, 10.0f), onCircle(1.0f, 20.0f), false, true);
    ASSERT_GE(fit.arcArea, 0.0);
    // Leaves a gap from 20 to 25 degrees; the chord is about half the previous one, so its length
    // is within the factor of three.
    fit.addToSystem(onCircle(1.0f, 25.0f), onCircle(1.0f, 30.0f), false, true);
    EXPECT_EQ(fit.arcArea, -1.0);
    EXPECT_FALSE(fit.fitCircle(nullptr));
}

TEST(FittingSystem, RunStartingAtTheOriginGetsNoFrame) {
    ctr::FittingSystem fit;
    fit.addToSystem(V(0, 0, 0), V(1, 0.1f, 0), false, true);
    fit.addToSystem(V(1, 0.1f, 0), V(2, 0.4f, 0), false, true);
    EXPECT_FALSE(fit.frameSet);
    EXPECT_FALSE(fit.fitCircle(nullptr));
}

TEST(FittingSystem, StraightRunIsNoArc) {
    ctr::FittingSystem fit;
    for (int i = 0; i < 4; ++i) {
        // Starts at (1, 1, 1) so the refusal doesn't come from the origin case above.
        fit.addToSystem(V(float(i) + 1, 1, 1), V(float(i) + 2, 1, 1), false, true);
    }
    EXPECT_FALSE(fit.fitCircle(nullptr));
}

}  // namespace
