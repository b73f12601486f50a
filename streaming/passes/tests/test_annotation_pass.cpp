// The annotation pass over a frame: one framed annotation drawn by the annotation renderer and
// composed over a grey frame with its depth and identifiers. Inside the frame the annotation's
// colour and its identifier (24 bits, as the renderer encodes it) take over; outside the frame is
// kept; without identifiers the pass has one colour attachment and the identifiers keep their
// texture. A frame with nothing drawn stays as it was.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "annotations/rendering/kxGLCadAnnotationRenderer.h"
#include "kxSvg/kxSvgDriver.h"
#include "rendering/tests/OcclusionScene.h"
#include "streaming/passes/tqAnnotationPass.h"

namespace {

using Vec = Wm4::Vector3<float>;
constexpr float kExtent = 40.0f;  // the camera sees x and y from 0 to kExtent
const uint8_t kYellow[3] = {200, 200, 0};

struct Format {
    unsigned internal, external, type, filter;
};
// A Format describes both how an attachment is created and how its texture is looked up by name;
// attachment() and description() build on the same one so that the two can't drift apart.
const Format kColor = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT, GL_LINEAR};
const Format kIds = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST};

// Fixture that builds a finished frame first (frameTextures), puts an annotation into a renderer
// (addAnnotation), lets the pass under test compose it (runPass) and reads the result back by
// texture name (read, at). The tests hand the pass no pointer to frame; the textures are shared
// through their names.
class AnnotationPassTest : public kxtest::OcclusionScene {
protected:
    void SetUp() override {
        OcclusionScene::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the failure has
        // to be checked here before the shaders are used.
        if (HasFatalFailure()) return;
        const std::string streaming = ZQ_STREAMING_SHADER_CATALOG;
        shaders()->setShaderFolder(streaming);
        ASSERT_TRUE(shaders()->parseAndAnalyzeCatalogFile(streaming + "catalog.json"));
        // Looking down -z from (20, 20, 50) with half extents of 20 gives x and y from 0 to 40;
        // annotations at z = 0 lie 50 away, between the clip distances 1 and 100.
        camera.setFrame(Vec(kExtent / 2, kExtent / 2, 50.0f), Vec(0, 0, -1), Vec(0, 1, 0));
        camera.setOrthographic(kExtent / 2, kExtent / 2, 1.0f, 100.0f);
        scene.reset(new kx::kxGLCadAnnotationRenderer(kx::kxPointer<kx::kxNode>(new kx::kxNode()),
                                                      kx::AnnotationRendererCallbacks()));
        frameTextures();
    }
    void TearDown() override {
        frame = nullptr;
        scene.reset();
        OcclusionScene::TearDown();
    }
    static kx::FBOColorDescriptor attachment(const Format& f, const char* name) {
        kx::FBOColorDescriptor d(kx::TM_Dynamic, true, kx::TextureInternalFormat(f.internal),
                                 kx::TextureExternalFormat(f.external), kx::TextureType(f.type),
                                 kx::TextureMagFilter(f.filter), kx::TextureMinFilter(f.filter), 0);
        d.lockName = name;
        return d;
    }
    static kx::TextureDescriptor description(const Format& f) {
        kx::TextureDescriptor d;
        attachment(f, "").copyToTextureDescriptor(d);
        d.width = d.height = kSize;
        d.target = kx::TT_Texture2D;
        return d;
    }
    // The frame: grey colour, identifier 0x030201 everywhere, depth at the far plane.
    void frameTextures() {
        frame = new kx::FrameBufferObject(false);
        kx::FBODescriptor d(kSize, kSize, kx::TT_Texture2D);
        d.editColorDescriptors().push_back(attachment(kColor, "OUT_TEXTURE"));
        d.editColorDescriptors().push_back(attachment(kIds, "UNPACKED_INSTANCE_IDS"));
        kx::FBOColorDescriptor depth = depthDescriptor();
        depth.lockName = "DEPTH_COPY";
        d.setDepthDescriptor(depth);
        frame->setDescriptor(d);
        // The capture binds the framebuffer, and the depth is cleared by hand inside it; the
        // colour textures are filled afterwards by write(), which finds them by name.
        frame->beginCapture(false, 0);
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT);
        frame->endCapture();
        write("OUT_TEXTURE", kColor, {128, 128, 128, 255});
        write("UNPACKED_INSTANCE_IDS", kIds, {1, 2, 3, 255});
    }
    void write(const char* name, const Format& f, const std::vector<unsigned char>& texel) {
        // The existing texture object is filled in place, so its id and its name stay valid. A
        // missing name fails the test, but the assertion returns only from this helper.
        const kx::TextureReference t = textures()->tryRequestNamedTexture(name, description(f));
        ASSERT_TRUE(t.isValid()) << name;
        std::vector<unsigned char> texels;
        for (int i = 0; i < kSize * kSize; ++i) texels.insert(texels.end(), texel.begin(), texel.end());
        glBindTexture(GL_TEXTURE_2D, t.getTextureId());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // Reads a whole texture as RGBA bytes, rows bottom-up. An unknown name is reported as a
    // failure and gives zeros of the full size, so at() can still index the result; id is left
    // untouched then.
    std::vector<unsigned char> read(const char* name, const Format& f, unsigned* id = nullptr) {
        const kx::TextureReference t = textures()->tryRequestNamedTexture(name, description(f));
        std::vector<unsigned char> texels(size_t(kSize) * kSize * 4);
        EXPECT_TRUE(t.isValid()) << name;
        if (!t.isValid()) return texels;
        if (id != nullptr) *id = t.getTextureId();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, t.getTextureId());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return texels;
    }
    static const unsigned char* at(const std::vector<unsigned char>& p, float worldX, float worldY) {
        // (10, 20) falls on column kSize / 4 and row kSize / 2. Coordinates must stay below
        // kExtent: 40 would give index kSize, one past the row. The pointer is valid as long as
        // the vector.
        const int x = int(std::floor(worldX / kExtent * kSize)),
                  y = int(std::floor(worldY / kExtent * kSize));
        return &p[(size_t(y) * kSize + size_t(x)) * 4];
    }
    // Returns the identifier the renderer gave to the single annotation, looked up through the
    // view instance; the first test compares it with the bytes in the identifier texture.
    uint32_t addAnnotation() {
        const std::string text =
            R"(<svg xmlns="http://www.w3.org/2000/svg">)"
            R"(<rect x="0" y="0" width="16" height="12" fill="none" stroke="black"/></svg>)";
        kx::svg::ItemInterfacePointer item;
        std::string message;
        EXPECT_TRUE(kx::svg::ReadSvgText(text.data(), text.size(), item, message)) << message;
        kx::kxPointer<kx::kxCadAnnotation> a(new kx::kxCadAnnotation());
        a->SetName("note");
        // The anchor is the upper left corner: x runs from 4 to 4 + 16 = 20, and y down from 30 to
        // 30 - 12 = 18.
        a->setAnchor(Vec(4, 30, 0));  // frame x 4 .. 20, y 18 .. 30
        a->setColor(kYellow[0], kYellow[1], kYellow[2]);
        a->setContent(item);
        kx::kxPointer<kx::kxCadAnnotationView> view(new kx::kxCadAnnotationView());
        view->SetName("view");
        view->editAnnotations() = {a};
        kx::kxGenericTransformation<float> identity;
        identity.MakeIdentity();
        const uint32_t instance = scene->addViewInstance(view, identity, 1);
        return scene->getViewInstanceMap().at(instance)->annotationIds.at(0);
    }
    // Plays the pipeline's part for a pass outside any pipeline: variables are resolved first,
    // then the context is set, then begin() and run() follow.
    void runPass(tq::AnnotationPass& pass) {
        kx::kxPipelineCompileContext compile;
        pass.inOutVariableResolution(&compile);
        EXPECT_TRUE(compile.errors.empty());  // "AllowPulseHighlight" is optional
        pass.setCurrentContext(context.get());
        pass.begin(false);
        pass.run();
    }

    std::unique_ptr<kx::kxGLCadAnnotationRenderer> scene;
    kx::kxPointer<kx::FrameBufferObject> frame;
};

