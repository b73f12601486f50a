#pragma once
// Last pass of a screenshot tile: the lit opaque layer ("OPAQUE_OUT_TEXTURE", depth "DEPTH_COPY")
// and the lit ghost layer ("GHOST_OUT_TEXTURE", depth "GBUFFER_DEPTH") composed over the background
// into "OUT_TEXTURE". A ghost surface in front is greyed and weighs 0.35 over opaque geometry and
// 0.65 over the background (premultiplied, so a transparent background stays transparent). The
// background is a plain colour or a checker ground plane under the model with a horizon gradient.
//
// The program is the catalog entry "zqBlend"; the G-buffer description comes from the pipeline
// variable "GBufferDescriptor". GL context thread only; the GL state the pass changes is put back.

#include <string>

#include "rendering/kxFBODescriptor.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"
#include "wm4/Wm4ColorRGB.h"
#include "wm4/Wm4ColorRGBA.h"
#include "wm4/Wm4Vector3.h"

namespace kx {
class kxShader;
}

namespace tq {
namespace solvers {

class BlendPass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    // The scene frame (front, up, third vector, world space) and the build's box; without a box the
    // checker plane lies around the origin with radius sqrt(3).
    struct SceneFrame {
        Wm4::Vector3<float> front = Wm4::Vector3<float>(1.0f, 0.0f, 0.0f);
        Wm4::Vector3<float> up = Wm4::Vector3<float>(0.0f, 0.0f, 1.0f);
        Wm4::Vector3<float> third = Wm4::Vector3<float>(0.0f, 1.0f, 0.0f);
        bool hasBox = false;
        Wm4::Vector3<float> boxMin = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
        Wm4::Vector3<float> boxMax = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
    };
    // The checker plane in view space.
    struct CheckerPlane {
        Wm4::Vector3<float> normal, xAxis, yAxis, position, orthoCorrection;
        float texCoordNormalization = 0.0f;
    };

    BlendPass();
    ~BlendPass() override;

    void setSceneFrame(const SceneFrame& frame) { sceneFrame = frame; }
    void setBackgroundColor(const Wm4::ColorRGBA& color) { backgroundColor = color; }
    const Wm4::ColorRGBA& getBackgroundColor() const { return backgroundColor; }
    // true: the plain colour; false: the checker.
    void setUseBackgroundColor(bool plain) { useChecker = !plain; }
    bool getUseBackgroundColor() const { return !useChecker; }

    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;
    void begin(bool flag) override;
    void run() override;
    void end(bool flag, bool wait, bool check) override;

    CheckerPlane computeCheckerPlane(const kx::kxCamera& camera) const;
    kx::FrameBufferObject* getFBO() const { return frameBuffer; }

    static constexpr float kGhostAlpha = 0.65f;

private:
    const kx::FBODescriptor* gBufferDescriptor = nullptr;  // pipeline variable
    kx::kxShader* shader = nullptr;                        // "zqBlend", looked up once found
    kx::FrameBufferObject* frameBuffer;                    // one reference held
    SceneFrame sceneFrame;
    Wm4::ColorRGBA backgroundColor = Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f);
    bool useChecker = true;
    float tiling = 4.0f;
    Wm4::ColorRGB checkerColorLight = Wm4::ColorRGB(0.87f, 0.85f, 0.85f);
    Wm4::ColorRGB checkerColorDark = Wm4::ColorRGB(0.77f, 0.75f, 0.75f);
    Wm4::ColorRGB checkerColorIn = Wm4::ColorRGB(0.82f, 0.80f, 0.80f);
    Wm4::ColorRGB checkerColorOut = Wm4::ColorRGB(1.0f, 0.98f, 0.98f);
};

}  // namespace solvers
}  // namespace tq
