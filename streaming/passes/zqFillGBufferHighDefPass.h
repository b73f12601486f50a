#pragma once
// Draws the loaded high-definition geometry of a streamed build (every drawable source model of the
// geometry manager with its instances) into the G-buffer the G-buffer creation pass owns, without
// clearing. Modes: GBuffer (triangles, the opaque layer or, with enableGhost, the transparent one),
// CutPlaneEdges (the triangles of instances reaching an enabled cut plane, drawn over "OUT_TEXTURE"
// while the manager asks for cut-plane edges) and Features (the feature lines into a one-channel
// target, then copied into the blue and alpha channels of the G-buffer's third layer).
//
// With hardware instancing a set is one instanced draw and the programs hide instances by their
// state byte; without it the pass lists the shown instances (opaque: selected or not transparent;
// ghost: transparent and not selected) and draws them one by one (feature lines in Features mode).
// Every draw reports the listed ids through onDrawInstances, and every loading-error set its ids
// with loadingError true, once per run.
//
// GL context thread only; the GL state the pass changes is put back.

#include <string>
#include <vector>

#include "rendering/kxBatchContexts.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/passes/zqHighDefShaderVariants.h"
#include "wm4/Wm4Matrix4.h"

namespace kx {
class kxGeometry;
class kxGLRenderer;
}  // namespace kx

namespace zq {

class zqVisualStateTable;

class zqFillGBufferHighDefPass : public kx::kxOpenGLPass, public zqHighDefShaderVariants {
public:
    using Mode = zqHighDefShaderVariants::Mode;
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    // Both sources must outlive the pass.
    zqFillGBufferHighDefPass(const std::string& name, zqGeometryManager& geometryManager,
                             zqVisualStateTable& table, Mode mode);
    ~zqFillGBufferHighDefPass() override;

    void enableGhost(bool on) { ghost = on; }
    void setFeatureWidth(float width) { featureWidth = width; }
    Mode getMode() const { return mode; }

    // The variant of the conditions in this pass's mode and the manager's geometry format.
    kx::kxShader* getShaderHighDef(bool instancing, bool transparent, bool cutPlanes, bool groupedCutPlanes,
                                   bool extendedGBuffer);

    // Statistics of the last run.
    uint32_t getDrawnInstanceSets() const { return drawnInstanceSets; }
    uint32_t getDrawnInstances() const { return drawnInstances; }
    uint32_t getDrawCalls() const { return drawCalls; }
    uint32_t getDrawnTriangles() const { return drawnTriangles; }
    std::string getStats() const override { return std::string(); }

    kx::FrameBufferObject* getGBufferTarget() const { return gBufferTarget; }
    kx::FrameBufferObject* getFeaturesTarget() const { return featuresTarget; }
    kx::FrameBufferObject* getCutPlaneEdgesTarget() const { return cutPlaneEdgesTarget; }

    void begin(bool flag) override;
    void run() override;
    void end(bool flag, bool wait, bool check) override;
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;

protected:
    // The ids a draw showed (loadingError false) or all ids of a loading-error set (true); valid
    // during the call only.
    virtual void onDrawInstances(const int* ids, unsigned int count, bool loadingError);

private:
    struct DrawState;
    void resizeScratch();
    // Ids of the set's instances the layer shows into the id scratch buffer (and their matrices when
    // withMatrices); in CutPlaneEdges mode instances clear of every plane are left out.
    uint32_t listInstances(const zqGeometryManager::InstanceSet& set, const uint8_t* states,
                           bool withMatrices);
    void setFaces(DrawState& draw, uint8_t cullMode, bool mirrored);
    void drawInstanced(DrawState& draw);
    void drawPerInstance(DrawState& draw);
    void featureInputs(DrawState& draw);
    void copyFeatures(kx::kxGLRenderer* renderer);

    zqGeometryManager& geometryManager;
    zqVisualStateTable& table;
    kx::FrameBufferObject* featuresTarget = nullptr;  // Features mode only; one reference held
    kx::kxShader* featureCopyProgram = nullptr;       // "slvCopyFeatureFlag2GBuffer"; not owned
    const kx::FBODescriptor* gBuffer = nullptr;       // "GBufferDescriptor"
    bool* gBufferUpdated = nullptr;                   // "GBufferDescriptorUpdate"
    uint32_t drawnInstanceSets = 0, drawnInstances = 0, drawCalls = 0, drawnTriangles = 0;
    float featureWidth = 1.0f;
    kx::FrameBufferObject* gBufferTarget;                  // one reference held
    kx::FrameBufferObject* cutPlaneEdgesTarget = nullptr;  // CutPlaneEdges mode; one reference held
    std::vector<int> idScratch;
    std::vector<Wm4::Matrix4<float>> matrixScratch;
    kx::kxInstanciedBatchRenderContext batch;
    bool ghost = false;
    Mode mode;
};

}  // namespace zq
