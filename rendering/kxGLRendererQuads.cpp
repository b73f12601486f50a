// Screen-aligned quads and rectangles, the primitives' unit meshes, showing a texture and world
// positions from a depth texture.
#include <GL/glew.h>

#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLPrimitives.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {

namespace {

// These are slots in a shader's attribLocations table, not GL locations; the location is whatever
// that table holds for the current shader.
constexpr int kPositionAttribute = 0;  // "vertexPosition"
constexpr int kTexCoordAttribute = 8;  // "vertexTCoord0"

// Yields -1, GL's value for an attribute that doesn't exist, when there is no manager or no
// current shader. The lookup follows the current shader, so it has to be made after the shader is
// chosen.
int positionLocation(const kxShaderMgr* manager) {
    const kxShader* shader = manager != nullptr ? manager->getCurrent() : nullptr;
    return shader != nullptr ? shader->attribLocations[kPositionAttribute] : -1;
}

int texCoordLocation(const kxShaderMgr* manager) {
    const kxShader* shader = manager != nullptr ? manager->getCurrent() : nullptr;
    return shader != nullptr ? shader->attribLocations[kTexCoordAttribute] : -1;
}

kxShaderMgr* managerOf(const kxOpenGLPassRenderingContext* context) {
    return context != nullptr ? context->shaderManager : nullptr;
}

// Draws one quad in immediate mode at z = 0, pairing x0 with s0, x1 with s1, y0 with t0 and y1
// with t1. With x0 < x1 and y0 < y1 the corners run counter-clockwise.
void rectangle(const kxShaderMgr* manager, float x0, float x1, float y0, float y1, float s0, float s1,
               float t0, float t1) {
    const GLuint position = GLuint(positionLocation(manager));
    const GLuint texCoord = GLuint(texCoordLocation(manager));
    const float corners[4][4] = {{x0, y0, s0, t0}, {x1, y0, s1, t0}, {x1, y1, s1, t1}, {x0, y1, s0, t1}};
    glBegin(GL_QUADS);
    for (const float* corner : corners) {
        // Between glBegin and glEnd, writing generic attribute 0 emits a vertex with the other
        // attributes' current values. The texture coordinate must therefore come before the
        // position, or each corner would carry its predecessor's.
        glVertexAttrib2f(texCoord, corner[2], corner[3]);
        glVertexAttrib3f(position, corner[0], corner[1], 0.0f);
    }
    glEnd();
}

// The sub-rectangle as texture coordinates s0, s1, t0, t1.
void subRectangle(const Wm4::Vector2<int>& size, const Wm4::Vector2<int>& origin,
                  const Wm4::Vector2<int>& total, float* out) {
    // Both components of total must be non-zero. For size 400x300 at origin (200, 150) in a total
    // of 800x600, s and t both run from 0.25 to 0.75.
    const float inverseX = 1.0f / float(total[0]);
    const float inverseY = 1.0f / float(total[1]);
    out[0] = float(origin[0]) * inverseX;
    out[1] = float(origin[0] + size[0]) * inverseX;
    out[2] = float(origin[1]) * inverseY;
    out[3] = float(origin[1] + size[1]) * inverseY;
}

// The manager's current shader becomes the active program.
void activateCurrent(kxShaderMgr* manager) {
    // The manager itself must be non-null; callers test it first. With no current shader nothing
    // happens, and a recorded previous program stays active.
    if (manager->getCurrent() == nullptr) {
        return;
    }
    // The previous program is given up before the current one is activated.
    if (manager->getPrevious() != nullptr) {
        // Releasing and forgetting go together, so the next call won't release the same program a
        // second time.
        kxShader::release();
        manager->forgetPrevious();
    }
    manager->getCurrent()->activate();
}

}  // namespace

void kxGLRenderer::renderCylinder() { getPrimitives()->drawUnitCylinder(); }
void kxGLRenderer::renderCone() { getPrimitives()->drawUnitCone(); }
void kxGLRenderer::renderSphere() { getPrimitives()->drawUnitSphere(); }
void kxGLRenderer::renderHalfSphere() { getPrimitives()->drawUnitHalfSphere(); }

// Texture coordinates run to 1 or, when not normalized, to the viewport size in pixels: a 1280x720
// viewport gives s up to 1280 and t up to 720, as rectangle textures are addressed. A null context
// falls back to 1.
void kxGLRenderer::drawScreenRectangle(kxOpenGLPassRenderingContext* context, float x0, float x1, float y0,
                                       float y1, bool normalizedTexCoords) {
    const float width = normalizedTexCoords || context == nullptr ? 1.0f : float(context->viewportSize[0]);
    const float height = normalizedTexCoords || context == nullptr ? 1.0f : float(context->viewportSize[1]);
    rectangle(managerOf(context), x0, x1, y0, y1, 0.0f, width, 0.0f, height);
}

// Here the caller gives the extent in texels, for textures whose size differs from the viewport's.
// The size is ignored for normalized coordinates.
void kxGLRenderer::drawScreenRectangle(kxShaderMgr* manager, float x0, float x1, float y0, float y1,
                                       int texWidth, int texHeight, bool normalizedTexCoords) {
    rectangle(manager, x0, x1, y0, y1, 0.0f, normalizedTexCoords ? 1.0f : float(texWidth), 0.0f,
              normalizedTexCoords ? 1.0f : float(texHeight));
}

