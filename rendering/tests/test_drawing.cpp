// Renderer drawing: primitives, screen quads, uniforms read back from a probe program, item
// drawing with its callbacks and the light batches.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EngineScene.h"
#include "RendererFixture.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "rendering/kxBatchContexts.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLPrimitives.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace {

// The engine interface the pass rendering contexts of these tests point to.
class IdleEngine : public kx::kxEngineInterface {};

// Calls the renderer directly, without an engine frame. SetUp fills by hand the parts of the pass
// context that the draw calls read, and the tests then read the results back from GL: uniforms of
// the current program, buffer contents and state.
class DrawingTest : public kxtest::RendererTest {
protected:
    // The base class comes first because the shader manager is fetched from the renderer. The
    // catalog is loaded next, as the tests select their programs from it by name.
    void SetUp() override {
        kxtest::RendererTest::SetUp();
        shaders = kx::kxGLRenderer::GetShaderManager();
        ASSERT_TRUE(kxtest::LoadEngineCatalog(shaders));
        context.reset(new kx::kxOpenGLPassRenderingContext(engine));
        context->shaderManager = shaders;
        context->textureManager = pool();
        context->camera = content.cameraNode->getCamera();
        context->scene = content.scene.get();
    }
    // Uniforms are written to the program in use, so the probe is made current before the renderer
    // sends any; probe then names the program the readers below query.
    void useProbe() {
        ASSERT_TRUE(shaders->use("uniformProbe"));
        probe = shaders->getCurrent();
    }
    // The filler -99 stays in place when the uniform has no location, so a missing uniform fails
    // the comparison and does not pass as zero. The count must cover all components of the
    // uniform, since GL writes that many whatever the size of the vector.
    std::vector<float> floats(const char* name, int count) {
        std::vector<float> values(size_t(count), -99.0f);
        glGetUniformfv(probe->getProgramId(), probe->getUniformLocation(name), values.data());
        return values;
    }
    int integer(const char* name) {
        GLint value = -99;
        glGetUniformiv(probe->getProgramId(), probe->getUniformLocation(name), &value);
        return value;
    }
    kx::kxGLPrimitives& primitives() { return *renderer->getPrimitives(); }

    // Declared before the context, which refers to them: members are destroyed in reverse order,
    // so the context goes first.
    IdleEngine engine;
    kxtest::EngineScene content;
    std::unique_ptr<kx::kxOpenGLPassRenderingContext> context;
    kx::kxShaderMgr* shaders = nullptr;
    kx::kxShader* probe = nullptr;
};

// Reads count elements from the start of the buffer and leaves the target unbound, so callers that
// need a binding afterwards have to set it again. T must match the stored element type, as GL
// copies plain bytes.
template <class T>
std::vector<T> BufferData(GLenum target, unsigned name, int count) {
    std::vector<T> values(static_cast<size_t>(count));
    glBindBuffer(target, name);
    glGetBufferSubData(target, 0, GLsizeiptr(count * sizeof(T)), values.data());
    glBindBuffer(target, 0);
    return values;
}

GLint Bound(GLenum binding) {
    GLint value = -1;
    glGetIntegerv(binding, &value);
    return value;
}

}  // namespace

// Buffers are built at the first draw, reused by later ones and deleted with the renderer. The
// upload counter and the buffer names make each of these steps visible.
TEST_F(DrawingTest, PrimitivesBuildOnceAndGoAtFinalisation) {
    unsigned vertices = 0, indices = 0;
    int count = 0;
    // Asking for a mesh that was not drawn yet fails and does not build it.
    EXPECT_FALSE(primitives().getBuffers(kx::kxGLPrimitives::MESH_CONE, vertices, indices, count));
    renderer->renderCone();
    ASSERT_TRUE(primitives().getBuffers(kx::kxGLPrimitives::MESH_CONE, vertices, indices, count));
    EXPECT_EQ(primitives().getVertexUploadCount(), 1u);
    // 20 sides give 40 triangles, or 120 indices. The first 60 fan around vertex 21 and the last
    // 60 around vertex 20; vertices 0 to 19 form the rim, so the last triangle of each fan has to
    // wrap from 19 back to 0.
    ASSERT_EQ(count, 120);
    const std::vector<uint32_t> cone = BufferData<uint32_t>(GL_ELEMENT_ARRAY_BUFFER, indices, 120);
    EXPECT_EQ(std::vector<uint32_t>(cone.begin(), cone.begin() + 6),
              (std::vector<uint32_t>{1, 0, 21, 2, 1, 21}));
    EXPECT_EQ(std::vector<uint32_t>(cone.begin() + 60, cone.begin() + 63), (std::vector<uint32_t>{20, 0, 1}));
    EXPECT_EQ(std::vector<uint32_t>(cone.end() - 3, cone.end()), (std::vector<uint32_t>{20, 19, 0}));
    glBindBuffer(GL_ARRAY_BUFFER, vertices);
    GLint size = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    // 22 vertices of three floats, 12 bytes each: the 20 of the rim and the two fan centres.
    EXPECT_EQ(size, 22 * 12);
    renderer->renderCone();
    // The second draw must find the first one's buffers. The two checks after it show that drawing
    // leaves no buffer bound.
    EXPECT_EQ(primitives().getVertexUploadCount(), 1u);
    EXPECT_EQ(Bound(GL_ARRAY_BUFFER_BINDING), 0);
    EXPECT_EQ(Bound(GL_ELEMENT_ARRAY_BUFFER_BINDING), 0);

    renderer->renderCylinder();
    unsigned cylinder = 0;
    ASSERT_TRUE(primitives().getBuffers(kx::kxGLPrimitives::MESH_CYLINDER, cylinder, indices, count));
    glBindBuffer(GL_ARRAY_BUFFER, cylinder);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    const std::vector<float> positions = BufferData<float>(GL_ARRAY_BUFFER, cylinder, size / 4);
    float low = 1e9f, high = -1e9f;
    // Starts at 2 and steps by 3 to visit the z of each tightly packed position; the cylinder must
    // span 0 to 1 along that axis.
    for (size_t i = 2; i < positions.size(); i += 3) {
        low = std::min(low, positions[i]);
        high = std::max(high, positions[i]);
    }
    EXPECT_FLOAT_EQ(low, 0.0f);
    EXPECT_FLOAT_EQ(high, 1.0f);
    // Draws the remaining shapes so that finalisation also runs with their buffers in existence.
    renderer->renderSphere();
    renderer->renderHalfSphere();
    primitives().drawUnitDisk();
    primitives().drawUnitQuad(-1);

    renderer->finalizeHardwareRenderer();
    // glIsBuffer turns false once a name is deleted, so the names saved earlier prove that the
    // buffers went and not just the bookkeeping.
    EXPECT_FALSE(glIsBuffer(vertices));
    EXPECT_FALSE(glIsBuffer(cylinder));
    EXPECT_FALSE(primitives().getBuffers(kx::kxGLPrimitives::MESH_CONE, vertices, indices, count));
}

