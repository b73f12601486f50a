/*
 * Keeps one record of preprocessed data per view instance in numbered slots and answers
 * bounding-volume queries from those records. A slot is made by createSubClassData, filled by
 * processSubClassData, marked as moved by updateSubClassDataPositions and freed by
 * releaseSubClassData, while viewGroups maps a view to the slots of its instances. Once per frame
 * updateAnnotationStates rebuilds marked slots, copies changed state words into the CPU side of
 * the state buffer and gathers the level mask that decides which levels get drawn.
 * setTextureSources has to run before drawing, because it sets up the framebuffers the draw steps
 * need.
 */
#include "annotations/rendering/kxGLCadAnnotationRenderer.h"

#include <GL/glew.h>

#include <cstring>
#include <map>
#include <set>

#include "annotations/rendering/kxGLCadAnnotationRendererPrivate.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLRenderer.h"

namespace kx {

using namespace annotation_detail;

kxGLCadAnnotationRenderer::kxGLCadAnnotationRenderer(kxPointer<kxNode> root,
                                                     const AnnotationRendererCallbacks& callbacks)
    : CadAnnotationRendererInterface(std::move(root)), d(new Private(*this, callbacks)) {
    d->instanceStates.resizeBuffer(kMaxAnnotationIds);
    if (!d->instanceStates.empty()) {
        // Identifiers without an instance read as hidden.
        std::memset(d->instanceStates.editData(), 0, size_t(d->instanceStates.getRealCPUBufferSizeByte()));
    }
}

kxGLCadAnnotationRenderer::~kxGLCadAnnotationRenderer() {
    // The scene's instances go first, while their slots can still be released here.
    removeAllViewInstances();
    // Slots left over are freed here and empty ones are passed over, so none is released twice. It
    // cannot wait for the base destructor, where virtual calls no longer reach this class.
    for (unsigned slot = 0; slot < d->views.size(); ++slot) releaseSubClassData(slot);
}

// Takes the lowest free slot and grows the vector only when there is none: with slots 0, 1, 2 and
// 1 released it returns 1, with all three in use it returns 3. The new record is not preprocessed
// yet.
unsigned kxGLCadAnnotationRenderer::createSubClassData(const ViewInstance& instance) {
    // An already known view gets its existing set back. The record stores this iterator until
    // release, so the container must keep iterators valid while other views come and go, as
    // std::map does.
    auto group = d->viewGroups.emplace(instance.view.get(), std::set<uint32_t>()).first;
    unsigned slot = 0;
    while (slot < d->views.size() && d->views[slot]) ++slot;
    auto record = std::make_unique<ViewSubClassData>(instance.view.get(), instance.viewIndex, group);
    if (slot == d->views.size()) {
        d->views.push_back(std::move(record));
    } else {
        d->views[slot] = std::move(record);
    }
    group->second.insert(slot);
    return slot;
}

void kxGLCadAnnotationRenderer::processSubClassData(const ViewInstance& instance) {
    if (ViewSubClassData* record = d->slotRecord(instance.slot)) d->preprocessor.preprocessView(record->data);
}

// Only marks the slot; the rebuild waits for updateAnnotationStates, so several moves between two
// frames cost one rebuild. Until then the bounding volumes are those of the old data.
bool kxGLCadAnnotationRenderer::updateSubClassDataPositions(unsigned slot, const ViewInstance&) {
    ViewSubClassData* record = d->slotRecord(slot);
    if (record == nullptr) return false;
    record->needsReprocessing = true;
    return true;
}

void kxGLCadAnnotationRenderer::releaseSubClassData(unsigned slot) {
    ViewSubClassData* record = d->slotRecord(slot);
    if (record == nullptr) return;
    d->preprocessor.releaseViewResources(record->data);
    // Copied out first, because resetting the slot destroys the record that holds the iterator.
    const ViewGroups::iterator group = record->group;
    group->second.erase(slot);
    d->views[slot].reset();
    if (group->second.empty()) d->viewGroups.erase(group);
}

// The index is a position in the view's annotation list, while the preprocessed data is keyed by
// the annotation itself, hence the two steps. The transform is written only on success and is not
// applied to the volume. The returned pointer lasts until the slot is rebuilt or released.
const kxBoundingVolume* kxGLCadAnnotationRenderer::getAnnotationBoundingVolume(
    unsigned viewInstanceId, unsigned long annotationIndex, kxGenericTransformation<float>* transform) const {
    const auto found = getViewInstanceMap().find(viewInstanceId);
    if (found == getViewInstanceMap().end() || found->second == nullptr) return nullptr;
    const ViewInstance& instance = *found->second;
    const ViewSubClassData* record = d->slotRecord(instance.slot);
    if (record == nullptr || !instance.view) return nullptr;
    const auto& annotations = instance.view->getAnnotations();
    if (annotationIndex >= annotations.size()) return nullptr;
    const auto entry = record->data.annotations.find(annotations[annotationIndex].get());
    if (entry == record->data.annotations.end()) return nullptr;
    if (transform != nullptr) *transform = instance.computeFinalTransform();
    return &entry->second.boundingVolume;
}

const kxBoundingVolume* kxGLCadAnnotationRenderer::getViewBoundingVolume(
    unsigned slot, std::vector<const kxBoundingVolume*>* out) {
    const ViewSubClassData* record = d->slotRecord(slot);
    if (record == nullptr) return nullptr;
    if (out != nullptr) {
        // Entries are placed by annotation index, not by map order. With three entries the indices
        // 0, 1, 2 fit; an index of 5 empties the whole list, and the view's own volume is still
        // returned.
        out->assign(record->data.annotations.size(), nullptr);
        kxPointer<kxCadAnnotationView> view;
        unsigned viewInstanceId = 0;
        unsigned long annotationIndex = 0;
        kxGenericTransformation<float> transform;
        for (const auto& entry : record->data.annotations) {
            if (!getViewInstanceFromAnnotationId(entry.second.annotationId, view, viewInstanceId,
                                                 annotationIndex, transform)) {
                out->clear();
                break;
            }
            // An index the preprocessed map does not cover has no place in out.
            if (annotationIndex >= out->size()) {
                out->clear();
                break;
            }
            (*out)[annotationIndex] = &entry.second.boundingVolume;
        }
    }
    return &record->data.boundingVolume;
}

void kxGLCadAnnotationRenderer::updateAnnotationStates(kxGLRenderer* glRenderer) {
    d->priorityLevelMask = 0;
    bool upload = false;
    auto* words = static_cast<uint8_t*>(d->instanceStates.editData());
    // Without a CPU buffer the capacity is 0, so no word is written below.
    const uint32_t capacity = words != nullptr ? d->instanceStates.getElementCount() : 0;
    for (const auto& entry : getViewInstanceMap()) {
        ViewInstance* instance = entry.second;
        if (instance == nullptr) continue;
        const uint8_t changed = instance->statesChanged;
        if (changed != 0) {
            instance->priorityLevels = 0;
            instance->statesChanged = 0;
            bool warned = false;
            for (uint32_t id : instance->annotationIds) {
                const AnnotationInstanceState word = getAnnotationState(id);
                // Hidden annotations add no level, so an instance whose annotations are all hidden
                // ends with 0 and the draw steps skip it. Identifiers beyond the capacity still
                // count here.
                if ((word & kDisplayedBit) != 0) {
                    instance->priorityLevels |= uint8_t(ComputePriorityLevelBitPos(word) & 0xff);
                }
                if (id >= capacity) {
                    if (!warned) {
                        KX_LOG_WARNING(nullptr)
                            << "Annotation identifier " << id << " of view instance " << entry.first
                            << " has no state texel (limit " << capacity << "); its state is not sent";
                        warned = true;
                    }
                    continue;
                }
                // Low byte first, two bytes per identifier: the word 0x0123 of identifier 5 puts
                // 0x23 in byte 10 and 0x01 in byte 11.
                words[size_t(id) * 2] = uint8_t(word & 0xff);
                words[size_t(id) * 2 + 1] = uint8_t(word >> 8);
            }
        }
        ViewSubClassData* record = d->slotRecord(instance->slot);
        if (record != nullptr && record->needsReprocessing) {
            record->needsReprocessing = false;
            // The old resources are released while the data naming them still exists; then it is
            // replaced, preprocessed and uploaded. The instance's bounding volume comes last
            // because it depends on the new data.
            d->preprocessor.releaseViewResources(record->data);
            record->data = annotation::PreprocessedViewData(instance->view.get(), record->viewIndex);
            d->preprocessor.preprocessView(record->data);
            Private::uploadViewBuffers(record->data, glRenderer);
            updateViewInstanceBoundingVolume(*instance);
        }
        // Unchanged instances contribute the levels computed in an earlier frame, since the mask
        // starts from 0 on each call.
        d->priorityLevelMask |= instance->priorityLevels;
        // An instance that has just lost its last level is not drawn, so its new words can wait in
        // the CPU buffer for a later upload.
        if (changed != 0 && instance->priorityLevels != 0) upload = true;
    }
    if (upload) d->instanceStates.uploadBufferToGPU();
}

uint32_t kxGLCadAnnotationRenderer::getPriorityLevelMask() const { return d->priorityLevelMask; }

void kxGLCadAnnotationRenderer::setTextureSources(const AnnotationTextureSource& color,
                                                  const AnnotationTextureSource& pickingId,
                                                  const AnnotationTextureSource& depth) {
    // The getters return references to these members, so a caller may pass a member back; it is
    // then left alone.
    if (&color != &d->colorTarget) d->colorTarget = color;
    if (&pickingId != &d->pickingIdTarget) d->pickingIdTarget = pickingId;
    if (&depth != &d->depthTarget) d->depthTarget = depth;
    d->initializeFramebuffers();
}

const FrameBufferObject* kxGLCadAnnotationRenderer::getFirstFrameFbo() const {
    return d->firstFrameFbo.get();
}
const FrameBufferObject* kxGLCadAnnotationRenderer::getNextFrameFbo() const { return d->nextFrameFbo.get(); }
const FrameBufferObject* kxGLCadAnnotationRenderer::getContentFbo() const { return d->contentFbo.get(); }
const FrameBufferObject* kxGLCadAnnotationRenderer::getLeaderFbo() const { return d->leaderFbo.get(); }

const AnnotationTextureSource& kxGLCadAnnotationRenderer::getColorTarget() const { return d->colorTarget; }
const AnnotationTextureSource& kxGLCadAnnotationRenderer::getPickingIdTarget() const {
    return d->pickingIdTarget;
}
const AnnotationTextureSource& kxGLCadAnnotationRenderer::getDepthTarget() const { return d->depthTarget; }
const kxGPUTextureBuffer& kxGLCadAnnotationRenderer::getInstanceStates() const { return d->instanceStates; }

const annotation::PreprocessedViewData* kxGLCadAnnotationRenderer::getSlotData(unsigned slot) const {
    const ViewSubClassData* record = d->slotRecord(slot);
    return record != nullptr ? &record->data : nullptr;
}

bool kxGLCadAnnotationRenderer::slotNeedsReprocessing(unsigned slot) const {
    const ViewSubClassData* record = d->slotRecord(slot);
    return record != nullptr && record->needsReprocessing;
}

size_t kxGLCadAnnotationRenderer::getSlotCount() const { return d->views.size(); }

std::vector<uint32_t> kxGLCadAnnotationRenderer::getSlotsOfView(const kxCadAnnotationView* view) const {
    const auto group = d->viewGroups.find(view);
    if (group == d->viewGroups.end()) return {};
    return std::vector<uint32_t>(group->second.begin(), group->second.end());
}

annotation::CadAnnotationViewPreprocessor& kxGLCadAnnotationRenderer::getPreprocessor() {
    return d->preprocessor;
}

}  // namespace kx
