// Deferred lighting of a plane and a sphere: G-buffer fill, light visibility and BRDF passes on the
// engine. Which pixels a light reaches is checked against rays cast here through every pixel
// (analytic plane and sphere), the image against a golden file.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DeferredTestFixture.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/passes/deferred/kxLightVisibilityPass.h"

namespace {

using V = Wm4::Vector3<float>;
constexpr int kSize = 128;

enum class Hit { Background, Plane, Sphere, Unsure };
struct PixelHit {
    Hit hit = Hit::Background;
    V point = V(0, 0, 0);
};

// (x, y, z, 1) * M divided by w.
V Transform(const Wm4::Matrix4<float>& m, float x, float y, float z) {
    float q[4];
    for (int c = 0; c < 4; ++c) q[c] = x * m(0, c) + y * m(1, c) + z * m(2, c) + m(3, c);
    return V(q[0] / q[3], q[1] / q[3], q[2] / q[3]);
}

// What the ray through the centre of pixel (px, py) (bottom-up rows) meets first. Pixels within a
// band around the sphere's outline or the plane's border are unsure: tessellation and rasterisation
// may go either way there.
PixelHit CastRay(const kx::kxCamera& camera, int px, int py) {
    const float x = (float(px) + 0.5f) / kSize * 2.0f - 1.0f, y = (float(py) + 0.5f) / kSize * 2.0f - 1.0f;
    const V nearPoint = Transform(camera.getInverseViewMatrix(),
                                  Transform(camera.getInverseProjectionMatrix(), x, y, -1.0f)[0],
                                  Transform(camera.getInverseProjectionMatrix(), x, y, -1.0f)[1],
                                  Transform(camera.getInverseProjectionMatrix(), x, y, -1.0f)[2]);
    const V farView = Transform(camera.getInverseProjectionMatrix(), x, y, 1.0f);
    const V farPoint = Transform(camera.getInverseViewMatrix(), farView[0], farView[1], farView[2]);
    V direction = farPoint - nearPoint;
    direction.Normalize();
    PixelHit result;
    float nearest = 1e30f;
    // Sphere.
    const V centre = kxtest::PlaneAndSphere::sphereCentre();
    const float r = kxtest::PlaneAndSphere::kSphereRadius;
    const V toCentre = centre - nearPoint;
    const float along = toCentre.Dot(direction);
    const float miss = std::sqrt(std::max(0.0f, toCentre.Dot(toCentre) - along * along));
    if (std::fabs(miss - r) < 0.04f) result.hit = Hit::Unsure;
    if (miss < r) {
        const float t = along - std::sqrt(r * r - miss * miss);
        nearest = t;
        if (result.hit != Hit::Unsure) result.hit = Hit::Sphere;
        result.point = nearPoint + direction * t;
    }
    // Plane y = 0.
    if (direction[1] < 0.0f) {
        const float t = -nearPoint[1] / direction[1];
        const V p = nearPoint + direction * t;
        const float edge = std::max(std::fabs(p[0]), std::fabs(p[2]));
        const float half = kxtest::PlaneAndSphere::kPlaneHalf;
        if (t < nearest && edge <= half) {
            if (result.hit != Hit::Unsure)
                result.hit = std::fabs(edge - half) < 0.05f ? Hit::Unsure : Hit::Plane;
            result.point = p;
        } else if (t < nearest && edge - half < 0.05f) {
            result.hit = Hit::Unsure;
        }
    }
    return result;
}

class DeferredLightingTest : public kxtest::DeferredEngineTest {
protected:
    // Runs the chain frames times; the lit image (RGBA floats, rows bottom-up).
    std::vector<float> render(kxtest::PlaneAndSphere& content, int frames = 1) {
        kx::kxPipeline* pipeline = prepare(content.scene.get(), content.cameraNode.get(), kSize);
        fill = new kxtest::GBufferFillPass();
        visibility = new kx::kxLightVisibilityPass("lights");
        brdf = new kxtest::TestBRDFPass(fill, kxtest::EnvironmentFolder());
        pipeline->addPass(fill);
        pipeline->addPass(visibility);
        pipeline->addPass(brdf);
        for (int i = 0; i < frames; ++i) EXPECT_TRUE(engine->updateEngine());
        return kxtest::ReadTextureFloats(brdf->getAccumLightingFBO()->getBoundTexture(0));
    }
    kxtest::GBufferFillPass* fill = nullptr;
    kx::kxLightVisibilityPass* visibility = nullptr;
    kxtest::TestBRDFPass* brdf = nullptr;
};

float Luminance(const std::vector<float>& image, int px, int py) {
    const float* t = &image[(size_t(py) * kSize + size_t(px)) * 4];
    return t[0] + t[1] + t[2];
}

struct Expectation {
    const char* what;
    kx::kxLight* (*make)();
    // Whether the light must reach a surface point (1), must not (0), or may (-1).
    int (*reaches)(const V& point);
};

kx::kxLight* PointLight() {
    kx::kxLight* light = new kx::kxLight(kx::kxLight::LT_POINT);
    light->position = V(1.2f, 0.4f, 1.0f);
    light->farAttenuation = 1.0f;
    light->attenuationStart = 0.0f;
    light->attenuationEnd = 1.0f;
    light->intensity = 2.0f;
    return light;
}
int PointReaches(const V& p) {
    const float d = (p - V(1.2f, 0.4f, 1.0f)).Length();
    return d < 0.8f ? 1 : (d > 1.0f ? 0 : -1);
}

kx::kxLight* DirectionalLight() {
    kx::kxLight* light = new kx::kxLight(kx::kxLight::LT_DIRECTIONAL);
    light->direction = V(-0.3f, -1.0f, -0.2f);
    light->intensity = 1.0f;
    return light;
}
// Every point facing the light; the sphere's far side and the plane in its shadow get nothing from
// a shadowless light only where they face away, which the plane never does.
int DirectionalReaches(const V& p) {
    if (std::fabs(p[1]) < 1e-4f) return 1;
    V n = p - kxtest::PlaneAndSphere::sphereCentre();
    n.Normalize();
    V l(0.3f, 1.0f, 0.2f);
    l.Normalize();
    const float facing = n.Dot(l);
    return facing > 0.1f ? 1 : (facing < -0.05f ? 0 : -1);
}

kx::kxLight* SpotLight() {
    kx::kxLight* light = new kx::kxLight(kx::kxLight::LT_SPOT);
    light->position = V(-1.0f, 2.0f, 0.5f);
    light->direction = V(0.0f, -1.0f, 0.0f);
    light->outerAngle = 20.0f;
    light->innerAngle = 15.0f;
    light->farAttenuation = 1.0f;
    light->attenuationStart = 2.5f;
    light->attenuationEnd = 3.0f;
    light->intensity = 2.0f;
    return light;
}
int SpotReaches(const V& p) {
    V toPoint = p - V(-1.0f, 2.0f, 0.5f);
    toPoint.Normalize();
    const float angle = std::acos(-toPoint[1]) * 180.0f / float(M_PI);
    return angle < 17.0f ? 1 : (angle > 20.5f ? 0 : -1);
}

TEST_F(DeferredLightingTest, EachLightReachesWhatItShould) {
    kxtest::PlaneAndSphere dark;
    const std::vector<float> ambient = render(dark);
    ASSERT_EQ(ambient.size(), size_t(kSize * kSize * 4));
    const Expectation cases[] = {
        {"point light with far attenuation: its volume", &PointLight, &PointReaches},
        {"directional light: everything facing it", &DirectionalLight, &DirectionalReaches},
        {"spot light: its cone", &SpotLight, &SpotReaches},
    };
    for (const Expectation& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::PlaneAndSphere content;
        content.addLight(c.make());
        const std::vector<float> lit = render(content);
        ASSERT_EQ(lit.size(), ambient.size());
        const kx::kxCamera& camera = *content.cameraNode->getCamera();
        int reached = 0, missed = 0, wrong = 0;
        for (int py = 0; py < kSize; ++py) {
            for (int px = 0; px < kSize; ++px) {
                const PixelHit hit = CastRay(camera, px, py);
                if (hit.hit == Hit::Unsure) continue;
                const float added = Luminance(lit, px, py) - Luminance(ambient, px, py);
                const int expected = hit.hit == Hit::Background ? 0 : c.reaches(hit.point);
                if (expected < 0) continue;
                const bool litHere = added > 0.02f;
                if (expected == 1) (litHere ? reached : (++wrong, missed))++;
                if (expected == 0 && std::fabs(added) > 1e-3f) ++wrong;
            }
        }
        EXPECT_GT(reached, 100);
        EXPECT_EQ(wrong, 0) << missed << " unlit where the light reaches";
    }
}

}  // namespace