// The upload counter is shared by both kinds of quad, so the expected numbers keep rising through
// the test.
TEST_F(DrawingTest, QuadsUploadOnlyWhenTheRectangleChanges) {
    primitives().drawQuad(-1, 0.0f, 1.0f, 0.0f, 1.0f, -1.0f);
    primitives().drawQuad(-1, 0.0f, 1.0f, 0.0f, 1.0f, -1.0f);
    EXPECT_EQ(primitives().getVertexUploadCount(), 1u);
    // Changes the right edge and the depth together. The edge causes the upload, but the vertices
    // read back below still have z = -1 and not 3.
    primitives().drawQuad(-1, 0.0f, 0.5f, 0.0f, 1.0f, 3.0f);
    EXPECT_EQ(primitives().getVertexUploadCount(), 2u);
    unsigned vertices = 0, indices = 0;
    int count = 0;
    ASSERT_TRUE(primitives().getBuffers(kx::kxGLPrimitives::MESH_QUAD, vertices, indices, count));
    // The depth of the first build stays.
    EXPECT_EQ(BufferData<float>(GL_ARRAY_BUFFER, vertices, 12),
              (std::vector<float>{0, 0, -1, 0.5f, 0, -1, 0.5f, 1, -1, 0, 1, -1}));
    // The quad uses 16-bit indices, unlike the 32-bit ones of the cone: two triangles that share
    // the diagonal from vertex 0 to vertex 2.
    EXPECT_EQ(BufferData<uint16_t>(GL_ELEMENT_ARRAY_BUFFER, indices, 6),
              (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));

    // The textured quad has its own buffer, so its first draw uploads once and the repeat does
    // not.
    primitives().drawTexturedQuad(-1, -1, 0, 1, 0, 1, 0, 1, 0, 1);
    primitives().drawTexturedQuad(-1, -1, 0, 1, 0, 1, 0, 1, 0, 1);
    EXPECT_EQ(primitives().getVertexUploadCount(), 3u);
    // The rectangle is the same and one texture coordinate differs, which must be enough to upload
    // again.
    primitives().drawTexturedQuad(-1, -1, 0, 1, 0, 1, 0, 1, 0, 0.5f);
    EXPECT_EQ(primitives().getVertexUploadCount(), 4u);
}

