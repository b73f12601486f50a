// The visibler debug overlay over a grey image and a wall's depth copy: two overlapping boxes in
// front of the wall (darker where they overlap), one behind it (not shown); the blend values are
// checked against the alpha-blend arithmetic, the image against its golden.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/glcontext/testsupport/GoldenImage.h"
#include "rendering/tests/OcclusionScene.h"
#include "streaming/passes/zqVisiblersRenderingPass.h"

namespace {

// Each test starts from a fresh grey image, a wall depth and a pass holding three boxes, all
// visible; draw() blends onto whatever the image already holds, so repeated frames add up.
class VisiblersDebugTest : public kxtest::OcclusionScene {
protected:
    void SetUp() override {
        OcclusionScene::SetUp();
        // A failed ASSERT in the base SetUp() returns only from that function, so it has to be
        // asked for here before the base's objects are used.
        if (HasFatalFailure()) return;
        const std::string streaming = ZQ_STREAMING_SHADER_CATALOG;
        shaders()->setShaderFolder(streaming);
        ASSERT_TRUE(shaders()->parseAndAnalyzeCatalogFile(streaming + "catalog.json"));
        wallDepth("DEPTH_COPY");
        // The image the overlay draws over: mid grey.
        image = new kx::FrameBufferObject(false);
        kx::FBODescriptor description(kSize, kSize, kx::TT_Texture2D);
        kx::FBOColorDescriptor colour(kx::TM_Dynamic, true, kx::TextureInternalFormat(GL_RGBA8),
                                      kx::TextureExternalFormat(GL_RGBA), kx::TextureType(GL_UNSIGNED_INT),
                                      kx::TextureMagFilter(GL_LINEAR), kx::TextureMinFilter(GL_LINEAR), 0);
        colour.lockName = "OUT_TEXTURE";
        description.editColorDescriptors().push_back(colour);
        description.setDepthDescriptor(depthDescriptor());  // a target needs one; unnamed scratch
        image->setDescriptor(description);
        // Nothing is drawn here; the capture runs so that the target's texture exists under its
        // lock name before outTexture() looks it up.
        image->beginCapture(false, 0);
        image->endCapture();
        const kx::TextureReference texture = outTexture();
        ASSERT_TRUE(texture.isValid());
        // All four channels are 128, alpha included. A row is kSize * 4 bytes, a multiple of four,
        // so GL's default unpack alignment adds no padding.
        const std::vector<unsigned char> grey(size_t(kSize) * kSize * 4, 128);
        glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, grey.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        pass = new zq::zqVisiblersRenderingPass("visiblers");
        pass->setCurrentContext(context.get());
        // 0 and 1 overlap in front of the wall, 2 is behind it.
        pass->updateVisiblers(
            {kxBBox(-0.6f, -0.2f, 1.2f, 0.1f, 0.2f, 1.8f), kxBBox(-0.1f, -0.2f, 1.2f, 0.6f, 0.2f, 1.8f)});
        // A second call adds to the boxes of the first, so this one gets index 2 and the count
        // becomes 3.
        pass->updateVisiblers({kxBBox(-0.3f, 0.6f, -2.0f, 0.3f, 0.9f, -1.5f)});
    }
    // Both pointers are dropped while the base fixture still stands, since deleting GL objects
    // needs their context.
    void TearDown() override {
        pass = nullptr;
        image = nullptr;
        OcclusionScene::TearDown();
    }
    void draw() {
        pass->begin(false);
        pass->run();
    }
    // The lookup builds its descriptor from the target's own colour attachment, so the formats
    // match; size and target are set by hand. The result can be invalid, and callers test it.
    kx::TextureReference outTexture() {
        kx::TextureDescriptor d;
        image->getDescriptor().getColorDescriptors()[0].copyToTextureDescriptor(d);
        d.width = d.height = kSize;
        d.target = kx::TT_Texture2D;
        return textures()->tryRequestNamedTexture("OUT_TEXTURE", d);
    }
    // The image's texels, bottom row first.
    std::vector<unsigned char> pixels() {
        const kx::TextureReference texture = outTexture();
        std::vector<unsigned char> out(size_t(kSize) * kSize * 4);
        EXPECT_TRUE(texture.isValid());
        // EXPECT_TRUE does not stop the function; the zero-filled buffer has full size, so at()
        // stays in range for the caller.
        if (!texture.isValid()) return out;
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return out;
    }
    static const unsigned char* at(const std::vector<unsigned char>& p, int x, int y) {
        return &p[(size_t(y) * kSize + size_t(x)) * 4];
    }
    // Takes fractions of 1. The tolerance of two levels out of 255 covers 8-bit rounding, which
    // happens again at each blend.
    static void expectRedGreen(const unsigned char* texel, double red, double green) {
        EXPECT_NEAR(texel[0], red * 255.0, 2.0);
        EXPECT_NEAR(texel[1], green * 255.0, 2.0);
    }

