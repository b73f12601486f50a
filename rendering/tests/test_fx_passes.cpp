// The post-processing passes on llvmpipe: shader variants and their keys, the uniforms read back by
// glGetUniformfv, what each pass makes of known input images, and missing or broken programs.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/passes/fx/kxEdgeHighlightPass.h"
#include "rendering/passes/fx/kxSSAOPass.h"
#include "rendering/passes/fx/kxSmoothAAPass.h"
#include "test_fx_support.h"

namespace {

using kx::FX::EdgeHighlightPass;
using kx::FX::SmoothAAPass;
using kx::FX::SSAOPass;
using kxtest::Pixels;

// Side of the square viewport and of the input images. A power of two keeps values such as 1.0f /
// 64 = 0.015625 exact in a float, so many checks below can compare with EXPECT_EQ instead of a
// tolerance.
constexpr int kSize = 64;
// Tail of the edge program's key: each filled input adds its name and its channels, in input
// order. "OutTexture" with "rgba" comes first. When the last two inputs stay empty, the key stops
// after "ReconstructedDepthrgb".
const std::string kEdgeInputs = "OutTexturergbaReconstructedDepthrgbNormalrgbFlagsa";
// The occlusion program lists its inputs in another order than the edge program. The full key is
// "SSAO", this string, then "ScreenshotMode" if that mode is on.
const std::string kOcclusionInputs = "NormalrgbInstanceIDrgbReconstructedDepthrgb";

// 0.5 is exact in 16-bit and 32-bit floats, so a pixel that a pass leaves alone can be compared
// for equality in the Float16 tests.
void Grey(int, int, float* p) { p[0] = p[1] = p[2] = 0.5f, p[3] = 1.0f; }
void FacingNormal(int, int, float* p) { p[0] = 0.0f, p[1] = 0.0f, p[2] = 1.0f, p[3] = 0.0f; }
void Ids(int, int, float* p) { p[0] = 1.0f, p[1] = p[2] = p[3] = 0.0f; }
// View-space positions of a plane facing the camera at distance 2.
void FlatDepth(int x, int y, float* p) {
    // Neighbouring pixels are 1/64 apart in view space: column 0 lies at x = -0.5, column 32 at 0
    // and column 63 at 0.484375. The distance is negative because the camera looks along the
    // negative z axis.
    p[0] = float(x) / kSize - 0.5f, p[1] = float(y) / kSize - 0.5f, p[2] = -2.0f, p[3] = 1.0f;
}
// The left half at distance 2, the right half at distance 4.
void StepDepth(int x, int y, float* p) {
    // Only z differs from the flat plane, x and y are not rescaled for the farther half. The jump
    // lies between columns 31 and 32.
    FlatDepth(x, y, p);
    if (x >= kSize / 2) p[2] = -4.0f;
}

// Pixels are stored row by row with four floats each, so At(p, 1, 2) starts at float (2 * 64 + 1)
// * 4 = 516. There is no range check, the image must be kSize wide, and the pointer lasts only as
// long as the vector it points into.
const float* At(const Pixels& pixels, int x, int y) { return &pixels[(size_t(y) * kSize + size_t(x)) * 4]; }

// The inputs pass is added first, so the passes that a test adds later run after the images are
// published. A test sets the image functions on it before calling frame().
class FXPassTest : public kxtest::FXEngineTest {
protected:
    void SetUp() override {
        FXEngineTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so this one has to
        // stop by itself before it uses the pipeline.
        if (HasFatalFailure()) return;
        resize(kSize, kSize);
        inputs = new kxtest::InputsPass();
        pipeline->addPass(inputs);
    }
    // The pass's output texture after the last frame.
    Pixels output(kx::FrameBufferObject* framebuffer) {
        // An invalid texture gives an empty vector, so tests check empty() before they index the
        // result. The read assumes a kSize by kSize output, so the viewport must have that size in
        // the last frame.
        const kx::TextureReference texture = framebuffer->getBoundTexture(0);
        return texture.isValid() ? kxtest::ReadTexture(texture.getTextureId(), kSize, kSize) : Pixels();
    }
    kxtest::InputsPass* inputs = nullptr;  // held by the pipeline
};

TEST_F(FXPassTest, SmoothAAUniformsAreTheReciprocalsOfItsSettings) {
    inputs->imageFormat = kx::FX::ImageFormat::RGBA8;
    inputs->image = Grey;
    SmoothAAPass* pass = new SmoothAAPass("smooth");
    pipeline->addPass(pass);
    EXPECT_EQ(pass->getSubPixelOffset(), 0);
    EXPECT_EQ(pass->getDirectionReduce(), 0);
    // The two integer settings of a round and the uniform values expected from them.
    struct Case {
        int offset, reduce;
        float shift, mul;
    };
    // A setting of 0 gives 0 instead of a division by zero, and a negative setting keeps its sign:
    // -2 becomes -0.5. The other settings are powers of two, so their reciprocals are exact.
    const Case cases[] = {{0, 0, 0.0f, 0.0f}, {4, 8, 0.25f, 0.125f}, {-2, 1, -0.5f, 1.0f}};
    for (const Case& c : cases) {
        pass->setSubPixelOffset(c.offset);
        pass->setDirectionReduce(c.reduce);
        ASSERT_TRUE(frame());
        ASSERT_TRUE(kx::FX::IsUsable(pass->getShader()));
        // The name is the same in all rounds: the two settings reach the program as uniforms and
        // take no part in its key.
        EXPECT_EQ(pass->getShader()->getShaderName(), "SmoothAAOutTexturergba");
        EXPECT_EQ(kxtest::UniformValues(pass->getShader(), "FXAA_SUBPIX_SHIFT", 1),
                  std::vector<float>{c.shift});
        EXPECT_EQ(kxtest::UniformValues(pass->getShader(), "FXAA_REDUCE_MUL", 1), std::vector<float>{c.mul});
        EXPECT_EQ(kxtest::UniformValues(pass->getShader(), "rt_w", 1), std::vector<float>{float(kSize)});
    }
    // A 1280 x 720 viewport, uploaded by hand on the pass's program.
    kx::kxOpenGLPassRenderingContext* passContext = context();
    // Width and height differ here, unlike in the square test viewport, so swapping rt_w and rt_h
    // would show.
    passContext->viewportSize = Wm4::Vector2<int>(1280, 720);
    shaders()->use(pass->getShader());
    // The program has to be current before the upload, because glUniform calls write to the
    // current program.
    pass->getShader()->activate();
    unsigned unit = 0;
    pass->uploadParameters(unit);
    // The counter stands for the next free texture unit. It stays at 0 because uploading the
    // parameters binds no texture.
    EXPECT_EQ(unit, 0u);
    kx::FX::ReleaseShader(*shaders());
    EXPECT_EQ(kxtest::UniformValues(pass->getShader(), "rt_w", 1), std::vector<float>{1280.0f});
    EXPECT_EQ(kxtest::UniformValues(pass->getShader(), "rt_h", 1), std::vector<float>{720.0f});
}

TEST_F(FXPassTest, SmoothAAKeepsFlatAreasAndBlendsAHardEdge) {
    inputs->imageFormat = kx::FX::ImageFormat::RGBA8;
    inputs->image = [](int x, int y, float* p) {
        // The integer division moves the edge one column to the left every four rows: the first
        // white column is 32 in rows 0 to 3 and 17 in rows 60 to 63.
        const bool white = x + y / 4 >= kSize / 2;  // a steep staircase edge
        p[0] = p[1] = p[2] = white ? 1.0f : 0.0f, p[3] = 1.0f;
    };
    SmoothAAPass* pass = new SmoothAAPass("smooth");
    pass->setSubPixelOffset(4);
    pass->setDirectionReduce(8);
    pipeline->addPass(pass);
    ASSERT_TRUE(frame());
    const Pixels result = output(pass->getOutput());
    ASSERT_FALSE(result.empty());
    int blended = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const int edge = kSize / 2 - y / 4;
            const float value = At(result, x, y)[0];
            // Pixels within three columns of the edge may take any value. Farther away the black
            // and white must come through exactly, which a general blur would not manage.
            if (x < edge - 3) {
                EXPECT_EQ(value, 0.0f) << x << "," << y;
            }
            if (x > edge + 3) {
                EXPECT_EQ(value, 1.0f) << x << "," << y;
            }
            if (value > 0.05f && value < 0.95f) ++blended;
        }
    }
    // Over 64 rows this asks for more than 32 in-between pixels, so a pass that merely copies the
    // image, with nothing but 0 and 1 in it, fails.
    EXPECT_GT(blended, kSize / 2);
}

