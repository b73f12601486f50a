// The two chains of passes, two frames each, against their golden images:
//   an 8-bit image under "OUT_TEXTURE" -> 2D primitives (selection cube, dashed line, a point half
//   behind a depth wall) -> smoothing;
// with no CRITICAL line of the texture manager on the way.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "glcontext/testsupport/GoldenImage.h"
#include "kxSceneGraph/kxSelectionCube.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/passes/fx/kxSmoothAAPass.h"
#include "rendering/passes/overlay/kx2DPrimitivesPass.h"
#include "test_fx_support.h"

namespace {

using Vec = Wm4::Vector3<float>;

const std::string kGolden = std::string(KX_RENDERING_TEST_DATA) + "/golden/";
constexpr int kSize = 128;

// The RGBA8 bytes of the texture locked under "OUT_TEXTURE" with the 8-bit description.
std::vector<unsigned char> OutBytes() {
    const unsigned texture = kxtest::LockedTexture(
        "OUT_TEXTURE", kx::FX::ImageDescriptor(kx::FX::ImageFormat::RGBA8, kSize, kSize));
    std::vector<unsigned char> bytes(size_t(kSize) * kSize * 4);
    if (texture == 0) return {};
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return bytes;
}

int CriticalLines(const kxtest::LogCapture& log) {
    int count = 0;
    for (const std::string& line : log.lines()) {
        if (line.rfind("CRITICAL", 0) == 0) {
            ADD_FAILURE() << line;
            ++count;
        }
    }
    return count;
}

class ChainTest : public kxtest::FXEngineTest {
protected:
    void SetUp() override {
        FXEngineTest::SetUp();
        if (HasFatalFailure()) return;
        resize(kSize, kSize);
        camera()->setFrame(Vec(1.2f, 0.9f, 3.0f), Vec(-1.2f, -0.9f, -3.0f), Vec(0.0f, 1.0f, 0.0f));
    }
};

TEST_F(ChainTest, OverlayThenSmoothing) {
    kxtest::InputsPass* inputs = new kxtest::InputsPass();
    inputs->imageFormat = kx::FX::ImageFormat::RGBA8;
    inputs->image = [](int x, int y, float* p) {
        p[0] = 0.1f + 0.3f * float(x) / kSize, p[1] = 0.15f, p[2] = 0.2f + 0.3f * float(y) / kSize,
        p[3] = 1.0f;
    };
    // A wall in front of everything over the left half.
    inputs->sceneDepth = [](int x, int) { return x < kSize / 2 ? 0.05f : 1.0f; };
    pipeline->addPass(inputs);
    pipeline->addPass(new kx::kx2DPrimitivesPass("overlay"));
    kx::FX::SmoothAAPass* smooth = new kx::FX::SmoothAAPass("smooth");
    smooth->setSubPixelOffset(4);
    smooth->setDirectionReduce(8);
    pipeline->addPass(smooth);

    kx::kxSelectionCube* cube = new kx::kxSelectionCube(Vec(0.2f, 0.2f, -0.4f), Vec(0.8f, 0.8f, 0.2f));
    const Wm4::ColorRGB faces[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    for (int f = 0; f < 6; ++f) cube->setFaceColor(f, faces[f]);
    cube->setFrontDepthFaceTransparency(0.7f);
    cube->setBackDepthFaceTransparency(0.3f);
    cube->setEdgeColor(Wm4::ColorRGB(1.0f, 1.0f, 1.0f));
    scene->AttachChild(cube);
    kx::kxLine* line = kxtest::MakeLine(Vec(-1.0f, -0.6f, 0.0f), Vec(0.9f, -0.3f, 0.0f), 1);
    line->setWidth(2.0f);
    scene->AttachChild(line);
    // The camera looks at the origin: the point sits on the wall's edge at the view's centre.
    scene->AttachChild(kxtest::MakePoint(Vec(0.0f, 0.0f, 0.0f), 12.0f));
    scene->raiseUpdateFlags(0x40);

    kxtest::LogCapture log;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(frame());
    EXPECT_EQ(CriticalLines(log), 0);
    const std::vector<unsigned char> bytes = OutBytes();
    ASSERT_EQ(bytes.size(), size_t(kSize) * kSize * 4);
    EXPECT_EQ(kxtest::LockedTexture("OUT_TEXTURE",
                                    kx::FX::ImageDescriptor(kx::FX::ImageFormat::RGBA8, kSize, kSize)),
              smooth->getOutput()->getBoundTexture(0).getTextureId());
    // The point's inner pixels: red behind the wall, green in front of the open half.
    const auto at = [&](int x, int y) { return &bytes[(size_t(y) * kSize + size_t(x)) * 4]; };
    EXPECT_EQ(at(kSize / 2 - 3, kSize / 2)[0], 255);
    EXPECT_EQ(at(kSize / 2 + 2, kSize / 2)[1], 255);
    EXPECT_TRUE(kxtest::CompareWithGolden(kGolden + "fx_chain_overlay.png", bytes, kSize, kSize));
}

}  // namespace
