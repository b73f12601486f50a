#pragma once
// The annotation scene a renderer draws: view instances (a view of CAD annotations placed in the 3D
// scene), an identifier per annotation of each instance, a 16-bit display state per identifier and
// the renderer settings. A renderer derives from the interface and keeps its own data per view
// instance in a slot: the scene calls createSubClassData and processSubClassData when an instance
// appears, updateSubClassDataPositions when it moves and releaseSubClassData when it goes.
//
// State word of an identifier: bits 0..1 the priority level (1 to 3), bit 0x40 displayed; the other
// bits are free for the scene's use.
//
// Single-threaded: the scene and its renderer are used from the thread that draws.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "kxAnnotation/kxCadAnnotationView.h"
#include "kxSceneGraph/kxBoundingVolume.h"
#include "kxSceneGraph/kxNode.h"
#include "wm4/kxGenericTransformation.h"

namespace kx {

class CadAnnotationRendererInterface {
public:
    using AnnotationInstanceState = uint16_t;
    static constexpr AnnotationInstanceState kDisplayedBit = 0x40;
    static constexpr AnnotationInstanceState kPriorityLevelMask = 0x3;

    struct ViewInstance {
        kxPointer<kxCadAnnotationView> view;
        std::vector<uint32_t> annotationIds;  // one per annotation of the view, in view order
        uint32_t viewIndex = 0;
        uint32_t slot = 0;                         // what createSubClassData returned
        uint8_t priorityLevels = 0;                // union of the bits of the displayed annotations' levels
        uint8_t statesChanged = 0;                 // set when a state word of the instance changed
        kxGenericTransformation<float> transform;  // placement of the view plane in the scene
        kxBoundingVolume boundingVolume;           // of the renderer's data, view plane coordinates

        // The placement the renderer draws with.
        kxGenericTransformation<float> computeFinalTransform() const { return transform; }
    };

    struct RendererSettings {
        float lineWidth = 1.0f;  // line width and screen-size factor of the drawing
    };

    explicit CadAnnotationRendererInterface(kxPointer<kxNode> root);
    virtual ~CadAnnotationRendererInterface();
    CadAnnotationRendererInterface(const CadAnnotationRendererInterface&) = delete;
    CadAnnotationRendererInterface& operator=(const CadAnnotationRendererInterface&) = delete;

    const kxPointer<kxNode>& getRoot() const { return mRoot; }

    // By view-instance identifier.
    const std::map<uint32_t, ViewInstance*>& getViewInstanceMap() const { return mInstanceMap; }
    // The identifiers of a view instance by its viewIndex; null when unknown.
    const std::vector<uint32_t>* getAnnotationIdsOfView(unsigned viewIndex) const;
    // The instance, index and placement of an annotation identifier; false when unknown.
    bool getViewInstanceFromAnnotationId(unsigned annotationId, kxPointer<kxCadAnnotationView>& view,
                                         unsigned& viewInstanceId, unsigned long& annotationIndex,
                                         kxGenericTransformation<float>& transform) const;
    const RendererSettings* getRendererSettings() const { return &mSettings; }
    RendererSettings& editRendererSettings() { return mSettings; }
    // The bit of a priority level (1 << level, level taken from the low two bits, so a state word
    // is accepted too).
    static unsigned ComputePriorityLevelBitPos(unsigned level) { return 1u << (level & kPriorityLevelMask); }
    // Stores the renderer's volume of the instance's data into the instance.
    void updateViewInstanceBoundingVolume(ViewInstance& instance);

    // State words by annotation identifier (0 for identifiers never handed out).
    AnnotationInstanceState getAnnotationState(uint32_t annotationId) const;
    // Sets the word and marks the owning instance changed; false for an unknown identifier.
    bool setAnnotationState(uint32_t annotationId, AnnotationInstanceState word);

    // Scene side. Adds an instance of view: consecutive identifiers from the next one, each
    // displayed at priorityLevel; the renderer creates and fills its slot. Returns the instance
    // identifier.
    uint32_t addViewInstance(kxPointer<kxCadAnnotationView> view,
                             const kxGenericTransformation<float>& transform, uint8_t priorityLevel);
    // Moves an instance (the renderer marks its slot); false when unknown.
    bool setViewInstanceTransform(uint32_t viewInstanceId, const kxGenericTransformation<float>& transform);
    // Removes an instance (the renderer releases its slot); false when unknown.
    bool removeViewInstance(uint32_t viewInstanceId);
    // The first identifier the next instance receives (identifiers start at 1; 0 means none).
    void setNextAnnotationId(uint32_t id) { mNextAnnotationId = id; }

    // Renderer side.
    virtual const kxBoundingVolume* getAnnotationBoundingVolume(
        unsigned viewInstanceId, unsigned long annotationIndex,
        kxGenericTransformation<float>* transform) const = 0;
    virtual unsigned createSubClassData(const ViewInstance& instance) = 0;
    virtual void processSubClassData(const ViewInstance& instance) = 0;
    virtual bool updateSubClassDataPositions(unsigned slot, const ViewInstance& instance) = 0;
    virtual void releaseSubClassData(unsigned slot) = 0;
    virtual const kxBoundingVolume* getViewBoundingVolume(unsigned slot,
                                                          std::vector<const kxBoundingVolume*>* out) = 0;

protected:
    // For a renderer's destructor: removes every instance while the renderer can still release its
    // slots.
    void removeAllViewInstances();

private:
    struct Owner {
        uint32_t viewInstanceId;
        unsigned long annotationIndex;
    };

    kxPointer<kxNode> mRoot;
    RendererSettings mSettings;
    std::map<uint32_t, std::unique_ptr<ViewInstance>> mInstances;
    std::map<uint32_t, ViewInstance*> mInstanceMap;
    std::map<uint32_t, ViewInstance*> mByViewIndex;
    std::map<uint32_t, Owner> mOwners;
    std::map<uint32_t, AnnotationInstanceState> mStates;
    uint32_t mNextInstanceId = 1;
    uint32_t mNextViewIndex = 0;
    uint32_t mNextAnnotationId = 1;
};

}  // namespace kx