TEST_F(AnnotationPassTest, ComposedOverTheFrameWithItsIdentifiers) {
    const uint32_t id = addAnnotation();
    kx::kxPointer<tq::AnnotationPass> pass(new tq::AnnotationPass("annotations", *scene, true));
    GLint depthFunc = 0, activeUnit = 0;
    const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    runPass(*pass);
    // GL state back as it was.
    GLint after = 0;
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), depthTest);
    glGetIntegerv(GL_DEPTH_FUNC, &after);
    EXPECT_EQ(after, depthFunc);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &after);
    EXPECT_EQ(after, activeUnit);
    EXPECT_EQ(pass->getFBO().getDescriptor().getColorDescriptors().size(), 2u);
    const std::vector<unsigned char> colour = read("OUT_TEXTURE", kColor);
    const std::vector<unsigned char> ids = read("UNPACKED_INSTANCE_IDS", kIds);
    // (10, 20) lies in the rectangle's interior, away from the black stroke; the SVG has no fill,
    // so the yellow there is the annotation's own colour.
    const unsigned char* inside = at(colour, 10, 20);
    EXPECT_NEAR(inside[0], kYellow[0], 2);
    EXPECT_NEAR(inside[1], kYellow[1], 2);
    EXPECT_NEAR(inside[2], kYellow[2], 2);
    const unsigned char* insideId = at(ids, 10, 20);
    // Red is the lowest byte: the untouched frame value 1, 2, 3 would read as 0x030201.
    EXPECT_EQ(uint32_t(insideId[0]) | uint32_t(insideId[1]) << 8 | uint32_t(insideId[2]) << 16, id);
    const unsigned char* outside = at(colour, 35, 35);
    EXPECT_EQ(outside[0], 128);
    EXPECT_EQ(outside[2], 128);
    const unsigned char* outsideId = at(ids, 35, 35);
    EXPECT_EQ(outsideId[0], 1);
    EXPECT_EQ(outsideId[2], 3);
    // The frozen highlight colour without "AllowPulseHighlight".
    const Wm4::ColorRGB highlight = pass->computeHighlightColor();
    // Frozen factor 0.8: red is 0.9372549 * 0.8 + 0.2 = 0.9498039, green and blue are scaled
    // without the offset.
    EXPECT_NEAR(highlight[0], 0.9498039f, 1e-5f);
    EXPECT_NEAR(highlight[1], 0.6713725f, 1e-5f);
    EXPECT_NEAR(highlight[2], 0.2227451f, 1e-5f);
}