TEST_F(DrawingTest, SubScreenAndTexturedQuadCoordinates) {
    ASSERT_TRUE(shaders->use("FinalPass"));
    // A 256 x 256 part at (256, 0) of a 1024 x 512 screen. In device coordinates x runs from 256 /
    // 1024 * 2 - 1 = -0.5 to 512 / 1024 * 2 - 1 = 0, and y from -1 to 256 / 512 * 2 - 1 = 0.
    renderer->drawSubScreenQuad(context.get(), Wm4::Vector2<int>(256, 256), Wm4::Vector2<int>(256, 0),
                                Wm4::Vector2<int>(1024, 512));
    unsigned vertices = 0, indices = 0;
    int count = 0;
    ASSERT_TRUE(primitives().getBuffers(kx::kxGLPrimitives::MESH_QUAD, vertices, indices, count));
    EXPECT_EQ(BufferData<float>(GL_ARRAY_BUFFER, vertices, 12),
              (std::vector<float>{-0.5f, -1, -1, 0, -1, -1, 0, 0, -1, -0.5f, 0, -1}));

    context->viewportSize = Wm4::Vector2<int>(640, 480);
    renderer->drawTexturedQuad(context.get(), -1, 1, -1, 1, false);
    ASSERT_TRUE(primitives().getBuffers(kx::kxGLPrimitives::MESH_TEXTURED_QUAD, vertices, indices, count));
    const std::vector<float> textured = BufferData<float>(GL_ARRAY_BUFFER, vertices, 20);
    // A vertex has five floats, three for the position and two for the texture, so offset 10 is
    // the third one, the top right corner. With false as the last argument its texture coordinates
    // are the viewport size in pixels.
    EXPECT_EQ(std::vector<float>(textured.begin() + 10, textured.begin() + 15),
              (std::vector<float>{1, 1, -1, 640, 480}));
    renderer->drawSubScreenTextureQuad(context.get(), Wm4::Vector2<int>(256, 256), Wm4::Vector2<int>(256, 0),
                                       Wm4::Vector2<int>(1024, 512));
    const std::vector<float> sub = BufferData<float>(GL_ARRAY_BUFFER, vertices, 20);
    // Here the texture coordinates are fractions of the whole: the lower left corner is at 256 /
    // 1024 = 0.25 and 0, the upper right at 512 / 1024 = 0.5 and 256 / 512 = 0.5.
    EXPECT_EQ(std::vector<float>(sub.begin(), sub.begin() + 5),
              (std::vector<float>{-0.5f, -1, -1, 0.25f, 0}));
    EXPECT_EQ(std::vector<float>(sub.begin() + 10, sub.begin() + 15),
              (std::vector<float>{0, 0, -1, 0.5f, 0.5f}));
    renderer->drawScreenRectangle(context.get(), -1, 1, -1, 1, true);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(DrawingTest, ShowingATextureLetterboxesAndFailsCleanly) {
    struct Case {
        int viewportWidth, viewportHeight, textureWidth, textureHeight;
        int expected[4];
    };
    // The texture is scaled to the tighter side and centred on the other. 1000 x 1000 in 1920 x
    // 1080 becomes 1080 x 1080, with (1920 - 1080) / 2 = 420 pixels to the left; in 600 x 800 the
    // 100 pixels of border are below and above.
    const Case cases[] = {
        {1920, 1080, 1000, 1000, {420, 0, 1080, 1080}},
        {800, 600, 400, 400, {100, 0, 600, 600}},
        {600, 800, 400, 400, {0, 100, 600, 600}},
    };
    for (const Case& c : cases) {
        kx::TextureReference texture =
            pool()->requestTexture(kxtest::MakeDescriptor(c.textureWidth, c.textureHeight));
        context->viewportSize = Wm4::Vector2<int>(c.viewportWidth, c.viewportHeight);
        // Switched on in every round, so that finding it off after the call shows that drawing
        // disabled it.
        glEnable(GL_DEPTH_TEST);
        ASSERT_TRUE(renderer->renderToScreenBuffer(context.get(), texture, nullptr, true));
        int viewport[4];
        renderer->getGlViewport(viewport);
        EXPECT_EQ(std::vector<int>(viewport, viewport + 4), std::vector<int>(c.expected, c.expected + 4))
            << c.viewportWidth << " x " << c.viewportHeight;
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
        // The manager's record and GL's own state must agree that no program is in use after a
        // successful draw.
        EXPECT_EQ(shaders->getCurrent(), nullptr);
        EXPECT_EQ(Bound(GL_CURRENT_PROGRAM), 0);
        pool()->releaseTexture(texture);
    }
    kx::TextureReference texture = pool()->requestTexture(kxtest::MakeDescriptor(8, 8));
    // Without "FinalPass" nothing changes, the depth test included.
    kx::kxShaderMgr empty;
    // The local manager has no programs, so the lookup fails before any state is touched. It is
    // taken out of the context again below, since the context outlives this test body.
    context->shaderManager = &empty;
    glEnable(GL_DEPTH_TEST);
    EXPECT_FALSE(renderer->renderToScreenBuffer(context.get(), texture, nullptr, false));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    context->shaderManager = nullptr;
    EXPECT_FALSE(renderer->renderToScreenBuffer(context.get(), texture, nullptr, false));
    context->shaderManager = shaders;
    // The working manager is back, so the failure comes from the invalid texture reference alone.
    EXPECT_FALSE(renderer->renderToScreenBuffer(context.get(), kx::TextureReference(), nullptr, false));
    // The viewport's part of a texture of the viewport's size, no target.
    context->viewportSize = Wm4::Vector2<int>(8, 8);
    EXPECT_TRUE(renderer->renderToScreenBuffer(context.get(), texture, nullptr, false));
}

// The viewport covers part of the context, so the matrix must scale by 200 / 400 and 100 / 200,
// both 0.5, and shift by 100 / 400 and 50 / 200, both 0.25.
TEST_F(DrawingTest, WorldPositionsSendTheViewportMatrix) {
    kx::kxPointer<kx::FrameBufferObject> target(new kx::FrameBufferObject(false));
    kx::FBODescriptor descriptor(16, 16, kx::TT_Texture2D);
    // Positions are signed and unbounded, so they need float texels; an 8-bit format would clamp
    // them to the range 0 to 1.
    descriptor.editColorDescriptors().push_back(kx::FBOColorDescriptor(
        kx::TM_Dynamic, false, kx::TextureInternalFormat(GL_RGBA32F), kx::TextureExternalFormat(GL_RGBA),
        kx::TextureType(GL_FLOAT), kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0));
    target->setDescriptor(descriptor);
    context->viewportOrigin = Wm4::Vector2<int>(100, 50);
    context->viewportSize = Wm4::Vector2<int>(200, 100);
    context->contextSize = Wm4::Vector2<int>(400, 200);
    kx::TextureReference depth = pool()->requestTexture(
        kxtest::MakeDescriptor(16, 16, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT));
    renderer->computeWorldPositions(context.get(), target.get(), depth);
    // The call leaves its program in use, which lets the readers query it without selecting it
    // again.
    probe = shaders->getCurrent();
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->getShaderName(), "computePosition");
    // The translation is in elements 12 and 13, the last row as the list is written, so the flat
    // order is the one GL expects for a matrix applied to column vectors.
    EXPECT_EQ(floats("viewportToTextureMatrix", 16),
              (std::vector<float>{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.25f, 0.25f, 0, 1}));
    EXPECT_EQ(integer("DepthMap"), 0);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
}

