/*
 * Chooses which GPU resources to load or delete from the identifiers of the visible spatials and a
 * memory budget. Under the mutex, the scheduling pass refreshes a flattened, id-sorted copy of the
 * entry maps, visits the visible spatials, requests deletes if the projected memory exceeds the
 * budget, then requests the loads that fit. FLAG_DELETABLE is cleared on visited resources during
 * the pass to shield them from deletion and set again before it ends. FLAG_RESIDENT and
 * memoryInUse change when a request is built, not when it is carried out.
 */
#include "rendering/kxCoreResourceRequestClient.h"

#include <algorithm>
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
    // Unlike a prefetch, this really reads infos, so the pointers must be valid. The infos of
    // entry + 8 was fetched when the pass stood at entry - 8, and is likely in the cache by now.
    if (size_t(end - entry) > kFetchAhead / 2) {
        __builtin_prefetch(entry[kFetchAhead / 2].infos->handler);
    }
}

// Search of a vector sorted by id for keys that mostly come in ascending order: a key a few entries
// after the previous answer is reached by stepping from it, any other by binary search.
template <class Entry>
class AscendingFinder {
public:
    explicit AscendingFinder(const std::vector<Entry>& entries)
        : mBegin(entries.data()), mEnd(entries.data() + entries.size()), mHint(mEnd) {}

    // The entry of key, or null.
    const Entry* find(uint64_t key) {
        // With ids 2, 5, 9, 14 and the hint at 5, key 14 is reached by stepping from 9. A
        // following key 3 is not above the hint, so the whole range is searched; it lands on 5 and
        // returns null. The hint affects speed, not the answer.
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
        // A key above all ids leaves the hint where it was; moving it to the end would send the
        // next key to a full search.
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

// Rebuilds the copy from the maps alone and reads no pointer of the old copy, which is why it is
// the road taken after erasures. The finder needs ascending ids, so the maps must iterate in that
// order.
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
            // A packed value holds the resource id above its six low bits: 323 is id 5 with low
            // bits 3. An id without a resource entry is dropped, and a spatial may end up with no
            // items.
            if (const WalkResource* resource = resources.find(packed >> 6)) {
                mWalkItems.push_back({packed, resource->infos});
            }
        }
        mWalkSpatials.push_back({entry.first, first, uint32_t(mWalkItems.size()) - first});
    }
    // mWalkResourcesVersion is set only here, as a merge adds spatials but leaves mWalkResources
    // as it was.
    mWalkVersion = mWalkResourcesVersion = entriesVersion;
    mWalkErasures = entryErasures;
    registeredSpatials.clear();
}

// Takes the infos pointers stored beside the packed ids instead of searching mWalkResources, which
// may lack resources registered since the last flattening.
void kxCoreResourceRequestClient::appendItems(const SpatialEntry& entry, std::vector<WalkItem>& items) {
    const size_t count = std::min(entry.packedResourceIds.size(), entry.resourceInfos.size());
    for (size_t i = 0; i < count; ++i) {
        if (entry.resourceInfos[i] != nullptr) {
            items.push_back({entry.packedResourceIds[i], entry.resourceInfos[i]});
        }
    }
}