TEST_F(AnnotationPassTest, WithoutIdentifiersTheIdentifierTextureStays) {
    addAnnotation();
    unsigned before = 0, after = 0;
    // Keeps the texture id, to show later that the name still leads to the same object.
    read("UNPACKED_INSTANCE_IDS", kIds, &before);
    kx::kxPointer<tq::AnnotationPass> pass(new tq::AnnotationPass("annotations", *scene, false));
    runPass(*pass);
    EXPECT_EQ(pass->getFBO().getDescriptor().getColorDescriptors().size(), 1u);
    const std::vector<unsigned char> ids = read("UNPACKED_INSTANCE_IDS", kIds, &after);
    EXPECT_EQ(before, after);
    // The byte under the annotation is still the frame's 1, while the colour read at the same
    // pixel below has turned yellow.
    EXPECT_EQ(at(ids, 10, 20)[0], 1);
    const std::vector<unsigned char> colour = read("OUT_TEXTURE", kColor);
    EXPECT_NEAR(at(colour, 10, 20)[0], kYellow[0], 2);
}

TEST_F(AnnotationPassTest, NothingDrawnLeavesTheFrame) {
    unsigned before = 0, after = 0;
    read("OUT_TEXTURE", kColor, &before);
    kx::kxPointer<tq::AnnotationPass> pass(new tq::AnnotationPass("annotations", *scene, true));
    runPass(*pass);
    read("OUT_TEXTURE", kColor, &after);
    // Texture ids are compared here, not texels: with no annotation added, OUT_TEXTURE must still
    // name the same object.
    EXPECT_EQ(before, after);
}

}  // namespace
