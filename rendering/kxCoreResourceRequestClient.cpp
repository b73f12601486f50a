#include "rendering/kxCoreResourceRequestClient.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "kxSceneGraph/kxCoreResourceRequestTemplates.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/kxLogObject.h"

namespace kx {

namespace {
const kxRequestInterface::SchedulingPolicy kLoadWords{{1, 1}};
const kxRequestInterface::SchedulingPolicy kDeleteWords{{0, 1}};
// The passes over entries fetch each entry's infos this many entries ahead and its handler half as
// many ahead (through the infos fetched before): every infos and handler is one cache miss otherwise.
constexpr size_t kFetchAhead = 16;

// Fetches the infos of entry + kFetchAhead and the handler of entry + kFetchAhead / 2, when in
// [entry, end); Entry has an infos pointer.
template <class Entry>
inline void fetchAhead(const Entry* entry, const Entry* end) {
    if (size_t(end - entry) > kFetchAhead) {
        __builtin_prefetch(entry[kFetchAhead].infos);
    }
    if (size_t(end - entry) > kFetchAhead / 2) {
        __builtin_prefetch(entry[kFetchAhead / 2].infos->handler);
    }
}

// find() on an unchanging map for keys that mostly come in ascending order: a key a few entries
// after the previous answer is reached by stepping from it, any other by the tree's search.
template <class Map>
class AscendingMapFinder {
public:
    explicit AscendingMapFinder(Map& map) : mMap(map), mHint(map.end()) {}

    typename Map::iterator find(const typename Map::key_type& key) {
        const auto end = mMap.end();
        if (mHint != end && mHint->first < key) {
            auto it = std::next(mHint);
            for (int step = 0; step < 8 && it != end && it->first < key; ++step) ++it;
            if (it == end || !(it->first < key)) {  // it is the first entry not below key
                if (it != end) mHint = it;
                return it != end && it->first == key ? it : end;
            }
        }
        const auto it = mMap.lower_bound(key);
        if (it != end) mHint = it;
        return it != end && it->first == key ? it : end;
    }

private:
    Map& mMap;
    typename Map::iterator mHint;  // the last entry found, end before the first
};

// Search of a vector sorted by id for keys that mostly come in ascending order: a key a few entries
// after the previous answer is reached by stepping from it, any other by binary search.
template <class Entry>
class AscendingFinder {
public:
    explicit AscendingFinder(const std::vector<Entry>& entries)
        : mBegin(entries.data()), mEnd(entries.data() + entries.size()), mHint(mEnd) {}

