#pragma once
// The OpenGL engine: creates and registers the GL renderer, owns the pass rendering context of its
// passes, prepares that context and the GL state at every frame start, runs the pipeline, saves and
// restores GL state around a frame, and reads the last frame ("OUT_TEXTURE") back into images.
//
// Order of use: construct, initializeEngine, the renderer's initializeHardwareRenderer,
// setAndParseShaderCatalog, then frames through updateEngine. Every call runs on the thread that
// owns the GL context (construction and setShaderCatalog need none).

#include <memory>
#include <string>

#include "kxSceneGraph/kxEngineInterface.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/textures/kxTextureManager.h"

namespace kx {

class kxGLRenderer;

class kxOpenGLEngine : public kxEngineInterface {
public:
    enum ConversionMethod : int {
        CONVERSION_TRUNCATE = 0,
        CONVERSION_GLOBAL_RANGE = 1,
        CONVERSION_CHANNEL_RANGE = 2
    };

    // The argument has no effect. Registers the new renderer process-wide.
    explicit kxOpenGLEngine(bool unused = false);
    // Releases the scene and camera node; deletes the pass context and the renderer (unregistered
    // first when it is still the registered one). Finalise the renderer before, context current.
    ~kxOpenGLEngine() override;

    bool needOpenGL() const override { return true; }
    void setScene(kxScene* scene) override;
    bool isReady() const override;
    void resizeContext(const Wm4::Vector2<int>& size) override;
    uint64_t getPickedItem(int x, int y, kxPickingListener* listener, bool first, bool second,
                           void* data) const override;
    // Drops the pooled textures and the light-based shaders, then the framework's mode change.
    bool setRenderingMode(std::string mode) override;
    // Returns the legacy attribute-stack choice (no core profile).
    bool initializeEngine() override;
    bool screenShot(kxPointer<kxImage>& image) override;
    void storeGLAttribs() override;
    void restoreGLAttribs() override;
    void privateUpdateScene() override {}
    bool privateRestorePreviousFrame() override;
    bool preDraw() override;
    void privateDraw() override;
    bool tryToRestorePreviousFrame() override;
    // The controllers receive the pass rendering context, as its kxGenericRenderingContext base.
    void* getControllerContext() override {
        return static_cast<kxGenericRenderingContext*>(passContext.get());
    }

    // The catalog read now, its shaders built by the renderer's initialisation.
    void setShaderCatalog(const std::string& catalogPath, const std::string& shaderFolder);
    // The catalog read and its shaders built at once (context current).
    void setAndParseShaderCatalog(const std::string& catalogPath, const std::string& shaderFolder);
    void setShadowMapEnable(bool enabled);
    // Marks the scene and its ancestors for relighting; the value is not used.
    void setLightPassMethod(int method);
    void setZPassUsed(bool) {}
    void setSendTextureDataToGPU(bool) {}

    kxOpenGLPassRenderingContext* getPassContext() const { return passContext.get(); }
    kxGLRenderer* getRenderer() const { return renderer.get(); }
    bool isShadowMapEnabled() const { return shadowMapEnabled; }
    bool usesLegacyAttribStack() const { return useLegacyAttribStack; }

    // The last frame's texture when the pool holds it for the current viewport size.
    TextureReference requestOutTexture() const;
    // Reads level 0 of texture (bound to its descriptor's target) into image, reused when it has the format
    // and size. Rows are read packed (pack alignment 1, restored after). False for an empty reference.
    static bool DownloadTextureAsImage(const TextureReference& texture, kxPointer<kxImage>& image,
                                       ConversionMethod method);

private:
    std::unique_ptr<kxOpenGLPassRenderingContext> passContext;
    std::unique_ptr<kxGLRenderer> renderer;
    bool shadowMapEnabled = true;
    bool useLegacyAttribStack = false;  // not a core-profile context: push and pop the attribute stacks
    bool engineInitialized = false;
};

}  // namespace kx
