#pragma once
// The kernel's screenshot pipeline: the engine configuration "screenshot" runs the switching meta
// pass (and, with the frame-dump debug flag, the debug pass behind it). The meta pass owns the
// G-buffer, clears it at a tile's first frame (colour only at the ghost geometry step) and draws the
// five sub-pipelines with a context of the tile's size seen through the tile camera; exactly one is
// switched on per tile step:
//
//   steps 0, 3  "ScreenshotDrawLDOccluder"   low-definition occluders
//   steps 1, 4  "ScreenshotConfFillGBuffer"  opaque fill, feature fill, depth mixing, occlusion tests
//   step 2      "ScreenshotConfOpaqueLightingAndPostProcess"  id unpacking, lighting, outlines
//   step 5      "ScreenshotConfGhostLightingAndPostProcess"   ghost lighting
//   step 6      "ScreenshotFinalBlend"       kept textures handed back, blend over the background
//
// Steps 3 and 4 switch the fills and the occlusion pass to the ghost layer. GL context thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "jobrenderer/kernel/ScreenshotTileContext.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxStamp.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPass.h"
#include "streaming/geometry/zqVisibility.h"
#include "streaming/passes/tqScreenshotPasses.h"
#include "streaming/passes/zqFillGBufferHighDefPass.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"
#include "wm4/Wm4ColorRGBA.h"

namespace zq {
struct zqScreenshotJob;
class UnpackIDPass;
}  // namespace zq

namespace tq {
namespace solvers {

class ScreenshotKernelServices;
class BlendPass;
class EdgeDetectPass;
class DrawLDOccluderPass;
class MixDepthForOcclusionPass;
class OcclusionPass;
class SolverBlinnPhongPass;

enum ScreenshotStep : uint8_t {
    OPAQUE_LD_OCCLUDER_STEP = 0,
    OPAQUE_GEOMETRY_STEP = 1,
    OPAQUE_LIGHTING_STEP = 2,
    GHOST_LD_OCCLUDER_STEP = 3,
    GHOST_GEOMETRY_STEP = 4,
    GHOST_LIGHTING_STEP = 5,
    FINAL_BLEND_STEP = 6,
    NO_STEP = 7
};

// The high-definition fill counting its frames and drawn instances, and marking what it drew (or
// failed to load) in the tile's state buffer. A disabled fill draws nothing.
class FillGBufferHighDefPass : public zq::zqFillGBufferHighDefPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    FillGBufferHighDefPass(const std::string& name, zq::zqGeometryManager& geometry,
                           zq::zqVisualStateTable& states, ScreenshotKernelServices* kernel, Mode fillMode);
    ~FillGBufferHighDefPass() override;

    // Hands out both counts and zeroes them.
    void takeCounters(uint32_t& beginCount, uint32_t& drawnInstanceCount);
    void setEnabled(bool on) { enabled = on; }
    bool isEnabled() const { return enabled; }
    void begin(bool flag) override;
    void run() override;

protected:
    void onDrawInstances(const int* ids, unsigned int count, bool loadingError) override;

private:
    ScreenshotKernelServices* kernel;  // not owned
    uint32_t beginCount = 0;
    uint32_t drawnInstanceCount = 0;
    bool enabled = true;
};

// A sub meta pass the switching pipeline turns on and off.
class ScreenshotSwitchedSubMetaPass : public tq::ScreenshotSubMetaPass {
public:
    explicit ScreenshotSwitchedSubMetaPass(const std::string& name) : tq::ScreenshotSubMetaPass(name) {}
    void setEnabled(bool on) { enabled = on; }
    bool isEnabled() const { return enabled; }
    void run() override;

private:
    bool enabled = false;
};

class ScreenshotMetaPass : public kx::kxOpenGLMetaPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    explicit ScreenshotMetaPass(ScreenshotKernelServices* kernel);
    ~ScreenshotMetaPass() override;

    // Rebuilds the G-buffer layout at the next run.
    void setGBufferFormat(const kx::GBufferFormat& format);
    void run() override;
    // "GBufferDescriptor" as an output.
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;
    // "GBufferDescriptor" and "GBufferDescriptorUpdate" for the sub-pipeline.
    void declareGlobalVariableForSubPipeline(kx::kxPipeline* pipeline,
                                             kx::kxPipelineCompileContext& context) override;
    void prepareFrameBuffer(kx::kxOpenGLPassRenderingContext& context);
    kx::FrameBufferObject* getFBO() const { return frameBuffer; }
    // The G-buffer format has the third layer (view depth, features).
    bool hasFeatureLayer() const { return gBufferFormat.channels.size() > 2; }
    // Clears made so far: of colour and depth, of colour only.
    uint32_t getFullClearCount() const { return fullClears; }
    uint32_t getColourClearCount() const { return colourClears; }

private:
    uint32_t lastJobIndex = 0;
    uint8_t lastStep = NO_STEP;
    kx::Stamp lastScreenshotStamp = kx::Stamp(0);
    ScreenshotKernelServices* kernel;
    kx::FrameBufferObject* frameBuffer;  // one reference held
    kx::GBufferFormat gBufferFormat;
    bool gBufferDescriptorUpdated = false;
    uint32_t fullClears = 0, colourClears = 0;
};

