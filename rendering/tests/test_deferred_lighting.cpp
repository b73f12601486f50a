// Deferred lighting of a plane and a sphere: G-buffer fill, light visibility and BRDF passes on the
// engine. Which pixels a light reaches is checked against rays cast here through every pixel
// (analytic plane and sphere), the image against a golden file.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "DeferredTestFixture.h"
#include "kxSceneGraph/kxMipMapImage.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/glcontext/testsupport/GoldenImage.h"
#include "rendering/passes/deferred/kxLightVisibilityPass.h"

namespace {

using V = Wm4::Vector3<float>;
// Shared by the render size, the pixel-to-ray mapping, the image indexing and the golden
// comparison. Another value also needs a golden image of that size.
constexpr int kSize = 128;

// Unsure pixels are left out of the comparison altogether, so neither a lit nor an unlit result
// there can fail a test.
enum class Hit { Background, Plane, Sphere, Unsure };
// The point is in world space and has a meaning only for Plane and Sphere hits; for Background it
// stays at the origin.
struct PixelHit {
    Hit hit = Hit::Background;
    V point = V(0, 0, 0);
};

// (x, y, z, 1) * M divided by w.
V Transform(const Wm4::Matrix4<float>& m, float x, float y, float z) {
    float q[4];
    // Row-vector convention: the translation sits in row 3, and w comes from column 3. Passing a
    // transposed matrix would give wrong points without any error.
    for (int c = 0; c < 4; ++c) q[c] = x * m(0, c) + y * m(1, c) + z * m(2, c) + m(3, c);
    return V(q[0] / q[3], q[1] / q[3], q[2] / q[3]);
}

// What the ray through the centre of pixel (px, py) (bottom-up rows) meets first. Pixels within a
// band around the sphere's outline or the plane's border are unsure: tessellation and rasterisation
// may go either way there.
PixelHit CastRay(const kx::kxCamera& camera, int px, int py) {
    // Maps the pixel centre to the -1 to 1 range. Pixel 0 gives 0.5 / 128 * 2 - 1 = -0.9921875 and
    // pixel 127 gives +0.9921875, so the grid is symmetric about the middle.
    const float x = (float(px) + 0.5f) / kSize * 2.0f - 1.0f, y = (float(py) + 0.5f) / kSize * 2.0f - 1.0f;
    // Depth -1 is the near plane and 1 the far plane. Both points go back through the inverse
    // projection into view space and then through the inverse view matrix into world space, where
    // the plane and sphere are described.
    const V nearPoint = Transform(camera.getInverseViewMatrix(),
                                  Transform(camera.getInverseProjectionMatrix(), x, y, -1.0f)[0],
                                  Transform(camera.getInverseProjectionMatrix(), x, y, -1.0f)[1],
                                  Transform(camera.getInverseProjectionMatrix(), x, y, -1.0f)[2]);
    const V farView = Transform(camera.getInverseProjectionMatrix(), x, y, 1.0f);
    const V farPoint = Transform(camera.getInverseViewMatrix(), farView[0], farView[1], farView[2]);
    V direction = farPoint - nearPoint;
    // With a unit direction the values of t below are true distances, so the sphere and plane hits
    // can be compared directly.
    direction.Normalize();
    PixelHit result;
    // Stands for no hit yet: a ray that misses the sphere leaves it in place, and a plane hit at
    // an ordinary distance comes before it.
    float nearest = 1e30f;
    // Sphere.
    const V centre = kxtest::PlaneAndSphere::sphereCentre();
    const float r = kxtest::PlaneAndSphere::kSphereRadius;
    const V toCentre = centre - nearPoint;
    // Distance along the ray to its closest approach to the centre. Pythagoras then gives how far
    // the ray misses the centre by; the max keeps a slightly negative rounding result from turning
    // the root into NaN.
    const float along = toCentre.Dot(direction);
    const float miss = std::sqrt(std::max(0.0f, toCentre.Dot(toCentre) - along * along));
    // Covers both sides of the outline, so a ray that just passes the sphere is unsure too, even
    // if it goes on to the plane.
    if (std::fabs(miss - r) < 0.04f) result.hit = Hit::Unsure;
    if (miss < r) {
        // Steps back from the closest approach by half the chord to reach the front surface. With
        // radius 0.5 and a miss of 0.3 the half chord is 0.4.
        const float t = along - std::sqrt(r * r - miss * miss);
        nearest = t;
        if (result.hit != Hit::Unsure) result.hit = Hit::Sphere;
        result.point = nearPoint + direction * t;
    }
    // Plane y = 0.
    if (direction[1] < 0.0f) {
        // Only descending rays get here, which also rules out a division by zero. From height 3
        // with a descent of 0.5 per unit, the plane is met at t = 6.
        const float t = -nearPoint[1] / direction[1];
        const V p = nearPoint + direction * t;
        // The plane is a square around the origin, so the larger of |x| and |z| decides whether
        // the point is on it.
        const float edge = std::max(std::fabs(p[0]), std::fabs(p[2]));
        const float half = kxtest::PlaneAndSphere::kPlaneHalf;
        if (t < nearest && edge <= half) {
            // An unsure verdict from the sphere's outline is kept. Otherwise a plane hit in front
            // of the sphere replaces it.
            if (result.hit != Hit::Unsure)
                result.hit = std::fabs(edge - half) < 0.05f ? Hit::Unsure : Hit::Plane;
            result.point = p;
        } else if (t < nearest && edge - half < 0.05f) {
            // The outer half of the border band: up to 0.05 beyond the edge the rasteriser may
            // still draw the plane.
            result.hit = Hit::Unsure;
        }
    }
    return result;
}

// Draws a scene through three passes: the fill writes the G-buffer, the visibility pass lists the
// lights, and the BRDF pass adds up their light in the image that is returned.
class DeferredLightingTest : public kxtest::DeferredEngineTest {
protected:
    // Runs the chain frames times; the lit image (RGBA floats, rows bottom-up).
    std::vector<float> render(kxtest::PlaneAndSphere& content, int frames = 1) {
        // Every call creates new passes, so fill, visibility and brdf always refer to the latest
        // render. Read statistics before rendering again.
        kx::kxPipeline* pipeline = prepare(content.scene.get(), content.cameraNode.get(), kSize);
        fill = new kxtest::GBufferFillPass();
        visibility = new kx::kxLightVisibilityPass("lights");
        brdf = new kxtest::TestBRDFPass(fill, kxtest::EnvironmentFolder());
        pipeline->addPass(fill);
        pipeline->addPass(visibility);
        pipeline->addPass(brdf);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return the image.
        for (int i = 0; i < frames; ++i) EXPECT_TRUE(engine->updateEngine());
        return kxtest::ReadTextureFloats(brdf->getAccumLightingFBO()->getBoundTexture(0));
    }
    kxtest::GBufferFillPass* fill = nullptr;
    kx::kxLightVisibilityPass* visibility = nullptr;
    kxtest::TestBRDFPass* brdf = nullptr;
};

// Plain sum of red, green and blue without weights; enough to tell whether light was added. Pixel
// (2, 1) starts at (1 * 128 + 2) * 4 = float 520.
float Luminance(const std::vector<float>& image, int px, int py) {
    const float* t = &image[(size_t(py) * kSize + size_t(px)) * 4];
    return t[0] + t[1] + t[2];
}

// Pairs a light with an independent answer to which points it must reach. make creates a new light
// per call, since each case hands its light to its own scene.
struct Expectation {
    const char* what;
    kx::kxLight* (*make)();
    // Whether the light must reach a surface point (1), must not (0), or may (-1).
    int (*reaches)(const V& point);
};

// The falloff runs from 0 to 1, so the light's volume is a sphere of radius 1 that touches both
// the plane and the air around it.
kx::kxLight* PointLight() {
    kx::kxLight* light = new kx::kxLight(kx::kxLight::LT_POINT);
    light->position = V(1.2f, 0.4f, 1.0f);
    light->farAttenuation = 1.0f;
    light->attenuationStart = 0.0f;
    light->attenuationEnd = 1.0f;
    light->intensity = 2.0f;
    return light;
}
// Repeats the light's position, so both must change together. Between 0.8 and 1.0 the falloff
// leaves too little light to judge. On the plane, 0.4 below the light, that means sure light
// within about 0.69 of the foot point and none beyond about 0.92.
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
    // Around the terminator the light is too faint for the threshold, and the tessellated sphere's
    // normals may differ from the analytic ones, so facing values from -0.05 to 0.1 are left open.
    return facing > 0.1f ? 1 : (facing < -0.05f ? 0 : -1);
}

