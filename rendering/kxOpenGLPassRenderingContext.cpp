/*
 * Stores a pass viewport with its inverse size and passes it on to the registered renderer.
 */
#include "rendering/kxOpenGLPassRenderingContext.h"

#include "rendering/kxGLRenderer.h"

namespace kx {

kxOpenGLPassRenderingContext::kxOpenGLPassRenderingContext(kxEngineInterface& engine)
    : kxGenericRenderingContext(engine) {}

kxOpenGLPassRenderingContext::~kxOpenGLPassRenderingContext() = default;

void kxOpenGLPassRenderingContext::setViewport(const Wm4::Vector2<int>& size, bool flag,
                                               const Wm4::Vector2<int>& origin) {
    viewportFlag = flag;
    viewportOrigin = origin;
    viewportSize = size;
    // Converted to float before dividing, as integer division would give 0; 800 x 600 gives
    // 0.00125 and about 0.00167.
    inverseViewportSize = Wm4::Vector2<float>(1.0f / float(size[0]), 1.0f / float(size[1]));
    if (kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer()) {
        renderer->setGlViewport(origin[0], origin[1], size[0], size[1]);
    }
}

}  // namespace kx
