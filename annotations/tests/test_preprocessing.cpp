// View preprocessing: records, z-groups, content buffers per dash array, static and dynamic leaders,
// bounding volumes and the y flip, read back from the buffers through their layouts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "annotations/preprocessing/CadAnnotationViewPreprocessor.h"
#include "annotations/preprocessing/VertexWriters.h"
#include "kxSvg/kxSvgDriver.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using namespace kx;
using namespace kx::annotation;
using Vec = Wm4::Vector3<float>;

const double kPi = 3.14159265358979323846;

// A scene whose renderer keeps nothing: the tests drive the preprocessor themselves.
struct Scene : CadAnnotationRendererInterface {
    Scene() : CadAnnotationRendererInterface(kxPointer<kxNode>(new kxNode())) {}
    const kxBoundingVolume* getAnnotationBoundingVolume(unsigned, unsigned long,
                                                        kxGenericTransformation<float>*) const override {
        return nullptr;
    }
    unsigned createSubClassData(const ViewInstance&) override { return 0; }
    void processSubClassData(const ViewInstance&) override {}
    bool updateSubClassDataPositions(unsigned, const ViewInstance&) override { return false; }
    void releaseSubClassData(unsigned) override {}
    const kxBoundingVolume* getViewBoundingVolume(unsigned, std::vector<const kxBoundingVolume*>*) override {
        return nullptr;
    }

    // Adds an instance of view; its view index.
    uint32_t add(const kxPointer<kxCadAnnotationView>& view) {
        kxGenericTransformation<float> identity;
        identity.MakeIdentity();
        return getViewInstanceMap().at(addViewInstance(view, identity, 1))->viewIndex;
    }
};

svg::ItemInterfacePointer svgTree(const std::string& body) {
    const std::string text = R"(<svg xmlns="http://www.w3.org/2000/svg">)" + body + "</svg>";
    svg::ItemInterfacePointer item;
    std::string message;
    EXPECT_TRUE(svg::ReadSvgText(text.data(), text.size(), item, message)) << message;
    return item;
}

kxPointer<kxCadAnnotation> annotationAt(const Vec& anchor, uint8_t flags = 0) {
    kxPointer<kxCadAnnotation> annotation(new kxCadAnnotation());
    annotation->SetName("a");
    annotation->setAnchor(anchor);
    annotation->setFlags(flags);
    return annotation;
}

// One vertex of a buffer read through its layout.
struct Vertex {
    float position[3] = {0, 0, 0}, normal[3] = {0, 0, 0}, colour[3] = {0, 0, 0}, texture[2] = {0, 0};
    float fog = 0;
    uint32_t zGroup = 0;
};

Vertex readVertex(const kxVertexBuffer& buffer, int i) {
    const kxAttributes& layout = buffer.GetAttributes();
    const unsigned char* at = buffer.GetData() + size_t(i) * size_t(layout.GetVertexSize());
    Vertex v;
    std::memcpy(v.position, at + layout.GetPositionOffset(), 12);
    if (layout.GetNormalOffset() >= 0) std::memcpy(v.normal, at + layout.GetNormalOffset(), 12);
    std::memcpy(v.colour, at + layout.GetTCoordOffset(0), 12);
    if (layout.GetTCoordOffset(1) >= 0) std::memcpy(v.texture, at + layout.GetTCoordOffset(1), 8);
    std::memcpy(&v.fog, at + layout.GetFogOffset(), 4);
    std::memcpy(&v.zGroup, at + layout.GetUserOffset(kxAttributes::UC_UINT32, 0), 4);
    return v;
}

TEST(AnnotationPreprocessing, LayoutsCarryTheirChannels) {
    struct Case {
        kxAttributes layout;
        bool normal, texture1;
    };
    for (const Case& c :
         {Case{ShapeLayout(), true, false}, Case{TexturedLayout(), true, true},
          Case{StaticLeaderLayout(), false, false}, Case{DynamicLeaderLayout(), true, true}}) {
        EXPECT_EQ(c.layout.GetPositionChannels(), 3);
        EXPECT_EQ(c.layout.GetNormalChannels(), c.normal ? 3 : 0);
        EXPECT_EQ(c.layout.GetTCoordChannels(0), 3);
        EXPECT_EQ(c.layout.GetTCoordChannels(1), c.texture1 ? 2 : 0);
        EXPECT_EQ(c.layout.GetFogChannels(), 1);
        EXPECT_EQ(c.layout.GetUserChannels(kxAttributes::UC_UINT32, 0), 1);
    }
}

