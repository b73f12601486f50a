/*
 * Records what the application asks of the loader and hands it to the scheduling side. Most
 * setters store a value under mMutex and raise a bit in mPendingFlags; isDataAvailableLocked reads
 * those bits to tell whether there is work. A pending build or settings change is consumed by
 * getDataRetriever, which copies it out under the lock, clears its bit and initialises mWorking
 * with the lock released. The resulting retriever and initialised flag are then mirrored into
 * mCurrentRetriever and mInitialisedSeen, so that other threads need not touch mWorking.
 * Processed-visibility records and per-model GPU memory are kept apart under mutexes of their own.
 */
#include "streaming/loader/zqResourceRequestClient.h"

#include <cstring>

#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/geometry/zqGeometryManager.h"

namespace zq {

namespace {

// memcpy yields the exact bit pattern without breaking the aliasing rules that a pointer cast
// would.
uint32_t floatBits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

bool SourceModelInfo::isPriorityUnset() const {
    // The secondary value is compared by bits because 0.0f == -0.0f is true for floats: a ranked
    // model whose copied pattern is 0x00000000 must not pass for the unset 0x80000000.
    return priority == -FLT_MAX && floatBits(secondary) == floatBits(-0.0f);
}

void SourceModelInfo::resetPriority() {
    priority = -FLT_MAX;
    secondary = -0.0f;
}

}  // namespace zq

namespace zqLoader {

// The visibler index breaks ties, so the sorted order is deterministic: with equal keys, index 3
// comes before index 7.
bool VisiblerInfo::Less(const VisiblerInfo* a, const VisiblerInfo* b) {
    if (a->firstKey != b->firstKey) {
        return a->firstKey < b->firstKey;
    }
    if (a->secondKey != b->secondKey) {
        return a->secondKey < b->secondKey;
    }
    return a->visiblerIndex < b->visiblerIndex;
}

// The caller passes the flag of its kind by reference, so each kind is silenced separately until
// reset(). The result is false whether or not a line was written.
bool OutOfRangeIdLog::reject(bool& logged, const char* what, uint64_t id, uint64_t size) {
    if (!logged) {
        logged = true;
        KX_LOG_CRITICAL(nullptr) << "ResourceRequestClient: " << what << " " << id << " is out of range [0;"
                                 << size << "[, skipped";
    }
    return false;
}

// --- construction ----------------------------------------------------------------------------

ResourceRequestClient::ResourceRequestClient(zq::zqGeometryManager* geometryManager,
                                             zq::VisiblerManager* visiblerManager,
                                             VisibilityProducer* visibilityProducer,
                                             ResourceRequestClientStatisticCollector* statisticCollector,
                                             bool retrieverOption)
    : mGeometryManager(geometryManager),
      mVisibilityProducer(visibilityProducer),
      mVisiblerManager(visiblerManager),
      mStatisticCollector(statisticCollector),
      mRetrieverOption(retrieverOption) {
    mWorking.geometryManager = geometryManager;
    // Going through the setter also raises CF_Enable. That bit alone does not report data: until a
    // first initialisation, an enabled client waits for CF_Build.
    setEnable(true);
    if (mVisiblerManager != nullptr) {
        // Attached last, because the callback receives this object and may run on another thread
        // as soon as it is registered.
        mVisiblerCallbackId = mVisiblerManager->attachCallbackOnVisiblerChange(&VisiblerUpdateCallback, this);
    }
}

ResourceRequestClient::~ResourceRequestClient() {
    // The id stays at -1 when nothing was attached. Unregistering comes before the pointers are
    // cleared, since the callback uses mVisiblerManager.
    if (mVisiblerCallbackId >= 0 && mVisiblerManager != nullptr) {
        mVisiblerManager->unregisterCallback(mVisiblerCallbackId);
    }
    mVisibilityProducer = nullptr;
    mVisiblerManager = nullptr;
    mStatisticCollector = nullptr;
    // Drops the working share only; mCurrentRetriever may hold another one until the members are
    // destroyed.
    mWorking.retriever.reset();
}

void ResourceRequestClient::VisiblerUpdateCallback(void* client) {
    // The class has two bases, so the void pointer must be cast back to the very type that was
    // registered, not to a base.
    static_cast<ResourceRequestClient*>(client)->onVisiblerUpdate();
}

// --- build and settings ----------------------------------------------------------------------

void ResourceRequestClient::setDMU(const zq::zqDMUInfo& dmu, const GeometricDataRetrieverSettings& settings,
                                   const zq::zqGeometricDbCache* cache) {
    kx::kxMutexLocker locker(mMutex);
    // Equal settings raise no bit, which spares the retriever a needless setSettings.
    if (settings != mRetrieverSettings) {
        mRetrieverSettings = settings;
        mPendingFlags |= CF_RetrieverSettings;
    }
    // A second call before the build is taken overwrites the first, so only the latest descriptor
    // and cache get initialised.
    mPendingDMU = dmu;
    mPendingFlags |= CF_Build;
    mPendingCache = cache;
}

// Clearing is itself a build, with a default descriptor and a null cache, and takes the same path
// as setDMU. The retriever settings are kept.
void ResourceRequestClient::clearDMU() {
    kx::kxMutexLocker locker(mMutex);
    mPendingDMU = zq::zqDMUInfo();
    mPendingFlags |= CF_Build;
    mPendingCache = nullptr;
}

void ResourceRequestClient::setDataRetrieverSettings(const GeometricDataRetrieverSettings& settings) {
    kx::kxMutexLocker locker(mMutex);
    if (settings != mRetrieverSettings) {
        mRetrieverSettings = settings;
        mPendingFlags |= CF_RetrieverSettings;
    }
}

void ResourceRequestClient::getDataRetrieverSettings(GeometricDataRetrieverSettings& settings,
                                                     GeometricDataRetrieverStats& stats) {
    kx::kxMutexLocker locker(mMutex);
    settings = mRetrieverSettings;
    stats = mRetrieverStats;
    mStatisticsRefreshRequested = true;
}

void ResourceRequestClient::getDataRetrieverSettingsUnsafe(GeometricDataRetrieverSettings& settings,
                                                           GeometricDataRetrieverStats& stats) const {
    // The statistics are shared with the status hook: read them under the mutex all the same. The
    // retriever is replaced only by an initialisation, which runs without the mutex on the
    // scheduling thread; the share taken here keeps it alive during the read.
    std::shared_ptr<GeometricDataRetrieverInterface> retriever;
    {
        kx::kxMutexLocker locker(mMutex);
        retriever = mCurrentRetriever;
    }
    // The retriever is queried between the two locked sections, so its work does not hold up users
    // of mMutex. Without a retriever, the stored statistics are overwritten with default ones.
    GeometricDataRetrieverStats fresh;
    if (retriever != nullptr) {
        retriever->getCurrentStats(fresh);
    }
    kx::kxMutexLocker locker(mMutex);
    mRetrieverStats = fresh;
    settings = mRetrieverSettings;
    stats = mRetrieverStats;
}

GeometricDataRetrieverInterface* ResourceRequestClient::getDataRetriever(bool runPendingInitialisation) {
    bool takeBuild = false;
    bool takeSettings = false;
    zq::zqDMUInfo dmu;
    const zq::zqGeometricDbCache* cache = nullptr;
    {
        kx::kxMutexLocker locker(mMutex);
        const bool buildPending = (mPendingFlags & CF_Build) != 0;
        const bool settingsPending = (mPendingFlags & CF_RetrieverSettings) != 0;
        // Nothing is consumed here: the bits stay set for whoever runs the initialisation.
        if ((buildPending || settingsPending) && !runPendingInitialisation) {
            return nullptr;
        }
        // Copying the build and clearing its bit in one locked section keeps a later setDMU from
        // being lost, as it raises the bit anew. Flags 0x2030, for instance, become 0x2000 once
        // build and settings are both taken.
        if (buildPending) {
            dmu = mPendingDMU;
            cache = mPendingCache;
            mPendingFlags &= ~uint32_t(CF_Build);
            takeBuild = true;
        }
        if (settingsPending) {
            mPendingFlags &= ~uint32_t(CF_RetrieverSettings);
            mWorking.retrieverSettings = mRetrieverSettings;
            takeSettings = true;
        }
        if (!takeBuild && !takeSettings) {
            // The raw pointer carries no share, so it is valid only until an initialisation
            // replaces the retriever.
            return mCurrentRetriever.get();
        }
    }
    // Runs after the lock is released, because initialiseTakenBuild locks mMutex itself and may
    // wait for fetches.
    if (takeBuild) {
        initialiseTakenBuild(dmu, cache);
    }
    // Settings follow the build so that they reach the new retriever rather than the one it
    // replaces.
    if (takeSettings && mWorking.retriever != nullptr) {
        mWorking.retriever->setSettings(mWorking.retrieverSettings);
    }
    return mWorking.retriever.get();
}

void ResourceRequestClient::initialiseTakenBuild(const zq::zqDMUInfo& dmu,
                                                 const zq::zqGeometricDbCache* cache, bool sameBuild) {
    uint32_t geometryFormat = 0;
    uint32_t featureFormat = 0;
    std::shared_ptr<GeometricDataRetrieverInterface> previous;
    {
        kx::kxMutexLocker locker(mMutex);
        if (mGeometryManager != nullptr) {
            geometryFormat = mGeometryManager->getGeometryFormat();
            featureFormat = mGeometryManager->getFeatureFormat();
        }
        // A new build's retriever binds the cache folder only once the former one is gone: the
        // folder's lock admits one holder, and a retriever without it runs without its cache.
        if (!sameBuild) {
            // From this swap until the one after the initialisation, other threads find no current
            // retriever.
            previous.swap(mCurrentRetriever);
        }
    }
    previous.reset();  // the former retriever may wait for its fetches: not under the mutex
    setIsInitializing(true);
    initialiseLoaderBuild(mWorking, dmu, cache, geometryFormat, mRetrieverOption, featureFormat, sameBuild);
    setIsInitializing(false);
    // Takes a second share for the mirror. After the swap, previous holds what the mirror held
    // before: null for a new build, or the former share when sameBuild kept it.
    previous = mWorking.retriever;
    {
        kx::kxMutexLocker locker(mMutex);
        mCurrentRetriever.swap(previous);
        // Mirrored under the mutex so that isDataAvailableLocked can choose its case without
        // reading mWorking.
        mInitialisedSeen = mWorking.initialised;
    }
    previous.reset();  // the former retriever may wait for its fetches: not under the mutex
}

uint64_t ResourceRequestClient::estimateDMUMemoryUsage(uint64_t instanceCount) const {
    kx::kxMutexLocker locker(mMutex);
    if (mPendingCache == nullptr) {
        return 0;
    }
    const bool valid = mPendingCache->isValid();
    // Ids run from 0 to the maximum inclusive, hence the + 1 below. With 1000 instances, G = 999
    // and S = 99, the result is 52000 + 80000 + 6500 = 138500 bytes; an invalid cache counts one
    // entry per table, giving 52145.
    const uint64_t g = valid ? mPendingCache->getMaxGeometryId() : 0;
    const uint64_t s = valid ? mPendingCache->getMaxSourceModelId() : 0;
    return 52 * instanceCount + 80 * (g + 1) + 65 * (s + 1);
}

// --- loading behaviour -----------------------------------------------------------------------

void ResourceRequestClient::setLoadingPolicy(LoadingPolicy policy) {
    kx::kxMutexLocker locker(mMutex);
    mParameters.policy = policy;
    mPendingFlags |= CF_Loading;
}

ResourceRequestClient::LoadingPolicy ResourceRequestClient::getLoadingPolicy() const {
    kx::kxMutexLocker locker(mMutex);
    return mParameters.policy;
}

void ResourceRequestClient::setLoadingParameters(uint64_t highDefLimit, uint64_t gpuMemoryBudget,
                                                 float minLoadingDistance, float minProjectedSize,
                                                 uint64_t dynamicLowDefLimit) {
    // The negated test also catches NaN, which a plain <= 0 would let through. Both factors then
    // fall back to their defaults, even a valid distance, while the three limits are still stored
    // as given.
    if (!(minProjectedSize > 0.0f)) {
        KX_LOG_WARNING("zqloader")
            << "zqResourceRequestClient::setLoadingParameters parameters out of bounds";
        minLoadingDistance = FLT_MAX;
        minProjectedSize = 1.0f;
    } else if (minLoadingDistance < 0.0f) {
        // A negative distance is clamped without a warning: -5 becomes 0.
        minLoadingDistance = 0.0f;
    }
    KX_LOG_DEBUG("zqloader")
        << "Set loading parameters "
        << kx::kxStringUtils::humanizeNumberGeneric(highDefLimit, 3, 1, false, true, true) << "trl for hd, "
        << kx::kxStringUtils::humanizeNumberGeneric(gpuMemoryBudget, 3, 1, true, true, false) << "B, "
        << kx::kxStringUtils::humanizeNumberGeneric(dynamicLowDefLimit, 3, 1, false, true, true)
        << "trl for dynamic ld";
    kx::kxMutexLocker locker(mMutex);
    // Must be compared before the assignment below, or the change would go unnoticed.
    if (dynamicLowDefLimit != mParameters.dynamicLowDefLimit) {
        mWorking.dynamicLimitChanged.store(true);
    }
    mParameters.highDefLimit = highDefLimit;
    mParameters.gpuMemoryBudget = gpuMemoryBudget;
    mParameters.minLoadingDistance = minLoadingDistance;
    mParameters.minProjectedSize = minProjectedSize;
    mParameters.dynamicLowDefLimit = dynamicLowDefLimit;
    mPendingFlags |= CF_Loading;
}

void ResourceRequestClient::getLoadingParameters(uint64_t& highDefLimit, uint64_t& gpuMemoryBudget,
                                                 float& minLoadingDistance, float& minProjectedSize,
                                                 uint64_t& dynamicLowDefLimit) const {
    kx::kxMutexLocker locker(mMutex);
    highDefLimit = mParameters.highDefLimit;
    gpuMemoryBudget = mParameters.gpuMemoryBudget;
    minLoadingDistance = mParameters.minLoadingDistance;
    minProjectedSize = mParameters.minProjectedSize;
    dynamicLowDefLimit = mParameters.dynamicLowDefLimit;
}

void ResourceRequestClient::setLoadVisiblersAndDataOnNewDMU(bool on) {
    // Raises no pending bit, so flipping this switch does not by itself give the scheduler work.
    mWorking.readDatabaseContent.store(on);
}

void ResourceRequestClient::setLoadDynamicLowDef(bool on) { mWorking.loadDynamicLowDef.store(on); }

void ResourceRequestClient::setEnable(bool on) {
    kx::kxMutexLocker locker(mMutex);
    mEnabled = on;
    // Raised for disabling too: it is the one bit that still reports data on a disabled client, so
    // the change can be picked up.
    mPendingFlags |= CF_Enable;
}

bool ResourceRequestClient::isEnable() const {
    kx::kxMutexLocker locker(mMutex);
    return mEnabled;
}

void ResourceRequestClient::onVisiblerUpdate() {
    kx::kxMutexLocker locker(mMutex);
    mPendingFlags |= CF_Visiblers;
    if (mVisiblerManager == nullptr) {
        return;
    }
    // Gives back the previous stamp before holding the next, so repeated updates do not pile up
    // held stamps; 0 means none is held.
    if (mHeldVisiblerStamp != 0) {
        mVisiblerManager->giveBackStamp(mHeldVisiblerStamp);
    }
    mHeldVisiblerStamp = mVisiblerManager->holdCurrentStamp();
    // List and translator are replaced in the same locked section, so a reader holding mMutex does
    // not see one without the other.
    mVisiblers = mVisiblerManager->getCurrentVisiblers();
    mVisiblerIdTranslator = mVisiblerManager->getCurrentVisiblerIdTranslator();
}

// --- queries ---------------------------------------------------------------------------------

bool ResourceRequestClient::isDataAvailableImpl() const {
    kx::kxMutexLocker locker(mMutex);
    return isDataAvailableLocked();
}

bool ResourceRequestClient::isDataAvailableLocked() const {
    if (!mEnabled) {
        return (mPendingFlags & CF_Enable) != 0;
    }
    if (mInitialisedSeen) {
        // Bits already taken by the last status call still count as work. Before the first
        // initialisation only CF_Build does: 0xC000 (enable and loading) gives false, 0xC010 gives
        // true.
        return (mPendingFlags | mTakenFlags) != 0;
    }
    return (mPendingFlags & CF_Build) != 0;
}

void ResourceRequestClient::getStatistics(uint32_t& intervalMs, uint32_t& requestCount) const {
    intervalMs = mLastBuildIntervalMs.load(std::memory_order_relaxed);
    requestCount = mLastBuildRequestCount.load(std::memory_order_relaxed);
}

void ResourceRequestClient::setLastProcessedInfo(const RequestContentProcessedVisibilityInfo& info) {
    kx::kxMutexLocker locker(mLastProcessedMutex);
    mLastProcessed = info;
}

void ResourceRequestClient::getLastProcessedInfo(RequestContentProcessedVisibilityInfo& info,
                                                 bool& upToDate) const {
    kx::Stamp latest = kx::Stamp(0);
    {
        // This lock is released before mLastProcessedMutex is taken; the two are not nested, so no
        // lock order has to be respected.
        kx::kxMutexLocker locker(mMutex);
        latest = mLatestSetStamp;
    }
    kx::kxMutexLocker locker(mLastProcessedMutex);
    info = mLastProcessed;
    upToDate = mLastProcessed.stamp == latest;
}

void ResourceRequestClient::publishSourceModelGpuMemory(int32_t sourceModelId, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mModelMemoryMutex);
    // Zero removes the entry, which keeps the map to non-zero sizes. After publishing 4096 and
    // then 0 for model 7, the getter finds no entry and answers 0.
    if (bytes == 0) {
        mModelMemory.erase(sourceModelId);
    } else {
        mModelMemory[sourceModelId] = bytes;
    }
}

uint64_t ResourceRequestClient::getSourceModelGpuMemory(int32_t sourceModelId) const {
    std::lock_guard<std::mutex> lock(mModelMemoryMutex);
    // Uses find rather than operator[], so asking about an unknown model does not add an entry.
    const auto found = mModelMemory.find(sourceModelId);
    return found != mModelMemory.end() ? found->second : 0;
}

}  // namespace zqLoader
