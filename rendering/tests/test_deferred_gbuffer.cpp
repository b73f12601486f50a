// The G-buffer pass: attachments of the tabled formats as GL reports them, the single clear after a
// rebuild, the published description's address and the formats it drops.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

#include "DeferredTestFixture.h"

namespace {

// Side in pixels of the viewport given to prepare, and the width expected of every attachment in
// the format test. The resize step below uses 32, so this has to stay different from 32 for that
// step to prove anything.
constexpr int kSize = 64;

// Asks GL itself about mip level 0. If the query fails, value keeps its 0 and the comparison at
// the caller fails. The 2D binding is left at 0 instead of being restored, so callers must not
// count on a texture staying bound.
GLint TextureLevelParameter(GLuint texture, GLenum parameter) {
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, parameter, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

// Puts the G-buffer pass alone in a pipeline over the plane and sphere. Tests change the pass
// through the plain pointer, run a frame with updateEngine, then read back what the frame left in
// the textures.
class GBufferPassTest : public kxtest::DeferredEngineTest {
protected:
    void SetUp() override {
        // Overriding SetUp replaces the base version, so it has to be called here, before engine
        // objects are used.
        kxtest::DeferredEngineTest::SetUp();
        kx::kxPipeline* pipeline = prepare(content.scene.get(), content.cameraNode.get(), kSize);
        pass = new kx::kxOpenGLPassCreateGBuffer("gbuffer");
        pipeline->addPass(pass);
    }
    // Fills colour texture 0 with value, without the pass.
    void paint(float value) {
        // Writing around the pass turns the texture into a probe: a texel that still holds value
        // after a frame shows that the pass did not clear, a 0 shows that it did. GL's clear
        // colour stays at value afterwards.
        pass->getFBO()->bindFBO(false, 0);
        glClearColor(value, value, value, value);
        glClear(GL_COLOR_BUFFER_BIT);
        pass->getFBO()->unbindFBO();
    }
    // Only the red channel of the first texel is read. A failed read gives -1, which no test
    // paints or expects, so it cannot pass for a cleared 0.
    float firstTexel() {
        const std::vector<float> texels = kxtest::ReadTextureFloats(pass->getFBO()->getBoundTexture(0));
        return texels.empty() ? -1.0f : texels[0];
    }
    kxtest::PlaneAndSphere content;
    kx::kxOpenGLPassCreateGBuffer* pass = nullptr;
};

// One pass goes through all the formats in turn, so every case after the first also checks the
// change from the layout before it.
TEST_F(GBufferPassTest, TabledFormatsGiveCompleteFrameBuffers) {
    struct Case {
        unsigned depth;
        int components, precision;
        unsigned internal, external, depthExternal, depthType;
        GLint redBits, depthBits;  // as GL reports the textures
    };
    // Precision 0 selects 16-bit floats and 1 selects 32-bit floats: 4 components at precision 0
    // give GL_RGBA16F with 16 red bits. Depth formats with stencil need the packed
    // GL_DEPTH_STENCIL and GL_UNSIGNED_INT_24_8 pair, the others use GL_DEPTH_COMPONENT with
    // GL_FLOAT.
    const Case cases[] = {
        {GL_DEPTH_COMPONENT24, 3, 1, GL_RGB32F, GL_RGB, GL_DEPTH_COMPONENT, GL_FLOAT, 32, 24},
        {GL_DEPTH24_STENCIL8, 4, 0, GL_RGBA16F, GL_RGBA, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 16, 24},
        {GL_DEPTH_COMPONENT16, 2, 0, GL_RG16F, GL_RG, GL_DEPTH_COMPONENT, GL_FLOAT, 16, 16},
        {GL_DEPTH_COMPONENT32, 2, 1, GL_RG32F, GL_RG, GL_DEPTH_COMPONENT, GL_FLOAT, 32, 32},
        {GL_DEPTH24_STENCIL8, 3, 0, GL_RGB16F, GL_RGB, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 16, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth 0x" << std::hex << c.depth << std::dec << ", "
                                        << c.components << " components, precision " << c.precision);
        kx::GBufferFormat format;
        format.depthFormat = kx::TextureInternalFormat(c.depth);
        format.componentCount = c.components;
        format.precision = c.precision;
        // Three channels must become three colour attachments of one shared format. The channel
        // names and the depth name come back below as the lock names.
        format.channels = {{kx::TM_Dynamic, "A"}, {kx::TM_Dynamic, "B"}, {kx::TM_Dynamic, "C"}};
        format.depthName = "D";
        pass->setFormat(format);
        ASSERT_TRUE(engine->updateEngine());
        EXPECT_TRUE(pass->isLayoutUpdated());
        const kx::FBODescriptor& description = pass->getFBO()->getDescriptor();
        ASSERT_EQ(description.getColorDescriptors().size(), 3u);
        EXPECT_EQ(description.width, kSize);
        for (const kx::FBOColorDescriptor& colour : description.getColorDescriptors()) {
            EXPECT_EQ(unsigned(colour.internalFormat), c.internal);
            EXPECT_EQ(unsigned(colour.externalFormat), c.external);
            EXPECT_EQ(unsigned(colour.type), unsigned(GL_FLOAT));
            EXPECT_EQ(unsigned(colour.magFilter), unsigned(GL_NEAREST));
            EXPECT_EQ(unsigned(colour.minFilter), unsigned(GL_NEAREST));
            EXPECT_TRUE(colour.contextSized);
            EXPECT_EQ(colour.highestMipLevel, 0u);
        }
        EXPECT_EQ(description.getColorDescriptors()[1].lockName, "B");
        const kx::FBOColorDescriptor* depth = description.getDepthDescriptor();
        ASSERT_NE(depth, nullptr);
        EXPECT_EQ(unsigned(depth->internalFormat), c.depth);
        EXPECT_EQ(unsigned(depth->externalFormat), c.depthExternal);
        EXPECT_EQ(unsigned(depth->type), c.depthType);
        EXPECT_EQ(depth->lockName, "D");
        EXPECT_TRUE(depth->contextSized);

        // GL's own view of the attachments.
        pass->getFBO()->bindFBO(false, 0);
        // GL checks the frame buffer that is bound at the moment, hence the bind and unbind around
        // this call.
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        pass->getFBO()->unbindFBO();
        for (unsigned long i = 0; i < 3; ++i) {
            const kx::TextureReference texture = pass->getFBO()->getBoundTexture(i);
            ASSERT_TRUE(texture.isValid());
            EXPECT_EQ(TextureLevelParameter(texture.getTextureId(), GL_TEXTURE_INTERNAL_FORMAT),
                      GLint(c.internal));
            EXPECT_EQ(TextureLevelParameter(texture.getTextureId(), GL_TEXTURE_RED_SIZE), c.redBits);
            EXPECT_EQ(TextureLevelParameter(texture.getTextureId(), GL_TEXTURE_WIDTH), kSize);
        }
        const kx::TextureReference depthTexture = pass->getFBO()->getBoundDepthTexture();
        ASSERT_TRUE(depthTexture.isValid());
        EXPECT_EQ(TextureLevelParameter(depthTexture.getTextureId(), GL_TEXTURE_INTERNAL_FORMAT),
                  GLint(c.depth));
        // A lower bound, since GL may store depth with more bits than were asked for.
        EXPECT_GE(TextureLevelParameter(depthTexture.getTextureId(), GL_TEXTURE_DEPTH_SIZE), c.depthBits);
        // Checked inside the loop, so that a GL error is reported under the format that raised it
        // and not under a later one.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

TEST_F(GBufferPassTest, OneClearAfterARebuildAndAStableDescription) {
    // Taken before any format is set: the description must stay at this address through the first
    // build and the resize, so that a pointer handed out once remains usable.
    const kx::FBODescriptor* published = &pass->getFBO()->getDescriptor();
    pass->setFormat(kxtest::TestGBufferFormat());
    ASSERT_TRUE(engine->updateEngine());
    EXPECT_EQ(&pass->getFBO()->getDescriptor(), published);
    EXPECT_TRUE(pass->isLayoutUpdated());
    EXPECT_EQ(firstTexel(), 0.0f);  // cleared by the rebuild frame

    // Later frames keep the content: only locked and released.
    paint(0.5f);
    ASSERT_TRUE(engine->updateEngine());
    EXPECT_FALSE(pass->isLayoutUpdated());
    EXPECT_EQ(firstTexel(), 0.5f);
    ASSERT_TRUE(engine->updateEngine());
    EXPECT_EQ(firstTexel(), 0.5f);

    // Clear-always clears every frame.
    pass->setClear(true);
    ASSERT_TRUE(engine->updateEngine());
    EXPECT_EQ(firstTexel(), 0.0f);
    pass->setClear(false);

    // A new size only resizes.
    paint(0.25f);
    // The context and the viewport change together. The width must follow to 32 while the two
    // colour attachments stay and no layout update is reported.
    engine->resizeContext(Wm4::Vector2<int>(32, 32));
    engine->setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(32, 32));
    ASSERT_TRUE(engine->updateEngine());
    EXPECT_FALSE(pass->isLayoutUpdated());
    EXPECT_EQ(pass->getFBO()->getDescriptor().width, 32);
    EXPECT_EQ(pass->getFBO()->getDescriptor().getColorDescriptors().size(), 2u);
    EXPECT_EQ(&pass->getFBO()->getDescriptor(), published);
}

TEST_F(GBufferPassTest, UnusableFormatsKeepTheLayoutAndRaiseNoClear) {
    pass->setFormat(kxtest::TestGBufferFormat());
    ASSERT_TRUE(engine->updateEngine());
    // A copy, not a reference. The pass keeps its description at one address, so a reference would
    // later be compared with itself and always match.
    const kx::FBODescriptor before = pass->getFBO()->getDescriptor();
    struct Case {
        const char* what;
        unsigned depth;
        int components, precision;
    };
    // Each row spoils one field of an otherwise usable combination, so a failure points at the
    // check for that field.
    const Case cases[] = {
        {"component count 1", GL_DEPTH24_STENCIL8, 1, 0},
        {"component count 5", GL_DEPTH24_STENCIL8, 5, 0},
        {"precision 2", GL_DEPTH24_STENCIL8, 4, 2},
        {"colour depth format", GL_RGBA8, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        paint(0.75f);
        kx::GBufferFormat format = kxtest::TestGBufferFormat();
        format.depthFormat = kx::TextureInternalFormat(c.depth);
        format.componentCount = c.components;
        format.precision = c.precision;
        // Makes acceptance visible: if the format were taken after all, the description would gain
        // a colour attachment and differ from before.
        format.channels.push_back({kx::TM_Dynamic, "GBUFFER_EXTRA"});
        pass->setFormat(format);
        ASSERT_TRUE(engine->updateEngine());
        // The flag goes up for the frame that handles the new format even though the format is
        // dropped. The painted 0.75 must survive that frame.
        EXPECT_TRUE(pass->isLayoutUpdated());
        EXPECT_TRUE(pass->getFBO()->getDescriptor() == before);
        EXPECT_EQ(firstTexel(), 0.75f);
        // Not retried.
        ASSERT_TRUE(engine->updateEngine());
        EXPECT_FALSE(pass->isLayoutUpdated());
        EXPECT_EQ(firstTexel(), 0.75f);
    }
}

}  // namespace