// Runs the whole computation: a depth texture filled with one known value goes in, and the
// positions drawn into the target are compared with the same unprojection done here on the CPU.
TEST_F(DrawingTest, WorldPositionsFromADepthTexture) {
    constexpr int kSide = 16;
    kx::kxPointer<kx::FrameBufferObject> target(new kx::FrameBufferObject(false));
    kx::FBODescriptor descriptor(kSide, kSide, kx::TT_Texture2D);
    descriptor.editColorDescriptors().push_back(kx::FBOColorDescriptor(
        kx::TM_Dynamic, false, kx::TextureInternalFormat(GL_RGBA32F), kx::TextureExternalFormat(GL_RGBA),
        kx::TextureType(GL_FLOAT), kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0));
    descriptor.setDepthDescriptor(kx::FBOColorDescriptor(
        kx::TM_Dynamic, false, kx::TextureInternalFormat(GL_DEPTH24_STENCIL8),
        kx::TextureExternalFormat(GL_DEPTH_STENCIL), kx::TextureType(GL_UNSIGNED_INT_24_8),
        kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0));
    target->setDescriptor(descriptor);
    // The attachments are taken by this call, so the texture is checked after it; releaseTextures
    // at the end gives them back.
    target->lockTextures();
    ASSERT_TRUE(target->getBoundTexture(0).isValid());
    // Equal sizes make the viewport matrix the identity, so each pixel of the target reads the
    // depth texel at its own place.
    context->viewportSize = context->contextSize = Wm4::Vector2<int>(kSide, kSide);
    kx::TextureReference depth = pool()->requestTexture(
        kxtest::MakeDescriptor(kSide, kSide, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT));
    const std::vector<float> half(size_t(kSide) * kSide, 0.5f);
    glBindTexture(GL_TEXTURE_2D, depth.getTextureId());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSide, kSide, GL_DEPTH_COMPONENT, GL_FLOAT, half.data());
    // The viewport must match the target, otherwise the draw would cover a different part and the
    // corner pixels checked below would keep other contents.
    renderer->setGlViewport(0, 0, kSide, kSide);
    renderer->computeWorldPositions(context.get(), target.get(), depth);
    std::vector<float> positions(size_t(kSide) * kSide * 4, -1.0f);
    glBindTexture(GL_TEXTURE_2D, target->getBoundTexture(0).getTextureId());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, positions.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Each pixel holds the view position of its centre at depth 0.5 (normalised depth 0).
    const Wm4::Matrix4<float>& inverse = context->camera->getInverseProjectionMatrix();
    // Two opposite corners and one pixel inside: 5 * 16 + 9 is column 9 of row 5, whose centre is
    // x = 9.5 / 16 * 2 - 1 = 0.1875 and y = 5.5 / 16 * 2 - 1 = -0.3125.
    for (const int pixel : {0, 5 * kSide + 9, kSide * kSide - 1}) {
        const float ndc[4] = {(float(pixel % kSide) + 0.5f) / kSide * 2.0f - 1.0f,
                              (float(pixel / kSide) + 0.5f) / kSide * 2.0f - 1.0f, 0.0f, 1.0f};
        // The matrices multiply row vectors from the right, so the sum runs over the rows for each
        // column c. Dividing by the fourth component afterwards undoes the projection.
        float view[4] = {0, 0, 0, 0};
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) view[c] += ndc[r] * inverse(r, c);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(positions[size_t(4 * pixel + c)], view[c] / view[3], 1e-4f) << pixel << " " << c;
        }
    }
    target->releaseTextures();
}

// The plane's index is written into its equation, its id and its group, so a value read from a
// uniform slot tells which plane ended up there.
TEST_F(DrawingTest, CutPlaneUniforms) {
    useProbe();
    std::vector<kx::kxPointer<kx::kxCutPlane>> planes;
    for (int i = 0; i < 17; ++i) {
        planes.emplace_back(new kx::kxCutPlane());
        planes.back()->setPlaneEquation(float(i), 0.0f, 1.0f, 2.0f);
        // Bit 16 is set in each id so that the test can see it dropped: 0x10004 must arrive as 4.
        planes.back()->setCutPlaneId(0x10000u + uint32_t(i) + 4);
        planes.back()->setCutPlaneGroupId(uint32_t(i) + 40);
    }
    // A disabled plane leaves no gap: the third plane moves to slot 1 and the quantity is 2.
    planes[1]->setCutPlaneEnabled(false);
    // A marker value: with false as the last argument the group ids must not be sent, so 77 has to
    // survive the call.
    glUniform1i(probe->getUniformLocation("CutPlaneGroupId[0]"), 77);
    renderer->sendCutPlaneUniforms(shaders, {planes[0].get(), planes[1].get(), planes[2].get()}, false);
    EXPECT_EQ(integer("CutPlaneQty"), 2);
    EXPECT_EQ(floats("CutPlaneEqs[1]", 4), (std::vector<float>{2, 0, 1, 2}));
    EXPECT_EQ(integer("CutPlaneId[0]"), 4);  // the low 16 bits of 0x10004
    EXPECT_EQ(integer("CutPlaneGroupId[0]"), 77);
    renderer->sendCutPlaneUniforms(shaders, {planes[0].get(), planes[2].get()}, true);
    // With true the groups are sent as well; slot 1 holds plane 2, whose group is 2 + 40 = 42.
    EXPECT_EQ(integer("CutPlaneGroupId[1]"), 42);
    // An empty list still has to write the quantity, or the program would go on cutting with the
    // planes of the previous call.
    renderer->sendCutPlaneUniforms(shaders, {}, false);
    EXPECT_EQ(integer("CutPlaneQty"), 0);
    // Seventeen enabled planes: sixteen sent and counted.
    planes[1]->setCutPlaneEnabled(true);
    std::vector<kx::kxCutPlane*> all;
    for (auto& plane : planes) all.push_back(plane.get());
    renderer->sendCutPlaneUniforms(shaders, all, false);
    EXPECT_EQ(integer("CutPlaneQty"), 16);
    EXPECT_EQ(floats("CutPlaneEqs[15]", 4), (std::vector<float>{15, 0, 1, 2}));
}