TEST_F(FXPassTest, EdgeHighlightKeyCarriesTheDescriptionOfItsOwnFrame) {
    EdgeHighlightPass* pass = new EdgeHighlightPass("edges");
    pipeline->addPass(pass);
    EXPECT_EQ(pass->getHighlightMode(), EdgeHighlightPass::EH_BASIC);
    EXPECT_EQ(pass->getEdgeColor(), Wm4::ColorRGB(0.1f, 0.1f, 0.1f));
    // The four inputs are described before the first frame, but they have no textures until the
    // pass has run with the G-buffer in place.
    ASSERT_EQ(pass->getInputs().size(), 4u);
    for (const kx::LightingDataSource& source : pass->getInputs()) EXPECT_EQ(source.textureId, 0u);

    inputs->image = Grey;
    inputs->depth = FlatDepth;
    inputs->normal = FacingNormal;
    inputs->ids = Ids;
    ASSERT_TRUE(frame());
    ASSERT_NE(pass->getShader(), nullptr);
    EXPECT_EQ(pass->getShader()->getShaderName(), "edgeHighlightEH_BASIC" + kEdgeInputs);
    // Nothing derived under the key of the empty description.
    EXPECT_EQ(shaders()->get("edgeHighlightEH_BASIC"), nullptr);
    for (const kx::LightingDataSource& source : pass->getInputs()) EXPECT_NE(source.textureId, 0u);
}