// Hangs 2 above the plane, pointing straight down. The cone's edge meets the plane at 2 / cos 20 =
// 2.13, short of the falloff start at 2.5, so there only the angle limits the light.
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
// The axis is -Y, so the angle comes from the negated y of the unit vector. On the plane, 17
// degrees lies about 0.61 from the foot point and 20.5 degrees about 0.75; the soft edge between
// them is not judged.
int SpotReaches(const V& p) {
    V toPoint = p - V(-1.0f, 2.0f, 0.5f);
    toPoint.Normalize();
    const float angle = std::acos(-toPoint[1]) * 180.0f / float(M_PI);
    return angle < 17.0f ? 1 : (angle > 20.5f ? 0 : -1);
}

TEST_F(DeferredLightingTest, EachLightReachesWhatItShould) {
    kxtest::PlaneAndSphere dark;
    // The same scene without lights. Subtracting it below leaves just what the light under test
    // adds, whatever the picture shows unlit.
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
                // Two thresholds with a gap: a pixel that must be lit has to gain more than 0.02,
                // while one that must stay dark may change by at most 0.001 in either direction.
                const bool litHere = added > 0.02f;
                // A lit pixel raises reached; an unlit one raises both wrong and missed. So missed
                // is the part of wrong due to absent light, and the rest is light where none
                // belongs.
                if (expected == 1) (litHere ? reached : (++wrong, missed))++;
                if (expected == 0 && std::fabs(added) > 1e-3f) ++wrong;
            }
        }
        // Without this a light that hit no judged pixel, for instance one outside the view, would
        // pass with no errors.
        EXPECT_GT(reached, 100);
        EXPECT_EQ(wrong, 0) << missed << " unlit where the light reaches";
    }
}

}  // namespace

