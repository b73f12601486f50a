// Frames: convex hulls of the outlines, filled and traced, checked by area and by the loop of the
// border.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "annotations/preprocessing/CadAnnotationViewPreprocessor.h"
#include "annotations/testsupport/AnnotationTestScene.h"
#include "kxSvg/kxSvgDriver.h"

namespace {

using namespace kx;
using namespace kx::annotation;
using Vec = Wm4::Vector3<float>;

using Scene = kxtest::AnnotationTestScene;

kxPointer<kxCadAnnotation> drawn(const std::string& body) {
    const std::string text = R"(<svg xmlns="http://www.w3.org/2000/svg">)" + body + "</svg>";
    svg::ItemInterfacePointer item;
    std::string message;
    EXPECT_TRUE(svg::ReadSvgText(text.data(), text.size(), item, message)) << message;
    kxPointer<kxCadAnnotation> annotation(new kxCadAnnotation());
    annotation->setContent(item);
    return annotation;
}

Wm4::Vector2<float> xy(const kxVertexBuffer& buffer, int i) {
    const kxAttributes& layout = buffer.GetAttributes();
    float p[3];
    std::memcpy(
        p, buffer.GetData() + size_t(i) * size_t(layout.GetVertexSize()) + size_t(layout.GetPositionOffset()),
        12);
    return Wm4::Vector2<float>(p[0], p[1]);
}

double fillArea(const kxVertexBuffer& vertices, const kxIndexBuffer& indices) {
    double area = 0;
    const uint32_t* index = indices.GetData();
    for (int t = 0; t + 2 < indices.GetIndexQuantity(); t += 3) {
        const auto a = xy(vertices, int(index[t])), b = xy(vertices, int(index[t + 1])),
                   c = xy(vertices, int(index[t + 2]));
        area += std::fabs(double(b[0] - a[0]) * (c[1] - a[1]) - double(c[0] - a[0]) * (b[1] - a[1])) / 2;
    }
    return area;
}

TEST(AnnotationFrames, HullsAreFilledAndTracedAtThePlacement) {
    Scene scene;
    CadAnnotationViewPreprocessor preprocessor(scene, AnnotationRendererCallbacks());
    kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
    // A square border, scaled by 2 and turned a quarter at (10, 0, 1).
    kxPointer<kxCadAnnotation> square = drawn(
        R"(<rect id="border" x="0" y="0" width="2" height="2" fill="none"/><rect x="5" y="5" width="9" height="9"/>)");
    square->setAnchor(Vec(10, 0, 1));
    square->setScale(2);
    square->setAngle(float(3.14159265358979323846 / 2));
    square->setColor(0, 255, 0);
    // An L shape without border: framed by its hull, the notch filled.
    kxPointer<kxCadAnnotation> shapeL = drawn(R"(<path d="M0 0 L4 0 L4 1 L1 1 L1 4 L0 4 Z"/>)");
    kxPointer<kxCadAnnotation> flat = drawn(R"(<line x1="0" y1="0" x2="5" y2="0" stroke="black"/>)");
    view->editAnnotations() = {square, shapeL, flat};
    kxGenericTransformation<float> identity;
    identity.MakeIdentity();
    PreprocessedViewData data(
        view.get(), scene.getViewInstanceMap().at(scene.addViewInstance(view, identity, 1))->viewIndex);
    ASSERT_TRUE(preprocessor.preprocessView(data));

    const PreprocessedAnnotationData& s = data.annotations.at(square.get());
    ASSERT_TRUE(s.frameFillVertices && s.frameBorderVertices);
    EXPECT_NEAR(fillArea(*s.frameFillVertices, *s.frameFillIndices), 4 * 4, 1e-3);  // (2 × 2) × 2²
    ASSERT_EQ(s.frameBorderVertices->GetVertexQuantity(), 4);
    ASSERT_EQ(s.frameBorderIndices->GetIndexQuantity(), 8);
    const uint32_t* lines = s.frameBorderIndices->GetData();
    EXPECT_EQ(std::vector<uint32_t>(lines, lines + 8), (std::vector<uint32_t>{0, 1, 1, 2, 2, 3, 3, 0}));
    for (int i = 0; i < 4; ++i) {
        const auto p = xy(*s.frameBorderVertices, i);
        // Turned a quarter: x in 10 − 2·y' for y' in the flipped 0..−2 range, y = 2·x'.
        EXPECT_TRUE(std::fabs(p[0] - 10) < 1e-4 || std::fabs(p[0] - 14) < 1e-4) << p[0];
        EXPECT_TRUE(std::fabs(p[1]) < 1e-4 || std::fabs(p[1] - 4) < 1e-4) << p[1];
    }
    EXPECT_EQ(s.boundingVolume.getMax()[2], 1);
    EXPECT_FALSE(s.boundingVolume.isEmpty());

    const PreprocessedAnnotationData& l = data.annotations.at(shapeL.get());
    ASSERT_TRUE(l.frameFillVertices);
    // Hull of the L: the square 4 × 4 without the triangle cut from (4, 1), (1, 4), (4, 4).
    EXPECT_NEAR(fillArea(*l.frameFillVertices, *l.frameFillIndices), 16 - 4.5, 1e-3);

    const PreprocessedAnnotationData& f = data.annotations.at(flat.get());
    EXPECT_FALSE(f.frameFillVertices);
    EXPECT_FALSE(f.frameBorderVertices);
}

}  // namespace
