#pragma once
// The streaming loader of a build: one request client of the scene graph's request engine that
// decides which source-model geometries are loaded into and unloaded from GPU memory, from the
// visibility sets a visibility producer publishes.
//
// Two sides. The public side (application thread, callbacks) only records changes under the
// client's mutex and sets a bit of the pending change-flags word. The engine side (the hooks) takes
// the pending changes over into the working context at each status call on the scheduling thread;
// from then on only the scheduling thread, and the worker jobs it starts, touch that context.
//
// Files:
//   zqResourceRequestClient.cpp        public side: construction, settings, parameters, queries
//   zqResourceRequestClientHooks.cpp   the engine hooks: status, build, pick, update, retrieval
//   zqLoaderBuildInit.cpp              initialiseLoaderBuild, refreshGeometryLoadInfos
//   zqRequestEmission.cpp              emitRequests
//   the visibility processing          processVisibilityRanking, processVisibilityRequests
//
// Threads: see each call. The geometry manager, the visibler manager, the visibility producer and
// the statistics collector are borrowed and must outlive the client. The geometry manager is only
// ever called on the main thread (a visibler update sends the shown instances again rather than
// discarding the manager's matrices); the pick hook reads the GPU memory the main-thread request
// steps publish.

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kxSceneGraph/kxResourceController.h"
#include "kxSceneGraph/kxStamp.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxHighResTimer.h"
#include "kxSystem/kxThread.h"
#include "skimwaveCore/zqDynamicLowDef.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/cache/GeometricDataRetrieverInterface.h"
#include "streaming/cache/zqDMUInfo.h"
#include "streaming/geometry/zqRequestContentProcessedVisibilityInfo.h"
#include "streaming/geometry/zqVisibility.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/loader/zqLoaderStateBuffers.h"
#include "streaming/loader/zqVisibilityProducer.h"

namespace zq {

class zqGeometricDbCache;
class zqGeometryManager;

// What the loader knows of one source model of the build.
struct SourceModelInfo {
    uint32_t gpuBytes = 0;            // estimated GPU memory of its geometry
    uint32_t triangleCount = 0;       // index count / 3
    float size = 0.0f;                // diagonal of the box of its first instance
    float normalisedSize = 0.0f;      // (size - smallest) / (largest - smallest) over the build
    float priority = -FLT_MAX;        // with secondary -0.0: not ranked yet
    float secondary = -0.0f;          // raw 32 bits copied from the ranking
    std::vector<uint32_t> instances;  // geometry ids, ascending
    uint8_t flag = 0;                 // loaded mark of the request emission

    // Whether priority and secondary still hold their unset values.
    bool isPriorityUnset() const;
    void resetPriority();
};

}  // namespace zq

namespace zqLoader {

class ResourceRequestClient;
class ResourceRequestClientStatisticCollector;

// What the loader knows of one geometry id (an instance of a source model).
struct GeometryLoadInfo {
    float centre[3] = {0.0f, 0.0f, 0.0f};  // centre of the geometry's box
    int32_t sourceModelIndex = 0;          // source model of which it is an instance
    float distanceThreshold = FLT_MAX;     // squared camera distance up to which it is loaded
    float matrix[12] = {};                 // translation, then a 3x3 matrix row by row
    uint8_t flag = 0;                      // shown mark of the request emission; 2 shown, stale
};

// Ranking inputs of a wanted source model, written by the request building.
struct SourceModelRanking {
    float first = FLT_MAX;  // first key of the visibler through which it was first accepted
    float second = 0.0f;    // bit pattern of the pass mask (an integer) copied as raw 32 bits
};

// One visibler of the working visibler list.
struct VisiblerInfo {
    uint32_t visiblerIndex = 0xFFFFFFFFu;  // position in the visibler list
    float centre[3] = {0.0f, 0.0f, 0.0f};  // centre of its box
    float halfSquaredDiagonal = 0.0f;      // squared box diagonal x 0.5
    float halfSquaredDiagonalRoot = 0.0f;  // its square root
    float firstKey = -1.0f;                // ranking keys of the visibility processing
    float secondKey = -1.0f;
    uint8_t notOpaqueVisible = 1;  // the item lacks the opaque test
    uint8_t ghostVisible = 0;      // the item has the ghost test
    uint8_t onFrustumBorder = 0;   // its sphere reaches outside a frustum plane or holds the camera
    uint8_t contributed = 0;       // the request building accepted one of its geometries