TEST_F(FXPassTest, EdgeHighlightFollowsALayoutChangeInTheSameFrame) {
    inputs->image = Grey;
    inputs->depth = FlatDepth;
    inputs->normal = FacingNormal;
    inputs->ids = Ids;
    // This is a copy, not a reference, so it outlives the pop_back below and can be pushed again
    // later.
    kx::FBOColorDescriptor second = inputs->gBuffer.getColorDescriptors()[1];
    inputs->gBuffer.editColorDescriptors().pop_back();
    EdgeHighlightPass* pass = new EdgeHighlightPass("edges");
    pipeline->addPass(pass);
    ASSERT_TRUE(frame());
    kx::kxShader* partial = pass->getShader();
    ASSERT_NE(partial, nullptr);
    // With one attachment left in the G-buffer the normal and flags inputs drop out of the key, so
    // the full layout's variant cannot be mistaken for this one.
    EXPECT_EQ(partial->getShaderName(), "edgeHighlightEH_BASICOutTexturergbaReconstructedDepthrgb");
    // The G-buffer gains its second attachment: the variant of the full layout at once.
    inputs->gBuffer.editColorDescriptors().push_back(second);
    ASSERT_TRUE(frame());
    ASSERT_NE(pass->getShader(), partial);
    EXPECT_EQ(pass->getShader()->getShaderName(), "edgeHighlightEH_BASIC" + kEdgeInputs);
    // The getNormal text with a texture read appears only in the variant that has a normal input.
    // The partial variant is read after the pass has moved on to another one, so a layout change
    // must not destroy variants already derived.
    EXPECT_NE(pass->getShader()->fragmentSource.find("getNormal(pTexCoord) (texture("), std::string::npos);
    EXPECT_EQ(partial->fragmentSource.find("getNormal(pTexCoord) (texture("), std::string::npos);
}