namespace {

// One effective light of each type over three frames gives 3 of each. Reading the statistics
// resets them, so the second read must show zeros, and initialisation must have happened once, not
// per frame.
TEST_F(DeferredLightingTest, StatsCountThreeFramesOfEachLightTypeThenReset) {
    kxtest::PlaneAndSphere content;
    content.addLight(PointLight());
    content.addLight(DirectionalLight());
    content.addLight(SpotLight());
    kx::kxLight* dark = content.addLight(DirectionalLight());
    dark->intensity = 0.0f;  // neither counted nor drawn
    content.addLight(new kx::kxLight(kx::kxLight::LT_NONE));
    render(content, 3);
    EXPECT_EQ(brdf->getStats(), "Send 3 spots, 3 omni and 3 directional lights");
    EXPECT_EQ(brdf->getStats(), "Send 0 spots, 0 omni and 0 directional lights");
    EXPECT_EQ(brdf->initCalls, 1);
}

TEST_F(DeferredLightingTest, SixJpegFacesWithFaceThreeInSlotTwo) {
    kx::kxPointer<kx::kxCubeTexture> cube =
        kx::kxOpenGLPassBRDF::LoadEnvironmentCubeMap(kxtest::EnvironmentFolder());
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->filter, kx::kxTexture::LINEAR_LINEAR);
    // Index is the cube slot, value the number in the file name: slot 2 takes file 3 and slot 3
    // takes file 2, the others match.
    const int order[6] = {0, 1, 3, 2, 4, 5};
    for (int slot = 0; slot < 6; ++slot) {
        SCOPED_TRACE(testing::Message() << "slot " << slot);
        const auto* image = kx::DynamicCast<kx::kxMipMapImage>(cube->getCubeImage(slot));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetName(), "Mipmap_shiny_m00_c0" + std::to_string(order[slot]));
        EXPECT_EQ(image->getMipMapCount(), 1);
        // The face file read by the image drivers directly.
        kx::kxPointer<kx::kxImage> file;
        // Loading the same file through the same drivers makes an exact byte comparison possible;
        // JPEG loss is the same on both sides.
        ASSERT_TRUE(kx::kxIoManager::msInstance->imageIOManager.loadImage(
            file,
            kxtest::EnvironmentFolder() + "/shinyglass_e/shiny_m00_c0" + std::to_string(order[slot]) + ".jpg",
            nullptr, kx::LoadImageOptions()));
        ASSERT_EQ(file->GetByteSize(), image->GetByteSize());
        EXPECT_EQ(std::memcmp(file->GetData(), image->GetData(), image->GetByteSize()), 0);
        // Compared with the colour the face was made from, so JPEG loss needs the tolerance of 3.
        // This also catches files that were swapped on disk, which the byte comparison cannot.
        EXPECT_NEAR(image->GetData()[0], kxtest::FaceChannel(order[slot], 0), 3);
        EXPECT_NEAR(image->GetData()[2], kxtest::FaceChannel(order[slot], 2), 3);
    }
    // On the GPU, cube face 2 holds the file of face 3.
    ASSERT_TRUE(engine->getRenderer()->loadGPUData(cube.get(), true));
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube->getGLName());
    // glGetTexImage writes the whole level, so the buffer must hold a full face: 8 by 8 texels of
    // 4 bytes. Larger test faces need a larger buffer.
    std::vector<unsigned char> texels(8 * 8 * 4);
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(texels[size_t(c)], kxtest::FaceChannel(3, c), 3) << c;

    // A missing face: no cube.
    const kxtest::TempFolder brokenFolder("kx_envmap_missing");
    const std::string& broken = brokenFolder.path();
    // The pattern copies files 0, 1, 2, 4 and 5 and leaves out 3, the one meant for slot 2.
    ASSERT_EQ(std::system(("mkdir -p '" + broken + "/shinyglass_e' && cp " + kxtest::EnvironmentFolder() +
                           "/shinyglass_e/*_c0[01245].jpg '" + broken + "/shinyglass_e/'")
                              .c_str()),
              0);
    EXPECT_FALSE(kx::kxOpenGLPassBRDF::LoadEnvironmentCubeMap(broken));
}