    // Order of the pointer vector: first key, then second key, then visibler index, ascending.
    static bool Less(const VisiblerInfo* a, const VisiblerInfo* b);
};

// The six loading values, public copy and working copy.
struct LoadingParameters {
    uint32_t policy = 0;
    uint64_t highDefLimit = 16000000;      // triangles
    uint64_t gpuMemoryBudget = 536870912;  // bytes
    float minLoadingDistance = FLT_MAX;    // factor 1
    float minProjectedSize = 1.0f;         // factor 2, pixels
    uint64_t dynamicLowDefLimit = 0;       // triangles
};

// Once-per-build log lines for ids from build files that fall outside the tables.
struct OutOfRangeIdLog {
    bool sourceModel = false;  // a source-model id past the source-model tables was logged
    bool geometry = false;     // a geometry id past the geometry tables
    bool visibler = false;     // a visibler index past the visibler infos
    // Logs "<what> <id> is out of range [0;<size>[, skipped" once per kind; answers false.
    bool reject(bool& logged, const char* what, uint64_t id, uint64_t size);
    void reset() { *this = OutOfRangeIdLog(); }
};

// Scheduling-thread state of a client. Only the scheduling thread (and the worker jobs it starts)
// reads or writes it, except the two switches and dynamicLimitChanged, which are atomics.
class ResourceRequestClient_WorkingThreadContext {
public:
    ResourceRequestClient_WorkingThreadContext() = default;
    ResourceRequestClient_WorkingThreadContext(const ResourceRequestClient_WorkingThreadContext&) = delete;
    ResourceRequestClient_WorkingThreadContext& operator=(const ResourceRequestClient_WorkingThreadContext&) =
        delete;

    // Bounds-checked table access (null past the tables, with the kind's one log line).
    zq::SourceModelInfo* sourceModelInfo(int64_t id);
    GeometryLoadInfo* geometryLoadInfo(uint64_t id);
    // Bytes of the tables and of the CPU copies of the GPU state buffers.
    uint64_t getMemoryUsage();
    // Empties every per-build table, storage released.
    void clearTables();

    // Visibility processing, run by the build hook in this order.
    // Ranks the visiblers of the working visibility set (keys, tests, sort).
    void processVisibilityRanking();
    // Marks wanted geometries and source models and appends the requests (the emission included,
    // its instance sets gathered on pool; null: the process-wide pool).
    void processVisibilityRequests(ResourceRequestClient& client, std::vector<kx::kxRequestInterface*>& out,
                                   kx::ConcurrentPool* pool = nullptr);

    BWList stateBuffers;                                   // loader copy of the visual states
    std::vector<VisiblerInfo*> visiblerInfoPointers;       // into visiblerInfos, sorted by the ranking
    std::vector<VisiblerInfo> visiblerInfos;               // one per visibler of the working list
    Visibility visibility;                                 // the set being processed
    LoadingParameters parameters;                          // working copy of the public values
    GeometricDataRetrieverSettings retrieverSettings;      // handed to the retriever
    std::atomic<bool> readDatabaseContent{true};           // setLoadVisiblersAndDataOnNewDMU
    std::atomic<bool> loadDynamicLowDef{true};             // setLoadDynamicLowDef
    bool initialRequestPending = false;                    // set by an initialisation, taken by the build
    kx::Stamp setStamp = kx::Stamp(0);                     // latest set stamp seen by the last status
    zq::VisiblerManager::Stamp visiblerStamp = 0;          // held for the working visibler list; 0 none
    std::shared_ptr<const std::vector<kxBBox>> visiblers;  // working visibler list, or null
    std::shared_ptr<const zqVisibler::zqVisiblerIdTranslator> visiblerIdTranslator;  // or null

    // Per-build tables, indexed by source-model id (S + 1) and geometry id (G + 1).
    std::vector<zq::SourceModelInfo> sourceModelInfos;
    std::vector<GeometryLoadInfo> geometryLoadInfos;
    std::vector<uint8_t> visibleGeometries;    // 0 undecided, 1 visible now, 2 culled
    std::vector<uint8_t> wantedSourceModels;   // 1 wanted
    std::vector<SourceModelRanking> rankings;  // per source model
    std::vector<zq::DynamicLowDef::ClientConnexityData> dynamicLowDefRecords;
    std::atomic<bool> dynamicLimitChanged{false};  // set by setLoadingParameters, taken by the build

