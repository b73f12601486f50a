#include <gtest/gtest.h>

#include <cmath>

#include "LineSegmentSet.h"
#include "MeasureFixtures.h"
#include "kxEdgeFeaturesData.h"
#include "kxFeatureOutlineSvg.h"
#include "kxPrecomputedFeatureData.h"

using kx::Vector3f;

namespace {
const kx::kxCancelInterfaceProxyReadOnly kNoCancel;

// Camera on +z looking at the origin, 90 degrees, 200 x 200 pixels: (x, y) at depth d shows at
// pixel 100 + 100 x / d, 100 + 100 y / d.
void frontCamera(kx::kxCamera& camera, float distance) {
    camera.setFrame(Vector3f(0, 0, distance), Vector3f(0, 0, -1), Vector3f(0, 1, 0));
    camera.setPerspective(90.0f, 1.0f, 0.1f, 1000.0f);
}
}  // namespace

TEST(PrecomputedFeatures, CubeGivesTwelveLines) {
    kx::kxPointer<kx::kxTriMesh> cube(kxtest::gridCube(1.0f, 2));
    kx::kxPointer<ctr::LineSegmentSet> set(ctr::LineSegmentSet::GetCreaseEdgesFromMesh(
        cube->getVBuffer(), cube->getIBuffer(), kNoCancel, 5.0f, true));
    ASSERT_TRUE(set);
    std::vector<uint8_t> kinds(size_t(set->getIBuffer()->GetIndexQuantity() / 2), 2);
    kx::kxPrecomputedFeatureData data;
    std::string error = "kept";
    ASSERT_TRUE(data.computeFromTriMesh(*set->getVBuffer(), *set->getIBuffer(), &set->segmentMarks, &kinds,
                                        false, kNoCancel, &error));
    EXPECT_EQ(error, "kept");
    // Every cube edge is a chain of two collinear segments; the polyline builder may leave one at a
    // corner as a plain chain.
    EXPECT_GE(data.mLineCount, 11u);
    EXPECT_LE(data.mLineCount, 12u);
    EXPECT_EQ(data.mArcCount, 0u);
    ASSERT_EQ(data.mSegmentOffsets.size(), data.mLineCount + 1);
    EXPECT_EQ(data.mSegmentOffsets.front(), 0u);
    EXPECT_EQ(data.mSegmentOffsets.back(), 2 * data.mLineCount);
    EXPECT_EQ(kinds.size(), size_t(data.mIndexBuffer->GetIndexQuantity() / 2));
    EXPECT_FALSE(data.mVertexBuffer);

    kx::kxPrecomputedFeatureData compact;
    ASSERT_TRUE(compact.computeFromTriMesh(*set, nullptr, true, kNoCancel, nullptr));
    ASSERT_TRUE(compact.mVertexBuffer);
    EXPECT_EQ(compact.mVertexBuffer->GetVertexQuantity(), 20);
    for (int i = 0; i < compact.mIndexBuffer->GetIndexQuantity(); ++i) {
        EXPECT_LT(compact.mIndexBuffer->GetData()[i], 20u);
    }

    kx::kxCancelInterfaceProxy cancel;
    cancel.cancel();
    error = "kept";
    EXPECT_FALSE(data.computeFromTriMesh(*set, nullptr, false, cancel, &error));
    EXPECT_EQ(error, "kept");
    EXPECT_GE(data.mLineCount, 11u);

    kx::kxIndexBuffer empty(0);
    EXPECT_FALSE(
        data.computeFromTriMesh(*set->getVBuffer(), empty, nullptr, nullptr, false, kNoCancel, &error));
    EXPECT_EQ(error, "No feature lines");
}

