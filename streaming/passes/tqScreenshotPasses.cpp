/*
 * Runs a nested pipeline in one pass and, in the other, walks a fixed table of texture names to
 * release what a tile has left behind. The release step rebuilds a descriptor from each table row
 * and the current viewport size, asks the texture manager for that texture and changes the mode of
 * those it gets. It keeps a count of them for the caller.
 */
#include "streaming/passes/tqScreenshotPasses.h"

#include <GL/glew.h>

#include "kxSceneGraph/kxGenericPass.h"
#include "rendering/textures/kxTextureManager.h"

namespace tq {

const kx::kxRtti ScreenshotSubMetaPass::TYPE("tq.ScreenshotSubMetaPass", &kx::kxOpenGLMetaPass::TYPE);
const kx::kxRtti ScreenshotTexturePassBlendStep::TYPE("tq.ScreenshotTexturePassBlendStep",
                                                      &kx::kxOpenGLPass::TYPE);

ScreenshotSubMetaPass::ScreenshotSubMetaPass(const std::string& name) : kx::kxOpenGLMetaPass(name) {}

ScreenshotSubMetaPass::~ScreenshotSubMetaPass() = default;

void ScreenshotSubMetaPass::run() {
    if (kx::kxPipeline* pipeline = getSubPipeline()) pipeline->run(currentContext, false);
}

ScreenshotTexturePassBlendStep::ScreenshotTexturePassBlendStep(const std::string& name)
    : kx::kxOpenGLPass(name) {}

ScreenshotTexturePassBlendStep::~ScreenshotTexturePassBlendStep() = default;

void ScreenshotTexturePassBlendStep::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxPipeline::ResolveInputVariable("WithVectorizationData", "bool*", &withVectorizationData, context,
                                         true);
}

void ScreenshotTexturePassBlendStep::run() {
    // Reset ahead of the early return, so a run without a context or texture manager reports 0 and
    // not the previous count.
    lastReleased = 0;
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->textureManager == nullptr) return;
    struct Entry {
        const char* name;
        GLenum internal, external, type;
    };
    // The order matters: the loop stops at index 4 when there is no vectorization data, so a row
    // added behind it would be dropped as well.
    static const Entry kEntries[] = {
        {"OPAQUE_OUT_TEXTURE", GL_RGBA16F, GL_RGBA, GL_FLOAT},
        {"GHOST_OUT_TEXTURE", GL_RGBA16F, GL_RGBA, GL_FLOAT},
        {"DEPTH_COPY", GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE},
        {"UNPACKED_INSTANCE_IDS", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
        {"UNPACKED_VECTORIZATION_DATA", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    };
    // An unresolved variable counts as false.
    const bool vectorization = withVectorizationData != nullptr && *withVectorizationData;
    for (const Entry& entry : kEntries) {
        if (&entry == &kEntries[4] && !vectorization) break;
        kx::TextureDescriptor descriptor;
        descriptor.mode = kx::TM_Static;
        descriptor.width = context->viewportSize[0];
        descriptor.height = context->viewportSize[1];
        descriptor.target = kx::TT_Texture2D;
        descriptor.internalFormat = kx::TextureInternalFormat(entry.internal);
        descriptor.externalFormat = kx::TextureExternalFormat(entry.external);
        descriptor.type = kx::TextureType(entry.type);
        descriptor.magFilter = kx::TextureMagFilter(GL_NEAREST);
        descriptor.minFilter = kx::TextureMinFilter(GL_NEAREST);
        descriptor.mipLevels = 0;
        descriptor.contextSized = true;
        kx::TextureReference texture =
            context->textureManager->tryRequestNamedTexture(entry.name, descriptor);
        if (!texture.isValid()) continue;
        context->textureManager->makeDynamic(texture);
        // Counts just the textures found: with the flag off and "DEPTH_COPY" absent, the other
        // three give 3.
        ++lastReleased;
    }
}

}  // namespace tq