TEST_F(FXPassTest, EdgeHighlightDerivesEachModeVariantOnce) {
    inputs->image = Grey;
    inputs->depth = FlatDepth;
    inputs->normal = FacingNormal;
    inputs->ids = Ids;
    EdgeHighlightPass* pass = new EdgeHighlightPass("edges");
    pipeline->addPass(pass);
    ASSERT_TRUE(frame());
    kx::kxShader* basic = pass->getShader();
    pass->setHighlightMode(EdgeHighlightPass::EH_EDGE_AND_FLAT);
    ASSERT_TRUE(frame());
    kx::kxShader* flat = pass->getShader();
    ASSERT_NE(basic, nullptr);
    ASSERT_NE(flat, nullptr);
    EXPECT_NE(basic, flat);
    EXPECT_EQ(flat->getShaderName(), "edgeHighlightEH_EDGE_AND_FLAT" + kEdgeInputs);
    // The newline at the end of the search text makes the whole define match, so a longer name
    // that merely begins the same way is not counted.
    EXPECT_NE(flat->fragmentSource.find("#define EH_EDGE_AND_FLAT\n"), std::string::npos);
    EXPECT_EQ(flat->fragmentSource.find("#define EH_BASIC\n"), std::string::npos);
    EXPECT_NE(basic->fragmentSource.find("#define EH_BASIC\n"), std::string::npos);
    // Back and forth: the registered variants are found again, never derived anew.
    for (int round = 0; round < 2; ++round) {
        pass->setHighlightMode(EdgeHighlightPass::EH_BASIC);
        ASSERT_TRUE(frame());
        // Comparing addresses, not names, shows that the very same shader object came back.
        EXPECT_EQ(pass->getShader(), basic);
        pass->setHighlightMode(EdgeHighlightPass::EH_EDGE_AND_FLAT);
        ASSERT_TRUE(frame());
        EXPECT_EQ(pass->getShader(), flat);
    }
    EXPECT_EQ(shaders()->get("edgeHighlightEH_BASIC" + kEdgeInputs), basic);

    // The capture starts after the frames, so the single expected line can only come from the
    // rejected mode.
    kxtest::LogCapture log;
    // The cast forces a value outside the accepted modes into the setter, which has to log it and
    // keep the mode set before.
    pass->setHighlightMode(EdgeHighlightPass::EdgeHighlightMode(2));
    EXPECT_EQ(pass->getHighlightMode(), EdgeHighlightPass::EH_EDGE_AND_FLAT);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("2 is not a mode"), std::string::npos) << log.lines()[0];
}

TEST_F(FXPassTest, EdgeHighlightUniforms) {
    inputs->image = Grey;
    EdgeHighlightPass* pass = new EdgeHighlightPass("edges");
    pass->setEdgeColor(Wm4::ColorRGB(1.0f, 0.5f, 0.25f));
    pipeline->addPass(pass);
    ASSERT_TRUE(frame());
    kx::kxShader* shader = pass->getShader();
    ASSERT_TRUE(kx::FX::IsUsable(shader));
    EXPECT_EQ(kxtest::UniformValues(shader, "edgeColor", 3), (std::vector<float>{1.0f, 0.5f, 0.25f}));
    EXPECT_EQ(kxtest::UniformValues(shader, "sceneUnit", 1), std::vector<float>{1.0f});
    EXPECT_EQ(kxtest::UniformValues(shader, "scale", 1), std::vector<float>{1.0f});

    // 1920 x 1080 with a frustum 0.108 high at the near plane, uploaded by hand.
    const float frustum[6] = {-0.096f, 0.096f, -0.054f, 0.054f, 0.1f, 100.0f};
    // The first four numbers bound the near plane, the last two are near and far. The pixel size
    // follows from the height: (0.054 + 0.054) / 1080 = 0.0001. The width gives the same, 0.192 /
    // 1920.
    camera()->setFrustum(frustum, true);
    kx::kxOpenGLPassRenderingContext* passContext = context();
    passContext->camera = camera();
    passContext->viewportSize = Wm4::Vector2<int>(1920, 1080);
    // Repeats by hand what a frame does around uploadParameters, so that the context can hold any
    // camera and viewport size without rendering at that size.
    const auto upload = [&] {
        shaders()->use(shader);
        shader->activate();
        unsigned unit = 0;
        pass->uploadParameters(unit);
        EXPECT_EQ(unit, 0u);
        kx::FX::ReleaseShader(*shaders());
    };
    upload();
    const std::vector<float> pixel = kxtest::UniformValues(shader, "pixelViewSizeAtNear", 1);
    ASSERT_EQ(pixel.size(), 1u);
    // Compared with a tolerance because 0.054 and 0.0001 have no exact float form.
    EXPECT_NEAR(pixel[0], 0.0001f, 1e-9f);
    EXPECT_EQ(kxtest::UniformValues(shader, "viewportInv", 2),
              (std::vector<float>{1.0f / 1920, 1.0f / 1080}));
    EXPECT_EQ(kxtest::UniformValues(shader, "nearFar", 2), (std::vector<float>{0.1f, 100.0f}));

    // Without a camera: near and far 1 and 2, the pixel size left as the program holds it.
    glUseProgram(shader->getProgramId());
    // 7 is a marker that the pixel size computation would not give here. If it is still there
    // after the upload, the uniform was not written at all.
    glUniform1f(glGetUniformLocation(shader->getProgramId(), "pixelViewSizeAtNear"), 7.0f);
    glUseProgram(0);
    passContext->camera = nullptr;
    upload();
    EXPECT_EQ(kxtest::UniformValues(shader, "nearFar", 2), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(kxtest::UniformValues(shader, "pixelViewSizeAtNear", 1), std::vector<float>{7.0f});
}

TEST_F(FXPassTest, EdgeHighlightOutlinesADepthStepOnly) {
    inputs->image = Grey;
    inputs->depth = StepDepth;
    inputs->normal = FacingNormal;
    inputs->ids = Ids;
    EdgeHighlightPass* pass = new EdgeHighlightPass("edges");
    pass->setEdgeColor(Wm4::ColorRGB(1.0f, 0.0f, 0.0f));
    pipeline->addPass(pass);
    ASSERT_TRUE(frame());
    ASSERT_TRUE(frame());
    const Pixels result = output(pass->getOutput());
    ASSERT_FALSE(result.empty());
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const float* p = At(result, x, y);
            // Both sides of the jump are outlined, columns 31 and 32, so the line is two pixels
            // wide. The outermost rows and columns of the image must stay grey like the rest.
            const bool border = x == kSize / 2 - 1 || x == kSize / 2;
            const float expected[3] = {border ? 1.0f : 0.5f, border ? 0.0f : 0.5f, border ? 0.0f : 0.5f};
            // ASSERT stops at the first wrong pixel, so one mistake does not print thousands of
            // failures.
            ASSERT_EQ(p[0], expected[0]) << x << "," << y;
            ASSERT_EQ(p[1], expected[1]) << x << "," << y;
            ASSERT_EQ(p[2], expected[2]) << x << "," << y;
        }
    }
    // Its output replaces the image under "OUT_TEXTURE".
    EXPECT_EQ(kxtest::LockedTexture("OUT_TEXTURE",
                                    kx::FX::ImageDescriptor(kx::FX::ImageFormat::Float16, kSize, kSize)),
              pass->getOutput()->getBoundTexture(0).getTextureId());
}

