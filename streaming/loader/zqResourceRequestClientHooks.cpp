// The request engine's hooks of the loader client: status and build on the scheduling thread, pick
// and update of requests, retrieval of the visibility set on the main thread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/loader/zqLoaderRequest.h"
#include "streaming/loader/zqResourceRequestClient.h"

namespace zqLoader {

namespace {

// Either bit means that the view changed. Status keeps these bits for one round more than the
// others and uses them to tell whether the camera is still moving.
constexpr uint32_t kCameraBits = ResourceRequestClient::CF_CameraMoved | ResourceRequestClient::CF_Projection;
// The wait applies only after a retrieval that reported data. One that found none does not start
// the timer.
constexpr int64_t kRetrievalIntervalMs = 200;

// Scene change flags read by the retrieval hook.
constexpr uint32_t kSceneCameraMoved = 4;
constexpr uint32_t kSceneProjection = 16;
constexpr uint32_t kSceneContent = 64;

// Gives null for a null pointer and for a request of another type, so callers test the result
// before reading a type or an id.
const Request* loaderRequest(const kx::kxRequestInterface* request) {
    return dynamic_cast<const Request*>(request);
}

// Copies the bits instead of converting the value. MarkingPass stores an integer pass mask in the
// bytes of a ranking's second value, and this reads such a value back unchanged.
int32_t bitsOf(float value) {
    int32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

// --- status ----------------------------------------------------------------------------------

void ResourceRequestClient::schedulingthread_getClientStatus(bool& dataAvailable, bool& cameraStillMoving) {
    // The state shared with the main thread is copied into locals and mWorking while the mutex is
    // held. The table initialisation, the retriever settings and the thresholds come after its
    // release, so that mainthread_retrieveData, which only tries the lock, fails less often.
    bool newBuild = false;
    bool settingsTaken = false;
    zq::zqDMUInfo dmu;
    const zq::zqGeometricDbCache* cache = nullptr;
    uint32_t work = 0;
    uint32_t geometryFormat = mWorking.geometryFormat;
    uint32_t featureFormat = mWorking.featureFormat;
    {
        kx::kxMutexLocker locker(mMutex);
        dataAvailable = isDataAvailableLocked();
        mWorking.setStamp = mLatestSetStamp;
        // The camera counts as moving only when the round before and this one both brought a
        // camera change; a single jump does not. This line and the next must read mTakenFlags
        // before it is overwritten.
        cameraStillMoving = (mTakenFlags & kCameraBits) != 0 && (mPendingFlags & kCameraBits) != 0;
        // Camera bits act for two rounds. If CF_Projection is pending in round 1 and nothing in
        // round 2, work holds it in both and the thresholds are computed twice; in round 3 it is
        // gone.
        work = (mTakenFlags & kCameraBits) | mPendingFlags;
        mTakenFlags = mPendingFlags;
        mPendingFlags = 0;
        if ((mTakenFlags & CF_RetrieverSettings) != 0) {
            mWorking.retrieverSettings = mRetrieverSettings;
            settingsTaken = true;
        }
        if (mStatisticsRefreshRequested) {
            // Reset first, so that without a current retriever the statistics go back to their
            // defaults instead of keeping old figures.
            mRetrieverStats = GeometricDataRetrieverStats();
            if (mCurrentRetriever != nullptr) {
                mCurrentRetriever->getCurrentStats(mRetrieverStats);
            }
            mStatisticsRefreshRequested = false;
        }
        if ((work & CF_Build) != 0) {
            dmu = mPendingDMU;
            cache = mPendingCache;
            newBuild = true;
        }
        if ((work & CF_Loading) != 0) {
            mWorking.parameters = mParameters;
        }
        if ((work & CF_Visibility) != 0) {
            mWorking.visibility.stoleContent(mLatestVisibility);
        }
        if ((work & CF_Visiblers) != 0) {
            // With a new build the tables are initialised after the lock is released, so
            // refreshing them here would be wasted work.
            takeVisiblerUpdate(!newBuild);
        }
        if (mGeometryManager != nullptr) {
            // Without a geometry manager both locals keep the working values, so the comparison
            // below finds no change and nothing is initialised again.
            geometryFormat = mGeometryManager->getGeometryFormat();
            featureFormat = mGeometryManager->getFeatureFormat();
        }
    }

    if (newBuild) {
        initialiseTakenBuild(dmu, cache);
    } else if (geometryFormat != mWorking.geometryFormat || featureFormat != mWorking.featureFormat) {
        // The formats change the GPU estimates and the requests' conversion: the current build's
        // tables are initialised again with them, its retriever kept (without a build there is
        // nothing to redo). The host may set them just after an initialisation read the former ones.
        if (mWorking.dbCache != nullptr) {
            // A copy, so that the argument does not refer to a member of the context that the call
            // initialises.
            const zq::zqDMUInfo current = mWorking.dmu;
            initialiseTakenBuild(current, mWorking.dbCache, true);
        } else {
            mWorking.geometryFormat = geometryFormat;
            mWorking.featureFormat = featureFormat;
        }
    }
    // Comes after the build step, so that the settings reach the retriever the context holds from
    // now on.
    if (settingsTaken && mWorking.retriever != nullptr) {
        mWorking.retriever->setSettings(mWorking.retrieverSettings);
    }
    // Runs last because it reads the camera, parameters and source model sizes taken above and
    // writes into the load infos that a build may just have replaced.
    if ((work & CF_Projection) != 0) {
        computeDistanceThresholds();
    }
    // The pending LOADER_INITIALIZED request is emitted by the request building, so a build is
    // asked for even when no other data is there.
    if (mWorking.initialRequestPending) {
        dataAvailable = true;
    }
    mBuildAsked = dataAvailable;
}

// Runs with mMutex held by getClientStatus. The stamp, boxes and id translator pass from the main
// thread's side to the working context; the context's former stamp goes back to the manager first.
// Stamp 0 means that none is held.
void ResourceRequestClient::takeVisiblerUpdate(bool refreshTables) {
    if (mWorking.visiblerStamp != 0 && mVisiblerManager != nullptr) {
        mVisiblerManager->giveBackStamp(mWorking.visiblerStamp);
    }
    mWorking.visiblerStamp = mHeldVisiblerStamp;
    mWorking.visiblers = mVisiblers;
    mWorking.visiblerIdTranslator = mVisiblerIdTranslator;
    if (mWorking.visiblers == nullptr || mWorking.visiblers->empty()) {
        KX_LOG_CRITICAL(nullptr) << "Error while loading visibler data";
    } else {
        const std::vector<kxBBox>& boxes = *mWorking.visiblers;
        mWorking.visiblerInfos.resize(boxes.size());
        // Resizing the infos can move them, and the last ranking left the pointers in sorted
        // order. The loop therefore sets every pointer again, back in index order.
        mWorking.visiblerInfoPointers.resize(boxes.size(), nullptr);
        for (size_t i = 0; i < boxes.size(); ++i) {
            VisiblerInfo& info = mWorking.visiblerInfos[i];
            mWorking.visiblerInfoPointers[i] = &info;
            const kxBBox& box = boxes[i];
            info.visiblerIndex = uint32_t(i);
            float squared = 0.0f;
            for (int a = 0; a < 3; ++a) {
                const float extent = box.max[a] - box.min[a];
                info.centre[a] = box.min[a] + extent * 0.5f;
                squared += extent * extent;
            }
            // Half of the squared diagonal, not the square of the half diagonal. Extents of 2, 4
            // and 4 give squared 36, so 18 here and a root of about 4.24, above the true half
            // diagonal of 3. The ranking's border test thus errs towards calling a visibler a
            // border one.
            info.halfSquaredDiagonal = squared * 0.5f;
            info.halfSquaredDiagonalRoot = std::sqrt(info.halfSquaredDiagonal);
        }
    }
    // The working context holds the stamp now. Clearing it here keeps the same stamp from being
    // given back twice.
    mHeldVisiblerStamp = 0;
    mVisiblers.reset();
    mVisiblerIdTranslator.reset();
    // The matrices the geometry manager holds may be outdated: every instance shown so far is marked
    // stale, and the next request emission sends the instance sets of its source model again, placed
    // as the database now places them. (Discarding them on the main thread instead could come after
    // the new sets and leave the source models undrawn.)
    if (refreshTables) {
        refreshGeometryLoadInfos(mWorking);
    }
    for (GeometryLoadInfo& geometry : mWorking.geometryLoadInfos) {
        if (geometry.flag == 1) geometry.flag = 2;
    }
}

// Length of the diagonal of one pixel on the plane where the frustum extents are measured. Extents
// of -1 to 1 and -0.75 to 0.75 on 800 by 600 pixels give 0.0025 each way, so about 0.0035. A
// viewport side of 0 counts as 1 to avoid a division by zero.
float ResourceRequestClient::PixelFootprint(const float frustum[6], uint32_t viewportWidth,
                                            uint32_t viewportHeight) {
    const float width = float(std::max<uint32_t>(viewportWidth, 1));
    const float height = float(std::max<uint32_t>(viewportHeight, 1));
    const float horizontal = (frustum[1] - frustum[0]) / width;
    const float vertical = (frustum[3] - frustum[2]) / height;
    return std::sqrt(horizontal * horizontal + vertical * vertical);
}

// Sets for each geometry the largest key at which the visible and ghost passes of policy 0 still
// accept it. It needs the current camera, viewport, parameters and source model sizes in mWorking.
void ResourceRequestClient::computeDistanceThresholds() {
    const Visibility& set = mWorking.visibility;
    float frustum[6];
    set.camera.GetFrustum(frustum);
    const float p = PixelFootprint(frustum, set.viewportWidth, set.viewportHeight);
    const bool perspective = set.camera.isPerspective();
    const float nearDistance = frustum[4];
    const LoadingParameters& parameters = mWorking.parameters;
    const std::vector<zq::SourceModelInfo>& infos = mWorking.sourceModelInfos;
    for (GeometryLoadInfo& geometry : mWorking.geometryLoadInfos) {
        const int32_t index = geometry.sourceModelIndex;
        // An index outside the table counts as size 0. Under a perspective camera such a geometry
        // is left with the minimum loading distance alone.
        const float size = index >= 0 && size_t(index) < infos.size() ? infos[size_t(index)].size : 0.0f;
        if (perspective) {
            // Solves for the distance at which the model covers minProjectedSize pixels. Size 2,
            // near distance 1, p 0.01 and a minimum of 4 pixels give 2 / 0.04 = 50.
            const float distance = std::max(size * nearDistance / (p * parameters.minProjectedSize),
                                            parameters.minLoadingDistance);
            // Squared because the visiblers' firstKey, which it is compared with, is a squared
            // distance: 50 is stored as 2500.
            geometry.distanceThreshold = distance * distance;
        } else {
            // Without perspective the distance does not change the projected size, so the answer
            // is all or nothing. Keys are never negative, so -1 rejects each of them and FLT_MAX
            // accepts them.
            geometry.distanceThreshold = p > size ? -1.0f : FLT_MAX;
        }
    }
}

// --- build -----------------------------------------------------------------------------------

void ResourceRequestClient::schedulingthread_buildRequests(std::vector<kx::kxRequestInterface*>& requests) {
    // Set by getClientStatus and cleared here, so one positive status leads to at most one build.
    if (!mBuildAsked) {
        return;
    }
    mBuildAsked = false;
    const size_t before = requests.size();
    // The ranking must come first: the marking passes walk the sorted pointers and stop at the
    // first visibler without a key.
    mWorking.processVisibilityRanking();
    mWorking.processVisibilityRequests(*this, requests);
    // The vector may already hold requests on entry, so only the growth counts.
    mLastBuildRequestCount.store(uint32_t(requests.size() - before), std::memory_order_relaxed);
    const int64_t elapsedNs = mBuildIntervalTimer.restart();
    mLastBuildIntervalMs.store(uint32_t(elapsedNs / 1000000), std::memory_order_relaxed);
}

// --- pick ------------------------------------------------------------------------------------

void ResourceRequestClient::schedulingthread_pickRequests(std::list<kx::kxRequestInterface*>& picked,
                                                          kx::kxRC_RequestListTemplate& first,
                                                          kx::kxRC_RequestListTemplate& second) {
    // The engine's first list holds the requests without a worker step (the UNLOADs among them),
    // its second the LOADs. A processed-visibility request goes after every other request of this
    // client so that its main-thread step follows theirs.
    const uint64_t used = getGpuMemoryInUse();
    const uint64_t budget = mWorking.parameters.gpuMemoryBudget;
    kx::kxRC_RequestListTemplate* list = nullptr;
    kx::kxRC_RequestListTemplate::List::iterator position;
    // Finds the first request of this client, in list order, that is or is not a
    // processed-visibility one. Requests of other clients are passed over, and those of this
    // client that are not loader requests count as ordinary. list and position are set only on
    // success.
    auto findIn = [&](kx::kxRC_RequestListTemplate& candidates, bool processedVisibility) {
        for (auto at = candidates.requests.begin(); at != candidates.requests.end(); ++at) {
            if ((*at)->client != this) {
                continue;
            }
            const Request* request = loaderRequest(*at);
            const bool isProcessed =
                request != nullptr && request->getType() == Request::PROCESSED_VISIBILITY;
            if (isProcessed == processedVisibility) {
                list = &candidates;
                position = at;
                return true;
            }
        }
        return false;
    };
    // Evaluation stops at the first hit, so a processed-visibility request is chosen only once
    // neither list holds another request of this client.
    if (!findIn(first, false) && !findIn(second, false) && !findIn(first, true) && !findIn(second, true)) {
        if (used > budget) {
            pickRequestsToFreeMemory(used - budget, picked, first);
        }
        return;
    }
    const Request* request = loaderRequest(*position);
    if (request != nullptr && request->getType() == Request::LOAD) {
        const uint64_t expected = uint64_t(request->getThreadCPUMemoryAllocation());
        // Only the excess is asked for: with 900 bytes in use, 200 expected and a budget of 1000,
        // the call gets 100. The test before the subtraction keeps the unsigned result from
        // wrapping.
        if (used + expected > budget) {
            pickRequestsToFreeMemory(used + expected - budget, picked, first);
        }
    }
    // Pushed before the removal, which ends the use of the iterator. For a LOAD the position is
    // still good after the call above, because that call removes only UNLOADs.
    picked.push_back(*position);
    list->remove(position);
}

void ResourceRequestClient::pickRequestsToFreeMemory(uint64_t bytes,
                                                     std::list<kx::kxRequestInterface*>& picked,
                                                     kx::kxRC_RequestListTemplate& reserve) {
    if (bytes == 0) {
        return;
    }
    uint64_t freed = 0;
    // Moves this client's UNLOADs from reserve to picked in list order until enough memory is
    // counted. The rest stay in reserve.
    for (auto at = reserve.requests.begin(); at != reserve.requests.end();) {
        const Request* request = loaderRequest(*at);
        if ((*at)->client != this || request == nullptr || request->getType() != Request::UNLOAD) {
            ++at;
            continue;
        }
        mBudgetUnloadsEmitted.store(true);
        // What the geometry manager holds for it, not the estimate of the request building.
        freed += getSourceModelGpuMemory(request->getId());
        picked.push_back(*at);
        // Taken before the removal, since the iterator of a removed entry can no longer be
        // advanced.
        auto next = std::next(at);
        reserve.remove(at);
        at = next;
        if (freed >= bytes) {
            return;
        }
    }
    // Reached only when the UNLOADs found do not cover the demand, so bytes - freed cannot wrap.
    // The exchange clears the flag, so the warning is not repeated until another UNLOAD has been
    // picked here.
    if (mBudgetUnloadsEmitted.exchange(false)) {
        KX_LOG_WARNING("zqloader")
            << "Loader emitted requests which caused to exceed the specified GPU memory "
               "budget by "
            << kx::kxStringUtils::humanizeNumberGeneric(bytes - freed, 3, 1, true, true, false) << "B";
    }
}

// --- update ----------------------------------------------------------------------------------

void computeSourceModelPriority(zq::SourceModelInfo& info, const SourceModelRanking& ranking,
                                uint32_t policy) {
    info.secondary = ranking.second;
    const float first = ranking.first;
    // Policy 0 weighs size against squared distance: a normalised size of 0.5 at a key of 25 gives
    // 0.02, and a key of 0 gives FLT_MAX. Policy 1 goes by distance alone, nearer being higher.
    // Another policy leaves the priority as it was.
    if (policy == 0) {
        info.priority = first > 0.0f ? info.normalisedSize / first : FLT_MAX;
    } else if (policy == 1) {
        info.priority = first > 0.0f ? -first : -FLT_MAX;
    }
}

// Gives a LOAD the priority and ordering key of its source model, and leaves other requests as
// they are.
void ResourceRequestClient::schedulingthread_updateRequest(kx::kxRequestInterface* request) const {
    const Request* load = loaderRequest(request);
    if (load == nullptr || load->getType() != Request::LOAD) {
        return;
    }
    const int32_t id = load->getId();
    if (id < 0 || size_t(id) >= mWorking.sourceModelInfos.size() || size_t(id) >= mWorking.rankings.size()) {
        return;  // a request of a build the tables no longer describe
    }
    zq::SourceModelInfo& info = mWorking.sourceModelInfos[size_t(id)];
    // Computed once per source model and kept in its info, so later updates of the request reuse
    // the value.
    if (info.isPriorityUnset()) {
        computeSourceModelPriority(info, mWorking.rankings[size_t(id)], mWorking.parameters.policy);
    }
    request->priority = info.priority;
    request->orderingKey = bitsOf(info.secondary);
}

// --- retrieval -------------------------------------------------------------------------------

bool ResourceRequestClient::mainthread_retrieveData(kx::kxEngineInterface* engine) {
    if (engine != nullptr && engine->getScene() != nullptr) {
        // Collected before the early returns below, so a scene change seen while the interval runs
        // or the lock is taken waits for the next full pass.
        mAccumulatedSceneFlags |= engine->getScene()->changeFlags;
    }
    if (mRetrievalTimer.isStarted() && int64_t(mRetrievalTimer.elapsedMs()) < kRetrievalIntervalMs) {
        return false;
    }
    mRetrievalTimer.reset();
    // The main thread never waits for the scheduling thread here. On failure the collected scene
    // flags stay for a later call.
    if (!mMutex.tryLock()) {
        return false;
    }
    if (mGeometryManager != nullptr) {
        publishGpuMemoryInUse(mGeometryManager->getSourceModelMemoryConsumption());
    }
    // Fresh geometry states alone are enough to send the set again, even when the visibility has
    // not changed.
    if (mVisibilityProducer != nullptr &&
        (mVisibilityProducer->visibilityHasChanged() || mWorking.stateBuffers.hasFreshStates())) {
        const Visibility& set = mVisibilityProducer->getVisibilityInfos();
        KX_LOG_TRACE("occlusion") << "Send visiblers set to loader with " << set.items.size() << " entries";
        // The comparisons must come before mLatestVisibility is overwritten, or no camera or
        // viewport change would ever be found.
        if (!set.camera.isCameraFrameStrictlyEqual(mLatestVisibility.camera)) {
            mPendingFlags |= CF_CameraMoved;
        }
        if (!set.camera.isCameraFrustumStrictlyEqual(mLatestVisibility.camera) ||
            set.viewportWidth != mLatestVisibility.viewportWidth ||
            set.viewportHeight != mLatestVisibility.viewportHeight) {
            mPendingFlags |= CF_Projection;
        }
        mLatestVisibility = set;
        mVisibilityProducer->setVisibilityInfosConsumed();
        mPendingFlags |= CF_Visibility;
        mLatestSetStamp = set.stamp;
    }
    // The scene's own flags add to the changes found by comparison, and count even when no new set
    // was sent.
    if ((mAccumulatedSceneFlags & kSceneCameraMoved) != 0) {
        mPendingFlags |= CF_CameraMoved;
    }
    if ((mAccumulatedSceneFlags & kSceneProjection) != 0) {
        mPendingFlags |= CF_Projection;
    }
    if ((mAccumulatedSceneFlags & kSceneContent) != 0) {
        mPendingFlags |= CF_SceneContent;
    }
    const bool result = isDataAvailableLocked();
    if (result) {
        mRetrievalTimer.start();
    }
    mMutex.unlock();
    // Cleared only here, once the flags have been merged into mPendingFlags.
    mAccumulatedSceneFlags = 0;
    return result;
}

void ResourceRequestClient::mainthread_onEngineUpdate(kx::kxEngineInterface*) {}

}  // namespace zqLoader
