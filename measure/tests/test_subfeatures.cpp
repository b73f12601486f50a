#include <gtest/gtest.h>

#include <cmath>

#include "MeasureFixtures.h"
#include "kxEdgeFeaturesData.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSingleFeature.h"

using kx::Vector3f;

namespace {

using Transformation = kx::kxGenericTransformation<float>;

// Camera on +z at 10 looking at the origin, 90 degrees, 200 x 200 pixels: (x, y, 0) shows at pixel
// (100 + 10 x, 100 + 10 y), 10 in front of the camera.
void frontCamera(kx::kxCamera& camera) {
    camera.setFrame(Vector3f(0, 0, 10), Vector3f(0, 0, -1), Vector3f(0, 1, 0));
    camera.setPerspective(90.0f, 1.0f, 0.1f, 1000.0f);
}

Transformation translation(const Vector3f& t) {
    Transformation m;
    m.SetTranslate(t);
    return m;
}

// The line's sub-feature is its midpoint, the arc's its centre, placed by the placement after the
// feature's own frame; end points, chords and the origin are not picked.
TEST(SubFeaturePicking, MidpointOfLinesAndCentreOfArcs) {
    // Line (-4, 2) to (8, 2): midpoint (2, 2), pixel (120, 120); its ends at pixels (60, 120) and
    // (180, 120). Arc of radius 4 about (3, -1): centre at pixel (130, 90), start (7, -1) at (170, 90).
    kx::kxPointer<kx::kxSingleFeature> line(kxtest::lineFeature(Vector3f(-4, 2, 0), Vector3f(8, 2, 0)));
    kx::kxPointer<kx::kxSingleFeature> arc(kxtest::quarterArc(Vector3f(3, -1, 0), 4.0f));
    kx::kxPointer<kx::kxSingleFeature> point(kxtest::pointFeature(Vector3f(0, 0, 0)));
    Transformation scaled;
    scaled.SetUniformScale(2.0f);
    const float near = 10.5f, far = 9.5f;
    struct Case {
        const char* what;
        const kx::kxSingleFeature* feature;
        Transformation placement;
        float x, y;
        const float* maxDepth;
        bool picked;
    };
    const Case cases[] = {
        {"line midpoint", line.get(), Transformation(), 120, 120, nullptr, true},
        {"line midpoint before the depth", line.get(), Transformation(), 120, 120, &near, true},
        {"line midpoint behind the depth", line.get(), Transformation(), 120, 120, &far, false},
        {"line start", line.get(), Transformation(), 60, 120, nullptr, false},
        {"line end", line.get(), Transformation(), 180, 120, nullptr, false},
        {"line origin", line.get(), Transformation(), 100, 100, nullptr, false},
        // Moved by (0, -2, 0): midpoint (2, 0) at pixel (120, 100).
        {"placed line midpoint", line.get(), translation(Vector3f(0, -2, 0)), 120, 100, nullptr, true},
        {"placed line, old midpoint", line.get(), translation(Vector3f(0, -2, 0)), 120, 120, nullptr, false},
        // Scaled by 2: midpoint (4, 4) at pixel (140, 140).
        {"scaled line midpoint", line.get(), scaled, 140, 140, nullptr, true},
        {"arc centre", arc.get(), Transformation(), 130, 90, nullptr, true},
        {"arc centre behind the depth", arc.get(), Transformation(), 130, 90, &far, false},
        {"arc start", arc.get(), Transformation(), 170, 90, nullptr, false},
        // Moved by (-3, 1, 0): centre at the origin, pixel (100, 100).
        {"placed arc centre", arc.get(), translation(Vector3f(-3, 1, 0)), 100, 100, nullptr, true},
        {"point", point.get(), Transformation(), 100, 100, nullptr, false},
    };
    kx::kxCamera camera;
    frontCamera(camera);
    for (const Case& c : cases) {
        EXPECT_EQ(c.feature->pickSubFeature(&camera, Wm4::Vector2<float>(200, 200),
                                            Wm4::Vector2<float>(c.x, c.y), c.placement, 2.0f, c.maxDepth),
                  c.picked)
            << c.what;
    }
    // No pick volume: a zero radius, an empty viewport.
    EXPECT_FALSE(line->pickSubFeature(&camera, Wm4::Vector2<float>(200, 200), Wm4::Vector2<float>(120, 120),
                                      Transformation(), 0.0f, nullptr));
    EXPECT_FALSE(line->pickSubFeature(&camera, Wm4::Vector2<float>(0, 0), Wm4::Vector2<float>(120, 120),
                                      Transformation(), 2.0f, nullptr));
}

// The arc's own frame places its centre before the placement does: own (1, 0, 0), placement
// (0, 1, 0) put the centre (3, -1) at (4, 0), pixel (140, 100).
TEST(SubFeaturePicking, FeatureFrameThenPlacement) {
    kx::kxPointer<kx::kxArcOfCircleFeature> arc(kxtest::quarterArc(Vector3f(3, -1, 0), 4.0f));
    arc->mTransformation = translation(Vector3f(1, 0, 0));
    kx::kxCamera camera;
    frontCamera(camera);
    const Wm4::Vector2<float> viewport(200, 200);
    const Transformation up = translation(Vector3f(0, 1, 0));
    EXPECT_TRUE(arc->pickSubFeature(&camera, viewport, Wm4::Vector2<float>(140, 100), up, 2.0f, nullptr));
    EXPECT_FALSE(arc->pickSubFeature(&camera, viewport, Wm4::Vector2<float>(130, 90), up, 2.0f, nullptr));
    EXPECT_FALSE(arc->pickSubFeature(&camera, viewport, Wm4::Vector2<float>(140, 100), Transformation(), 2.0f,
                                     nullptr));
}

// The sub-feature of an arc computed from chords of the circle of radius 6 about (2, -3, 1) is the
// point at that centre, of kind 2, carrying the circle's radius and directions; lines and points
// have none.
TEST(SubFeatureCreation, CentreOfAComputedArc) {
    const Vector3f centre(2, -3, 1);
    kx::kxPointer<kx::kxEdgeFeaturesData> features(kxtest::arcFeatures(6.0f, M_PI / 2, 24, centre));
    kx::kxPointer<kx::kxSingleFeature> arc(features->getFeature(0));
    ASSERT_TRUE(arc);
    ASSERT_EQ(arc->getFeatureType(), kx::FT_ARC_OF_CIRCLE);
    kx::kxPointer<kx::kxSingleFeature> sub(arc->createSubFeature());
    ASSERT_TRUE(sub);
    ASSERT_EQ(sub->getFeatureType(), kx::FT_POINT);
    EXPECT_TRUE(sub->getTransformation().Equals(arc->getTransformation()));
    const kx::kxPointData& point = static_cast<const kx::kxPointFeature&>(*sub).mData;
    EXPECT_EQ(point.pointKind, 2u);
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(point.position[axis], centre[axis], 1e-4f) << axis;
    EXPECT_NEAR(point.radius, 6.0f, 1e-4f);
    // The plane z = 1: normal along z; the arc starts towards +x and turns towards +y.
    EXPECT_NEAR(std::fabs(point.normal[2]), 1.0f, 1e-5f);
    EXPECT_NEAR(point.startDirection[0], 1.0f, 1e-5f);
    EXPECT_NEAR(point.sideDirection[1], 1.0f, 1e-5f);
    EXPECT_NEAR(point.positionError, 0.0f, 1e-4f);

    // The arc's sub-feature is picked where the centre shows: (2, -3, 1), 9 in front, at pixel
    // (100 + 100 * 2 / 9, 100 - 100 * 3 / 9).
    kx::kxCamera camera;
    frontCamera(camera);
    EXPECT_TRUE(arc->pickSubFeature(&camera, Wm4::Vector2<float>(200, 200),
                                    Wm4::Vector2<float>(100 + 200.0f / 9, 100 - 300.0f / 9), Transformation(),
                                    2.0f, nullptr));

    kx::kxPointer<kx::kxSingleFeature> line(kxtest::lineFeature(Vector3f(0, 0, 0), Vector3f(1, 0, 0)));
    kx::kxPointer<kx::kxSingleFeature> plain(kxtest::pointFeature(Vector3f(0, 0, 0)));
    EXPECT_EQ(line->createSubFeature(), nullptr);
    EXPECT_EQ(plain->createSubFeature(), nullptr);
}

}  // namespace
