/*
 * Looks up an optional tile flag when the pipeline compiles and passes its current value to the
 * base pass just before the base runs.
 */
#include "streaming/passes/tqCreateGBufferPass.h"

namespace tq {

const kx::kxRtti CreateGBufferPass::TYPE("tq.CreateGBufferPass", &kx::kxOpenGLPassCreateGBuffer::TYPE);

CreateGBufferPass::CreateGBufferPass(const std::string& name) : kx::kxOpenGLPassCreateGBuffer(name) {}

CreateGBufferPass::~CreateGBufferPass() = default;

void CreateGBufferPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxOpenGLPassCreateGBuffer::inOutVariableResolution(context);
    kx::kxPipeline::ResolveInputVariable("NewTile", "bool", &newTile, context, true);
}

void CreateGBufferPass::run() {
    // Has to precede the base run, so that the switch applies to this tile.
    if (newTile != nullptr) setClear(*newTile);
    kx::kxOpenGLPassCreateGBuffer::run();
}

}  // namespace tq