TEST(EdgeFeatures, CubeFeaturesPickAndRepresent) {
    kx::kxPointer<kx::kxTriMesh> cube(kxtest::gridCube(1.0f, 2));
    kx::kxPointer<kx::kxEdgeFeaturesData> features(new kx::kxEdgeFeaturesData());
    ASSERT_TRUE(features->computeEdgeFeatures(cube->getVBuffer(), cube->getIBuffer(),
                                              kx::kxGenericTransformation<float>(), kNoCancel, 5.0f));
    EXPECT_GE(features->getFeatureCount(), 11u);
    EXPECT_GT(features->getCPUSize(), 8u);

    kx::kxGenericTransformation<float> uniform;
    uniform.SetUniformScale(2.0f);
    EXPECT_TRUE(features->createFeaturesRepresentation(uniform));
    kx::kxGenericTransformation<float> stretched;
    stretched.SetScale(Vector3f(1, 2, 3));
    EXPECT_FALSE(features->createFeaturesRepresentation(stretched));

    // The corner (1, 1, 1) seen from z = 5 shows at pixel (125, 125).
    kx::kxCamera camera;
    frontCamera(camera, 5.0f);
    float depth = 1e9f;
    const uint32_t picked =
        features->pickFeature(&camera, Wm4::Vector2<float>(200, 200), Wm4::Vector2<float>(125, 125),
                              kx::kxGenericTransformation<float>(), 3.0f, &depth);
    ASSERT_NE(picked, kx::kxEdgeFeaturesData::kNoFeature);
    EXPECT_NE(picked & (kx::kxEdgeFeaturesData::kFirstEndPoint | kx::kxEdgeFeaturesData::kLastEndPoint), 0u);
    EXPECT_NEAR(depth, 4.0f, 1e-4f);
    kx::kxPointer<kx::kxSingleFeature> corner(features->getFeature(picked));
    ASSERT_TRUE(corner);
    ASSERT_EQ(corner->getFeatureType(), kx::FT_POINT);
    EXPECT_EQ(static_cast<kx::kxPointFeature*>(corner.get())->mData.position, Vector3f(1, 1, 1));

    // The middle of the edge from (1, 1, 1) to (1, -1, 1): pixel (125, 100).
    depth = 1e9f;
    const uint32_t middle =
        features->pickFeature(&camera, Wm4::Vector2<float>(200, 200), Wm4::Vector2<float>(125, 100),
                              kx::kxGenericTransformation<float>(), 3.0f, &depth);
    EXPECT_EQ(middle & ~kx::kxEdgeFeaturesData::kFeatureMask, 0u);
    kx::kxPointer<kx::kxSingleFeature> edge(features->getFeature(middle));
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->getFeatureType(), kx::FT_LINE);

    // A degenerate volume picks nothing.
    for (const float radius : {0.0f, -1.0f, NAN}) {
        EXPECT_EQ(features->pickFeature(&camera, Wm4::Vector2<float>(200, 200), Wm4::Vector2<float>(125, 125),
                                        kx::kxGenericTransformation<float>(), radius, nullptr),
                  kx::kxEdgeFeaturesData::kNoFeature);
    }
    EXPECT_EQ(features->pickFeature(&camera, Wm4::Vector2<float>(0, 200), Wm4::Vector2<float>(125, 125),
                                    kx::kxGenericTransformation<float>(), 3.0f, nullptr),
              kx::kxEdgeFeaturesData::kNoFeature);
    // A limit not above 0 finds nothing and comes back unchanged.
    depth = 0.0f;
    EXPECT_EQ(features->pickFeature(&camera, Wm4::Vector2<float>(200, 200), Wm4::Vector2<float>(125, 125),
                                    kx::kxGenericTransformation<float>(), 3.0f, &depth),
              kx::kxEdgeFeaturesData::kNoFeature);
    EXPECT_EQ(depth, 0.0f);
    EXPECT_EQ(features->getFeature(features->getFeatureCount()), nullptr);
}

TEST(EdgeFeatures, QuarterCircleArc) {
    kx::kxPointer<kx::kxEdgeFeaturesData> features(kxtest::arcFeatures(10.0f, M_PI / 2, 20));
    kx::kxPointer<kx::kxSingleFeature> feature(features->getFeature(0));
    ASSERT_TRUE(feature);
    ASSERT_EQ(feature->getFeatureType(), kx::FT_ARC_OF_CIRCLE);
    const kx::kxArcOfCircleData& arc = static_cast<kx::kxArcOfCircleFeature*>(feature.get())->mData;
    EXPECT_NEAR(arc.radius, 10.0f, 1e-4f);
    EXPECT_NEAR(arc.angle, 90.0f, 1e-3f);
    EXPECT_NEAR(arc.radiusTolerance, 0.0f, 1e-4f);
    EXPECT_NEAR(arc.angleTolerance, 0.0f, 1e-3f);
    EXPECT_NEAR(arc.center.Length(), 0.0f, 1e-4f);
    EXPECT_NEAR(arc.startDirection[0], 1.0f, 1e-5f);

    kx::kxPointer<kx::kxEdgeFeaturesData> full(kxtest::arcFeatures(5.0f, 2 * M_PI, 40));
    kx::kxPointer<kx::kxSingleFeature> circle(full->getFeature(0));
    ASSERT_TRUE(circle);
    EXPECT_NEAR(static_cast<kx::kxArcOfCircleFeature*>(circle.get())->mData.angle, 360.0f, 1e-2f);

    // End point of the arc: (10, 0, 0) seen from z = 20 at pixel 150, 100.
    kx::kxCamera camera;
    frontCamera(camera, 20.0f);
    const uint32_t picked =
        features->pickFeature(&camera, Wm4::Vector2<float>(200, 200), Wm4::Vector2<float>(150, 100),
                              kx::kxGenericTransformation<float>(), 2.0f, nullptr);
    EXPECT_EQ(picked, kx::kxEdgeFeaturesData::kFirstEndPoint | 0u);
}

