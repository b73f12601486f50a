/*
 * Guards the library's registrations with a nesting counter, so that nested starts do not register
 * twice.
 */
#include "rendering/library/kxRenderingLibrary.h"

#include "kxSystem/kxLibInit.h"
#include "rendering/kxCubeTextureRequests.h"
#include "rendering/kxGPURequests.h"
#include "rendering/passes/overlay/kx2DPrimitivesPass.h"
#include "rendering/shaders/kxShaderMetadata.h"

namespace kx {

namespace {
impl::LibInitCounter sInitCounter("rendering", true);
}

void initializeKxRendering() {
    if (!sInitCounter.incrementInitCounter()) {
        return;
    }
    kxShaderMetadata::RegisterFactory();
    registerTextureGPURequestBuilders();
    registerIndexBufferGPURequestBuilders();
    registerVertexBufferGPURequestBuilders();
    registerCubeTextureGPURequestBuilders();
}

void terminateKxRendering() {
    if (!sInitCounter.decrementInitCounter()) {
        return;
    }
    kxShaderMetadata::UnRegisterFactory();
    // This table is static and would otherwise keep its entries after the last stop.
    kx2DPrimitivesPass::msAnalyseFunctions.clear();
}

}  // namespace kx
