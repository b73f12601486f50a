/*
 * Ends a frame by handing the shared final image to the renderer, and falls back to a plain clear
 * when renderToScreenBuffer() returns false.
 */
#include "rendering/passes/deferred/kxOpenGLPassFinishRendering.h"

#include <GL/glew.h>

#include "rendering/kxGLRenderer.h"

namespace kx {

const kxRtti kxOpenGLPassFinishRendering::TYPE("kx.kxOpenGLPassFinishRendering", &kxOpenGLPass::TYPE);

// The pointer starts on the pass's own flag, so it has a valid target before any resolution.
kxOpenGLPassFinishRendering::kxOpenGLPassFinishRendering(const std::string& name)
    : kxOpenGLPass(name), transparencyInput(&ownFlag) {}

kxOpenGLPassFinishRendering::~kxOpenGLPassFinishRendering() = default;

void kxOpenGLPassFinishRendering::inOutVariableResolution(kxPipelineCompileContext* context) {
    if (!kxPipeline::ResolveInputVariable("GBufferisTransparentItems", "bool", &transparencyInput, context,
                                          true)) {
        transparencyInput = &ownFlag;
    }
}

void kxOpenGLPassFinishRendering::run() {
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
    TextureManager* textures = kxGLRenderer::GetTextureManager();
    // Without a context, renderer or texture manager the pass neither draws nor clears.
    if (context == nullptr || renderer == nullptr || textures == nullptr) return;
    TextureDescriptor description;
    description.mode = TM_Dynamic;
    description.width = context->viewportSize[0];
    description.height = context->viewportSize[1];
    description.target = TT_Texture2D;
    description.internalFormat = TextureInternalFormat(GL_RGBA8);
    description.externalFormat = TextureExternalFormat(GL_RGBA);
    description.type = TextureType(GL_UNSIGNED_INT);
    description.magFilter = TextureMagFilter(GL_LINEAR);
    description.minFilter = TextureMinFilter(GL_LINEAR);
    description.contextSized = true;
    // The name links this pass to the one that produced the image; no pointer is handed over
    // between them.
    const TextureReference image = textures->requestNamedTexture("OUT_TEXTURE", description);
    const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
    if (!renderer->renderToScreenBuffer(context, image, nullptr, false)) {
        // No program to show the image: the frame shows the clear colour.
        GLfloat clear[4];
        // The clear colour is global GL state: it is saved, replaced by the background for this
        // one clear and written back, so later clears keep their colour.
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        const Wm4::ColorRGBA& background = context->backgroundColor;
        glClearColor(background[0], background[1], background[2], background[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
    }
    // Only switches the test back on; if it was off at the start, nothing is done here.
    if (depthTest) glEnable(GL_DEPTH_TEST);
}

}  // namespace kx
