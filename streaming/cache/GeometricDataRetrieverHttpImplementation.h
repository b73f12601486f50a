#pragma once
// The HTTP geometric data retriever: the bytes of a source model from the memory copy or the disk
// copy of the geometric data cache (GeometricDataCache.h), else by a GET of
//   <directory URL>/api/geometrypool/<geometry pool id>/sourcemodel/<key in URL-safe unpadded Base64>
// and the scene decoded from them (ExtractSpatialFromRubBuffer).
//
// One master per build (bound by onNewDMU) shares, with its slaves (one per loading thread, each on
// its own keep-alive connection), one SharedState: the cache of the descriptor's local base cache
// folder, held for the master's life by an advisory lock on "<folder>/cache.lock" (a second process
// on the folder works without cache), the build's ids and the slaves' statistics.
//
// Transfers: 10 B/s for 240 s ends a stalled transfer, and a transfer that passes its total time,
// 240 s plus its size (the bytes announced or received) at 64 KiB/s by default (setFetchTimeLimit),
// ends too (result 3), so that a peer trickling just above 10 B/s holds a slave for at most that long
// (72 min for a 256 MiB answer); names are resolved again after 10 s; data
// travels uncompressed (identity), so the cache holds exactly the pool's bytes; TLS verification
// stays as the URL's policies say (on by default). An answer announcing, or reaching, more than the
// maximum source-model size (the HTTP layer's reservation cap by default) is refused with result 3
// before it is held. A compressed source model inflates to at most that size too. A download that does
// not decode (result 4, a WARNING "Error while decoding file <id> ...") goes into no cache; a fetch
// without a scene, when it would cache the bytes, decodes them first all the same. The error report of a
// failed download carries the connection's messages, which never hold credentials.
//
// Result codes: GeometricDataRetrieverInterface.h (2: the id is unknown to the build).
//
// Threads: each instance serves one request at a time on its caller's thread; interrupt,
// stopRequests, isRequestRunning, waitForRequestsFinished and the statistics may be called from any
// thread. Slaves are destroyed before their master.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kxSystem/kxLockFile.h"
#include "kxSystem/kxThread.h"
#include "streaming/cache/GeometricDataCache.h"
#include "streaming/cache/GeometricDataRetrieverInterface.h"
#include "streaming/cache/zqDMUInfo.h"
#include "wendrel/HttpConnection.h"
#include "wendrel/HttpUrl.h"

namespace zqLoader {

class GeometricDataRetrieverHttpImplementation : public GeometricDataRetrieverInterface {
public:
    struct InstanceState;

    // What a master and its slaves share for one build (HttpRetrieverSharedState.cpp).
    class SharedState : public kx::kxLockFile {
    public:
        static constexpr uint64_t kDefaultMaxDiskSize = 268435456;
        static constexpr uint64_t kDefaultMaxMemorySize = 67108864;

        // An empty cacheFolder: no cache, no file-system access. Otherwise the folder is created and
        // locked; a lock held elsewhere leaves the state without cache (silently), a lock file left
        // by a dead holder is taken with a WARNING.
        SharedState(const std::string& cacheFolder, const kx::http::HttpUrl& backendUrl,
                    const zq::zqBuildProperties& properties, zq::NormalFormat normalFormat,
                    bool persistIndex);
        ~SharedState() override;

        std::unique_ptr<GeometricDataCache> cache;  // null without folder or lock
        GeometricDataRetrieverWorkerStats finishedSlaveStats;
        std::vector<GeometricDataRetrieverHttpImplementation*> slaves;
        const kx::http::HttpUrl backendUrl;
        std::shared_ptr<const zq::SourceModelInfoCache> sourceModels;  // used only without cache
        const std::string buildId;
        const std::string projectId;
        const std::string geometryPoolId;
        const zq::NormalFormat normalFormat;
        kx::kxMutex mutex;  // guards cache, slaves, finishedSlaveStats, sourceModels
    };

    // A master (unbound until onNewDMU).
    GeometricDataRetrieverHttpImplementation();
    // A slave of master, which must be bound.
    explicit GeometricDataRetrieverHttpImplementation(GeometricDataRetrieverHttpImplementation& master);
    ~GeometricDataRetrieverHttpImplementation() override;

    void setSettings(const GeometricDataRetrieverSettings& settings) override;
    void getCurrentStats(GeometricDataRetrieverStats& stats) override;
    int getGeometricData(int sourceModelId, tBuffers& buffers, kx::kxPointer<kx::kxSpatial>* spatial,
                         zq::NormalFormat requestedFormat,
                         const kx::kxCancelInterfaceReadOnly& cancel) override;
    int getGeometricDataNoCache(int sourceModelId, tBuffers& buffers, kx::kxPointer<kx::kxSpatial>* spatial,
                                zq::NormalFormat requestedFormat,
                                const kx::kxCancelInterfaceReadOnly& cancel) override;
    GeometricDataRetrieverInterface* instanciateSlave() override;
    // Master only: creates the shared state on the descriptor's local base cache folder and binds
    // the cache to the build's project. False when that binding fails (or on a slave).
    bool onNewDMUImpl(std::shared_ptr<const zq::SourceModelInfoCache> sourceModels, const zq::zqDMUInfo& dmu,
                      const GeometricDataRetrieverSettings& settings, bool persistIndex) override;
    virtual int getGeometricDataImpl(int sourceModelId, tBuffers& buffers,
                                     kx::kxPointer<kx::kxSpatial>* spatial, bool useCache,
                                     zq::NormalFormat requestedFormat,
                                     const kx::kxCancelInterfaceReadOnly& cancel);

    bool isMaster() const;
    // Own counters; on a bound master plus those of finished and live slaves. Zeros on a slave.
    void aggregateUsageStatistics(GeometricDataRetrieverWorkerStats& stats);

    // Cache operations ("" / 0 / true without cache).
    std::string getOutRepositoryUtf8() const;
    void setMaxDiskSize(uint64_t bytes);
    uint64_t getMaxDiskSize();
    uint64_t getCurrentDiskSize();
    bool emptyDiskCache();
    bool debugEnsureValidity();

    // Largest source model accepted, in bytes (at most, and by default, the HTTP layer's cap), as
    // downloaded and as inflated; slaves take their master's value when created.
    void setMaxSourceModelSize(uint64_t bytes);
    // Total time of a download: floorSec plus its size over minBytesPerSec (the HTTP layer's
    // parameters 8 and 9); floorSec 0 for none. Slaves take their master's values when created.
    static constexpr int32_t kDefaultFetchTimeFloorSec = 240;
    static constexpr int32_t kDefaultFetchMinBytesPerSec = 65536;
    void setFetchTimeLimit(int32_t floorSec, int32_t minBytesPerSec);

    void interrupt();
    // interrupt, and on a bound master every live slave too.
    void stopRequests();
    bool isRequestRunning() const;
    // Returns when no request of this instance (and, on a master, of its slaves) runs; polls every
    // 20 ms. Transfers end at the latest by the connection's time-outs.
    void waitForRequestsFinished();

    // Content files: exactly the bytes of one source model (HttpRetrieverSharedState.cpp).
    static bool readContentUtf8(const std::string& path, uint64_t expectedSize, std::vector<uint8_t>& buffer);
    static bool updateAndWriteContentUtf8(const std::string& path, const std::vector<uint8_t>& buffer);

private:
    std::unique_ptr<InstanceState> d;
};

}  // namespace zqLoader