TEST_F(FXPassTest, EdgeHighlightWithOneGBufferAttachmentKeepsItsSourcesEmpty) {
    inputs->image = Grey;
    inputs->depth = FlatDepth;
    inputs->normal = FacingNormal;
    // One attachment remains. The image and the depth do not depend on the second one, so inputs 0
    // and 1 are still filled while 2 and 3 keep texture 0.
    inputs->gBuffer.editColorDescriptors().pop_back();
    EdgeHighlightPass* pass = new EdgeHighlightPass("edges");
    pipeline->addPass(pass);
    ASSERT_TRUE(frame());
    EXPECT_NE(pass->getInputs()[0].textureId, 0u);
    EXPECT_NE(pass->getInputs()[1].textureId, 0u);
    EXPECT_EQ(pass->getInputs()[2].textureId, 0u);
    EXPECT_EQ(pass->getInputs()[3].textureId, 0u);
    EXPECT_EQ(pass->getShader()->getShaderName(), "edgeHighlightEH_BASICOutTexturergbaReconstructedDepthrgb");
}

// Counts the calls to initLightingData and passes each on to SSAOPass, so the pass under test
// behaves as usual.
class CountingSSAOPass : public SSAOPass {
public:
    using SSAOPass::SSAOPass;
    void initLightingData(std::vector<kx::LightingDataSource>& sources) override {
        ++initCalls;
        SSAOPass::initLightingData(sources);
    }
    int initCalls = 0;
};

