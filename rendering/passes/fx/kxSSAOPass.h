#pragma once
// Screen-space ambient occlusion over the image under "OUT_TEXTURE". Two full-screen draws per frame:
// the occlusion term from the G-buffer normals and instance ids and the reconstructed depth (variant
// of "SSAO") into a pooled texture, then its composition with the image ("composeSSAOIncr" or
// "composeSSAO") into the pass's output, locked under "OUT_TEXTURE" in turn (16-bit float). The
// screenshot mode selects the "SCREENSHOT_HD_MODE" variants of the three.
//
// Runs on the GL context's thread, inside the pipeline's frame. Shaders belong to the manager.

#include <string>
#include <vector>

#include "rendering/kxFBODescriptor.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"
#include "rendering/shaders/kxLightingDataHelper.h"

namespace kx {

class kxShader;

namespace FX {

class SSAOPass : public kxOpenGLPass {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    SSAOPass(const std::string& name, bool screenshotMode);
    ~SSAOPass() override;

    // Resolves "GBufferDescriptor" ("kxFBODescriptor const*").
    void inOutVariableResolution(kxPipelineCompileContext* context) override;
    void begin(bool flag) override;
    void run() override;

    // The occlusion inputs: "Normal"/"rgb", "InstanceID"/"rgb", "ReconstructedDepth"/"rgb". Called once,
    // by the first begin.
    virtual void initLightingData(std::vector<LightingDataSource>& sources);
    // Fills sources 0 to 2 (at least three) from the G-buffer's two colour attachments and
    // "RECONSTRUCTED_DEPTH"; a G-buffer not of exactly two attachments leaves them as they are.
    virtual void fetchLightingDataTextures(std::vector<LightingDataSource>& sources);

    // The variant of base for helper's layout (registered or derived; null without the base).
    kxShader* getFXPassLightingBasedShader(const std::string& base, const kxLightingDataHelper& helper);

    kxShader* getOcclusionShader() const { return occlusionShader; }
    kxShader* getIncrementalComposeShader() const { return incrementalComposeShader; }
    kxShader* getComposeShader() const { return composeShader; }
    const std::vector<LightingDataSource>& getOcclusionInputs() const { return occlusionInputs; }
    FrameBufferObject* getOutput() const { return output; }
    FrameBufferObject* getOcclusionFramebuffer() const { return occlusion; }
    bool isScreenshotMode() const { return screenshotMode; }

private:
    void occlusionDraw(kxOpenGLPassRenderingContext& context);
    void composeDraw(kxOpenGLPassRenderingContext& context);

    kxShader* occlusionShader = nullptr;           // variant of occlusionBaseName
    kxShader* incrementalComposeShader = nullptr;  // variant of "composeSSAOIncr"
    kxShader* composeShader = nullptr;             // variant of "composeSSAO"
    kxLightingDataHelper occlusionHelper;          // with size uniforms
    kxLightingDataHelper composeHelper;
    std::vector<LightingDataSource> occlusionInputs;  // filled by initLightingData
    std::vector<LightingDataSource> composeInputs;    // the image
    const FBODescriptor* gBuffer = nullptr;           // published by the G-buffer pass; null until resolved
    FrameBufferObject* occlusion;  // one reference held; texture back to the pool each frame
    FrameBufferObject* output;     // one reference held
    std::string occlusionBaseName = "SSAO";
    int32_t opacity = 100;  // percent
    float sampleRadius = 5.0f;
    float scale = 2.0f;
    float intensity = 5.0f;
    float bias = 0.1f;
    float sceneUnit = 1.0f;
    bool incrementalCompose = true;
    bool inputsInitialised = false;
    bool screenshotMode;
};

}  // namespace FX
}  // namespace kx