void kxCoreResourceRequestClient::mergeRegisteredSpatials() {
    auto& registered = registeredSpatials;
    const auto byId = [](const std::pair<uint64_t, SpatialEntry*>& a,
                         const std::pair<uint64_t, SpatialEntry*>& b) { return a.first < b.first; };
    // Registrations mostly come in identifier order; one spatial registered twice has one entry.
    if (!std::is_sorted(registered.begin(), registered.end(), byId)) {
        std::stable_sort(registered.begin(), registered.end(), byId);
    }
    registered.erase(
        std::unique(registered.begin(), registered.end(),
                    [](const std::pair<uint64_t, SpatialEntry*>& a,
                       const std::pair<uint64_t, SpatialEntry*>& b) { return a.first == b.first; }),
        registered.end());
    // The version moved without a new spatial: the copy is current for the visit.
    if (registered.empty()) {
        mWalkVersion = entriesVersion;
        return;
    }
    // Only the spatials from the first registered identifier on move: they are set aside and merged
    // back with the registered ones (none when the newcomers' identifiers come after all others).
    const uint64_t lowest = registered.front().first;
    const size_t from = size_t(std::lower_bound(mWalkSpatials.begin(), mWalkSpatials.end(), lowest,
                                                [](const WalkSpatial& s, uint64_t id) { return s.id < id; }) -
                               mWalkSpatials.begin());
    // Item spans lie in spatial order, so cutting both vectors at one spatial keeps them
    // consistent. With spatials 10, 20, 30 whose items start at 0, 2, 5, and 20 and 25 registered,
    // the cut is at spatial 1 and item 2. 20 is replaced, 25 inserted, and 30 copied from offset 5
    // - 2 = 3 of the set-aside items.
    const size_t itemsFrom = from < mWalkSpatials.size() ? mWalkSpatials[from].first : mWalkItems.size();
    mMergeSpatials.assign(mWalkSpatials.begin() + long(from), mWalkSpatials.end());
    mMergeItems.assign(mWalkItems.begin() + long(itemsFrom), mWalkItems.end());
    mWalkSpatials.resize(from);
    mWalkItems.resize(itemsFrom);
    const auto appendRegistered = [this](const std::pair<uint64_t, SpatialEntry*>& spatial) {
        const uint32_t first = uint32_t(mWalkItems.size());
        appendItems(*spatial.second, mWalkItems);
        mWalkSpatials.push_back({spatial.first, first, uint32_t(mWalkItems.size()) - first});
    };
    auto next = registered.begin();
    const WalkItem* const items = mMergeItems.data();
    for (const WalkSpatial& spatial : mMergeSpatials) {
        for (; next != registered.end() && next->first < spatial.id; ++next) appendRegistered(*next);
        // A spatial registered again replaces its old span with the items of its present entry.
        if (next != registered.end() && next->first == spatial.id) {
            appendRegistered(*next++);
            continue;
        }
        const uint32_t first = uint32_t(mWalkItems.size());
        const WalkItem* const begin = items + (spatial.first - itemsFrom);
        mWalkItems.insert(mWalkItems.end(), begin, begin + spatial.count);
        mWalkSpatials.push_back({spatial.id, first, spatial.count});
    }
    for (; next != registered.end(); ++next) appendRegistered(*next);
    mWalkVersion = entriesVersion;
    registered.clear();
}

// A resource shared by visible spatials comes here several times. Only the first visit finds
// FLAG_DELETABLE in the old flags, so its size is added to the projection once. Duplicates in the
// two lists do no harm: the load pass skips what is already resident, and setting a flag twice
// changes nothing.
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
        // The groups share one list of ids and take consecutive runs: counts 2 and 3 use positions
        // 0 to 1 and 2 to 4. An unknown id is still consumed, which keeps later groups aligned.
        for (uint64_t k = 0; k < group.count && position < visibleIds.size(); ++k) {
            const WalkSpatial* spatial = spatials.find(visibleIds[position++]);
            if (spatial == nullptr) {
                continue;
            }
            const WalkItem* const end = items + spatial->first + spatial->count;
            for (const WalkItem* item = items + spatial->first; item != end; ++item) {
                fetchAhead(item, itemsEnd);  // the next spatials' items, as ids mostly ascend
                // The low six bits of the packed value select the groups it serves: low bits 3
                // match a mask of 2 but not a mask of 4.
                if ((item->packed & uint64_t(group.validationMask)) != 0) {
                    visitResource(*item->infos, item->packed >> 6, projected);
                }
            }
        }
    }
}