TEST(EdgeFeatures, OutlineSvgGroupsByType) {
    kx::kxPointer<kx::kxEdgeFeaturesData> features(kxtest::arcFeatures(10.0f, M_PI / 2, 4));
    kx::kxFeatureMetadata metadata;
    metadata.setFromEdgeData(features->mIndexBuffer.get(), std::vector<uint8_t>{3, 1, 2, 0}, 0, 1, {0, 4});
    kx::svg::ItemInterfacePointer xy, yz, xz;
    ASSERT_TRUE(kx::CreateSvgFromFeatureMetadata(features->mVertexBuffer, metadata, xy, yz, xz));
    const auto& types = static_cast<kx::svg::Node&>(*xy).getChildren();
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0]->id, "arc");
    const auto& primitive = static_cast<kx::svg::Node&>(*types[0]).getChildren();
    ASSERT_EQ(primitive.size(), 1u);
    EXPECT_EQ(primitive[0]->id, "arc_0");
    const auto& lines = static_cast<kx::svg::Node&>(*primitive[0]).getChildren();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(static_cast<kx::svg::Line&>(*lines[0]).classList, "_0-1_ patch_contour crease");
    EXPECT_EQ(static_cast<kx::svg::Line&>(*lines[3]).classList, "_3-4_");

    kx::kxFeatureMetadata empty;
    kx::svg::ItemInterfacePointer kept = xy;
    EXPECT_FALSE(kx::CreateSvgFromFeatureMetadata(features->mVertexBuffer, empty, xy, yz, xz));
    EXPECT_EQ(xy, kept);
}

TEST(FeatureDisplay, ArcAndBoxPrimitives) {
    kx::kxPointer<kx::kxArcOfCircleFeature> arc(kxtest::quarterArc(Vector3f(0, 0, 0), 10.0f));
    kx::kxPointer<kx::kxNode> outer(arc->instanciateGeometry(kx::kxGenericTransformation<float>()));
    ASSERT_TRUE(outer);
    ASSERT_EQ(outer->GetQuantity(), 1);
    const kx::kxNode* inner = static_cast<const kx::kxNode*>(outer->GetChild(0));
    ASSERT_EQ(inner->GetQuantity(), 6);
    EXPECT_EQ(static_cast<kx::kxLine*>(inner->GetChild(0))->getVBuffer()->GetVertexQuantity(), 21);
    EXPECT_EQ(static_cast<kx::kxLine*>(inner->GetChild(1))->getVBuffer()->GetVertexQuantity(), 61);
    arc->mData.angle = 360.0f;
    outer = arc->instanciateGeometry(kx::kxGenericTransformation<float>());
    EXPECT_EQ(static_cast<const kx::kxNode*>(outer->GetChild(0))->GetQuantity(), 3);

    kx::kxGeometryFeature box{kx::kxGenericTransformation<float>()};
    box.mComputing = true;
    EXPECT_EQ(box.instanciateGeometry(kx::kxGenericTransformation<float>()), nullptr);
    box.mComputing = false;
    kx::kxPointer<kx::kxNode> boxNode(box.instanciateGeometry(kx::kxGenericTransformation<float>()));
    ASSERT_TRUE(boxNode);
    EXPECT_EQ(static_cast<kx::kxLine*>(boxNode->GetChild(0))->getIBuffer()->GetIndexQuantity(), 24);
}