    zq::zqDMUInfo dmu;                                           // build of the last initialisation
    uint32_t normalFormat = 4;                                   // the build's; 4 before the first
    uint32_t geometryFormat = 0;                                 // of the last initialisation
    uint32_t featureFormat = 0;                                  // of the last initialisation
    const zq::zqGeometricDbCache* dbCache = nullptr;             // not owned; null without a build
    std::shared_ptr<GeometricDataRetrieverInterface> retriever;  // master; LOAD requests share it
    zq::zqGeometryManager* geometryManager = nullptr;            // the client's, not owned
    bool initialised = false;
    OutOfRangeIdLog outOfRange;  // reset at each initialisation
};

class ResourceRequestClient : public kx::kxResourceRequestClientInterface,
                              public zq::zqVisualStateTableClient {
public:
    using LoadingPolicy = uint32_t;

    // Change-flags bits.
    enum ChangeFlags : uint32_t {
        CF_SceneContent = 0x1,
        CF_Visiblers = 0x2,
        CF_Build = 0x10,
        CF_RetrieverSettings = 0x20,
        CF_CameraMoved = 0x40,
        CF_Projection = 0x80,
        CF_Visibility = 0x2000,
        CF_Enable = 0x4000,
        CF_Loading = 0x8000,
    };

    // Borrowed pointers (see the header comment); statisticCollector and visibilityProducer may
    // be null. retrieverOption goes unchanged to the retriever's onNewDMU at each initialisation.
    ResourceRequestClient(zq::zqGeometryManager* geometryManager, zq::VisiblerManager* visiblerManager,
                          VisibilityProducer* visibilityProducer,
                          ResourceRequestClientStatisticCollector* statisticCollector, bool retrieverOption);
    ~ResourceRequestClient() override;
    ResourceRequestClient(const ResourceRequestClient&) = delete;
    ResourceRequestClient& operator=(const ResourceRequestClient&) = delete;

    // --- build and settings (any thread) ---------------------------------------------------------
    // Marks a new build: the descriptor and the cache (not owned, must outlive its build) are taken
    // by the next status call, which initialises the build (a second build replaces the first).
    void setDMU(const zq::zqDMUInfo& dmu, const GeometricDataRetrieverSettings& settings,
                const zq::zqGeometricDbCache* cache);
    void clearDMU();
    void setDataRetrieverSettings(const GeometricDataRetrieverSettings& settings);
    // Settings and the statistics read last; the next status call refreshes the statistics.
    void getDataRetrieverSettings(GeometricDataRetrieverSettings& settings,
                                  GeometricDataRetrieverStats& stats);
    // Refreshes the statistics from the current retriever at once, under the mutex.
    void getDataRetrieverSettingsUnsafe(GeometricDataRetrieverSettings& settings,
                                        GeometricDataRetrieverStats& stats) const;
    // The current retriever, or null while a build or settings change is pending and
    // runPendingInitialisation is false. With true, runs the pending initialisation on the calling
    // thread (which must then be the scheduling thread or the engine must not be running).
    GeometricDataRetrieverInterface* getDataRetriever(bool runPendingInitialisation);
    // 52 n + 80 (G + 1) + 65 (S + 1) bytes for the pending cache; 0 without one.
    uint64_t estimateDMUMemoryUsage(uint64_t instanceCount) const;

    // --- loading behaviour (any thread) ---------------------------------------------------------
    void setLoadingPolicy(LoadingPolicy policy);
    LoadingPolicy getLoadingPolicy() const;
    void setLoadingParameters(uint64_t highDefLimit, uint64_t gpuMemoryBudget, float minLoadingDistance,
                              float minProjectedSize, uint64_t dynamicLowDefLimit);
    void getLoadingParameters(uint64_t& highDefLimit, uint64_t& gpuMemoryBudget, float& minLoadingDistance,
                              float& minProjectedSize, uint64_t& dynamicLowDefLimit) const;
    // Set them before the build is handed over.
    void setLoadVisiblersAndDataOnNewDMU(bool on = true);
    void setLoadDynamicLowDef(bool on = true);
    void setEnable(bool on);
    bool isEnable() const;
    // Visibler-manager callback (any thread): holds the manager's current stamp and list.
    void onVisiblerUpdate();

    // --- queries ---------------------------------------------------------------------------------
    // Something for the scheduler to do. Takes the mutex.
    bool isDataAvailableImpl() const;
    // Milliseconds between the last two build calls, requests of the last build.
    void getStatistics(uint32_t& intervalMs, uint32_t& requestCount) const;
    bool isOutOfBudget() const { return mOutOfBudget.load(std::memory_order_relaxed); }
    void setOutOfBudget(bool on) { mOutOfBudget.store(on, std::memory_order_relaxed); }
    bool isInitializing() const { return mInitializing.load(std::memory_order_relaxed); }
    void setIsInitializing(bool on) { mInitializing.store(on, std::memory_order_relaxed); }
    ResourceRequestClientStatisticCollector* getStatisticCollector() const { return mStatisticCollector; }
    zq::zqGeometryManager* getGeometryManager() const { return mGeometryManager; }
    BWList& getBWList() { return mWorking.stateBuffers; }
    // Linked to a visual state table (setResourceRequestClient), main thread: the table's states
    // into the GPU state buffers when the changed bits concern the loader (getBWList).
    bool onVisualStatesChanged(const zq::zqVisualStateTable& table, uint8_t changedBits) override {
        return mWorking.stateBuffers.updateFromVisualState(table, changedBits);
    }
    // Main thread (the processed-visibility request); guarded by its own mutex.
    void setLastProcessedInfo(const RequestContentProcessedVisibilityInfo& info);
    // Copies the last processed record; upToDate: its stamp is the latest set stamp.
    void getLastProcessedInfo(RequestContentProcessedVisibilityInfo& info, bool& upToDate) const;
    // Main thread (LOAD and UNLOAD steps): the geometry manager's source-model GPU memory, in all and
    // of the source model the step changed.
    void publishGpuMemoryInUse(uint64_t bytes) { mGpuMemoryInUse.store(bytes, std::memory_order_relaxed); }
    uint64_t getGpuMemoryInUse() const { return mGpuMemoryInUse.load(std::memory_order_relaxed); }
    void publishSourceModelGpuMemory(int32_t sourceModelId, uint64_t bytes);
    // The last published GPU memory of a source model; 0 for one never published. Any thread.
    uint64_t getSourceModelGpuMemory(int32_t sourceModelId) const;

    // The working context: scheduling thread only (tests single-step the hooks).
    ResourceRequestClient_WorkingThreadContext& getWorkingContext() { return mWorking; }

    // --- engine hooks ----------------------------------------------------------------------------
    // Scheduling thread: takes the pending changes; dataAvailable asks for a build.
    void schedulingthread_getClientStatus(bool& dataAvailable, bool& cameraStillMoving) override;
    void schedulingthread_buildRequests(std::vector<kx::kxRequestInterface*>& requests) override;
    // One request of this client per call, the first in this order: the engine's first list, then
    // its second, processed-visibility requests after every other. A LOAD that takes the GPU memory
    // in use past the budget first frees memory from the UNLOADs of the first list (reserve), each
    // counted with its source model's published GPU memory.
    void schedulingthread_pickRequests(std::list<kx::kxRequestInterface*>& picked,
                                       kx::kxRC_RequestListTemplate& first,
                                       kx::kxRC_RequestListTemplate& second) override;
    void pickRequestsToFreeMemory(uint64_t bytes, std::list<kx::kxRequestInterface*>& picked,
                                  kx::kxRC_RequestListTemplate& reserve);
    void schedulingthread_updateRequest(kx::kxRequestInterface* request) const override;
    // Main thread: copies the producer's latest set, at most every 200 ms while work remains.
    bool mainthread_retrieveData(kx::kxEngineInterface* engine) override;
    void mainthread_onEngineUpdate(kx::kxEngineInterface* engine) override;

    // Pixel footprint of a camera frustum over a viewport: the vertical extent over the height and
    // the horizontal over the width.
    static float PixelFootprint(const float frustum[6], uint32_t viewportWidth, uint32_t viewportHeight);
    // Distance thresholds of every geometry load info from the working set's camera.
    void computeDistanceThresholds();

private:
    static void VisiblerUpdateCallback(void* client);
    bool isDataAvailableLocked() const;  // mMutex held
    // Status step of a visibler update (mMutex held); refreshTables without a new build.
    void takeVisiblerUpdate(bool refreshTables);
    // Runs the pending initialisation taken by getDataRetriever or the status hook; sameBuild: the
    // working build again, with the formats of the geometry manager (its retriever kept).
    void initialiseTakenBuild(const zq::zqDMUInfo& dmu, const zq::zqGeometricDbCache* cache,
                              bool sameBuild = false);

    mutable kx::kxMutex mMutex;                             // guards the fields up to mWorking
    zq::zqGeometryManager* mGeometryManager;                // borrowed
    zq::VisiblerManager::Stamp mHeldVisiblerStamp = 0;      // held since the last visibler update; 0 none
    std::shared_ptr<const std::vector<kxBBox>> mVisiblers;  // taken at the last visibler update
    std::shared_ptr<const zqVisibler::zqVisiblerIdTranslator> mVisiblerIdTranslator;
    zq::zqDMUInfo mPendingDMU;                              // the build last handed over
    const zq::zqGeometricDbCache* mPendingCache = nullptr;  // handed over with it
    GeometricDataRetrieverSettings mRetrieverSettings;      // last set
    mutable GeometricDataRetrieverStats mRetrieverStats;    // last read from the retriever
    LoadingParameters mParameters;                          // public values
    Visibility mLatestVisibility;                           // copied from the producer
    kx::Stamp mLatestSetStamp = kx::Stamp(0);
    uint32_t mPendingFlags = 0;
    uint32_t mTakenFlags = 0;  // pending flags taken by the last status call
    bool mStatisticsRefreshRequested = false;
    bool mEnabled = false;
    bool mInitialisedSeen = false;  // the working context's initialised flag, mirrored
    std::shared_ptr<GeometricDataRetrieverInterface> mCurrentRetriever;  // the working one, mirrored
    uint32_t mAccumulatedSceneFlags = 0;                                 // main thread only
    kx::kxHighResTimer mRetrievalTimer;                                  // main thread only
    // Scheduling thread (see the class); mutable for the update hook, which ranks source models.
    mutable ResourceRequestClient_WorkingThreadContext mWorking;
    bool mBuildAsked = false;  // scheduling thread: the last status reported data

    VisibilityProducer* mVisibilityProducer;                       // borrowed, may be null
    zq::VisiblerManager* mVisiblerManager;                         // borrowed, may be null
    ResourceRequestClientStatisticCollector* mStatisticCollector;  // borrowed, may be null
    kx::kxHighResTimer mBuildIntervalTimer;                        // scheduling thread
    mutable kx::kxMutex mLastProcessedMutex;                       // guards mLastProcessed
    RequestContentProcessedVisibilityInfo mLastProcessed{kx::Stamp(0)};
    std::atomic<uint32_t> mLastBuildRequestCount{0};
    std::atomic<uint32_t> mLastBuildIntervalMs{0};
    int mVisiblerCallbackId = -1;
    bool mRetrieverOption;
    std::atomic<bool> mOutOfBudget{true};
    std::atomic<bool> mInitializing{false};
    std::atomic<bool> mBudgetUnloadsEmitted{false};      // an UNLOAD was picked to free memory
    std::atomic<uint64_t> mGpuMemoryInUse{0};            // published by the main-thread steps
    mutable std::mutex mModelMemoryMutex;                // guards mModelMemory
    std::unordered_map<int32_t, uint64_t> mModelMemory;  // published GPU bytes per source model, non-zero
};

// Build initialisation of the working context (scheduling thread, without the client mutex).
// keepRetriever: the context's own build initialised again (a format change): the retriever bound to
// it goes on, with its caches and statistics, instead of being replaced.
void initialiseLoaderBuild(ResourceRequestClient_WorkingThreadContext& context, const zq::zqDMUInfo& dmu,
                           const zq::zqGeometricDbCache* cache, uint32_t geometryFormat, bool retrieverOption,
                           uint32_t featureFormat, bool keepRetriever = false);
// Centres and matrices of the geometry load infos from the database; tables left alone without one.
void refreshGeometryLoadInfos(ResourceRequestClient_WorkingThreadContext& context);
// GPU bytes estimated for a source model of vertexCount vertices and indexCount indices.
uint32_t estimateSourceModelGpuBytes(uint32_t geometryFormat, uint32_t featureFormat, uint32_t vertexCount,
                                     uint32_t indexCount);

// Turns the wanted and visible marks into requests appended to out: the UNLOADs (source-model
// order), one MATRIX_UPDATE_BATCH when an instance changed visibility, then the LOADs. The batch's
// instance sets are gathered on pool (null: the process-wide pool).
void emitRequests(std::vector<kx::kxRequestInterface*>& out, ResourceRequestClient& client,
                  zq::zqGeometryManager* geometryManager, std::vector<uint8_t>& wantedSourceModels,
                  std::vector<uint8_t>& visibleGeometries, std::vector<SourceModelRanking>& rankings,
                  std::vector<zq::SourceModelInfo>& sourceModelInfos,
                  std::vector<GeometryLoadInfo>& geometryLoadInfos,
                  const std::shared_ptr<GeometricDataRetrieverInterface>& retriever,
                  const zq::zqGeometricDbCache* cache, uint32_t policy, uint32_t normalFormat,
                  uint32_t geometryFormat, uint32_t featureFormat, kx::ConcurrentPool* pool = nullptr);
// Priority and secondary of a source model from its ranking, as the update hook computes them.
void computeSourceModelPriority(zq::SourceModelInfo& info, const SourceModelRanking& ranking,
                                uint32_t policy);

}  // namespace zqLoader