// Builds texture states by hand and reads the uniforms after EnableTextures. The unit counter is
// passed by reference and moves on by the units used, so callers can chain several states.
TEST_F(DrawingTest, TextureMixFalloffAndMaterialUniforms) {
    useProbe();
    // Single type bits map to a prefix for uniform names. Types without a name give an empty
    // string and not null, so the name can be joined without a test.
    EXPECT_STREQ(kx::kxGLRenderer::GetGlobalTextureTypeName(1), "DIFFUSE_");
    EXPECT_STREQ(kx::kxGLRenderer::GetGlobalTextureTypeName(64), "OPACITY_");
    EXPECT_STREQ(kx::kxGLRenderer::GetGlobalTextureTypeName(128), "");
    EXPECT_STREQ(kx::kxGLRenderer::GetGlobalTextureTypeName(0), "");

    kx::kxPointer<kx::kxTextureState> state(new kx::kxTextureState());
    kx::kxTexture* diffuse = new kx::kxTexture();
    diffuse->texType = 1;
    diffuse->tiling = 3;
    diffuse->amount = 0.75f;
    diffuse->uvOffset[0] = 0.25f;
    state->addTexture(diffuse);
    // Placed between two textures that are used, so that a skipped texture which still consumed a
    // unit would show up as a wrong number for the maps after it.
    kx::kxTexture* skipped = new kx::kxTexture();
    skipped->kind = 3;
    state->addTexture(skipped);
    kx::kxTexture* lightMap = new kx::kxTexture();
    // The 0x100 bit makes this the first map of a mix. Type 128 has no prefix, so its uniforms are
    // plain "MixFirstMap" and "MixUVOffsetFirst".
    lightMap->texType = 128 | 0x100;
    lightMap->uvOffset[1] = 0.5f;
    state->addTexture(lightMap);
    kx::kxTexture* reflection = new kx::kxTexture();
    reflection->texType = 32;
    reflection->amount = 0.125f;
    state->addTexture(reflection);
    unsigned unit = 0;
    kx::kxGLRenderer::EnableTextures(state.get(), unit);
    EXPECT_EQ(unit, 3u);  // the kind-3 texture uses no unit
    EXPECT_EQ(integer("DiffuseMap"), 0);
    EXPECT_EQ(floats("DiffAmount", 1)[0], 0.75f);
    EXPECT_EQ(floats("UVOffset", 2), (std::vector<float>{0.25f, 0.0f}));
    EXPECT_EQ(floats("DiffuseTiling", 1)[0], 3.0f);
    EXPECT_EQ(integer("MixFirstMap"), 1);
    EXPECT_EQ(floats("MixUVOffsetFirst", 2), (std::vector<float>{0.0f, 0.5f}));
    EXPECT_EQ(integer("ReflectionMap"), 2);
    EXPECT_EQ(floats("ReflecAmount", 1)[0], 0.125f);

    // A mix texture with its second slot only, entered at unit 2.
    kx::kxPointer<kx::kxTextureState> mixed(new kx::kxTextureState());
    kx::kxMixTexture* mix = new kx::kxMixTexture();
    mix->texType = 1;
    mix->amount = 0.5f;
    mix->mixAmount = 0.3f;
    mix->color1 = Wm4::ColorRGB(0.1f, 0.2f, 0.3f);
    mix->color2 = Wm4::ColorRGB(0.4f, 0.5f, 0.6f);
    kx::kxTexture* second = new kx::kxTexture();
    // The 0x200 bit marks the second slot, and type 1 adds the prefix, which gives
    // "DIFFUSE_MixSecondMap".
    second->texType = 1 | 0x200;
    second->uvOffset[0] = 0.75f;
    mix->second = second;
    mixed->addTexture(mix);
    kx::kxFalloffTexture* falloff = new kx::kxFalloffTexture();
    falloff->texType = 64;
    falloff->amount = 0.9f;
    falloff->color1 = Wm4::ColorRGB(1, 2, 3);
    falloff->color2 = Wm4::ColorRGB(4, 5, 6);
    mixed->addTexture(falloff);
    // Another marker: a falloff texture without sub-textures must leave its amounts unsent, so -5
    // is expected back.
    glUniform1f(probe->getUniformLocation("OPACITY_FalloffAmount1"), -5.0f);
    unit = 2;
    kx::kxGLRenderer::EnableTextures(mixed.get(), unit);
    // Entered at 2 and left at 3: the second map takes unit 2, while the empty first slot and the
    // falloff texture take none.
    EXPECT_EQ(unit, 3u);
    EXPECT_EQ(floats("DiffAmount", 1)[0], 0.5f);
    EXPECT_FLOAT_EQ(floats("DIFFUSE_MixAmount", 1)[0], 0.3f);
    EXPECT_EQ(floats("DIFFUSE_MixColor1", 3), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(floats("DIFFUSE_MixColor2", 3), (std::vector<float>{0.4f, 0.5f, 0.6f}));
    EXPECT_EQ(integer("DIFFUSE_MixSecondMap"), 2);
    EXPECT_EQ(floats("DIFFUSE_MixUVOffsetSecond", 2), (std::vector<float>{0.75f, 0.0f}));
    // Falloff without sub-textures: colours, no amounts.
    EXPECT_FLOAT_EQ(floats("OpacityAmount", 1)[0], 0.9f);
    EXPECT_EQ(floats("OPACITY_FalloffColor1", 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(floats("OPACITY_FalloffColor2", 3), (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(floats("OPACITY_FalloffAmount1", 1)[0], -5.0f);
    unit = 0;
    kx::kxGLRenderer::EnableTextures(nullptr, unit);
    EXPECT_EQ(unit, 0u);

    // The null case goes first, so the values checked after the real material cannot be left over
    // from an earlier call.
    kx::kxGLRenderer::SetMaterialToRenderer(shaders, nullptr);
    EXPECT_EQ(floats("diffuseMat", 4), (std::vector<float>{0.5f, 0.5f, 0.5f, 1.0f}));
    EXPECT_EQ(floats("specularMat", 4), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(floats("emissiveMat", 4), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(floats("glow", 1)[0], 0.0f);
    kx::kxPointer<kx::kxMaterialState> material(new kx::kxMaterialState(Wm4::ColorRGB(0.1f, 0.2f, 0.3f)));
    material->Specular = Wm4::ColorRGB(0.4f, 0.5f, 0.6f);
    material->Emissive = Wm4::ColorRGB(0.7f, 0.8f, 0.9f);
    material->SpecularLevel = 2.0f;
    material->Alpha = 0.25f;
    material->Shininess = 8.0f;
    material->Glow = 1;
    kx::kxGLRenderer::SetMaterialToRenderer(shaders, material.get());
    // The fourth components carry scalars: alpha with the diffuse colour, shininess with the
    // specular one and the specular level with the emissive one.
    EXPECT_EQ(floats("diffuseMat", 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.25f}));
    EXPECT_EQ(floats("specularMat", 4), (std::vector<float>{0.4f, 0.5f, 0.6f, 8.0f}));
    EXPECT_EQ(floats("emissiveMat", 4), (std::vector<float>{0.7f, 0.8f, 0.9f, 2.0f}));
    EXPECT_EQ(floats("glow", 1)[0], 1.0f);
}

TEST_F(DrawingTest, ItemMatricesAndCutPlaneExclusion) {
    useProbe();
    kx::kxGeometry* geometry = content.right;
    kx::kxGenericTransformation<float> placed;
    // A quarter turn about z that takes x to y. Together with the uneven scale it makes a
    // transposed matrix or a swapped order of scale and rotation give different numbers.
    placed.SetRotate(Wm4::Matrix3<float>(0, -1, 0, 1, 0, 0, 0, 0, 1));
    placed.SetScale(Wm4::Vector3<float>(2, 1, 1));
    placed.SetTranslate(Wm4::Vector3<float>(0.5f, 0, 0));
    geometry->World = placed;
    geometry->renderFlags = 1u << 5;
    geometry->vertexColorBlendAmount = 0.5f;
    content.scene->worldNormalizeValue = 4.0f;
    // The mask is static and shared with the other tests, so it is saved here and put back right
    // after the call.
    const uint32_t mask = kx::kxGLRenderer::sValidCutPlanesMask;
    kx::kxGLRenderer::SetValidCutPlanesMask(0x00FF);
    unsigned unit = 0;
    kx::kxGLRenderer::PreClassicPass(context.get(), geometry, unit, nullptr);
    kx::kxGLRenderer::SetValidCutPlanesMask(mask);
    // -254 is 0xFFFFFF02: the upper bits are the complement of the mask 0x00FF, and bit 1 is the
    // item's flag bit 5 moved down by four.
    EXPECT_EQ(integer("ExcludedCutPlaneFlags"), -254);
    EXPECT_EQ(floats("VertexColorBlendAmount", 1)[0], 0.5f);
    // The reciprocal is sent, 1 / 4, so the shader can multiply.
    EXPECT_EQ(floats("worldNormalizeValue", 1)[0], 0.25f);
    // WorldMatrix: the first row is twice the first column of the rotation.
    const std::vector<float> world = floats("WorldMatrix", 16);
    EXPECT_EQ(std::vector<float>(world.begin(), world.begin() + 4), (std::vector<float>{0, 2, 0, 0}));
    EXPECT_EQ(std::vector<float>(world.begin() + 12, world.end()), (std::vector<float>{0.5f, 0, 0, 1}));
    // TransMatrix maps a model vertex to the clip position of its world position.
    const std::vector<float> trans = floats("TransMatrix", 16);
    const Wm4::Vector3<float> worldPoint = placed.ApplyForward(Wm4::Vector3<float>(0.25f, 0.5f, 0.0f), true);
    const kx::kxCamera* camera = context->camera;
    float viewPoint[4] = {0, 0, 0, 0}, clip[4] = {0, 0, 0, 0}, direct[4] = {0, 0, 0, 0};
    const float model[4] = {0.25f, 0.5f, 0.0f, 1.0f};
    // Takes the same model point along two routes: through the item's world transform, the view
    // and the projection, and through the single matrix sent to the shader. The projection has its
    // own loop because it needs all four view components finished.
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            viewPoint[c] += (r < 3 ? worldPoint[r] : 1.0f) * camera->getViewMatrix()(r, c);
            direct[c] += model[r] * trans[size_t(4 * r + c)];
        }
    }
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) clip[c] += viewPoint[r] * camera->getProjectionMatrix()(r, c);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(direct[c], clip[c], 1e-5f) << c;
    EXPECT_EQ(floats("CameraPos", 3), (std::vector<float>{0, 0, 3}));
    // The camera frame seen from the item: its translation is the camera location in model space.
    const std::vector<float> inverse = floats("InvTransViewMatrix", 16);
    const Wm4::Vector3<float> eye = placed.ApplyInverse(Wm4::Vector3<float>(0, 0, 3), true);
    // This matrix is laid out the other way round from WorldMatrix: its translation is in elements
    // 3, 7 and 11, not in 12 to 14.
    EXPECT_NEAR(inverse[3], eye[0], 1e-5f);
    EXPECT_NEAR(inverse[7], eye[1], 1e-5f);
    EXPECT_NEAR(inverse[11], eye[2], 1e-5f);

    // Basic pass: the TransMatrix of any item; instanced: view and projection as they are.
    kx::kxGLRenderer::PreBasicPass(context.get(), content.left, unit, nullptr);
    EXPECT_EQ(floats("TransMatrix", 16)[3], 0.0f);
    kx::kxGLRenderer::PreClassicPassInstanced(context.get(), geometry, unit, nullptr);
    const std::vector<float> projection = floats("ProjMatrix", 16);
    // The matrix converts to a pointer to its 16 floats, so the expected vector is built from that
    // range and compared in storage order.
    EXPECT_EQ(projection, std::vector<float>(static_cast<const float*>(camera->getProjectionMatrix()),
                                             static_cast<const float*>(camera->getProjectionMatrix()) + 16));
    context->ambientColor = Wm4::ColorRGB(0.1f, 0.2f, 0.3f);
    kx::kxGLRenderer::UberSiPass(context.get(), geometry, unit, nullptr);
    EXPECT_EQ(floats("Ambiant", 3), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    // A null item: default material, nothing else.
    kx::kxGLRenderer::PreClassicPass(context.get(), nullptr, unit, nullptr);
    EXPECT_EQ(floats("diffuseMat", 4), (std::vector<float>{0.5f, 0.5f, 0.5f, 1.0f}));
    kx::kxGLRenderer::SendLightDataToTransparentShaderUber(context.get(), geometry, unit, nullptr);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    // The callback leaves blending on for the transparent draw that would follow, so the test
    // switches it off itself.
    glDisable(GL_BLEND);
}

namespace {
// The callbacks are plain function pointers and cannot capture anything, so the counts live at
// namespace scope and are reset before each case.
int gPre = 0;
int gPost = 0;
void CountPre(kx::kxOpenGLPassRenderingContext*, kx::kxRenderableSpatial*, unsigned&, kx::kxBatchData*) {
    ++gPre;
}
void CountPost(kx::kxOpenGLPassRenderingContext*, kx::kxRenderableSpatial*, unsigned&, kx::kxBatchData*) {
    ++gPost;
}
// Returns a new buffer that the caller has to store in a geometry, which then holds it.
kx::kxIndexBuffer* Indices(std::vector<uint32_t> values) {
    kx::kxIndexBuffer* buffer = new kx::kxIndexBuffer(int(values.size()));
    std::copy(values.begin(), values.end(), buffer->GetData());
    return buffer;
}
}  // namespace

TEST_F(DrawingTest, GeometryPassesAndCallbacks) {
    ASSERT_TRUE(shaders->use("sceneItem"));
    // The triangle counts below are taken at this level; it goes back to 0 at the end of the test.
    statistics.level = 3;
    struct Case {
        const char* name;
        bool second;
        int further;
        int64_t triangles;  // main 2, quads 8 / 2, quad strips 4 - 2 each
    };
    // The third case adds up to 12: two triangles from the main indices, 8 / 2 = 4 from the two
    // quads read as quads, and three strips of four indices with 4 - 2 = 2 each.
    const Case cases[] = {
        {"main only", false, 0, 2}, {"main and second", true, 0, 6}, {"three further", true, 3, 12}};
    for (const Case& c : cases) {
        kx::kxPointer<kx::kxGeometry> geometry(kxtest::MakeQuad(0, 0, 1, 1, Wm4::ColorRGB(1, 1, 1)));
        if (c.second) geometry->SecondIBuffer = Indices({0, 1, 2, 3, 0, 1, 2, 3});
        for (int i = 0; i < c.further; ++i) geometry->FurtherIBuffers.emplace_back(Indices({0, 1, 3, 2}));
        // The draw function is called directly and takes its vertices from the enabled buffer, so
        // loading and enabling come first. The matching disable runs before the geometry is
        // released at the end of the round.
        renderer->loadGPUData(geometry->getVBuffer(), true);
        renderer->enableVBuffer(geometry->getVBuffer());
        gPre = gPost = 0;
        statistics.reset();
        unsigned unit = 0;
        renderer->drawGenericGeometryImplementation(context.get(), geometry.get(), unit, &CountPre,
                                                    &CountPost, nullptr);
        // One call of each callback per item, not per index buffer: the third case draws five
        // buffers and still expects 1.
        EXPECT_EQ(gPre, 1) << c.name;
        EXPECT_EQ(gPost, 1) << c.name;
        EXPECT_EQ(statistics.triangleCount, c.triangles) << c.name;
        renderer->disableVBuffer(geometry->getVBuffer());
    }
    statistics.level = 0;
    glFinish();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

namespace {
// A batch that records the shader it was drawn with.
class RecordingBatch : public kx::kxBatchRenderContext {
public:
    // Notes the shader on entry, because the light code swaps the field for the duration of the
    // draw and puts it back; looking afterwards would show the batch's own shader. A missing
    // batchData is noted as kind -1.
    void draw(kx::kxOpenGLPassRenderingContext* context, kx::kxItemCallback pre, kx::kxItemCallback post,
              kx::kxBatchData* batchData) override {
        drawnWith.push_back(shader != nullptr ? shader->getShaderName() : "none");
        kind = batchData != nullptr ? batchData->batchKind : -1;
        kx::kxBatchRenderContext::draw(context, pre, post, batchData);
    }
    std::vector<std::string> drawnWith;
    int kind = 0;
};
}  // namespace

// drawLightBatch takes a list and a start index and returns how many lights it used, so a caller
// can add the result to the start and call again. The recording batches show which shader each
// group was drawn with.
TEST_F(DrawingTest, LightBatches) {
    const unsigned spot = shaders->registerItemBasedPassShader("spot");
    const unsigned directional = shaders->registerItemBasedPassShader("directional");
    const unsigned point = shaders->registerItemBasedPassShader("point");
    kx::kxBatchContexts opaque, transparent;
    RecordingBatch* solid = new RecordingBatch();
    solid->shader = shaders->get("sceneItem");
    solid->renderables.push_back(content.left);
    // The count is a separate field and does not follow the vector, so it is set by hand next to
    // the push_back.
    opaque.contexts.push_back(solid);
    opaque.count = 1;
    RecordingBatch* glass = new RecordingBatch();
    glass->shader = shaders->get("sceneItem");
    glass->renderables.push_back(content.right);
    transparent.contexts.push_back(glass);
    transparent.count = 1;

    // Holds the references while the lists below carry raw pointers; without it the lights would
    // be gone when the lambda returns.
    std::vector<kx::kxPointer<kx::kxLight>> owned;
    auto lights = [&](kx::kxLight::LightType type, int count, uint8_t third) {
        std::vector<kx::kxLight*> list;
        for (int i = 0; i < count; ++i) {
            owned.emplace_back(new kx::kxLight(type));
            owned.back()->thirdFlag = third;
            list.push_back(owned.back().get());
        }
        return list;
    };
    const std::vector<kx::kxLight*> twelve = lights(kx::kxLight::LT_DIRECTIONAL, 12, 0);
    auto batch = [&](const std::vector<kx::kxLight*>& list, int start, bool drawOpaque) {
        return renderer->drawLightBatch(list, start, context.get(), &opaque, &transparent, spot, directional,
                                        point, drawOpaque);
    };
    // Twelve lights with the flag at 0 take two calls: ten from index 0, then the remaining two
    // from index 10.
    EXPECT_EQ(batch(twelve, 0, true), 10);
    EXPECT_EQ(batch(twelve, 10, true), 2);
    EXPECT_EQ(solid->drawnWith, (std::vector<std::string>{"directional", "directional"}));
    EXPECT_EQ(glass->drawnWith, (std::vector<std::string>{"directional", "directional"}));
    EXPECT_EQ(glass->kind, 3);
    EXPECT_EQ(solid->shader, shaders->get("sceneItem"));  // put back
    // With the flag at 1 the limit is lower: eight of the nine are used.
    EXPECT_EQ(batch(lights(kx::kxLight::LT_SPOT, 9, 1), 0, true), 8);
    std::vector<kx::kxLight*> mixed = lights(kx::kxLight::LT_SPOT, 2, 0);
    mixed.push_back(lights(kx::kxLight::LT_POINT, 1, 1)[0]);
    mixed.push_back(lights(kx::kxLight::LT_SPOT, 1, 0)[0]);
    solid->drawnWith.clear();
    // Three of the four lights are used, and the shader is the one for the point light, the last
    // light taken and not the first.
    EXPECT_EQ(batch(mixed, 0, true), 3);
    EXPECT_EQ(solid->drawnWith, (std::vector<std::string>{"point"}));
    // The last light of type 0: opaque batches with their own shader, transparent ones not drawn.
    solid->drawnWith.clear();
    glass->drawnWith.clear();
    EXPECT_EQ(batch(lights(kx::kxLight::LT_NONE, 1, 0), 0, true), 1);
    EXPECT_EQ(solid->drawnWith, (std::vector<std::string>{"sceneItem"}));
    EXPECT_TRUE(glass->drawnWith.empty());
    // Without opaque drawing only the transparent batches are drawn.
    solid->drawnWith.clear();
    // Index 11 is the last of twelve, so one light remains.
    EXPECT_EQ(batch(twelve, 11, false), 1);
    EXPECT_TRUE(solid->drawnWith.empty());
    EXPECT_EQ(glass->drawnWith, (std::vector<std::string>{"directional"}));
    GLboolean depthWrites = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    // Drawing the transparent batches leaves depth writes off, so the test turns them on again,
    // and blending off, before it goes on.
    EXPECT_FALSE(depthWrites);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    // No lights, or a start outside them.
    EXPECT_EQ(batch({}, 0, true), -1);
    // A start equal to the size is already outside, as indices begin at 0. The result -1 cannot be
    // mistaken for a number of lights used.
    EXPECT_EQ(batch(twelve, 12, true), -1);
    EXPECT_EQ(batch(twelve, -1, true), -1);
}
