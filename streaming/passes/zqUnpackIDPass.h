#pragma once
// Unpacks the G-buffer that the fill passes wrote into the per-pixel results an export reads back:
// the geometry id of every pixel as 8-bit channels (red the low byte) under "UNPACKED_INSTANCE_IDS",
// the depth under "DEPTH_COPY" and, when the pipeline's "WithVectorizationData" flag is set, the edge
// bits of vector exports under "UNPACKED_VECTORIZATION_DATA" (0x80 patch-border feature, 0x4000
// angle over 45 degrees between the G-buffer's normals or the surface normals the view depths give,
// 0x8000 crease feature, 0x200000 id change, 0x400000 depth jump over
// 10 mm, 0x800000 silhouette feature; alpha 255). One full-screen quad with the program "zqUnpackID"
// or "zqUnpackIDAndVectorizationData".
//
// The attachments are chosen by the first begin and afterwards only resized to the context size.
// Without the G-buffer's identifier or depth texture or without the program a frame draws nothing
// (a missing program is logged once per pass).
// GL context thread only; the GL state the pass changes is put back.

#include <string>

#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"

namespace zq {

class zqGeometryManager;

class UnpackIDPass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    // The manager gives the build unit; it must outlive the pass.
    UnpackIDPass(const std::string& name, const zqGeometryManager& geometryManager);
    ~UnpackIDPass() override;

    void begin(bool flag) override;
    void run() override;
    void end(bool flag, bool wait, bool check) override;
    // "WithVectorizationData" (optional), then "GBufferDescriptor".
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;

    kx::FrameBufferObject* getFBO() const { return target; }
    // 10 mm in the build unit over the camera's depth range.
    static double DepthThresholdNorm(uint32_t buildUnit, double nearDistance, double farDistance);

private:
    bool withVectorization() const { return vectorization != nullptr && *vectorization; }

    const kx::FBODescriptor* gBuffer = nullptr;  // "GBufferDescriptor"
    kx::FrameBufferObject* target;               // one reference held
    const bool* vectorization = nullptr;         // "WithVectorizationData"; null when not declared
    const zqGeometryManager& geometryManager;
    bool missingProgramLogged = false;  // the WARNING of a missing program is written once
};

}  // namespace zq
