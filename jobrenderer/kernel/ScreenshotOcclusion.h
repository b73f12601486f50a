#pragma once
// The tiled screenshot's visibility producer and its pass. Per tile the kernel hands the manager the
// candidate visiblers in the tile's frustum; in each frame of a geometry step the occlusion pass has
// the occlusion-query validator draw one query per candidate box against the mixed depth
// ("GBUFFER_AND_LD_MIXED_DEPTH"), collects the answers in the same frame, and the manager publishes
// the candidates that passed: the first result of a tile always, later ones when they differ.
//
// Pipelines publish the manager as "OcclusionManager" under kTypeText, a type text of its own (the
// streaming passes never resolve it). Everything runs on the GL context's thread.

#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxGenericControllerInterface.h"
#include "kxSceneGraph/kxStamp.h"
#include "rendering/kxFBODescriptor.h"
#include "rendering/kxOpenGLPass.h"
#include "streaming/loader/zqVisibilityProducer.h"

namespace kx {
class kxEngineInterface;
class kxOpenGLPassRenderingContext;
}  // namespace kx

namespace zq {
class VisiblerManager;
class zqGeometryManager;
}  // namespace zq

namespace tq {
namespace solvers {

class ScreenshotKernelServices;

class OcclusionManager : public zqLoader::VisibilityProducer, public kx::kxGenericControllerInterface {
public:
    static constexpr const char* kTypeText = "tqSolversOcclusionManager";

    // name: the texture the queries test against.
    explicit OcclusionManager(const std::string& name);
    ~OcclusionManager() override;
    OcclusionManager(const OcclusionManager&) = delete;
    OcclusionManager& operator=(const OcclusionManager&) = delete;

    // None owned; all must outlive the manager. Leaves the engine it was in, installs itself as a
    // controller of engine and registers the visibler-change callback (the earlier one dropped).
    void attachToEngine(kx::kxEngineInterface* engine, zq::zqGeometryManager* geometry,
                        zq::VisiblerManager* visiblers);
    // The tile's candidates; pending jobs dropped, the next result published whatever it is.
    void setRequestedVisibility(const zqLoader::Visibility& visibility);
    bool isRequestedVisibilityEmpty() const;
    // No validation job is pending.
    bool isNothingLeftToValidate() const;
    const zqLoader::Visibility& getRequestedVisibility() const;
    size_t getVisibleCount() const;
    // Other flags drop the pending jobs; equal ones change nothing.
    void setTestFlags(zqLoader::VisibilityTestFlags flags);
    zqLoader::VisibilityTestFlags getTestFlags() const;
    // kind: 1 opaque, 2 ghost.
    void startOcclusionTest(zqLoader::VisibilityTestFlagValue kind, kx::kxOpenGLPassRenderingContext* context,
                            const kx::FBOColorDescriptor& depth);
    void collectOcclusionResults(kx::kxOpenGLPassRenderingContext* context);
    void requestUpdate(bool onlyWhenIdle);
    void getValidationStatistics(bool lastFrame, uint64_t& executed, uint64_t& invalidatedOpaque,
                                 uint64_t& invalidatedGhost) const;
    size_t getStaticBoxCount() const;
    void clearVisibility();
    void reloadVisiblerBoxes();
    static void onVisiblersChanged(void* manager);

    bool visibilityHasChanged() const override;
    const zqLoader::Visibility& getVisibilityInfos() const override;
    void setVisibilityInfosConsumed() const override;
    bool setDMU(const zq::zqDMUInfo&) override { return true; }
    // New geometry or pending jobs mark the scene changed so that the engine draws again.
    void updateController(void* renderingContext) override;
    void clearController() override {}

private:
    struct Private;
    std::unique_ptr<Private> d;
};

class OcclusionPass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    OcclusionPass(const std::string& name, ScreenshotKernelServices* kernel);
    ~OcclusionPass() override;

    void setGhost(bool ghost) { ghostFlag = ghost; }
    bool isGhost() const { return ghostFlag; }
    void run() override;
    // "OcclusionManager" (kTypeText), "GBufferDescriptor".
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;

private:
    OcclusionManager* manager = nullptr;                   // pipeline variable
    const kx::FBODescriptor* gBufferDescriptor = nullptr;  // pipeline variable
    ScreenshotKernelServices* kernel;                      // not owned
    bool ghostFlag = false;
};

}  // namespace solvers
}  // namespace tq