void kxGLRenderer::drawScreenRectangle(kxOpenGLPassRenderingContext* context, float x0, float x1, float y0,
                                       float y1, float s0, float s1, float t0, float t1) {
    rectangle(managerOf(context), x0, x1, y0, y1, s0, s1, t0, t1);
}

void kxGLRenderer::drawQuad(kxOpenGLPassRenderingContext* context, float x0, float x1, float y0, float y1,
                            float z) {
    getPrimitives()->drawQuad(positionLocation(managerOf(context)), x0, x1, y0, y1, z);
}

// The context is ignored: attribute locations come from the renderer's own shaderManager, so the
// shader meant to draw this has to be current there.
void kxGLRenderer::drawFullScreenTextureQuad(kxOpenGLPassRenderingContext*) {
    getPrimitives()->drawTexturedQuad(positionLocation(shaderManager), texCoordLocation(shaderManager));
}

// Places the sub-rectangle at its own spot on the screen and samples the matching part of the
// texture. Fractions 0..1 become device coordinates by 2t - 1, so 0.25 to 0.75 covers -0.5 to 0.5.
void kxGLRenderer::drawSubScreenTextureQuad(kxOpenGLPassRenderingContext*, const Wm4::Vector2<int>& size,
                                            const Wm4::Vector2<int>& origin, const Wm4::Vector2<int>& total) {
    float t[4];
    subRectangle(size, origin, total, t);
    getPrimitives()->drawTexturedQuad(positionLocation(shaderManager), texCoordLocation(shaderManager),
                                      2.0f * t[0] - 1.0f, 2.0f * t[1] - 1.0f, 2.0f * t[2] - 1.0f,
                                      2.0f * t[3] - 1.0f, t[0], t[1], t[2], t[3]);
}

// Samples the same part of the texture as drawSubScreenTextureQuad, but stretches it over the full
// -1..1 range, so the GL viewport decides where it lands.
void kxGLRenderer::drawFullScreenSubTextureQuad(kxOpenGLPassRenderingContext*, const Wm4::Vector2<int>& size,
                                                const Wm4::Vector2<int>& origin,
                                                const Wm4::Vector2<int>& total) {
    float t[4];
    subRectangle(size, origin, total, t);
    getPrimitives()->drawTexturedQuad(positionLocation(shaderManager), texCoordLocation(shaderManager), -1.0f,
                                      1.0f, -1.0f, 1.0f, t[0], t[1], t[2], t[3]);
}

// Takes the attribute locations from the context's manager, unlike the full-screen variants, which
// use the renderer's own.
void kxGLRenderer::drawTexturedQuad(kxOpenGLPassRenderingContext* context, float x0, float x1, float y0,
                                    float y1, bool normalizedTexCoords) {
    const float width = normalizedTexCoords || context == nullptr ? 1.0f : float(context->viewportSize[0]);
    const float height = normalizedTexCoords || context == nullptr ? 1.0f : float(context->viewportSize[1]);
    kxShaderMgr* manager = managerOf(context);
    getPrimitives()->drawTexturedQuad(positionLocation(manager), texCoordLocation(manager), x0, x1, y0, y1,
                                      0.0f, width, 0.0f, height);
}

// Sends positions only. If the vertex shader passes them through with w = 1, z = -1 lies on the
// near plane.
void kxGLRenderer::drawFullScreenQuad(kxOpenGLPassRenderingContext* context) {
    getPrimitives()->drawQuad(positionLocation(managerOf(context)), -1.0f, 1.0f, -1.0f, 1.0f, -1.0f);
}

void kxGLRenderer::drawSubScreenQuad(kxOpenGLPassRenderingContext* context, const Wm4::Vector2<int>& size,
                                     const Wm4::Vector2<int>& origin, const Wm4::Vector2<int>& total) {
    float t[4];
    subRectangle(size, origin, total, t);
    getPrimitives()->drawQuad(positionLocation(managerOf(context)), 2.0f * t[0] - 1.0f, 2.0f * t[1] - 1.0f,
                              2.0f * t[2] - 1.0f, 2.0f * t[3] - 1.0f, -1.0f);
}