TEST_F(FXPassTest, SSAOKeysDefaultsAndInitialisation) {
    for (const bool screenshot : {false, true}) {
        SCOPED_TRACE(screenshot ? "screenshot mode" : "normal mode");
        // The framework has already called SetUp once. Tearing down and setting up again gives
        // each mode a new engine and pipeline, and the calls stay paired. The inputs pointer
        // changes as well, so the image functions are set after this.
        TearDown();
        SetUp();
        inputs->image = Grey;
        inputs->depth = FlatDepth;
        inputs->normal = FacingNormal;
        inputs->ids = Ids;
        CountingSSAOPass* pass = new CountingSSAOPass("ssao", screenshot);
        pipeline->addPass(pass);
        EXPECT_EQ(pass->initCalls, 0);
        ASSERT_TRUE(frame());
        resize(32, 32);
        ASSERT_TRUE(frame());
        // The outputs follow the viewport at once.
        EXPECT_EQ(pass->getOutput()->getBoundTexture(0).getDescriptor().width, 32);
        EXPECT_EQ(pass->getOcclusionFramebuffer()->getDescriptor().height, 32);
        // Back to the first size, since the viewportInv check below expects 1/64 and not 1/32.
        resize(kSize, kSize);
        ASSERT_TRUE(frame());
        // Three frames and two size changes must still end in a single initialisation: a resize
        // renews the outputs but not the input descriptions.
        EXPECT_EQ(pass->initCalls, 1);
        const std::string suffix = screenshot ? "ScreenshotMode" : "";
        ASSERT_NE(pass->getOcclusionShader(), nullptr);
        ASSERT_NE(pass->getIncrementalComposeShader(), nullptr);
        ASSERT_NE(pass->getComposeShader(), nullptr);
        EXPECT_EQ(pass->getOcclusionShader()->getShaderName(), "SSAO" + kOcclusionInputs + suffix);
        EXPECT_EQ(pass->getIncrementalComposeShader()->getShaderName(),
                  "composeSSAOIncrOutTexturergba" + suffix);
        EXPECT_EQ(pass->getComposeShader()->getShaderName(), "composeSSAOOutTexturergba" + suffix);
        // Compares two booleans, so the define must be present in screenshot mode and absent in
        // normal mode.
        EXPECT_EQ(pass->getOcclusionShader()->fragmentSource.find("#define SCREENSHOT_HD_MODE\n") !=
                      std::string::npos,
                  screenshot);
        const kx::kxShader* occlusion = pass->getOcclusionShader();
        EXPECT_EQ(kxtest::UniformValues(occlusion, "sample_rad", 1), std::vector<float>{5.0f});
        EXPECT_EQ(kxtest::UniformValues(occlusion, "intensity", 1), std::vector<float>{5.0f});
        EXPECT_EQ(kxtest::UniformValues(occlusion, "scale", 1), std::vector<float>{2.0f});
        EXPECT_EQ(kxtest::UniformValues(occlusion, "bias", 1), std::vector<float>{0.1f});
        EXPECT_EQ(kxtest::UniformValues(occlusion, "sceneUnit", 1), std::vector<float>{1.0f});
        EXPECT_EQ(kxtest::UniformValues(occlusion, "viewportInv", 2),
                  (std::vector<float>{1.0f / kSize, 1.0f / kSize}));
        EXPECT_EQ(kxtest::UniformValues(pass->getIncrementalComposeShader(), "Opacity", 1),
                  std::vector<float>{1.0f});
        EXPECT_EQ(kxtest::UniformInt(pass->getIncrementalComposeShader(), "SSAOMap"), 0);
    }
}

TEST_F(FXPassTest, SSAOLeavesAPlaneAloneAndDarkensAnInnerCorner) {
    inputs->image = Grey;
    inputs->normal = FacingNormal;
    inputs->ids = Ids;
    // A plane at distance 2 with a raised block (distance 1.9) over the right half.
    inputs->depth = [](int x, int y, float* p) {
        FlatDepth(x, y, p);
        // The block stands 0.1 nearer to the camera, with its foot between columns 31 and 32.
        if (x >= kSize / 2) p[2] = -1.9f;
    };
    SSAOPass* pass = new SSAOPass("ssao", false);
    pipeline->addPass(pass);
    ASSERT_TRUE(frame());
    ASSERT_TRUE(frame());
    const Pixels result = output(pass->getOutput());
    ASSERT_FALSE(result.empty());
    // Far from the block the plane is unoccluded: the image unchanged.
    for (int y = 0; y < kSize; ++y) {
        // Columns 0 to 23 must be untouched. Columns 24 to 30 are left unchecked because the
        // darkening may fade out there. The block's own top, from column 32 on, has nothing in
        // front of it and stays at 0.5.
        for (int x = 0; x < kSize / 2 - 8; ++x) ASSERT_EQ(At(result, x, y)[0], 0.5f) << x << "," << y;
        for (int x = kSize / 2; x < kSize; ++x) ASSERT_EQ(At(result, x, y)[0], 0.5f) << x << "," << y;
    }
    // Beside the block's foot the lower plane is occluded.
    EXPECT_LT(At(result, kSize / 2 - 1, kSize / 2)[0], 0.5f);
    // Occlusion darkens the colour only, alpha keeps its 1.
    EXPECT_EQ(At(result, kSize / 2 - 1, kSize / 2)[3], 1.0f);
}

