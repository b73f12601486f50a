// The light composer's geometry and texts: volume rotations, matrices, the point light's screen
// rectangle and the illumination models, checked against plain arithmetic here.
#include <gtest/gtest.h>

#include <cmath>

#include "rendering/passes/deferred/kxOpenGLPassBRDF.h"
#include "rendering/passes/deferred/kxOpenGLPassLightingComposer.h"

namespace {

using Composer = kx::kxOpenGLPassLightingComposer;
using V = Wm4::Vector3<float>;

V Apply(const kx::kxGLMatrix4& m, const V& v, float w = 1.0f) {
    const Wm4::Vector4<float> r = m * Wm4::Vector4<float>(v[0], v[1], v[2], w);
    return V(r[0], r[1], r[2]);
}

TEST(LightComposer, RotationTurnsZOntoTheDirection) {
    struct Case {
        V direction;
        float angle;  // expected, radians
        V axis;       // expected
    };
    const float pi = float(M_PI);
    const Case cases[] = {
        {V(0, 0, 1), 0.0f, V(0, 0, 0)},  // along +Z: zero axis, angle 0
        {V(0, 0, -1), -pi, V(1, 0, 0)},  // along -Z: about X by 180 degrees
        {V(1, 0, 0), -pi / 2, V(0, -1, 0)},
        {V(0, -1, 0), -pi / 2, V(-1, 0, 0)},
    };
    for (const Case& c : cases) {
        float angle = 1.0f;
        V axis(9, 9, 9);
        Composer::rotationToDirection(c.direction, angle, axis);
        EXPECT_NEAR(angle, c.angle, 1e-6f);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(axis[i], c.axis[i], 1e-6f);
        // The rotation takes the volume's +Z onto the direction.
        const V z = Apply(kx::kxGLMatrix4::Rotation(axis, angle), V(0, 0, 1), 0.0f);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(z[i], c.direction[i], 1e-6f);
    }
    // Any unit direction.
    V d(0.3f, -0.5f, 0.2f);
    d.Normalize();
    float angle = 0.0f;
    V axis;
    Composer::rotationToDirection(d, angle, axis);
    const V z = Apply(kx::kxGLMatrix4::Rotation(axis, angle), V(0, 0, 1), 0.0f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(z[i], d[i], 1e-6f);
}

TEST(LightComposer, MatricesAndBillboard) {
    kx::kxGLMatrix4 view = kx::kxGLMatrix4::Translation(V(0, 0, -5));
    kx::kxGLMatrix4 out;
    Composer::computeMatrix(view, V(1, 2, 3), float(M_PI / 2), V(0, 0, 1), out, V(2, 2, 2));
    // (1, 0, 0): scaled to 2, turned to (0, 2, 0), placed at (1, 4, 3), seen at (1, 4, -2).
    const V p = Apply(out, V(1, 0, 0));
    EXPECT_NEAR(p[0], 1.0f, 1e-5f);
    EXPECT_NEAR(p[1], 4.0f, 1e-5f);
    EXPECT_NEAR(p[2], -2.0f, 1e-5f);
    kx::kxGLMatrix4 projection = kx::kxGLMatrix4::Scale(V(0.5f, 0.25f, 1.0f));
    kx::kxGLMatrix4 projected;
    Composer::computeMatrix(view, projection, V(1, 2, 3), float(M_PI / 2), V(0, 0, 1), projected, V(2, 2, 2));
    const V q = Apply(projected, V(1, 0, 0));
    EXPECT_NEAR(q[0], 0.5f, 1e-5f);
    EXPECT_NEAR(q[1], 1.0f, 1e-5f);

    // Billboard: a fixed frame whatever the view's rotation.
    const kx::kxGLMatrix4 turned = kx::kxGLMatrix4::Rotation(V(0, 1, 0), 0.7f) * view;
    Composer::computeBillboardMatrix(turned, V(1, 0, 0), 3.0f, V(1, 0, 0), out, V(2, 3, 4));
    const V centre = Apply(turned, V(1, 0, 0));
    const V x = Apply(out, V(1, 0, 0)) - centre, y = Apply(out, V(0, 1, 0)) - centre,
            zz = Apply(out, V(0, 0, 1)) - centre;
    EXPECT_NEAR(x[1], 2.0f, 1e-5f);
    EXPECT_NEAR(y[2], 3.0f, 1e-5f);
    EXPECT_NEAR(zz[0], -4.0f, 1e-5f);
    EXPECT_NEAR(x[0] * x[0] + x[2] * x[2], 0.0f, 1e-10f);
}

TEST(LightComposer, PointLightScreenRectangle) {
    // Symmetric perspective of 90 degrees, near 1: a cube of half extent 1.2 centred at depth 5 covers
    // +-1.2 / 3.8 at its nearest face.
    kx::kxPointer<kx::kxCamera> camera(new kx::kxCamera());
    camera->setPerspective(90.0f, 1.0f, 1.0f, 100.0f);
    const kx::kxGLMatrix4 projection = kx::kxGLMatrix4::FromRowForm(camera->getProjectionMatrix());
    kx::kxGLMatrix4 modelView;
    Composer::computeMatrix(kx::kxGLMatrix4::Identity(), V(0, 0, -5), 0.0f, V(0, 0, 0), modelView,
                            V(1.2f, 1.2f, 1.2f));
    const Composer::ScreenRect rect = Composer::pointLightScreenRect(modelView, projection, 1.0f);
    EXPECT_NEAR(rect.minX, -1.2f / 3.8f, 1e-5f);
    EXPECT_NEAR(rect.maxX, 1.2f / 3.8f, 1e-5f);
    EXPECT_NEAR(rect.minY, -1.2f / 3.8f, 1e-5f);
    EXPECT_NEAR(rect.maxY, 1.2f / 3.8f, 1e-5f);
    // Around the camera: corners brought onto the near plane, the rectangle clamped to the screen.
    Composer::computeMatrix(kx::kxGLMatrix4::Identity(), V(0, 0, 0), 0.0f, V(0, 0, 0), modelView, V(3, 3, 3));
    const Composer::ScreenRect around = Composer::pointLightScreenRect(modelView, projection, 1.0f);
    EXPECT_EQ(around.minX, -1.0f);
    EXPECT_EQ(around.maxX, 1.0f);
    EXPECT_EQ(around.minY, -1.0f);
    EXPECT_EQ(around.maxY, 1.0f);
    // Off to the right: the minimum stays above 1.
    Composer::computeMatrix(kx::kxGLMatrix4::Identity(), V(50, 0, -5), 0.0f, V(0, 0, 0), modelView,
                            V(1, 1, 1));
    EXPECT_GT(Composer::pointLightScreenRect(modelView, projection, 1.0f).minX, 1.0f);
}

TEST(IlluminationModels, TextsAndNames) {
    kxPhongIlluminationModel phong;
    kxBRDFIlluminationModel brdf;
    const std::string phongText = phong.getIlluminationShaderCode();
    const std::string brdfText = brdf.getIlluminationShaderCode();
    EXPECT_EQ(phongText.size(), 103u);
    EXPECT_EQ(brdfText.size(), 107u);
    EXPECT_EQ(phongText,
              "#define ILLUMINATION_MODEL\n#replace(ILLUMINATION_TEMPLATE,#include "
              "\"DeferredShading/Light/Phong.inc\") \n");
    EXPECT_EQ(brdfText.substr(27),
              "#replace(ILLUMINATION_TEMPLATE,#include \"DeferredShading/Light/BRDF/brdf.inc\") \n");
    EXPECT_EQ(phong.getIlluminationModelName(), "PHONG");
    EXPECT_EQ(brdf.getIlluminationModelName(), "BRDF");
}

}  // namespace