// The figures of the preprocessing as one table.
TEST(AnnotationPreprocessing, Figures) {
    // Colour bytes: clamped, premultiplied, halves away from zero.
    struct ColourCase {
        float r, g, b, a;
        uint8_t bytes[3];
    };
    for (const ColourCase& c :
         {ColourCase{1, 0, 0, 0.5f, {128, 0, 0}}, ColourCase{2, -1, 0.5f, 1, {255, 0, 128}},
          ColourCase{1, 1, 1, 0, {0, 0, 0}}}) {
        uint8_t bytes[3];
        PremultipliedColorBytes(c.r, c.g, c.b, c.a, bytes);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), std::vector<uint8_t>(c.bytes, c.bytes + 3)) << c.r;
    }

    // Z-groups: depths 0, 0.008, 0.016 give 1, 1, 2; an isolated one at 0 a fresh group; a later one
    // at exactly the isolated depth with nothing else in reach a new group again.
    Scene scene;
    CadAnnotationViewPreprocessor preprocessor(scene, AnnotationRendererCallbacks());
    struct ZCase {
        float depth;
        uint8_t flags;
        uint32_t group;
    };
    const ZCase zCases[] = {{0, 0, 1}, {0.008f, 0, 1}, {0.016f, 0, 2}, {0, 0x80, 3}, {5, 0x80, 4}, {5, 0, 5}};
    kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
    PreprocessedViewData data(view.get(), 0);
    // Records in a fixed order: one view per case keeps the map order out of the figures.
    for (const ZCase& c : zCases) {
        kxPointer<kxCadAnnotationView> single(new kxCadAnnotationView());
        single->editAnnotations().push_back(annotationAt(Vec(0, 0, c.depth), c.flags));
        const uint32_t index = scene.add(single);
        PreprocessedViewData one(single.get(), index);
        one.zGroupDepths = data.zGroupDepths;
        ASSERT_TRUE(preprocessor.preprocessShapes(one));
        data.zGroupDepths = one.zGroupDepths;
        EXPECT_EQ(one.annotations.begin()->second.zGroup, c.group) << c.depth << " " << int(c.flags);
    }
    EXPECT_EQ(data.zGroupDepths.at(0.0f).zGroup, 1u);
    EXPECT_FALSE(data.zGroupDepths.at(0.0f).isolated);
    EXPECT_TRUE(data.zGroupDepths.at(5.0f).isolated);
    EXPECT_EQ(preprocessor.getZGroupUseCounts(), (std::vector<uint32_t>{1, 2, 1, 1, 1, 1}));
}

TEST(AnnotationPreprocessing, ContentFillsAndStrokesPerDashArray) {
    Scene scene;
    CadAnnotationViewPreprocessor preprocessor(scene, AnnotationRendererCallbacks());
    kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
    view->SetName("front");
    kxPointer<kxCadAnnotation> shaped = annotationAt(Vec(1, 2, 3));
    shaped->setScale(2);
    shaped->setContent(svgTree(
        R"svg(<rect id="border" x="0" y="0" width="1" height="1" fill="rgb(255,0,0)" fill-opacity="0.5"/>)svg"
        R"svg(<line x1="0" y1="0" x2="1" y2="0" stroke="blue"/>)svg"
        R"svg(<line x1="0" y1="0" x2="0" y2="1" stroke="blue" stroke-dasharray="2 1"/>)svg"
        R"svg(<line x1="0" y1="0" x2="3" y2="3" stroke="none" fill="none"/>)svg"));
    kxPointer<kxCadAnnotation> bare = annotationAt(Vec(0, 0, 9));
    view->editAnnotations() = {shaped, bare};
    PreprocessedViewData data(view.get(), scene.add(view));
    ASSERT_TRUE(preprocessor.preprocessView(data));

    // Two stroke batches, the solid one first; one content fill of two triangles.
    ASSERT_EQ(data.contentStrokes.size(), 2u);
    EXPECT_TRUE(data.contentStrokes.begin()->first.values.empty());
    EXPECT_EQ(std::next(data.contentStrokes.begin())->first.values, (std::vector<float>{2, 1}));
    ASSERT_TRUE(data.contentVertices);
    ASSERT_EQ(data.contentIndices->GetIndexQuantity() % 3, 0);
    const PreprocessedAnnotationData& record = data.annotations.at(shaped.get());
    EXPECT_EQ(record.annotationId, 1u);
    ASSERT_TRUE(record.contentRange);
    EXPECT_EQ(record.contentRange->endVertex(), data.contentVertices->GetVertexQuantity());
    EXPECT_EQ(record.contentStrokeRanges.size(), 2u);
    EXPECT_TRUE(record.shapePrimitives.empty());  // temporaries released
    EXPECT_TRUE(record.borderOutlines.empty());
    const PreprocessedAnnotationData& plain = data.annotations.at(bare.get());
    EXPECT_FALSE(plain.contentRange);
    EXPECT_TRUE(plain.contentStrokeRanges.empty());
    EXPECT_NE(plain.zGroup, 0u);

    // Fill vertices: the y flip, then anchor + scale × point; colour premultiplied.
    for (int i = 0; i < data.contentVertices->GetVertexQuantity(); ++i) {
        const Vertex v = readVertex(*data.contentVertices, i);
        EXPECT_TRUE(v.position[0] == 1 || v.position[0] == 3) << i;
        EXPECT_TRUE(v.position[1] == 2 || v.position[1] == 0) << i;  // y flipped: 2 − 2 × y
        EXPECT_EQ(v.position[2], 3);
        EXPECT_EQ(v.normal[0], 1);
        EXPECT_FLOAT_EQ(v.colour[0], 128 / 255.0f);
        EXPECT_EQ(v.fog, 1.0f);
        EXPECT_EQ(v.zGroup, record.zGroup);
    }
    const kxVertexBuffer& dashed = *std::next(data.contentStrokes.begin())->second.vertices;
    ASSERT_EQ(dashed.GetVertexQuantity(), 2);
    EXPECT_EQ(readVertex(dashed, 1).position[1], 2 - 2);
    EXPECT_FLOAT_EQ(readVertex(dashed, 1).colour[2], 1);
    // The item trees are given back: the identity on roots that had no transform.
    EXPECT_TRUE(shaped->getContent()->getTransform().sameBits(svg::Matrix3f::IDENTITY));
}