TEST_F(FXPassTest, SSAOWithThreeGBufferAttachmentsNeverFillsItsInputs) {
    inputs->image = Grey;
    inputs->depth = FlatDepth;
    inputs->normal = FacingNormal;
    inputs->ids = Ids;
    // Repeats the first attachment's description to get a third attachment. With that count the
    // occlusion inputs keep their three descriptions but receive no textures, even after a second
    // frame.
    inputs->gBuffer.editColorDescriptors().push_back(inputs->gBuffer.getColorDescriptors()[0]);
    SSAOPass* pass = new SSAOPass("ssao", false);
    pipeline->addPass(pass);
    ASSERT_TRUE(frame());
    ASSERT_TRUE(frame());
    ASSERT_EQ(pass->getOcclusionInputs().size(), 3u);
    for (const kx::LightingDataSource& source : pass->getOcclusionInputs()) EXPECT_EQ(source.textureId, 0u);
}

// Every pass puts back the GL state it found, whatever it was.
TEST_F(FXPassTest, PassesRestoreTheGLStateTheyChange) {
    inputs->image = Grey;
    inputs->depth = FlatDepth;
    inputs->normal = FacingNormal;
    inputs->ids = Ids;
    EdgeHighlightPass* edges = new EdgeHighlightPass("edges");
    SSAOPass* ssao = new SSAOPass("ssao", false);
    pipeline->addPass(edges);
    pipeline->addPass(ssao);
    // One ordinary frame prepares the shaders, the framebuffers and the published images that the
    // runs by hand below rely on.
    ASSERT_TRUE(frame());
    for (kx::kxOpenGLPass* pass : std::vector<kx::kxOpenGLPass*>{edges, ssao}) {
        for (const bool on : {false, true}) {
            SCOPED_TRACE(std::string(pass->getTypeName()) + (on ? " state on" : " state off"));
            // Outside the pipeline the test has to supply the context and call begin, run and end
            // in that order itself.
            pass->setCurrentContext(context());
            pass->begin(false);
            const auto set = [](GLenum capability, bool enabled) {
                enabled ? glEnable(capability) : glDisable(capability);
            };
            set(GL_DEPTH_TEST, on);
            set(GL_BLEND, !on);
            // Blending is always set opposite to the depth test and the depth mask. A pass that
            // left any of them at a fixed value would pass one of the two rounds and fail the
            // other.
            glDepthMask(on ? GL_TRUE : GL_FALSE);
            // Unit 3 is not the default, so a pass that simply ends on unit 0 is noticed.
            glActiveTexture(GL_TEXTURE3);
            pass->run();
            EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), on ? GL_TRUE : GL_FALSE);
            EXPECT_EQ(glIsEnabled(GL_BLEND), on ? GL_FALSE : GL_TRUE);
            // 2 is neither GL_TRUE nor GL_FALSE, so the check fails if the query writes nothing.
            // The -1 for the program below serves the same end.
            GLboolean mask = 2;
            glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
            EXPECT_EQ(mask, on ? GL_TRUE : GL_FALSE);
            GLint unit = 0;
            glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
            EXPECT_EQ(unit, GL_TEXTURE3);
            GLint program = -1;
            glGetIntegerv(GL_CURRENT_PROGRAM, &program);
            EXPECT_EQ(program, 0);
            // The shader manager keeps its own record of the current shader, which has to be
            // cleared along with GL's program.
            EXPECT_EQ(shaders()->getCurrent(), nullptr);
            pass->end(false, false, false);
            glActiveTexture(GL_TEXTURE0);
        }
    }
}