    kx::kxPointer<kx::FrameBufferObject> image;
    kx::kxPointer<zq::zqVisiblersRenderingPass> pass;
};

TEST_F(VisiblersDebugTest, OverlappingBoxesDarkerHiddenOnesAbsent) {
    ASSERT_EQ(pass->getBoxCount(), 3u);
    EXPECT_EQ(pass->getVisibleBits(), std::vector<bool>(3, true));
    draw();
    const std::vector<unsigned char> p = pixels();
    // Alpha 0.2 over grey 0.5: one box 0.2 + 0.8 x 0.5, two boxes 0.2 + 0.8 x that.
    const double grey = 128.0 / 255.0;
    // In levels: grey is 128, red rises to about 153 under one box and 174 under two, while green,
    // which the box colour lacks, falls to about 102 and 82.
    const double one = 0.2 + 0.8 * grey, two = 0.2 + 0.8 * one;
    expectRedGreen(at(p, 26, 32), one, 0.8 * grey);
    expectRedGreen(at(p, 32, 32), two, 0.8 * 0.8 * grey);
    expectRedGreen(at(p, 32, 38), grey, grey);  // box 2, behind the wall
    expectRedGreen(at(p, 2, 2), grey, grey);
    EXPECT_TRUE(
        kxtest::CompareWithGolden(std::string(ZQ_PASSES_GOLDEN) + "/visiblers_debug.png", p, kSize, kSize));
}

TEST_F(VisiblersDebugTest, VisibleSetsAndItemsPastTheBoxes) {
    kxtest::LogCapture log;
    zqLoader::Visibility set;
    // Indices run from 0 to 2, so 1 is kept while 7 and 3 are both past the end; 3 is the first
    // index out of range.
    set.items = {{1, 0}, {7, 0}, {3, 0}};
    pass->updateVisibleSet(set);
    EXPECT_EQ(pass->getVisibleBits(), (std::vector<bool>{false, true, false}));
    draw();
    draw();
    const size_t lines = std::count_if(log.lines().begin(), log.lines().end(), [](const std::string& line) {
        return line.find("ignores 2 visible items past its 3 boxes") != std::string::npos;
    });
    EXPECT_EQ(lines, 2u);  // one per frame
    std::vector<unsigned char> p = pixels();
    const double grey = 128.0 / 255.0;
    expectRedGreen(at(p, 26, 32), grey, grey);
    // Box 1 only, drawn by both frames over the same image.
    const double once = 0.2 + 0.8 * grey;
    // Two frames of one box give the same levels as two overlapping boxes in one frame: red about
    // 174, green about 82.
    expectRedGreen(at(p, 38, 32), 0.2 + 0.8 * once, 0.8 * 0.8 * grey);
    // An empty set hides every box, whereas resetting drops the set and shows them all again.
    pass->updateVisibleSet(zqLoader::Visibility());
    EXPECT_EQ(pass->getVisibleBits(), std::vector<bool>(3, false));
    pass->resetVisibleSet();
    EXPECT_EQ(pass->getVisibleBits(), std::vector<bool>(3, true));
    EXPECT_NE(pass->getBlendShader(), nullptr);
    EXPECT_NE(pass->getAccumulationShader(), nullptr);
    // GL state back as it was.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    // Starts as the failing value, so a query that writes nothing cannot pass.
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_TRUE(mask);
    GLint front = 0;
    glGetIntegerv(GL_FRONT_FACE, &front);
    EXPECT_EQ(front, GL_CCW);
}

}  // namespace