TEST(AnnotationPreprocessing, StaticLeadersSegmentsArcsAndDrawings) {
    Scene scene;
    CadAnnotationViewPreprocessor preprocessor(scene, AnnotationRendererCallbacks());
    kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
    kxPointer<kxCadAnnotation> leader = annotationAt(Vec(0, 0, 0));
    leader->setColor(255, 0, 51);
    leader->setAngle(1.0f);  // static leaders do not turn
    for (int i = 0; i < 10; ++i)
        leader->editLineSegments().emplace_back(Vec(float(i), 0, 1), Vec(float(i), 1, 1));
    leader->editArcs().push_back({Vec(5, 5, 2), 2, float(3 * kPi / 2), float(kPi / 2)});
    kxCadAnnotation::Leader drawn;
    drawn.origin = Vec(10, 20, 30);
    drawn.drawing = svgTree(R"svg(<rect x="0" y="0" width="1" height="1" stroke="black" fill="white"/>)svg");
    leader->editLeaders().push_back(drawn);
    kxPointer<kxCadAnnotation> empty = annotationAt(Vec(0, 0, 0));
    view->editAnnotations() = {leader, empty};
    PreprocessedViewData data(view.get(), scene.add(view));
    ASSERT_TRUE(preprocessor.preprocessView(data));

    // Rect outline 4, segments 20, arc over π with 16 a turn: 9.
    ASSERT_TRUE(data.staticLeaderVertices);
    EXPECT_EQ(data.staticLeaderVertices->GetVertexQuantity(), 4 + 20 + 9);
    EXPECT_EQ(data.staticLeaderIndices->GetIndexQuantity(), 8 + 20 + 16);
    ASSERT_TRUE(data.staticLeaderFillVertices);
    const PreprocessedAnnotationData& record = data.annotations.at(leader.get());
    ASSERT_TRUE(record.staticLeaderRange);
    EXPECT_EQ(record.staticLeaderRange->endVertex() - record.staticLeaderRange->firstVertex(), 33);
    const PreprocessedAnnotationData& none = data.annotations.at(empty.get());
    ASSERT_TRUE(none.staticLeaderRange);  // empty range: the buffer exists for the other one
    EXPECT_EQ(none.staticLeaderRange->firstVertex(), none.staticLeaderRange->endVertex());

    // Drawing at its origin (y flipped), then the segments, then the arc from 3π/2.
    const int first = record.staticLeaderRange->firstVertex();
    const Vertex corner = readVertex(*data.staticLeaderVertices, first + 2);
    EXPECT_EQ(corner.position[0], 11);
    EXPECT_EQ(corner.position[1], 19);
    EXPECT_EQ(corner.position[2], 30);
    const Vertex segmentEnd = readVertex(*data.staticLeaderVertices, first + 4 + 19);
    EXPECT_EQ(segmentEnd.position[0], 9);
    EXPECT_EQ(segmentEnd.position[1], 1);
    EXPECT_FLOAT_EQ(segmentEnd.colour[2], 51 / 255.0f);
    const Vertex arcStart = readVertex(*data.staticLeaderVertices, first + 24);
    EXPECT_NEAR(arcStart.position[0], 5, 1e-5);
    EXPECT_NEAR(arcStart.position[1], 3, 1e-5);
    const Vertex arcEnd = readVertex(*data.staticLeaderVertices, first + 32);
    EXPECT_NEAR(arcEnd.position[1], 7, 1e-5);
    const uint32_t* indices = data.staticLeaderIndices->GetData();
    EXPECT_EQ(indices[8], 4u);  // the segments' pairs follow the drawing's vertices
    EXPECT_EQ(indices[9], 5u);
    EXPECT_EQ(indices[8 + 20], 24u);
    // The view volume holds the leaders.
    EXPECT_EQ(data.boundingVolume.getMax()[2], 30);
    EXPECT_EQ(record.boundingVolume.getMin()[0], 0);
    EXPECT_TRUE(none.boundingVolume.isEmpty());
}