// The light visibility pass on its own, light pass type from a published "LightPassType".
class LightPassTypePass : public kx::kxOpenGLPass {
public:
    LightPassTypePass() : kx::kxOpenGLPass("lightPassType") {}
    void run() override {}
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        // Publishes the address of type, so the test can assign a new value between frames without
        // building the pipeline again.
        kx::kxPipeline::DeclareOutputVariable("LightPassType", "int", &type, context);
    }
    int type = 0;
};

TEST_F(DeferredLightingTest, LightVisibilityTypesInsideOutsideAcross) {
    // Point lights of range 1 (far attenuation) against the view of the plane and sphere, with a
    // bounding volume that says something else where a type reads it.
    struct Place {
        const char* what;
        V position;
        bool boundsInside;  // bounding sphere of radius 0.5 inside the view, else far behind the camera
    };
    // The range sphere around the position and the bounding volume disagree in the second and
    // third rows; those rows show which of the two a type reads.
    const Place places[] = {
        {"inside, bounds inside", V(0, 0.5f, 0), true},
        {"inside, bounds outside", V(0.5f, 0.2f, 0.5f), false},
        {"outside, bounds inside", V(0, 30.0f, -30.0f), true},
        {"outside, bounds outside", V(40.0f, 0, 0), false},
        {"across the near plane", V(0, 3.0f, 2.6f), true},
    };
    // Expected visibility per type 0, 1, 2, 3.
    const bool expected[5][4] = {
        {true, true, true, false},    {true, false, false, false}, {false, true, false, false},
        {false, false, false, false}, {true, true, true, false},
    };
    kxtest::PlaneAndSphere content;
    std::vector<kx::kxLight*> lights;
    for (const Place& place : places) {
        kx::kxLight* light = content.addLight(new kx::kxLight(kx::kxLight::LT_POINT));
        light->position = place.position;
        light->farAttenuation = 1.0f;
        light->attenuationEnd = 1.0f;
        // Set explicitly so that it can contradict the light's position; types that ignore the
        // bounding volume must not be affected by it.
        light->setBoundingVolume(
            Wm4::Sphere3<float>(place.boundsInside ? V(0, 0.2f, 0) : V(0, 60.0f, 60.0f), 0.5f));
        lights.push_back(light);
    }
    // Not sent whatever the type: disabled, ignored, hidden under a flagged node.
    kx::kxLight* disabled = content.addLight(DirectionalLight());
    disabled->enabled = false;
    kx::kxLight* ignored = content.addLight(DirectionalLight());
    ignored->ignored = true;
    kx::kxNode* hidden = new kx::kxNode();
    // A hidden node cuts off its whole subtree, so this light never enters the list. The disabled
    // and the ignored light do enter it, marked as not visible.
    hidden->setDisplayState(0x4);
    hidden->AttachChild(new kx::kxLightNode(DirectionalLight()));
    content.scene->AttachChild(hidden);

    kx::kxPipeline* pipeline = prepare(content.scene.get(), content.cameraNode.get(), 64);
    LightPassTypePass* type = new LightPassTypePass();
    kx::kxLightVisibilityPass* pass = new kx::kxLightVisibilityPass("lights");
    // Added ahead of the visibility pass, which reads the published value.
    pipeline->addPass(type);
    pipeline->addPass(pass);
    // By the expected table, type 0 follows the light's range, type 1 its bounding volume, type 2
    // needs both inside, and type 3 shows none. The second place is thus visible for type 0 only,
    // the third for type 1 only.
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(testing::Message() << "type " << t);
        type->type = t;
        ASSERT_TRUE(engine->updateEngine());
        const kx::kxVisibleLights& listed = pass->getVisibleLights();
        // The two extra entries are the disabled and the ignored light, listed after the placed
        // ones in the order they were added.
        ASSERT_EQ(listed.size(), lights.size() + 2);  // the hidden subtree's light is not listed
        for (size_t i = 0; i < lights.size(); ++i) {
            EXPECT_EQ(listed[i].light, lights[i]);
            EXPECT_EQ(listed[i].visible, expected[i][t]) << places[i].what;
        }
        EXPECT_FALSE(listed[lights.size()].visible);
        EXPECT_FALSE(listed[lights.size() + 1].visible);
    }
    EXPECT_EQ(pass->getStats(), "");
}

