#pragma once
// The passes that run the occlusion manager's frame inside a pipeline:
//   OcclusionResultsPass   beginTests (previous results, new tests); declares "VisibleLights"
//   OcclusionOpaquePass    testVisibility, opaque kind (64 visible, 16 cut) against "GBUFFER_DEPTH"
//   OcclusionGhostPass     testVisibility, ghost kind (128 visible, 32 cut) against "GBUFFER_DEPTH"
//   OcclusionDownloadPass  endTests (starts the read-back)
// in that order, the test passes after the G-buffer fill. Each reads "OcclusionManager" (type text
// "tqOcclusionManager"); all but the download pass read "GBufferDescriptor". A frame without a
// G-buffer depth runs no test while beginTests and endTests still run. GL context thread only.

#include <string>

#include "rendering/kxFBODescriptor.h"
#include "rendering/kxOpenGLPass.h"
#include "streaming/geometry/zqVisibility.h"

namespace tq {

class OcclusionManager;

class OcclusionResultsPass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }
    explicit OcclusionResultsPass(const std::string& name) : kx::kxOpenGLPass(name) {}
    void run() override;
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;

private:
    const kx::FBODescriptor* mGBuffer = nullptr;
    OcclusionManager* mManager = nullptr;
};

// The opaque and ghost test passes.
class OcclusionTestPass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }
    void run() override;
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;

protected:
    OcclusionTestPass(const std::string& name, zqLoader::VisibilityTestFlagValue kind, int visibleValue,
                      int cutValue)
        : kx::kxOpenGLPass(name), mKind(kind), mVisibleValue(visibleValue), mCutValue(cutValue) {}

private:
    const kx::FBODescriptor* mGBuffer = nullptr;
    OcclusionManager* mManager = nullptr;
    zqLoader::VisibilityTestFlagValue mKind;
    int mVisibleValue;
    int mCutValue;
};

class OcclusionOpaquePass : public OcclusionTestPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }
    explicit OcclusionOpaquePass(const std::string& name)
        : OcclusionTestPass(name, zqLoader::VTF_OPAQUE, 64, 16) {}
};

class OcclusionGhostPass : public OcclusionTestPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }
    explicit OcclusionGhostPass(const std::string& name)
        : OcclusionTestPass(name, zqLoader::VTF_GHOST, 128, 32) {}
};

class OcclusionDownloadPass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }
    explicit OcclusionDownloadPass(const std::string& name) : kx::kxOpenGLPass(name) {}
    void run() override;
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;

private:
    OcclusionManager* mManager = nullptr;
};

}  // namespace tq