    // The entry of key, or null.
    const Entry* find(uint64_t key) {
        const Entry* it = nullptr;
        if (mHint != mEnd && mHint->id < key) {
            it = mHint + 1;
            for (int step = 0; step < 8 && it != mEnd && it->id < key; ++step) ++it;
            if (it != mEnd && it->id < key) {  // still below key: search the rest
                it = std::lower_bound(it, mEnd, key, [](const Entry& e, uint64_t k) { return e.id < k; });
            }
        } else {
            it = std::lower_bound(mBegin, mEnd, key, [](const Entry& e, uint64_t k) { return e.id < k; });
        }
        if (it != mEnd) mHint = it;
        return it != mEnd && it->id == key ? it : nullptr;
    }

private:
    const Entry* mBegin;
    const Entry* mEnd;
    const Entry* mHint;  // the first entry not below the last key, end before the first
};
}  // namespace

kxCoreResourceRequestClient::kxCoreResourceRequestClient(bool keepAll)
    : kxCoreResourceRequestInterface(keepAll) {}

kxCoreResourceRequestClient::~kxCoreResourceRequestClient() = default;

void kxCoreResourceRequestClient::flattenEntries() {
    mWalkResources.clear();
    mWalkResources.reserve(resourceEntries.size());
    for (auto& entry : resourceEntries) {
        mWalkResources.push_back({entry.first, &entry.second.infos});
    }
    mWalkSpatials.clear();
    mWalkSpatials.reserve(spatialEntries.size());
    mWalkItems.clear();
    AscendingFinder<WalkResource> resources(mWalkResources);
    for (const auto& entry : spatialEntries) {
        const uint32_t first = uint32_t(mWalkItems.size());
        for (uint64_t packed : entry.second.packedResourceIds) {
            if (const WalkResource* resource = resources.find(packed >> 6)) {
                mWalkItems.push_back({packed, resource->infos});
            }
        }
        mWalkSpatials.push_back({entry.first, first, uint32_t(mWalkItems.size()) - first});
    }
    mWalkVersion = entriesVersion;
}

void kxCoreResourceRequestClient::visitResource(kxSharedInfos& infos, uint64_t resourceId,
                                                int64_t& projected) {
    const uint16_t old = infos.flags;
    infos.flags = uint16_t(infos.flags & ~kxSharedInfos::FLAG_DELETABLE);
    if ((old & kxSharedInfos::FLAG_RESIDENT) != 0) {
        keptResources.push_back(&infos);
    } else {
        pendingLoads.push_back({&infos, resourceId});
        if ((old & kxSharedInfos::FLAG_DELETABLE) != 0) {
            projected += infos.handler->memorySize;
        }
    }
}

void kxCoreResourceRequestClient::visitFromWalk(int64_t& projected) {
    size_t position = 0;
    AscendingFinder<WalkSpatial> spatials(mWalkSpatials);
    const WalkItem* const items = mWalkItems.data();
    const WalkItem* const itemsEnd = items + mWalkItems.size();
    for (const VisibleGroup& group : visibleGroups) {
        for (uint64_t k = 0; k < group.count && position < visibleIds.size(); ++k) {
            const WalkSpatial* spatial = spatials.find(visibleIds[position++]);
            if (spatial == nullptr) {
                continue;
            }
            const WalkItem* const end = items + spatial->first + spatial->count;
            for (const WalkItem* item = items + spatial->first; item != end; ++item) {
                fetchAhead(item, itemsEnd);  // the next spatials' items, as ids mostly ascend
                if ((item->packed & uint64_t(group.validationMask)) != 0) {
                    visitResource(*item->infos, item->packed >> 6, projected);
                }
            }
        }
    }
}

void kxCoreResourceRequestClient::visitFromEntries(int64_t& projected) {
    size_t position = 0;
    AscendingMapFinder<decltype(spatialEntries)> spatials(spatialEntries);
    AscendingMapFinder<decltype(resourceEntries)> resources(resourceEntries);
    for (const VisibleGroup& group : visibleGroups) {
        for (uint64_t k = 0; k < group.count && position < visibleIds.size(); ++k) {
            auto spatial = spatials.find(visibleIds[position++]);
            if (spatial == spatialEntries.end()) {
                continue;
            }
            for (uint64_t packed : spatial->second.packedResourceIds) {
                if ((packed & uint64_t(group.validationMask)) == 0) {
                    continue;
                }
                auto resource = resources.find(packed >> 6);
                if (resource != resourceEntries.end()) {
                    visitResource(resource->second.infos, resource->first, projected);
                }
            }
        }
    }
}

void kxCoreResourceRequestClient::schedulingthread_buildRequests(std::vector<kxRequestInterface*>& requests) {
    kxMutexLocker locker(mutex);
    // Flattening costs a walk over every entry: it is done once the entries have stayed as they
    // were at the previous build; builds right after changes walk the maps.
    if (mWalkVersion != entriesVersion && mLastBuildVersion == entriesVersion) {
        flattenEntries();
    }
    mLastBuildVersion = entriesVersion;
    const bool flat = mWalkVersion == entriesVersion;
    int64_t projected = memoryInUse;
    if (flat) {
        visitFromWalk(projected);
    } else {
        visitFromEntries(projected);
    }
    visibleIds.clear();
    visibleGroups.clear();
    if (projected > memoryBudget) {
        // Deletes in identifier order until the projection fits; true once it does.
        auto freeUp = [&](kxSharedInfos* infos, uint64_t id) {
            if (addDeleteRequest({infos, id}, requests)) {
                projected -= infos->handler->memorySize;
            }
            return projected <= memoryBudget;
        };
        if (flat) {
            for (const WalkResource& resource : mWalkResources) {
                if (freeUp(resource.infos, resource.id)) break;
            }
        } else {
            for (auto& entry : resourceEntries) {
                if (freeUp(&entry.second.infos, entry.first)) break;
            }
        }
    }
    // Neither the loads nor the checks read FLAG_DELETABLE: each entry gets it back in the same pass.
    const kxRequestInfo* const loadsEnd = pendingLoads.data() + pendingLoads.size();
    for (const kxRequestInfo* load = pendingLoads.data(); load != loadsEnd; ++load) {
        fetchAhead(load, loadsEnd);
        const kxRequestInfo& info = *load;
        if ((info.infos->flags & kxSharedInfos::FLAG_RESIDENT) == 0 &&
            memoryInUse + info.infos->handler->memorySize <= memoryBudget) {
            buildLoadRequest(info, requests);
        }
        info.infos->flags |= kxSharedInfos::FLAG_DELETABLE;
    }
    for (kxSharedInfos* infos : keptResources) {
        infos->flags |= kxSharedInfos::FLAG_DELETABLE;
    }
    pendingLoads.clear();
    keptResources.clear();
}

bool kxCoreResourceRequestClient::addDeleteRequest(const kxRequestInfo& info,
                                                   std::vector<kxRequestInterface*>& requests) {
    const uint16_t needed = kxSharedInfos::FLAG_RESIDENT | kxSharedInfos::FLAG_DELETABLE;
    if ((info.infos->flags & needed) != needed) {
        return false;
    }
    info.infos->flags = uint16_t(info.infos->flags & ~kxSharedInfos::FLAG_RESIDENT);
    memoryInUse -= info.infos->handler->memorySize;
    kxRequestInterface* request =
        kxDynamicLoadingResource::CreateGPUDeleteRequest(info.resourceId, this, info.infos->handler);
    if (request != nullptr) {
        request->schedulingWords = kDeleteWords;
        requests.push_back(request);
    }
    return true;
}

void kxCoreResourceRequestClient::buildLoadRequest(const kxRequestInfo& info,
                                                   std::vector<kxRequestInterface*>& requests) {
    kxRequestInterface* request =
        kxDynamicLoadingResource::CreateGPULoadRequest(info.resourceId, this, info.infos->handler);
    if (request != nullptr) {
        request->schedulingWords = kLoadWords;
        requests.push_back(request);
    }
    memoryInUse += info.infos->handler->memorySize;
    info.infos->flags |= kxSharedInfos::FLAG_RESIDENT;
}

void kxCoreResourceRequestClient::clearResource(kxSharedInfos& infos, kxDynamicLoadingResource* resource) {
    if ((infos.flags & kxSharedInfos::FLAG_RESIDENT) != 0) {
        memoryInUse -= infos.handler->memorySize;
        infos.flags = uint16_t(infos.flags & ~kxSharedInfos::FLAG_RESIDENT);
    }
    if (resource != nullptr && resource->hasGPUData()) {
        std::unique_ptr<kxRequestInterfaceForDynamicResource> request(
            kxDynamicLoadingResource::CreateGPUDeleteRequest(resource, this));
        if (request) {
            request->processResource(resource, false, false);
        }
    }
}

kxScene* kxCoreResourceRequestClient::getScene(kxEngineInterface* engine) const {
    return engine != nullptr ? engine->getScene() : nullptr;
}

uint32_t kxCoreResourceRequestClient::getSceneChangeFlags(kxEngineInterface* engine) const {
    kxScene* scene = getScene(engine);
    return scene != nullptr ? scene->changeFlags : 0;
}

bool kxCoreResourceRequestClient::onObject(kxSpatial* spatial) const {
    return spatial != nullptr && spatial->IsDerived(kxGeometry::TYPE);
}

bool kxCoreResourceRequestClient::mainthread_retrieveData(kxEngineInterface* engine) {
    return retrieveDataTemplate(*this, engine);
}

void kxCoreResourceRequestClient::schedulingthread_pickRequests(std::list<kxRequestInterface*>& picked,
                                                                kxRC_RequestListTemplate& first,
                                                                kxRC_RequestListTemplate& second) {
    for (kxRC_RequestListTemplate* list : {&first, &second}) {
        for (auto position = list->requests.begin(); position != list->requests.end(); ++position) {
            if ((*position)->client == this) {
                picked.push_back(*position);
                list->remove(position);
                return;
            }
        }
    }
}

bool kxCoreResourceRequestClient::checkMemory() {
    bool sizeMismatch = false;
    bool residencyMismatch = false;
    bool notDeletable = false;
    int64_t sum = 0;
    int64_t inUse = 0;
    {
        kxMutexLocker locker(mutex);
        for (const auto& entry : resourceEntries) {
            const ResourceEntry& record = entry.second;
            const uint32_t size = record.resource != nullptr ? record.resource->getGPUMemorySize() : 0;
            const bool onGPU = record.resource != nullptr && record.resource->hasGPUData();
            if (onGPU) {
                sum += size;
            }
            sizeMismatch = sizeMismatch || record.infos.handler->memorySize != int64_t(size);
            residencyMismatch =
                residencyMismatch || ((record.infos.flags & kxSharedInfos::FLAG_RESIDENT) != 0) != onGPU;
            notDeletable = notDeletable || (record.infos.flags & kxSharedInfos::FLAG_DELETABLE) == 0;
        }
        inUse = memoryInUse;
    }
    const bool inaccurate = sum != inUse;
    if (sizeMismatch) {
        KX_LOG_DEBUG(nullptr) << "One handler has its size mismatch with its resource";
    }
    if (residencyMismatch) {
        KX_LOG_DEBUG(nullptr) << "One handler resident state mismatch with its resource";
    }
    if (notDeletable) {
        KX_LOG_DEBUG(nullptr) << "One handler is not deletable";
    }
    if (inaccurate) {
        KX_LOG_DEBUG(nullptr) << "Memory calculation is innacurate";
    }
    KX_LOG_DEBUG(nullptr) << "Memory :" << sum / 1048576 << " / " << (memoryBudget >> 20);
    return !sizeMismatch && !residencyMismatch && !notDeletable && !inaccurate;
}

}  // namespace kx
