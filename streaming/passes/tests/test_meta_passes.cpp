// The rendering meta pass over a real G-buffer (its textures cleared, the sub-pipeline's image kept
// under the opaque and ghost names, "OUT_TEXTURE" freed), the screenshot sub meta pass and the
// blend step's hand-back of a tile's textures, read back from GL and the texture pool.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "kxSceneGraph/kxGenericPass.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/passes/deferred/kxOpenGLPassCreateGBuffer.h"
#include "rendering/tests/OcclusionScene.h"
#include "streaming/passes/tqRenderingMetaPass.h"
#include "streaming/passes/tqScreenshotPasses.h"

namespace {

// readTexture() and fill() size their buffers from this edge, and glGetTexImage writes the whole
// mip level whatever the vector holds, so each texture passed to them must be exactly 64 x 64.
constexpr int kSize = 64;  // the scene's viewport

// The buffer starts at -1, a value no check here compares against, so an invalid reference fails
// the comparison instead of reading texture 0. The channel count has to match the format: 4 for
// GL_RGBA, giving 16384 floats, and 1 for GL_DEPTH_COMPONENT.
std::vector<float> readTexture(const kx::TextureReference& texture, GLenum format, int channels) {
    std::vector<float> texels(size_t(kSize) * kSize * size_t(channels), -1.0f);
    if (!texture.isValid()) return texels;
    glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

// glTexSubImage2D overwrites the existing storage, so the texture keeps its id and internal format
// and stays attached to any framebuffer that holds it.
void fill(const kx::TextureReference& texture, GLenum format, int channels, float value) {
    const std::vector<float> texels(size_t(kSize) * kSize * size_t(channels), value);
    glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, format, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The tolerance absorbs rounding in the stored format: a 24-bit depth buffer moves in steps of
// about 6e-8 and cannot hold 0.25 exactly.
bool allEqual(const std::vector<float>& texels, float value) {
    for (float t : texels)
        if (std::fabs(t - value) > 1e-6f) return false;
    // An empty read counts as a failure, otherwise a check over no texels would pass.
    return !texels.empty();
}

// Writes value into the G-buffer's colour attachments and depth (the textures it bound).
class FillPass : public kx::kxOpenGLPass {
public:
    // A negative colour means that the colour attachments are left alone; depth is written in
    // either case.
    FillPass(kx::kxOpenGLPassCreateGBuffer* gbuffer, float colour, float depth)
        : kx::kxOpenGLPass("fill"), target(gbuffer), colourValue(colour), depthValue(depth) {}
    void run() override {
        // Two attachments match the two channels of makeGBuffer(). They are looked up on the
        // framebuffer at run time, so the G-buffer pass has to run earlier in the same frame.
        for (unsigned long i = 0; i < 2; ++i) {
            if (colourValue >= 0.0f) fill(target->getFBO()->getBoundTexture(i), GL_RGBA, 4, colourValue);
        }
        fill(target->getFBO()->getBoundDepthTexture(), GL_DEPTH_COMPONENT, 1, depthValue);
    }
    // A plain pointer: the G-buffer pass must stay alive as long as this pass can run, which the
    // test gets by adding both to one pipeline.
    kx::kxOpenGLPassCreateGBuffer* target;
    float colourValue;
    float depthValue;
};

// The sub-pipeline's lit image: a new "OUT_TEXTURE" filled with one value.
class OutPass : public kx::kxOpenGLPass {
public:
    explicit OutPass(float value) : kx::kxOpenGLPass("out"), outValue(value) {}
    // Each run requests another texture from the pool, so a second frame must cope with the image
    // the first one left under the meta pass's name.
    void run() override {
        kx::TextureDescriptor d;
        d.width = kSize;
        d.height = kSize;
        d.internalFormat = kx::TextureInternalFormat(GL_RGBA16F);
        d.externalFormat = kx::TextureExternalFormat(GL_RGBA);
        d.type = kx::TextureType(GL_FLOAT);
        d.magFilter = kx::TextureMagFilter(GL_NEAREST);
        d.minFilter = kx::TextureMinFilter(GL_NEAREST);
        d.contextSized = true;
        kx::TextureManager* pool = getCurrentContext()->textureManager;
        made = pool->requestTexture(d);
        // The name is how the enclosing meta pass finds the image. Both sub-pipelines lock the
        // same name within one frame, so the first meta pass must free it before the second
        // sub-pipeline runs.
        pool->lockTextureWithName(made, "OUT_TEXTURE");
        fill(made, GL_RGBA, 4, outValue);
        ++runs;
    }
    float outValue;
    // Holds the texture of the latest run, so that the test can compare pool cells and not just
    // contents.
    kx::TextureReference made;
    int runs = 0;
};

class MetaPassTest : public kxtest::OcclusionScene {
protected:
    kx::kxOpenGLPassCreateGBuffer* makeGBuffer() {
        auto* gbuffer = new kx::kxOpenGLPassCreateGBuffer("gbuffer");
        kx::GBufferFormat format;
        format.depthFormat = kx::TextureInternalFormat(GL_DEPTH_COMPONENT24);
        format.depthName = "GBUFFER_DEPTH";
        // The order of the channels fixes the attachment indices: the normal texture is bound
        // texture 0 and the object id texture is 1. The tests and FillPass address them by these
        // numbers.
        format.channels.push_back({kx::TM_Dynamic, "GBUFFER_NORMAL_3_MAT_1"});
        format.channels.push_back({kx::TM_Dynamic, "GBUFFER_OBJID_3_MAT_1"});
        gbuffer->setFormat(format);
        return gbuffer;
    }
    static kx::kxPipeline* subPipeline(kx::kxGenericPass* pass) {
        auto* pipeline = new kx::kxPipeline();
        pipeline->addPass(pass);
        return pipeline;
    }
    // Looks a texture up by name with the same descriptor that OutPass requests. The tests rely on
    // an invalid reference coming back when the name is not held.
    kx::TextureReference named(const std::string& name) {
        kx::TextureDescriptor d;
        d.width = kSize;
        d.height = kSize;
        d.internalFormat = kx::TextureInternalFormat(GL_RGBA16F);
        d.externalFormat = kx::TextureExternalFormat(GL_RGBA);
        d.type = kx::TextureType(GL_FLOAT);
        d.magFilter = kx::TextureMagFilter(GL_NEAREST);
        d.minFilter = kx::TextureMinFilter(GL_NEAREST);
        d.contextSized = true;
        return textures()->tryRequestNamedTexture(name, d);
    }
};

// Traces one G-buffer through two meta passes. Colour and depth start at 0.5, the opaque pass
// clears both, the second fill sets depth to 0.25, and the ghost pass clears colour again. The
// frame must therefore end with colour 0 and depth 0.25; a ghost pass that cleared depth would
// lose the 0.25.
TEST_F(MetaPassTest, OpaqueAndGhostImagesOverOneGBuffer) {
    kxtest::LogCapture log;
    kx::kxPointer<kx::kxPipeline> pipeline(new kx::kxPipeline());
    kx::kxOpenGLPassCreateGBuffer* gbuffer = makeGBuffer();
    auto* opaque = new tq::RenderingMetaPass(true, "opaque");
    auto* ghost = new tq::RenderingMetaPass(false, "ghost");
    // Two different values, so that swapped opaque and ghost images would show.
    auto* opaqueOut = new OutPass(0.25f);
    auto* ghostOut = new OutPass(0.75f);
    opaque->setSubPipeline(subPipeline(opaqueOut), false);
    ghost->setSubPipeline(subPipeline(ghostOut), false);
    pipeline->addPass(gbuffer);
    // Non-zero contents before the opaque pass, so that a zero read back later can only come from
    // a clear.
    pipeline->addPass(new FillPass(gbuffer, 0.5f, 0.5f));
    pipeline->addPass(opaque);
    pipeline->addPass(new FillPass(gbuffer, -1.0f, 0.25f));  // depth only
    pipeline->addPass(ghost);
    // The second frame starts with both output names already held by the first frame's images, so
    // it also checks that the new images replace them.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(pipeline->run(context.get(), false));
        EXPECT_TRUE(pipeline->getCompileErrors().empty());
        // The meta passes attach the G-buffer's own textures.
        EXPECT_EQ(opaque->getFBO()->getBoundDepthTexture().getTextureId(),
                  gbuffer->getFBO()->getBoundDepthTexture().getTextureId());
        EXPECT_EQ(ghost->getFBO()->getBoundTexture(1).getTextureId(),
                  gbuffer->getFBO()->getBoundTexture(1).getTextureId());
        // The opaque pass cleared colour and depth; the ghost pass colour only, so the depth the
        // fill wrote between them stays.
        EXPECT_TRUE(allEqual(readTexture(gbuffer->getFBO()->getBoundTexture(0), GL_RGBA, 4), 0.0f));
        const std::vector<float> depth =
            readTexture(gbuffer->getFBO()->getBoundDepthTexture(), GL_DEPTH_COMPONENT, 1);
        EXPECT_TRUE(allEqual(depth, 0.25f)) << depth[0];
        const kx::TextureReference opaqueImage = named("OPAQUE_OUT_TEXTURE");
        const kx::TextureReference ghostImage = named("GHOST_OUT_TEXTURE");
        ASSERT_TRUE(opaqueImage.isValid());
        ASSERT_TRUE(ghostImage.isValid());
        // Sharing a cell shows that the sub-pipeline's own texture was renamed, where equal texels
        // alone would also fit a copy.
        EXPECT_TRUE(opaqueImage.sharesCellWith(opaqueOut->made));
        EXPECT_TRUE(ghostImage.sharesCellWith(ghostOut->made));
        EXPECT_TRUE(allEqual(readTexture(opaqueImage, GL_RGBA, 4), 0.25f));
        EXPECT_TRUE(allEqual(readTexture(ghostImage, GL_RGBA, 4), 0.75f));
        EXPECT_FALSE(named("OUT_TEXTURE").isValid());
        EXPECT_EQ(textures()->getTextureName(opaqueImage), "OPAQUE_OUT_TEXTURE");
        // The descriptor follows the G-buffer format: two channels give two colour entries, and
        // the depth entry carries the format's depth name.
        EXPECT_EQ(opaque->getFBO()->getDescriptor().getColorDescriptors().size(), 2u);
        EXPECT_EQ(opaque->getFBO()->getDescriptor().getDepthDescriptor()->textureName, "GBUFFER_DEPTH");
    }
    EXPECT_EQ(opaqueOut->runs, 2);
    // A changed G-buffer layout is followed in the frame that flags it.
    kx::GBufferFormat extended = gbuffer->getFormat();
    extended.channels.push_back({kx::TM_Dynamic, "GBUFFER_VIEWZNORM_1_NA_1_FEATURE_1_NA_1"});
    gbuffer->setFormat(extended);
    ASSERT_TRUE(pipeline->run(context.get(), false));
    // An ASSERT, because the next check indexes entry 2 and would read past the end if the new
    // channel had not arrived.
    ASSERT_EQ(ghost->getFBO()->getDescriptor().getColorDescriptors().size(), 3u);
    EXPECT_EQ(ghost->getFBO()->getDescriptor().getColorDescriptors()[2].textureName,
              "GBUFFER_VIEWZNORM_1_NA_1_FEATURE_1_NA_1");
    EXPECT_TRUE(allEqual(readTexture(named("GHOST_OUT_TEXTURE"), GL_RGBA, 4), 0.75f));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // Starts as GL_FALSE so that the query has to change it. The depth mask also governs glClear,
    // so a pass that left it off would stop later depth clears without any GL error.
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_TRUE);
}

// No pass declares the G-buffer variables here, so the pipeline cannot resolve the meta pass's
// inputs. Neither the meta pass nor its sub-pipeline may run, and repeated runs must stay quick
// and quiet.
TEST_F(MetaPassTest, WithoutTheGBufferVariablesNothingRuns) {
    kxtest::LogCapture log;
    kx::kxPointer<kx::kxPipeline> pipeline(new kx::kxPipeline());
    auto* opaque = new tq::RenderingMetaPass(true, "opaque");
    auto* out = new OutPass(0.5f);
    opaque->setSubPipeline(subPipeline(out), false);
    pipeline->addPass(opaque);
    const auto start = std::chrono::steady_clock::now();
    pipeline->run(context.get(), false);
    log.clear();
    pipeline->run(context.get(), false);
    pipeline->run(context.get(), false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Still two after three runs, so the errors of a failed compile do not pile up from run to
    // run.
    EXPECT_EQ(pipeline->getCompileErrors().size(), 2u);
    EXPECT_EQ(out->runs, 0);
    EXPECT_FALSE(named("OPAQUE_OUT_TEXTURE").isValid());
    EXPECT_TRUE(log.lines().empty());  // the one line came with the first run
}

// Counts its runs.
class CountingPass : public kx::kxOpenGLPass {
public:
    CountingPass() : kx::kxOpenGLPass("count") {}
    void run() override { ++runs; }
    int runs = 0;
};

// Declares "WithVectorizationData".
class VectorizationFlagPass : public kx::kxOpenGLPass {
public:
    explicit VectorizationFlagPass(bool value) : kx::kxOpenGLPass("flag"), flag(value) {}
    void run() override {}
    // Publishes the address of the member and not its value, so this pass must outlive each reader
    // of the variable. The empty run() is enough, since the declaration is made while variables
    // are resolved.
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        kx::kxPipeline::DeclareOutputVariable("WithVectorizationData", "bool*", &flag, context);
    }
    bool flag;
};

// Two runs of the outer pipeline must give two runs of the inner pass, also with a second meta
// pass beside it that has no sub-pipeline.
TEST_F(MetaPassTest, SubMetaPassRunsItsPipeline) {
    kx::kxPointer<kx::kxPipeline> pipeline(new kx::kxPipeline());
    auto* meta = new tq::ScreenshotSubMetaPass("occluders");
    auto* counting = new CountingPass();
    meta->setSubPipeline(subPipeline(counting), false);
    pipeline->addPass(meta);
    pipeline->addPass(new tq::ScreenshotSubMetaPass("empty"));  // no sub-pipeline: nothing
    pipeline->run(context.get(), false);
    pipeline->run(context.get(), false);
    EXPECT_EQ(counting->runs, 2);
}

// All textures are made static first, so releaseAllDynamicTextures() can reclaim only those the
// blend step has turned dynamic. The reported count and the pool's own state are then checked
// against the same number.
TEST_F(MetaPassTest, BlendStepHandsTheTileTexturesBack) {
    struct Entry {
        const char* name;
        GLenum internal, external, type;
    };
    const Entry entries[] = {
        {"OPAQUE_OUT_TEXTURE", GL_RGBA16F, GL_RGBA, GL_FLOAT},
        {"GHOST_OUT_TEXTURE", GL_RGBA16F, GL_RGBA, GL_FLOAT},
        {"DEPTH_COPY", GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE},
        {"UNPACKED_INSTANCE_IDS", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
        {"UNPACKED_VECTORIZATION_DATA", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    };
    struct Case {
        const char* label;
        int flag;  // -1 not declared
        bool withGhost;
        int released;
    };
    // Five textures exist when the ghost image is included. The vectorization texture is handed
    // back only when the flag is declared and true, so the first two cases give 5 - 1 = 4 and the
    // third 5. Without the ghost image, a true flag gives 4 out of 4.
    for (const Case& c : {Case{"no flag", -1, true, 4}, Case{"flag false", 0, true, 4},
                          Case{"flag true", 1, true, 5}, Case{"no ghost", 1, false, 4}}) {
        SCOPED_TRACE(c.label);
        std::vector<kx::TextureReference> kept;
        for (const Entry& e : entries) {
            if (!c.withGhost && std::string(e.name) == "GHOST_OUT_TEXTURE") continue;
            kx::TextureDescriptor d;
            d.mode = kx::TM_Static;
            d.width = kSize;
            d.height = kSize;
            d.internalFormat = kx::TextureInternalFormat(e.internal);
            d.externalFormat = kx::TextureExternalFormat(e.external);
            d.type = kx::TextureType(e.type);
            d.magFilter = kx::TextureMagFilter(GL_NEAREST);
            d.minFilter = kx::TextureMinFilter(GL_NEAREST);
            d.contextSized = true;
            kx::TextureReference texture = textures()->requestTexture(d);
            textures()->lockTextureWithName(texture, e.name);
            textures()->makeStatic(texture);
            kept.push_back(texture);
        }
        kx::kxPointer<kx::kxPipeline> pipeline(new kx::kxPipeline());
        // Added ahead of the blend step so that the variable is declared before its reader; with
        // -1 it is not declared at all.
        if (c.flag >= 0) pipeline->addPass(new VectorizationFlagPass(c.flag == 1));
        auto* blend = new tq::ScreenshotTexturePassBlendStep("blend");
        pipeline->addPass(blend);
        pipeline->run(context.get(), false);
        EXPECT_EQ(blend->getLastReleasedCount(), c.released);
        // The pool reclaims exactly the dynamic ones at the next frame.
        textures()->releaseAllDynamicTextures();
        int reclaimed = 0;
        for (const kx::TextureReference& t : kept) reclaimed += !textures()->isInUse(t);
        EXPECT_EQ(reclaimed, c.released);
        // A texture the blend step left static, such as the vectorization data without a true
        // flag, is released by hand. Otherwise it would stay in the fixture's pool, under its
        // name, when the next case requests its own.
        for (const kx::TextureReference& t : kept) {
            if (textures()->isInUse(t)) {
                textures()->makeDynamic(t);
                textures()->releaseTexture(t);
            }
        }
    }
}

}  // namespace
