#pragma once
// The GPU-side request client: for every resource of a visible spatial (vertex buffers, index
// buffers, textures) it records whether the GPU data is resident, and turns each frame's visible
// set into GPU load requests and, past the GPU memory budget, into GPU delete requests of resources
// that are not visible. Hand it to kxResourceController::startProcessing.
//
// Threads: the build and the memory check lock the mutex (scheduling thread); the collection only
// tries it (main thread, which owns the GL context: dropping a resident resource releases its GL
// objects at once); the pick works on the controller's lists and takes no lock.

#include <cstdint>
#include <list>
#include <vector>

#include "kxSceneGraph/kxDynamicLoadingResource.h"

namespace kx {

class kxScene;
class kxSpatial;

class kxCoreResourceRequestClient : public kxCoreResourceRequestInterface {
public:
    explicit kxCoreResourceRequestClient(bool keepAll);
    ~kxCoreResourceRequestClient() override;

    void schedulingthread_buildRequests(std::vector<kxRequestInterface*>& requests) override;
    bool mainthread_retrieveData(kxEngineInterface* engine) override;
    // Moves the first request of this client from first, else from second, to picked.
    void schedulingthread_pickRequests(std::list<kxRequestInterface*>& picked,
                                       kxRC_RequestListTemplate& first,
                                       kxRC_RequestListTemplate& second) override;
    // Checks memoryInUse and the entries against the resources; DEBUG lines, true when sound.
    bool checkMemory() override;

    // A delete request for a resident entry the running build has not seen; false otherwise.
    bool addDeleteRequest(const kxRequestInfo& info, std::vector<kxRequestInterface*>& requests);
    // A load request for the entry, charged at once (the build checks the budget).
    void buildLoadRequest(const kxRequestInfo& info, std::vector<kxRequestInterface*>& requests);
    // Uncounts a resident entry; releases the resource's GPU data at once when it has some.
    void clearResource(kxSharedInfos& infos, kxDynamicLoadingResource* resource);
    kxScene* getScene(kxEngineInterface* engine) const;
    // The change word of the engine's scene; 0 without an engine or a scene.
    uint32_t getSceneChangeFlags(kxEngineInterface* engine) const;
    // Whether the spatial is a geometry.
    bool onObject(kxSpatial* spatial) const;
    void errorCallBack(kxRequestInterface*, kxDynamicLoadingResourceHandler::ReturnCode) {}

    int64_t getMemoryBudget() const { return memoryBudget; }
    int64_t getMemoryInUse() const { return memoryInUse; }

    const int64_t memoryBudget = 2097152000;  // 2000 MiB
    int64_t memoryInUse = 0;                  // sum of memorySize over the resident entries

private:
    // The entries flattened for the build, in identifier order (mutex held). Made from the maps by
    // the first build and by the first one after an erasure; the spatials registered in between are
    // merged in by each build.
    struct WalkSpatial {
        uint64_t id;     // key in spatialEntries
        uint32_t first;  // its resources: mWalkItems[first, first + count)
        uint32_t count;
    };
    struct WalkItem {
        uint64_t packed;       // as in packedResourceIds
        kxSharedInfos* infos;  // of the resource entry packed >> 6 (entries without one are left out)
    };
    struct WalkResource {
        uint64_t id;  // key in resourceEntries
        kxSharedInfos* infos;
    };
    void flattenEntries();
    // Merges registeredSpatials (taken over and emptied) into the flattened spatials and items.
    void mergeRegisteredSpatials();
    // Appends the items of a registered entry to items.
    static void appendItems(const SpatialEntry& entry, std::vector<WalkItem>& items);
    // The first pass of a build over the visible resources: marks each one seen and queues it as
    // kept or to load; projected gains the new loads' sizes.
    void visitFromWalk(int64_t& projected);
    void visitResource(kxSharedInfos& infos, uint64_t resourceId, int64_t& projected);

    std::vector<WalkSpatial> mWalkSpatials;    // one per spatial entry
    std::vector<WalkItem> mWalkItems;          // the packed identifiers of every spatial entry
    std::vector<WalkResource> mWalkResources;  // one per resource entry, as at the last flattening
    std::vector<WalkSpatial> mMergeSpatials;   // scratch of a merge: the spatials and items it moves
    std::vector<WalkItem> mMergeItems;
    // entriesVersion when the spatials and items, and when mWalkResources, were last made current
    // (none before the first flattening); entryErasures at the last flattening.
    uint64_t mWalkVersion = UINT64_MAX;
    uint64_t mWalkResourcesVersion = UINT64_MAX;
    uint64_t mWalkErasures = 0;
};

}  // namespace kx
