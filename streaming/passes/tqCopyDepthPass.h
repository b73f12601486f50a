#pragma once
// Copies the G-buffer's depth ("GBUFFER_DEPTH") into a depth texture of the pass's own, left locked
// under "DEPTH_COPY", so later passes depth-test against the scene without touching the G-buffer. The
// program "tqCopyDepth" samples "DepthTexture" (unit 0) over a full-screen quad and writes the sample
// as the fragment depth; the colour attachment is a pooled scratch texture. The target follows the
// rendering context's size. Without the program the frame is skipped (one WARNING per pass).
//
// GL context thread only; the GL state the pass changes is put back.

#include <string>

#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"

namespace tq {
namespace client {

class CopyDepthPass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    explicit CopyDepthPass(const std::string& name);
    ~CopyDepthPass() override;

    void begin(bool flag) override;
    void run() override;
    void end(bool flag, bool wait, bool check) override;

    kx::FrameBufferObject* getFBO() const { return frameBuffer; }

private:
    kx::FrameBufferObject* frameBuffer;  // one reference held
    bool missingProgramLogged = false;   // the WARNING of a missing program is written once
};

}  // namespace client
}  // namespace tq