// The textures the last tile step left, saved as PNG files with the frame-dump flag and drawn to the
// screen buffer.
class ScreenshotDebugPass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    explicit ScreenshotDebugPass(ScreenshotKernelServices* kernel);
    ~ScreenshotDebugPass() override;
    void run() override;
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;
    int getLastWrittenCount() const { return lastWritten; }

private:
    ScreenshotKernelServices* kernel;
    const kx::FBODescriptor* gBufferDescriptor = nullptr;  // pipeline variable
    int lastWritten = 0;
};

class ScreenshotPipelineConfiguration {
public:
    explicit ScreenshotPipelineConfiguration(ScreenshotKernelServices* kernel);
    ~ScreenshotPipelineConfiguration();
    ScreenshotPipelineConfiguration(const ScreenshotPipelineConfiguration&) = delete;
    ScreenshotPipelineConfiguration& operator=(const ScreenshotPipelineConfiguration&) = delete;

    // Builds the pipeline once (the G-buffer extended when either flag is set at the first call) and
    // selects "screenshot". False without an engine.
    bool ensurePipeline(bool withVectorizationData, bool withFeatures);
    static kx::GBufferFormat makeScreenshotGBufferFormat(bool extended);
    // Switches on the sub-pipeline of step; NO_STEP changes nothing.
    void setScreenshotStep(uint8_t step);
    void setBackground(bool useChecker, const Wm4::ColorRGBA& color);
    // 0 none, 1 outlines, 2 outlines and feature edges (only when the G-buffer was built with its
    // feature layer); a width > 0 replaces the current one.
    void setOutlineMode(int mode, float width);
    // 2 flat, otherwise lit.
    void setShadingMode(int mode);
    bool isBuilt() const { return built; }
    uint8_t getCurrentStep() const { return currentStep; }

    FillGBufferHighDefPass* getOpaqueFillPass() const { return opaqueFillPass; }
    FillGBufferHighDefPass* getFeatureFillPass() const { return featureFillPass; }
    ScreenshotMetaPass* getMetaPass() const { return metaPass; }
    ScreenshotDebugPass* getDebugPass() const { return debugPass; }
    DrawLDOccluderPass* getOccluderPass() const { return occluderPass; }
    MixDepthForOcclusionPass* getMixDepthPass() const { return mixDepthPass; }
    OcclusionPass* getOcclusionPass() const { return occlusionPass; }
    zq::UnpackIDPass* getUnpackPass() const { return unpackPass; }
    const std::vector<SolverBlinnPhongPass*>& getLightingPasses() const { return lightingPasses; }
    const std::vector<EdgeDetectPass*>& getEdgeDetectPasses() const { return edgeDetectPasses; }
    const std::vector<BlendPass*>& getBlendPasses() const { return blendPasses; }
    ScreenshotSwitchedSubMetaPass* getSubMetaPass(int index) const {
        return index >= 0 && index < 5 ? subMetaPasses[index] : nullptr;
    }

private:
    void buildScreenshotPipeline(const kx::GBufferFormat& format);

    ScreenshotKernelServices* kernel;
    bool built = false;
    bool useCheckerBackground = true;
    Wm4::ColorRGBA backgroundColor = Wm4::ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    int outlineMode = 0;
    float outlineWidth = 1.0f;
    bool withVectorizationData = false;
    std::vector<BlendPass*> blendPasses;
    std::vector<EdgeDetectPass*> edgeDetectPasses;
    FillGBufferHighDefPass* opaqueFillPass = nullptr;
    FillGBufferHighDefPass* featureFillPass = nullptr;
    std::vector<SolverBlinnPhongPass*> lightingPasses;
    ScreenshotMetaPass* metaPass = nullptr;
    uint8_t currentStep = NO_STEP;
    ScreenshotDebugPass* debugPass = nullptr;
    DrawLDOccluderPass* occluderPass = nullptr;
    MixDepthForOcclusionPass* mixDepthPass = nullptr;
    OcclusionPass* occlusionPass = nullptr;
    zq::UnpackIDPass* unpackPass = nullptr;
    FillGBufferHighDefPass* ghostFills[2] = {nullptr, nullptr};
    ScreenshotSwitchedSubMetaPass* subMetaPasses[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    kx::kxPipeline* opaqueLightingPipeline = nullptr;  // held by its sub meta pass
    class GlobalsPass;
    GlobalsPass* globals = nullptr;
};

}  // namespace solvers
}  // namespace tq
