/*
 * Copies the depth of GBUFFER_DEPTH into a texture of its own, DEPTH_COPY, by drawing a
 * full-screen quad. begin() sets up the target on its first call with a context and afterwards
 * just resizes it; run() looks up program and source, then draws between beginCapture() and
 * endCapture(). begin() therefore has to come first in a frame.
 */
#include "streaming/passes/tqCopyDepthPass.h"

#include <GL/glew.h>

#include "kxSystem/kxLogObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "streaming/passes/zqPassGLState.h"

namespace tq {
namespace client {

const kx::kxRtti CopyDepthPass::TYPE("tq.client.CopyDepthPass", &kx::kxOpenGLPass::TYPE);

namespace {

// Nearest filtering keeps a sampled depth one that was stored; a blend of two neighbours at an
// edge would lie on neither surface.
kx::FBOColorDescriptor Attachment(unsigned internal, unsigned external, unsigned type) {
    return kx::FBOColorDescriptor(kx::TM_Dynamic, true, kx::TextureInternalFormat(internal),
                                  kx::TextureExternalFormat(external), kx::TextureType(type),
                                  kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0);
}

}  // namespace

CopyDepthPass::CopyDepthPass(const std::string& name)
    : kx::kxOpenGLPass(name), frameBuffer(new kx::FrameBufferObject(false)) {
    // Balanced by the DecrementReferences() in the destructor; the two have to stay paired.
    frameBuffer->IncrementReferences();
}

CopyDepthPass::~CopyDepthPass() { frameBuffer->DecrementReferences(); }

void CopyDepthPass::begin(bool) {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr) return;
    const int width = context->contextSize[0], height = context->contextSize[1];
    if (frameBuffer->getDescriptor().getDepthDescriptor() != nullptr) {
        frameBuffer->setDescriptorTextureSize(width, height);
        return;
    }
    kx::FBODescriptor descriptor(width, height, kx::TT_Texture2D);
    // The colour attachment gets no lock name; just the depth is meant to be found by name.
    descriptor.editColorDescriptors().push_back(Attachment(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE));
    kx::FBOColorDescriptor depth = Attachment(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE);
    depth.lockName = "DEPTH_COPY";
    descriptor.setDepthDescriptor(depth);
    frameBuffer->setDescriptor(descriptor);
}

void CopyDepthPass::run() {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    kx::kxGLRenderer* renderer = kx::kxGLRenderer::GetGLRenderer();
    if (context == nullptr || context->shaderManager == nullptr || renderer == nullptr) return;
    kx::kxShaderMgr& shaders = *context->shaderManager;
    kx::kxShader* program = shaders.get("tqCopyDepth");
    if (program == nullptr) {
        // The flag keeps this to one warning per pass rather than one per frame; the lookup itself
        // is repeated, so a program that appears later is used.
        if (!missingProgramLogged) {
            KX_LOG_WARNING("gl") << "Pass '" << GetName() << "' copies no depth: no program 'tqCopyDepth'";
            missingProgramLogged = true;
        }
        return;
    }
    kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager();
    kx::TextureReference depth;
    if (textures != nullptr) {
        kx::TextureDescriptor expected;
        expected.mode = kx::TM_Static;
        expected.width = context->contextSize[0];
        expected.height = context->contextSize[1];
        // The source packs 24 depth bits with 8 stencil bits, while the copy is plain 24-bit
        // depth, so stencil is not carried over.
        expected.internalFormat = kx::TextureInternalFormat(GL_DEPTH24_STENCIL8);
        expected.externalFormat = kx::TextureExternalFormat(GL_DEPTH_STENCIL);
        expected.type = kx::TextureType(GL_UNSIGNED_INT_24_8);
        expected.magFilter = kx::TextureMagFilter(GL_NEAREST);
        expected.minFilter = kx::TextureMinFilter(GL_NEAREST);
        expected.contextSized = true;
        depth = textures->requestNamedTexture("GBUFFER_DEPTH", expected);
    }
    zq::zqPassGLState state;
    glEnable(GL_DEPTH_TEST);
    // The quad has to overwrite depth whatever the cleared value: GL_ALWAYS does that, and the
    // test must be on because GL writes no depth while it is disabled.
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    zq::zqActivateProgram(shaders, program);
    frameBuffer->beginCapture(false, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (depth.isValid()) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(depth.getDescriptor().target, depth.getTextureId());
        const GLint unit = 0;
        glUniform1iv(program->getUniformLocation("DepthTexture"), 1, &unit);
    }
    renderer->drawFullScreenTextureQuad(context);
    // Unbinds the source once drawn, so that it is not left on unit 0 for later passes.
    if (depth.isValid()) kx::kxShader::BindOnly(0, GL_TEXTURE_2D, 0);
    frameBuffer->endCapture();
    zq::zqReleaseProgram(shaders);
}

void CopyDepthPass::end(bool flag, bool wait, bool check) { kx::kxOpenGLPass::end(flag, wait, check); }

}  // namespace client
}  // namespace tq