// A catalog where "SmoothAA" does not compile and "edgeHighlight" is missing.
class BrokenCatalogTest : public FXPassTest {
protected:
    void SetUp() override {
        FXPassTest::SetUp();
        if (HasFatalFailure()) return;
        // Its own folder: ctest runs this fixture's tests side by side.
        folder = tmp.path() + "/";
        // Each unnamed stream is destroyed at the end of its statement, which writes and closes
        // the file before the catalog is read below. The vertex shader is well formed, the
        // fragment shader fails on an undeclared name.
        std::ofstream(folder + "quad.vert")
            << "#version 130\nin vec3 vertexPosition;\nin vec2 vertexTCoord0;\n"
               "out vec4 posPos;\nvoid main() { posPos = vec4(vertexTCoord0, 0.0, 0.0);"
               " gl_Position = vec4(vertexPosition, 1.0); }\n";
        std::ofstream(folder + "broken.frag")
            << "#version 130\nout vec4 fragColor;\nvoid main() { fragColor = "
               "undeclaredColour; }\n";
        std::ofstream(folder + "catalog.json")
            << R"({"SmoothAA": {"vertexShader": "quad.vert", "pixelShader": "broken.frag"}})";
        // Drops the shaders held so far, so that lookups by name can only find what the new
        // catalog provides.
        shaders()->destroyShaderMap();
        log.reset(new kxtest::LogCapture());
        engine->setAndParseShaderCatalog(folder + "catalog.json", folder);
    }
    void TearDown() override {
        // Ends the capture before the engine is taken down, so it does not outlast the fixture it
        // watches.
        log.reset();
        FXPassTest::TearDown();
    }
    kxtest::TempFolder tmp{"fx_broken_catalog"};
    std::string folder;
    std::unique_ptr<kxtest::LogCapture> log;  // from before the catalog is read
};

TEST_F(BrokenCatalogTest, MissingAndBrokenProgramsClearTheirOutputAndTheFrameGoesOn) {
    inputs->imageFormat = kx::FX::ImageFormat::RGBA8;
    inputs->image = Grey;
    SmoothAAPass* smooth = new SmoothAAPass("smooth");
    pipeline->addPass(smooth);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(frame());
        const Pixels result = output(smooth->getOutput());
        ASSERT_FALSE(result.empty());
        // The input is grey 0.5 with alpha 1, so zeros in all four channels show that the output
        // was cleared and not copied from the input or left undrawn.
        for (float value : result) ASSERT_EQ(value, 0.0f);
    }
    // One diagnostics block in all: the catalog's; the frames add none.
    int blocks = 0;
    // Counts the lines with this text, one for each diagnostics block. Trying to compile the
    // broken program again in every frame would raise the count above 1.
    for (const std::string& line : log->lines()) {
        if (line.find(" result of ") != std::string::npos) ++blocks;
    }
    EXPECT_EQ(blocks, 1);
    // Without a usable program the pass is still run in each frame, it just has nothing to draw
    // with.
    EXPECT_EQ(smooth->getRunCount(), 2u);
    EXPECT_EQ(inputs->runs, 2);
}

TEST_F(BrokenCatalogTest, MissingEdgeHighlightProgramClearsTheImage) {
    inputs->image = Grey;
    EdgeHighlightPass* edges = new EdgeHighlightPass("edges");
    SSAOPass* ssao = new SSAOPass("ssao", false);
    pipeline->addPass(edges);
    pipeline->addPass(ssao);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(frame());
        EXPECT_EQ(edges->getShader(), nullptr);
        // The second pass has no program either. Its output has to be zero too, so the missing
        // programs do not leave old pixels further down the chain.
        for (kx::FrameBufferObject* framebuffer : {edges->getOutput(), ssao->getOutput()}) {
            const Pixels result = output(framebuffer);
            ASSERT_FALSE(result.empty());
            for (float value : result) ASSERT_EQ(value, 0.0f);
        }
    }
    // Clearing the output leaves the clear colour it found.
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    // Runs the pass by hand, outside frame(), so that nothing else can set the clear colour
    // between the call above and the query below. The four values differ and are exact in a float,
    // so a swapped channel would show.
    edges->setCurrentContext(context());
    edges->begin(false);
    edges->run();
    edges->end(false, false, false);
    float clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(std::vector<float>(clear, clear + 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
}

}  // namespace
