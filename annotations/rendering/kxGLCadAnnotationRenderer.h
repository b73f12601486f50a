#pragma once
// The GL renderer of an annotation scene: one slot of preprocessed view data per view instance, the
// bounding volumes it reports back to the scene, the names of the textures the calling pass draws
// into and the 16-bit state word of every annotation identifier in a texture buffer.
//
// Render thread only; GL must be current for construction and destruction.

#include <memory>
#include <string>
#include <vector>

#include "annotations/preprocessing/CadAnnotationViewPreprocessor.h"
#include "kxAnnotation/kxCadAnnotationRendererInterface.h"
#include "rendering/textures/kxTextureManager.h"

namespace kx {

class FrameBufferObject;
class kxGLRenderer;
class kxGPUTextureBuffer;
class kxOpenGLPassRenderingContext;
class kxShader;
class kxShaderMgr;
class kxGLCadAnnotationRenderer;

// What every draw step of a frame reads; built by renderAnnotations.
struct AnnotationRenderingContext {
    kxOpenGLPassRenderingContext* passContext = nullptr;
    kxGLRenderer* glRenderer = nullptr;
    TextureManager* textureManager = nullptr;
    kxGLCadAnnotationRenderer* renderer = nullptr;
    const kxGPUTextureBuffer* instanceStates = nullptr;
    float frustumDeltaRDivByViewportWidth = 0.0f;  // frustum width per pixel at the near plane
    float frustumDMin = 0.0f;                      // near distance
};

// The name of a texture of the texture manager.
class AnnotationTextureSource {
public:
    explicit AnnotationTextureSource(const std::string& textureName = std::string()) : name(textureName) {}
    const std::string& getName() const { return name; }

private:
    std::string name;
};

class kxGLCadAnnotationRenderer : public CadAnnotationRendererInterface {
public:
    // Identifiers with a state texel: 0 .. kMaxAnnotationIds - 1 (a 512 x 512 texture).
    static constexpr uint32_t kMaxAnnotationIds = 0x40000;

    kxGLCadAnnotationRenderer(kxPointer<kxNode> root, const AnnotationRendererCallbacks& callbacks);
    ~kxGLCadAnnotationRenderer() override;

    const kxBoundingVolume* getAnnotationBoundingVolume(
        unsigned viewInstanceId, unsigned long annotationIndex,
        kxGenericTransformation<float>* transform) const override;
    unsigned createSubClassData(const ViewInstance& instance) override;
    void processSubClassData(const ViewInstance& instance) override;
    bool updateSubClassDataPositions(unsigned slot, const ViewInstance& instance) override;
    void releaseSubClassData(unsigned slot) override;
    const kxBoundingVolume* getViewBoundingVolume(unsigned slot,
                                                  std::vector<const kxBoundingVolume*>* out) override;

    // The calling pass's colour, picking-identifier and depth outputs; called at the start of every frame.
    void setTextureSources(const AnnotationTextureSource& color, const AnnotationTextureSource& pickingId,
                           const AnnotationTextureSource& depth);

    // Once per frame before drawing: copies the state words of instances that report changed states
    // into the state texture (identifiers without a texel are skipped, one WARNING per instance),
    // recomputes the priority bytes and the level mask, rebuilds moved slots and uploads the states
    // when a changed instance shows any level. glRenderer may be null: then nothing goes to the GPU
    // but the states texture.
    void updateAnnotationStates(kxGLRenderer* glRenderer);
    uint32_t getPriorityLevelMask() const;

    // Draws every view instance, priority levels 3, 2, 1, into the textures named by
    // setTextureSources: frames (backgrounds and borders) per level, leaders per level, then contents,
    // texts and rasters inside the frames. rendered tells that some instance took part in a drawn
    // level. Nothing is drawn without a GL renderer and its texture manager, before the first
    // setTextureSources or when a program cannot be made. The GL state the steps change is restored
    // on every path.
    void renderAnnotations(kxOpenGLPassRenderingContext* context, bool& rendered);
    // Makes the glyph and raster textures of the drawn views that have none yet.
    void preloadAllTextures(const AnnotationRenderingContext& ctx);

    // The steps of renderAnnotations.
    void renderAnnotationFrames(const AnnotationRenderingContext& ctx, int level, bool first, bool& rendered);
    void renderAnnotationLeaders(const AnnotationRenderingContext& ctx, TextureReference zGroups, int level);
    void renderStaticLeaders(const AnnotationRenderingContext& ctx, TextureReference zGroups,
                             AnnotationInstanceState level);
    void renderDynamicLeaders(const AnnotationRenderingContext& ctx, TextureReference zGroups,
                              AnnotationInstanceState level);
    void renderAnnotationContent(const AnnotationRenderingContext& ctx, TextureReference zGroups);
    void renderContent(const AnnotationRenderingContext& ctx, TextureReference zGroups);
    void renderText(const AnnotationRenderingContext& ctx, TextureReference zGroups);
    void renderRasters(const AnnotationRenderingContext& ctx, TextureReference zGroups);
    // The six programs, derived once from the catalog parents; false while one is missing.
    bool createShaders(kxShaderMgr* manager);
    void bindCommonUniforms(const AnnotationRenderingContext& ctx, kxShader* shader, bool billboardable,
                            unsigned stateUnit);
    void bindViewInstanceUniforms(const AnnotationRenderingContext& ctx, const ViewInstance& instance,
                                  kxShader* shader);

    // Inspection.
    const AnnotationTextureSource& getColorTarget() const;
    const AnnotationTextureSource& getPickingIdTarget() const;
    const AnnotationTextureSource& getDepthTarget() const;
    const kxGPUTextureBuffer& getInstanceStates() const;
    // The frame, later-frame, content and leader framebuffers; null before the first setTextureSources.
    const FrameBufferObject* getFirstFrameFbo() const;
    const FrameBufferObject* getNextFrameFbo() const;
    const FrameBufferObject* getContentFbo() const;
    const FrameBufferObject* getLeaderFbo() const;
    // The data of a slot; null for an out-of-range or released slot.
    const annotation::PreprocessedViewData* getSlotData(unsigned slot) const;
    bool slotNeedsReprocessing(unsigned slot) const;
    size_t getSlotCount() const;
    // Slots of the instances of a view; empty when the view has none.
    std::vector<uint32_t> getSlotsOfView(const kxCadAnnotationView* view) const;
    annotation::CadAnnotationViewPreprocessor& getPreprocessor();

    class Private;

private:
    std::unique_ptr<Private> d;
};

}  // namespace kx
