#include "rendering/kxBatchContexts.h"

#include "kxSceneGraph/kxGeometry.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {

kxBatchData::~kxBatchData() = default;
kxTransparencyPassBatchData::~kxTransparencyPassBatchData() = default;

kxBatchRenderContext::kxBatchRenderContext() = default;
kxBatchRenderContext::~kxBatchRenderContext() = default;

void kxBatchRenderContext::draw(kxOpenGLPassRenderingContext* context, kxItemCallback pre,
                                kxItemCallback post, kxBatchData* batchData) {
    kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
    if (renderables.empty() || renderer == nullptr || context == nullptr) {
        return;
    }
    if (context->shaderManager != nullptr) {
        context->shaderManager->use(shader);
    }
    if (shader != nullptr) {
        shader->activate();
    }
    kxVertexBuffer* last = nullptr;
    for (kxRenderableSpatial* item : renderables) {
        kxGeometry* geometry = DynamicCast<kxGeometry>(item);
        if (geometry == nullptr) {
            continue;
        }
        last = geometry->getVBuffer();
        renderer->loadGPUData(last, true);
        renderer->enableVBuffer(last);
        unsigned unit = 0;
        renderer->drawGenericGeometryImplementation(context, geometry, unit, pre, post, batchData);
    }
    renderer->disableVBuffer(last);
    renderer->disableIBuffer();
    kxShader::release();
}

kxBatchContexts::kxBatchContexts() = default;
kxBatchContexts::~kxBatchContexts() { clean(); }

void kxBatchContexts::clean() {
    for (kxBatchRenderContext* context : contexts) {
        delete context;
    }
    contexts.clear();
    count = 0;
}

}  // namespace kx