TEST(AnnotationPreprocessing, DynamicLeaderOffsetsFollowRotationAndScale) {
    struct Case {
        float angle, scale, ox, oy, x, y;
    };
    const Case cases[] = {{0, 1, 2, 3, 2, -3}, {float(kPi / 2), 1, 2, 3, 3, 2}, {0, 2, 1, 1, 2, -2}};
    for (const Case& c : cases) {
        Scene scene;
        CadAnnotationViewPreprocessor preprocessor(scene, AnnotationRendererCallbacks());
        kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
        kxPointer<kxCadAnnotation> annotation = annotationAt(Vec(7, 8, 9));
        annotation->setAngle(c.angle);
        annotation->setScale(c.scale);
        annotation->editDynamicPoints().push_back({Vec(1, 2, 3), Wm4::Vector2<float>(c.ox, c.oy)});
        view->editAnnotations() = {annotation, annotationAt(Vec(0, 0, 0))};
        PreprocessedViewData data(view.get(), scene.add(view));
        ASSERT_TRUE(preprocessor.preprocessView(data));
        ASSERT_TRUE(data.dynamicLeaderVertices);
        ASSERT_EQ(data.dynamicLeaderVertices->GetVertexQuantity(), 1);
        const Vertex v = readVertex(*data.dynamicLeaderVertices, 0);
        EXPECT_NEAR(v.texture[0], c.x, 1e-6) << c.angle;
        EXPECT_NEAR(v.texture[1], c.y, 1e-6) << c.angle;
        EXPECT_EQ(v.position[2], 3);
        EXPECT_EQ(v.normal[0], 7);
        for (const auto& entry : data.annotations) ASSERT_TRUE(entry.second.dynamicLeaderRange);
    }
}

TEST(AnnotationPreprocessing, FailuresNameTheViewAndSectionAndGiveZGroupsBack) {
    kxtest::LogCapture log;
    Scene scene;
    CadAnnotationViewPreprocessor preprocessor(scene, AnnotationRendererCallbacks());
    kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
    view->SetName("side");
    view->editAnnotations() = {annotationAt(Vec(0, 0, 0))};
    PreprocessedViewData unknown(view.get(), 99);  // no identifiers for this index
    EXPECT_FALSE(preprocessor.preprocessView(unknown));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "WARNING:Failed to preprocess an annotation (in view: \"side\", shape). The annotation will "
              "not display "
              "correctly.");

    // A broken path arc: one warning, the rest drawn.
    log.clear();
    kxPointer<kxCadAnnotation> broken = annotationAt(Vec(0, 0, 0));
    broken->SetName("b");
    auto path = std::make_shared<svg::Path>();
    path->primitives = {
        {svg::MoveToAbs, {0, 0}}, {svg::LineToAbs, {1, 0}}, {svg::ArcToAbs, {1, 1, 0, 3, 0, 2, 2}}};
    path->editRenderingProperties().stroke = "black";
    auto group = std::make_shared<svg::Group>();
    group->addChild(path);
    broken->setContent(group);
    view->editAnnotations() = {broken};
    PreprocessedViewData data(view.get(), scene.add(view));
    ASSERT_TRUE(preprocessor.preprocessView(data));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "WARNING:Errors occurred while processing the annotation \"b\" in view \"side\". The "
              "annotation may not be rendered correctly.");
    ASSERT_EQ(data.contentStrokes.size(), 1u);
    EXPECT_EQ(data.contentStrokes.begin()->second.vertices->GetVertexQuantity(), 2);

    const uint32_t group1 = data.annotations.begin()->second.zGroup;
    EXPECT_EQ(preprocessor.getZGroupUseCounts().at(group1), 1u);
    preprocessor.releaseViewResources(data);
    EXPECT_EQ(preprocessor.getZGroupUseCounts().at(group1), 0u);
    preprocessor.releaseViewResources(data);  // never below 0
    EXPECT_EQ(preprocessor.getZGroupUseCounts().at(group1), 0u);
    EXPECT_EQ(preprocessor.getZGroupUseCounts().at(0), 1u);
}

}  // namespace