TEST_F(DeferredLightingTest, WithoutLightPassTypeTheTestIsTypeZeroAndAnEmptySceneStaysEmpty) {
    kxtest::PlaneAndSphere content;
    kx::kxPipeline* pipeline = prepare(content.scene.get(), content.cameraNode.get(), 64);
    kx::kxLightVisibilityPass* pass = new kx::kxLightVisibilityPass("lights");
    pipeline->addPass(pass);
    ASSERT_TRUE(engine->updateEngine());
    // The absent variable must count as optional, not as a compile error.
    EXPECT_TRUE(pipeline->getCompileErrors().empty());
    EXPECT_TRUE(pass->getVisibleLights().empty());
    // A light added later is found: an empty list is rebuilt every frame.
    kx::kxLight* light = content.addLight(PointLight());
    ASSERT_TRUE(engine->updateEngine());
    ASSERT_EQ(pass->getVisibleLights().size(), 1u);
    EXPECT_EQ(pass->getVisibleLights()[0].light, light);
    EXPECT_TRUE(pass->getVisibleLights()[0].visible);
}

}  // namespace

namespace {

// Counts lines that start with the level and a colon. For WARNING the first 8 characters must be
// "WARNING:", so the word further inside a message does not count.
int CountLines(const std::vector<std::string>& lines, const std::string& level) {
    int count = 0;
    for (const std::string& line : lines)
        count += line.compare(0, level.size() + 1, level + ":") == 0 ? 1 : 0;
    return count;
}

TEST_F(DeferredLightingTest, MissingOrBrokenProgramsDrawTheClearColourAndTheFrameGoesOn) {
    struct Case {
        const char* catalog;
        int warnings;  // one diagnostic block per broken program
    };
    // The broken catalog is drawn for two frames yet expects two warnings in total: a failing
    // program reports once and is not reported again per frame.
    const Case cases[] = {{"deferred_missing.json", 0}, {"deferred_broken.json", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.catalog);
        kxtest::LogCapture log;
        // Both calls are needed before the next catalog, so that programs from the previous one
        // cannot be found and hide a missing or broken one.
        shaders()->destroyShaderMap();
        shaders()->clearLightBasedShaders();
        // False for the broken catalog: its failing programs are registered all the same.
        const bool built = shaders()->parseAndAnalyzeCatalogFile(std::string(KX_RENDERING_TEST_DATA) +
                                                                 "/shaders/" + c.catalog);
        EXPECT_EQ(built, c.warnings == 0);
        ASSERT_NE(shaders()->get("gbufferFill"), nullptr);

        // Only the point light, whose program is missing or broken: the clear colour everywhere.
        kxtest::PlaneAndSphere pointOnly;
        pointOnly.addLight(PointLight());
        const std::vector<float> image = render(pointOnly, 2);
        // Exact comparison: all four channels of every pixel must be 0, so even a faint
        // contribution from the failed light is caught.
        EXPECT_EQ(image, std::vector<float>(size_t(kSize) * kSize * 4, 0.0f));
        // Counted before the renders below, so it covers parsing the catalog and the frames with
        // the point light alone.
        EXPECT_EQ(CountLines(log.lines(), "WARNING"), c.warnings) << "one diagnostic block per program";
        EXPECT_EQ(CountLines(log.lines(), "CRITICAL"), 0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        // The other lights still add up: with the point light or without, the same image.
        kxtest::PlaneAndSphere both;
        both.addLight(PointLight());
        both.addLight(DirectionalLight());
        const std::vector<float> withPoint = render(both, 2);
        kxtest::PlaneAndSphere directionalOnly;
        directionalOnly.addLight(DirectionalLight());
        const std::vector<float> withoutPoint = render(directionalOnly, 2);
        // Exact float equality is intended: the unusable light must add nothing at all, not just
        // little.
        EXPECT_EQ(withPoint, withoutPoint);
        float total = 0.0f;
        for (float v : withoutPoint) total += v;
        // Two black images would be equal as well, so the directional light must be shown to have
        // drawn something.
        EXPECT_GT(total, 100.0f);
    }
}

}  // namespace

namespace {

TEST_F(DeferredLightingTest, PointDirectionalAndSpotMatchTheGoldenImage) {
    kxtest::PlaneAndSphere content;
    content.addLight(PointLight());
    // addLight returns the light it was given. Halving the intensity here changes this scene only,
    // not the light the other tests use.
    content.addLight(DirectionalLight())->intensity = 0.5f;
    content.addLight(SpotLight());
    const std::vector<float> lit = render(content, 2);
    // The float image is turned into bytes first, so the comparison works at the precision of the
    // stored picture. A change to the lights, the scene or the size makes a new golden image
    // necessary.
    EXPECT_TRUE(
        kxtest::CompareWithGolden(std::string(KX_RENDERING_TEST_DATA) + "/golden/deferred_lighting.png",
                                  kxtest::ToBytes(lit), kSize, kSize));
}

}  // namespace
