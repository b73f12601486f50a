#pragma once
// The main-thread collection of a core request client, as templates over the client type.
//
// The client derives from kxCoreResourceRequestInterface and provides:
//   int64_t memoryInUse;                                  bytes of the resident entries
//   uint32_t getSceneChangeFlags(kxEngineInterface*) const; the scene's change word (0 without one)
//   void clearResource(kxSharedInfos&, kxDynamicLoadingResource*); uncounts and releases an entry
//
// retrieveDataTemplate runs once per engine update on the main thread. It only tries the client's
// mutex and skips the frame when the scheduling thread holds it or has not built the previous
// collection. It records the visible spatials of every producer (the first 100 registrations of a
// frame whatever the time, later spatials only while at most 14 ms have passed since its start),
// registers the spatials not seen before with their resources, and with the purge bit 0x40 drops
// the spatials whose last reference is the client's, with the resources no other spatial uses.

#include <cstdint>
#include <limits>
#include <vector>

#include "kxSceneGraph/kxBaseGeometry.h"
#include "kxSceneGraph/kxDynamicLoadingResource.h"
#include "kxSceneGraph/kxRenderableSpatial.h"
#include "kxSceneGraph/kxResourceController.h"

namespace kx {

// Builds new spatial entries from the client's prototype: its spatial, one more reference, no ids.
class RenderableSpatialBuilder {
public:
    explicit RenderableSpatialBuilder(const kxCoreResourceRequestInterface::SpatialEntry& prototype)
        : mPrototype(prototype) {}
    kxCoreResourceRequestInterface::SpatialEntry build() const {
        kxCoreResourceRequestInterface::SpatialEntry entry;
        entry.spatial = mPrototype.spatial;
        return entry;
    }

private:
    const kxCoreResourceRequestInterface::SpatialEntry& mPrototype;
};

// Builds new resource entries from the client's prototype (no resource, spatials, handler or flags).
class HandlerBuilder {
public:
    explicit HandlerBuilder(const kxCoreResourceRequestInterface::ResourceEntry& prototype)
        : mPrototype(prototype) {}
    kxCoreResourceRequestInterface::ResourceEntry build() const { return mPrototype; }

private:
    const kxCoreResourceRequestInterface::ResourceEntry& mPrototype;
};

// The dynamic resources an item draws from: its resource list, then for a geometry its vertex and
// index buffers and the textures of its texture state.
inline void collectDynamicResources(const kxRenderableSpatial& spatial,
                                    std::vector<kxDynamicLoadingResource*>& resources) {
    resources.assign(spatial.resourceList.begin(), spatial.resourceList.end());
    const kxBaseGeometry* geometry = DynamicCast<kxBaseGeometry>(&spatial);
    if (geometry == nullptr) {
        return;
    }
    if (geometry->VBuffer) {
        resources.push_back(geometry->VBuffer.get());
    }
    if (geometry->IBuffer) {
        resources.push_back(geometry->IBuffer.get());
    }
    const kxTextureState* textures = geometry->getTextureState();
    for (int i = 0; textures != nullptr && i < textures->getTextureCount(); ++i) {
        resources.push_back(textures->getTexture(i));
    }
}

// Drops the resource entries of packedIds that spatialId stops using and no other spatial uses.
template <class Client>
void removeIdsTemplate(Client& client, const std::vector<uint64_t>& packedIds, uint64_t spatialId) {
    for (uint64_t packed : packedIds) {
        if (client.resourceEntries.empty()) {
            return;
        }
        const uint64_t id = packed >> 6;
        auto found = client.resourceEntries.find(id);
        if (found == client.resourceEntries.end()) {
            continue;
        }
        if (client.removeDynamicResourceFromID(id, spatialId)) {
            client.clearResource(found->second.infos, found->second.resource);
            client.unregisterParts(found->second);
            delete found->second.infos.handler;
            client.resourceEntries.erase(found);
            ++client.entriesVersion;
            ++client.entryErasures;
        }
    }
}

// Registers one spatial and its resources (mutex held).
template <class Client>
void addSpatialTemplate(Client& client, RenderableSpatialBuilder& spatialBuilder,
                        HandlerBuilder& handlerBuilder, kxRenderableSpatial* spatial, uint64_t spatialId) {
    client.spatialPrototype.spatial = spatial;
    ++client.entriesVersion;  // entries and the spatial's packed identifiers change below
    auto found = client.spatialEntries.find(spatialId);
    if (found == client.spatialEntries.end()) {
        found = client.spatialEntries.emplace(spatialId, spatialBuilder.build()).first;
    }
    kxCoreResourceRequestInterface::SpatialEntry& entry = found->second;
    collectDynamicResources(*spatial, client.resourceScratch);
    client.packedIdScratch.reserve(client.resourceScratch.size());
    for (kxDynamicLoadingResource* resource : client.resourceScratch) {
        if (resource == nullptr || resource->getResourceState() >= 2) {
            continue;
        }
        const uint64_t id = resource->getResourceId();
        auto resourceEntry = client.resourceEntries.find(id);
        if (resourceEntry == client.resourceEntries.end()) {
            resourceEntry = client.resourceEntries.emplace(id, handlerBuilder.build()).first;
        }
        kxCoreResourceRequestInterface::ResourceEntry& record = resourceEntry->second;
        record.spatialIds.insert(spatialId);
        if (record.resource != resource || record.partIds.empty()) {
            record.resource = resource;
            client.registerParts(record);
        }
        if (record.infos.handler == nullptr) {
            record.infos.handler = resource->createHandler();
            uint16_t flags = kxSharedInfos::FLAG_DELETABLE;
            flags |= uint16_t((resource->getResourceType() & kxSharedInfos::TYPE_MASK)
                              << kxSharedInfos::TYPE_SHIFT);
            if (resource->isCPUDataLoaded()) {
                flags |= kxSharedInfos::FLAG_PROPERTY;
            }
            if (resource->hasGPUData()) {
                flags |= kxSharedInfos::FLAG_RESIDENT;
                client.memoryInUse += record.infos.handler->memorySize;
            }
            record.infos.flags = flags;
        }
        const uint64_t packed = (id << 6) | resource->getResourceType();
        client.packedIdScratch.push_back(packed);
        client.infosScratch.push_back(&record.infos);
        for (auto old = entry.packedResourceIds.begin(); old != entry.packedResourceIds.end(); ++old) {
            if (*old == packed) {
                entry.packedResourceIds.erase(old);
                break;
            }
        }
    }
    if (!entry.packedResourceIds.empty()) {
        removeIdsTemplate(client, entry.packedResourceIds, spatialId);
    }
    entry.packedResourceIds = client.packedIdScratch;
    entry.resourceInfos = client.infosScratch;
    client.registeredSpatials.emplace_back(spatialId, &entry);
    client.resourceScratch.clear();
    client.packedIdScratch.clear();
    client.infosScratch.clear();
}

namespace detail {

template <class Client>
void gatherVisibleSets(Client& client, int64_t t0) {
    RenderableSpatialBuilder spatialBuilder(client.spatialPrototype);
    HandlerBuilder handlerBuilder(client.resourcePrototype);
    size_t total = 0;
    for (kxVisibleSetProducer* producer : client.visibleSetProducers) {
        total += producer->getVisibleSet().size();
    }
    client.visibleGroups.reserve(client.visibleSetProducers.size());
    client.visibleIds.assign(total, 0);
    int registrations = 100;
    size_t groupStart = 0;
    bool outOfTime = false;
    for (kxVisibleSetProducer* producer : client.visibleSetProducers) {
        std::vector<kxRenderableSpatial*>& visible = producer->editVisibleSet();
        if (visible.empty()) {
            continue;
        }
        client.visibleGroups.push_back({uint64_t(visible.size()), producer->getResourceValidationMask()});
        size_t next = groupStart;
        groupStart += visible.size();
        for (kxRenderableSpatial* spatial : visible) {
            if (registrations <= 0 && !outOfTime) {
                outOfTime = t0 == std::numeric_limits<int64_t>::min() || client.timeBaseMs() - t0 > 14;
            }
            if (outOfTime) {
                break;
            }
            if (spatial == nullptr) {
                ++next;
                continue;
            }
            client.visibleIds[next++] = spatial->renderableId;
            if (spatial->resourceClientMark == 0) {
                spatial->resourceClientMark = 1;
                addSpatialTemplate(client, spatialBuilder, handlerBuilder, spatial, spatial->renderableId);
                --registrations;
            }
        }
    }
    client.spatialPrototype.spatial.reset();
    client.pendingChangeFlags = 0;
}

template <class Client>
void purgeReleasedSpatials(Client& client) {
    for (auto entry = client.spatialEntries.begin(); entry != client.spatialEntries.end();) {
        if (entry->second.spatial->GetReferences() == 1) {
            removeIdsTemplate(client, entry->second.packedResourceIds, entry->first);
            entry = client.spatialEntries.erase(entry);
            ++client.entriesVersion;
            ++client.entryErasures;
        } else {
            ++entry;
        }
    }
}

}  // namespace detail

// The collection; true when it left identifiers for the scheduling thread.
template <class Client>
bool retrieveDataTemplate(Client& client, kxEngineInterface* engine) {
    static const uint32_t csTestFlags = 0x105C;
    client.pendingChangeFlags |= client.getSceneChangeFlags(engine);
    const int64_t t0 = client.timeBaseMs();
    if (!client.mutex.tryLock()) {
        return false;
    }
    if (!client.visibleIds.empty()) {
        client.mutex.unlock();
        return false;
    }
    const uint32_t flags = client.pendingChangeFlags;
    if ((flags & 0x40u) != 0) {
        if ((client.status & kxCoreResourceRequestInterface::STATUS_CLEAR_REQUEST) != 0) {
            for (kxVisibleSetProducer* producer : client.visibleSetProducers) {
                producer->editVisibleSet().clear();
            }
            client.pendingChangeFlags &= ~0x40u;
            // The request is honoured: later purges gather again.
            client.status &= uint8_t(~kxCoreResourceRequestInterface::STATUS_CLEAR_REQUEST);
        } else {
            detail::gatherVisibleSets(client, t0);
        }
        detail::purgeReleasedSpatials(client);
    } else if ((flags & csTestFlags) != 0 || client.spatialEntries.empty()) {
        detail::gatherVisibleSets(client, t0);
    }
    const bool pending = !client.visibleIds.empty();
    if (pending) {
        client.status |= kxCoreResourceRequestInterface::STATUS_WORK_PENDING;
    } else {
        client.status &= uint8_t(~kxCoreResourceRequestInterface::STATUS_WORK_PENDING);
    }
    client.mutex.unlock();
    return pending;
}

}  // namespace kx
