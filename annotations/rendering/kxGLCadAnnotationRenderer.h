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

namespace kx {

class FrameBufferObject;
class kxGLRenderer;
class kxGPUTextureBuffer;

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
