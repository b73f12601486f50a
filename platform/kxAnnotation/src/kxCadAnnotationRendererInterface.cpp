/*
 * Keeps the view instances a renderer draws and the tables that lead from annotation ids and view
 * indices back to them. addViewInstance hands out the ids, fills the tables and then calls the
 * subclass hooks; removeViewInstance undoes both. mInstances owns the instances, while
 * mByViewIndex and mInstanceMap hold plain pointers to them, so entries have to be added and
 * removed together.
 */
#include "kxAnnotation/kxCadAnnotationRendererInterface.h"

namespace kx {

CadAnnotationRendererInterface::CadAnnotationRendererInterface(kxPointer<kxNode> root)
    : mRoot(std::move(root)) {}

CadAnnotationRendererInterface::~CadAnnotationRendererInterface() = default;

// The list belongs to the instance, so the pointer is good only until that instance is removed.
// Null means an unknown index; an instance without annotations gives an empty list.
const std::vector<uint32_t>* CadAnnotationRendererInterface::getAnnotationIdsOfView(
    unsigned viewIndex) const {
    auto found = mByViewIndex.find(viewIndex);
    return found != mByViewIndex.end() ? &found->second->annotationIds : nullptr;
}

bool CadAnnotationRendererInterface::getViewInstanceFromAnnotationId(
    unsigned annotationId, kxPointer<kxCadAnnotationView>& view, unsigned& viewInstanceId,
    unsigned long& annotationIndex, kxGenericTransformation<float>& transform) const {
    auto owner = mOwners.find(annotationId);
    if (owner == mOwners.end()) {
        return false;
    }
    // at() relies on each owner naming a live instance, which adding and removing keep true.
    const ViewInstance& instance = *mInstances.at(owner->second.viewInstanceId);
    view = instance.view;
    viewInstanceId = owner->second.viewInstanceId;
    annotationIndex = owner->second.annotationIndex;
    transform = instance.computeFinalTransform();
    return true;
}

void CadAnnotationRendererInterface::updateViewInstanceBoundingVolume(ViewInstance& instance) {
    const kxBoundingVolume* volume = getViewBoundingVolume(instance.slot, nullptr);
    instance.boundingVolume = volume != nullptr ? *volume : kxBoundingVolume();
}

CadAnnotationRendererInterface::AnnotationInstanceState CadAnnotationRendererInterface::getAnnotationState(
    uint32_t annotationId) const {
    auto found = mStates.find(annotationId);
    // An unknown id gives 0, the same as a stored word of 0.
    return found != mStates.end() ? found->second : 0;
}

bool CadAnnotationRendererInterface::setAnnotationState(uint32_t annotationId, AnnotationInstanceState word) {
    auto owner = mOwners.find(annotationId);
    if (owner == mOwners.end()) {
        return false;
    }
    // Replaces the whole word; to change one bit, start from getAnnotationState.
    mStates[annotationId] = word;
    mInstances.at(owner->second.viewInstanceId)->statesChanged = 1;
    return true;
}

uint32_t CadAnnotationRendererInterface::addViewInstance(kxPointer<kxCadAnnotationView> view,
                                                         const kxGenericTransformation<float>& transform,
                                                         uint8_t priorityLevel) {
    // Ids only count up and are not given back on removal.
    const uint32_t id = mNextInstanceId++;
    std::unique_ptr<ViewInstance> instance(new ViewInstance());
    instance->view = std::move(view);
    instance->transform = transform;
    instance->viewIndex = mNextViewIndex++;
    instance->statesChanged = 1;
    // A null view is accepted and gets no annotation ids.
    const size_t count = instance->view ? instance->view->getAnnotations().size() : 0;
    const AnnotationInstanceState word =
        AnnotationInstanceState(kDisplayedBit | (priorityLevel & kPriorityLevelMask));
    for (size_t i = 0; i < count; ++i) {
        const uint32_t annotationId = mNextAnnotationId++;
        instance->annotationIds.push_back(annotationId);
        mOwners[annotationId] = Owner{id, static_cast<unsigned long>(i)};
        mStates[annotationId] = word;
    }
    // Taken before the move below empties the pointer; the instance itself stays where it is.
    ViewInstance& stored = *instance;
    mByViewIndex[stored.viewIndex] = &stored;
    mInstanceMap[id] = &stored;
    mInstances[id] = std::move(instance);
    // The tables are complete before the hooks run, and the slot is stored before the bounding
    // volume is asked for by it.
    stored.slot = createSubClassData(stored);
    processSubClassData(stored);
    updateViewInstanceBoundingVolume(stored);
    return id;
}

bool CadAnnotationRendererInterface::setViewInstanceTransform(
    uint32_t viewInstanceId, const kxGenericTransformation<float>& transform) {
    auto found = mInstances.find(viewInstanceId);
    if (found == mInstances.end()) {
        return false;
    }
    // The new transform stays stored even if the update below returns false.
    found->second->transform = transform;
    return updateSubClassDataPositions(found->second->slot, *found->second);
}

bool CadAnnotationRendererInterface::removeViewInstance(uint32_t viewInstanceId) {
    auto found = mInstances.find(viewInstanceId);
    if (found == mInstances.end()) {
        return false;
    }
    // Released first, while the instance that holds the slot still exists; erasing it comes last
    // because the loop reads its ids.
    releaseSubClassData(found->second->slot);
    for (uint32_t annotationId : found->second->annotationIds) {
        mOwners.erase(annotationId);
        mStates.erase(annotationId);
    }
    mByViewIndex.erase(found->second->viewIndex);
    mInstanceMap.erase(viewInstanceId);
    mInstances.erase(found);
    return true;
}

void CadAnnotationRendererInterface::removeAllViewInstances() {
    // Each removal erases the first element, so begin() is fetched anew instead of advancing an
    // iterator.
    while (!mInstances.empty()) {
        removeViewInstance(mInstances.begin()->first);
    }
}

}  // namespace kx