void kxCoreResourceRequestClient::schedulingthread_buildRequests(std::vector<kxRequestInterface*>& requests) {
    kxMutexLocker locker(mutex);
    // The flattened copy is made from the maps at first and after erasures, which may have left its
    // infos dangling; registrations alone are merged in.
    if (mWalkVersion == UINT64_MAX || mWalkErasures != entryErasures) {
        flattenEntries();
    } else if (mWalkVersion != entriesVersion || !registeredSpatials.empty()) {
        mergeRegisteredSpatials();
    }
    int64_t projected = memoryInUse;
    visitFromWalk(projected);
    visibleIds.clear();
    visibleGroups.clear();
    // With a budget of 100, 80 in use and 30 to load, the projection is 110. Deleting an unseen
    // resource of 15 brings it to 95 and stops the search; memoryInUse is then 65, and the load
    // raises it to 95.
    if (projected > memoryBudget) {
        // Deletes in identifier order until the projection fits; true once it does.
        auto freeUp = [&](kxSharedInfos* infos, uint64_t id) {
            if (addDeleteRequest({infos, id}, requests)) {
                projected -= infos->handler->memorySize;
            }
            return projected <= memoryBudget;
        };
        // After a merge the flat list may lack new resources, so the map itself is walked.
        if (mWalkResourcesVersion == entriesVersion) {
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
        // The resident test drops duplicates whose first copy was just requested. Each load is
        // checked against the budget separately, so a smaller one can still fit after a larger one
        // was passed over.
        if ((info.infos->flags & kxSharedInfos::FLAG_RESIDENT) == 0 &&
            memoryInUse + info.infos->handler->memorySize <= memoryBudget) {
            buildLoadRequest(info, requests);
        }
        info.infos->flags |= kxSharedInfos::FLAG_DELETABLE;
    }
    for (kxSharedInfos* infos : keptResources) {
        infos->flags |= kxSharedInfos::FLAG_DELETABLE;
    }
    // These lists hold raw pointers into the entries and must not outlive the lock, since an
    // erasure could leave them dangling.
    pendingLoads.clear();
    keptResources.clear();
}

// Both flags are required, so visible resources and those already given up are refused. True means
// the memory was taken off the books, even when no request was created, and the caller lowers its
// projection by the same size.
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
    // Counted at once, so the budget test for the next load already includes this one.
    memoryInUse += info.infos->handler->memorySize;
    info.infos->flags |= kxSharedInfos::FLAG_RESIDENT;
}

// The accounting and the GPU data are handled separately, because the flag may run ahead of a
// request that has not been carried out. The delete is processed here directly instead of being
// queued, and the request is destroyed on leaving the block.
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

// Picks at most one request, searching the first list before the second. The pointer is copied
// before the removal, and the return follows at once because position may no longer be valid.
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

// Compares the books with what the resources report. FLAG_RESIDENT changes when a request is
// built, so agreement can be expected only when no built request is still waiting. Findings are
// gathered under the lock and logged after it, one line per kind however many entries differ.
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
            // An entry without a resource counts as size 0 and not on the GPU, so a handler size
            // other than 0 or a resident flag is a mismatch.
            const uint32_t size = record.resource != nullptr ? record.resource->getGPUMemorySize() : 0;
            const bool onGPU = record.resource != nullptr && record.resource->hasGPUData();
            if (onGPU) {
                sum += size;
            }
            sizeMismatch = sizeMismatch || record.infos.handler->memorySize != int64_t(size);
            residencyMismatch =
                residencyMismatch || ((record.infos.flags & kxSharedInfos::FLAG_RESIDENT) != 0) != onGPU;
            // The scheduling pass sets the flag again before it gives up the mutex, so it should
            // be present whenever this lock is held.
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
    // Both figures are whole mebibytes rounded down: 5000000 bytes print as 4.
    KX_LOG_DEBUG(nullptr) << "Memory :" << sum / 1048576 << " / " << (memoryBudget >> 20);
    return !sizeMismatch && !residencyMismatch && !notDeletable && !inaccurate;
}

}  // namespace kx