// Shows a texture through the "FinalPass" shader, either in target or in whatever framebuffer is
// bound. Returns false before changing any GL state if the manager, texture or shader is missing.
// On success the depth test is left disabled and no shader is current in the manager.
bool kxGLRenderer::renderToScreenBuffer(kxOpenGLPassRenderingContext* context,
                                        const TextureReference& texture, FrameBufferObject* target,
                                        bool letterbox) {
    kxShaderMgr* manager = managerOf(context);
    if (manager == nullptr || !texture.isValid()) {
        return false;
    }
    // Looked up first, so that a failure leaves the depth test as the caller had it.
    kxShader* finalPass = manager->get("FinalPass");
    if (finalPass == nullptr) {
        return false;
    }
    glDisable(GL_DEPTH_TEST);
    manager->use(finalPass);
    // Must precede the glUniform1i call below, because uniforms are written to the active program.
    activateCurrent(manager);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
    glUniform1i(finalPass->getUniformLocation("DiffuseMap"), 0);

    const TextureDescriptor& descriptor = texture.getDescriptor();
    const Wm4::Vector2<int>& shown = context->viewportSize;
    // Compares the texture with the viewport size. When they differ, the image may not cover
    // everything, so old colours are cleared first; glClear isn't limited by the viewport and
    // reaches the bars too.
    const bool resized = descriptor.width != shown[0] || descriptor.height != shown[1];
    if (target != nullptr) {
        target->beginCapture(resized, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else if (resized) {
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (letterbox) {
        // The smaller ratio is the scale at which the whole image fits. The descriptor's width and
        // height must be non-zero.
        const float rx = float(shown[0]) / float(descriptor.width);
        const float ry = float(shown[1]) / float(descriptor.height);
        if (rx < ry) {
            // Bars go above and below. A 1000x500 texture on 1000x800 has ratios 1 and 1.6, so
            // slack is 800 - 500 = 300 and the viewport is (0, 150, 1000, 500). For an odd slack
            // the extra pixel falls in the upper bar.
            const int slack = shown[1] - int(float(descriptor.height) * rx);
            setGlViewport(0, slack / 2, shown[0], shown[1] - slack);
        } else {
            // Bars go left and right. A 1024x768 texture on 1920x1080 has ratios 1.875 and
            // 1.40625, so slack is 1920 - 1440 = 480 and the viewport is (240, 0, 1440, 1080).
            const int slack = shown[0] - int(float(descriptor.width) * ry);
            setGlViewport(slack / 2, 0, shown[0] - slack, shown[1]);
        }
        drawFullScreenTextureQuad(context);
    } else {
        // Treats the texture as covering the whole context and samples only the part that belongs
        // to this viewport.
        drawFullScreenSubTextureQuad(context, shown, context->viewportOrigin, context->contextSize);
    }
    if (target != nullptr) {
        target->endCapture();
    }
    kxShader::BindOnly(0, GL_TEXTURE_2D, 0);
    // The program and the manager's record of it are dropped together, so a later activateCurrent
    // doesn't assume this shader is still in use.
    if (manager->getCurrent() != nullptr) {
        kxShader::release();
        manager->forgetCurrent();
    }
    return true;
}

// Runs the "computePosition" shader over a full-screen quad into target, giving it the depth
// texture and the matrices to turn a pixel back into a position. Without a manager or target it
// returns with GL state untouched.
void kxGLRenderer::computeWorldPositions(kxOpenGLPassRenderingContext* context, FrameBufferObject* target,
                                         TextureReference depthTexture) {
    kxShaderMgr* manager = managerOf(context);
    if (manager == nullptr || target == nullptr) {
        return;
    }
    glDisable(GL_DEPTH_TEST);
    target->bindFBO(true, GL_COLOR_BUFFER_BIT);
    manager->use("computePosition");
    activateCurrent(manager);
    // Read back after selection by name and tested before each use, because the lookup may leave
    // no current shader.
    kxShader* shader = manager->getCurrent();
    if (depthTexture.isValid()) {
        glActiveTexture(GL_TEXTURE0);
        // Bound to the target named in the descriptor, so the depth texture need not be a plain 2D
        // one. Unit 0 here matches the 0 given to the sampler uniform.
        glBindTexture(depthTexture.getDescriptor().target, depthTexture.getTextureId());
        if (shader != nullptr) glUniform1i(shader->getUniformLocation("DepthMap"), 0);
    }
    if (shader != nullptr) {
        if (context->camera != nullptr) {
            glUniformMatrix4fv(shader->getUniformLocation("cameraProjectionInverse"), 1, GL_FALSE,
                               static_cast<const float*>(context->camera->getInverseProjectionMatrix()));
        }
        const float w = float(context->viewportSize[0]), h = float(context->viewportSize[1]);
        const float W = float(context->contextSize[0]), H = float(context->contextSize[1]);
        const float x = float(context->viewportOrigin[0]), y = float(context->viewportOrigin[1]);
        // Stored by columns, with the translation in elements 12 and 13. It maps 0..1 across the
        // viewport to 0..1 across the context: an 800-wide viewport at x = 400 in a 1600-wide
        // context gives 0.5u + 0.25, so u = 1 becomes 0.75. The context size must be non-zero.
        const float matrix[16] = {w / W, 0, 0, 0, 0, h / H, 0, 0, 0, 0, 1, 0, x / W, y / H, 0, 1};
        glUniformMatrix4fv(shader->getUniformLocation("viewportToTextureMatrix"), 1, GL_FALSE, matrix);
    }
    drawFullScreenTextureQuad(context);
    target->unbindFBO();
    kxShader::BindOnly(0, GL_TEXTURE_2D, 0);
    // Switched on regardless of its state on entry, so a caller that works without the depth test
    // has to disable it again.
    glEnable(GL_DEPTH_TEST);
}

}  // namespace kx
