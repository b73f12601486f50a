/*
 * Supplies do-nothing defaults for resource request clients and the shared bookkeeping of the core
 * client. Resources are found by id through resourceEntries, with partResources as a second index
 * for the images inside textures. The status flags and the producer list are accessed under the
 * mutex, whereas the entry and part helpers take no lock themselves.
 */
#include "kxSceneGraph/kxCubeTexture.h"
#include "kxSceneGraph/kxDynamicLoadingResource.h"
#include "kxSceneGraph/kxRenderableSpatial.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSystem/kxSystemUtils.h"

namespace kx {

// --- client defaults -------------------------------------------------------------------------

void kxResourceRequestClientInterface::schedulingthread_buildRequests(std::vector<kxRequestInterface*>&) {}

void kxResourceRequestClientInterface::schedulingthread_getClientStatus(bool& workPending,
                                                                        bool& clearRequested) {
    // Both outputs are written so that a client without an override reports itself idle.
    workPending = false;
    clearRequested = false;
}

void kxResourceRequestClientInterface::mainthread_onEngineUpdate(kxEngineInterface*) {}

bool kxResourceRequestClientInterface::mainthread_retrieveData(kxEngineInterface*) { return false; }

void kxResourceRequestClientInterface::schedulingthread_updateRequest(kxRequestInterface*) const {}

void kxResourceRequestClientInterface::schedulingthread_pickRequests(std::list<kxRequestInterface*>&,
                                                                     kxRC_RequestListTemplate&,
                                                                     kxRC_RequestListTemplate&) {}

void kxResourceRequestClientInterface::clearResourceRequestClient() {}

bool kxResourceRequestClientInterface::needSorting() const { return false; }

bool kxResourceRequestClientInterface::checkMemory() { return true; }

// --- core client state -----------------------------------------------------------------------

kxCoreResourceRequestInterface::kxCoreResourceRequestInterface(bool keepAll)
    : keepAllFlag(keepAll), mTimeBase(&kxSystemUtils::GetTimeBaseMs) {}

// The entries own their handlers, so these are deleted here; the resource pointers are left alone.
kxCoreResourceRequestInterface::~kxCoreResourceRequestInterface() {
    for (auto& entry : resourceEntries) {
        delete entry.second.infos.handler;
    }
}

// Pass lock as false when the mutex is already held. The lock covers the lookup only, not later
// use of the returned pointer.
kxDynamicLoadingResource* kxCoreResourceRequestInterface::getDynamicResourceFromID(uint64_t id, bool lock) {
    if (lock) {
        mutex.lock();
    }
    auto found = resourceEntries.find(id);
    kxDynamicLoadingResource* resource = found != resourceEntries.end() ? found->second.resource : nullptr;
    // Also reached when an entry exists but has no resource yet, so a part with that id can still
    // be found.
    if (resource == nullptr) {
        auto part = partResources.find(id);
        resource = part != partResources.end() ? part->second : nullptr;
    }
    if (lock) {
        mutex.unlock();
    }
    return resource;
}

// Returns true when no spatial uses the resource any more; the entry itself stays in the map. With
// users 7 and 9, removing 7 returns false and then removing 9 returns true. An unknown id returns
// false.
bool kxCoreResourceRequestInterface::removeDynamicResourceFromID(uint64_t id, uint64_t spatialId) {
    auto found = resourceEntries.find(id);
    if (found == resourceEntries.end()) {
        return false;
    }
    found->second.spatialIds.erase(spatialId);
    return found->second.spatialIds.empty();
}

void kxCoreResourceRequestInterface::registerParts(ResourceEntry& entry) {
    // Drops the ids of the previous registration first, so replaced images do not stay findable.
    unregisterParts(entry);
    std::vector<kxDynamicLoadingResource*> parts;
    // Tested before kxTexture, its base type, because a cube would also match there and register a
    // single image instead of its faces.
    if (kxCubeTexture* cube = DynamicCast<kxCubeTexture>(entry.resource)) {
        for (int face = 0; face < kxCubeTexture::kFaceCount; ++face) {
            parts.push_back(cube->editCubeImage(face));
        }
    } else if (kxTexture* texture = DynamicCast<kxTexture>(entry.resource)) {
        parts.push_back(texture->GetImage());
    }
    for (kxDynamicLoadingResource* part : parts) {
        if (part != nullptr) {
            partResources[part->getResourceId()] = part;
            entry.partIds.push_back(part->getResourceId());
        }
    }
}

// Works from the recorded ids rather than the resource, so it still succeeds after the texture's
// images have changed. An id listed twice is harmless, as the second erase finds nothing.
void kxCoreResourceRequestInterface::unregisterParts(ResourceEntry& entry) {
    for (uint64_t id : entry.partIds) {
        partResources.erase(id);
    }
    entry.partIds.clear();
}

void kxCoreResourceRequestInterface::schedulingthread_getClientStatus(bool& workPending,
                                                                      bool& clearRequested) {
    kxMutexLocker locker(mutex);
    workPending = (status & STATUS_WORK_PENDING) != 0;
    clearRequested = (status & STATUS_CLEAR_REQUEST) != 0;
}

// Only raises the flag; schedulingthread_getClientStatus() passes the request on.
void kxCoreResourceRequestInterface::clearResourceRequestClient() {
    kxMutexLocker locker(mutex);
    status |= STATUS_CLEAR_REQUEST;
}

void kxCoreResourceRequestInterface::addVisibleSetProducer(kxVisibleSetProducer* producer) {
    if (producer != nullptr) {
        kxMutexLocker locker(mutex);
        visibleSetProducers.push_back(producer);
    }
}

// Null restores the system clock, so mTimeBase can be called without a check.
void kxCoreResourceRequestInterface::setTimeBase(int64_t (*timeBase)()) {
    mTimeBase = timeBase != nullptr ? timeBase : &kxSystemUtils::GetTimeBaseMs;
}

}  // namespace kx
