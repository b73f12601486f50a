#pragma once
// The G-buffer pass of streamed builds: the render passes' G-buffer pass with a per-tile clear. When
// the pipeline declares "NewTile" (bool), its value becomes the clear switch at every run, so a
// tiled screenshot clears the G-buffer at each new tile and keeps it while a tile fills up; without
// the variable the base's own switch and its clear after a rebuild decide.
//
// GL context thread only.

#include <string>

#include "rendering/passes/deferred/kxOpenGLPassCreateGBuffer.h"

namespace tq {

class CreateGBufferPass : public kx::kxOpenGLPassCreateGBuffer {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    explicit CreateGBufferPass(const std::string& name);
    ~CreateGBufferPass() override;

    void run() override;
    // The base's declarations, then "NewTile" (optional).
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;

private:
    const bool* newTile = nullptr;  // the pipeline's "NewTile"; null when not declared
};

}  // namespace tq
