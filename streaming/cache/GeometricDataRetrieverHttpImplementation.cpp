// The HTTP retriever: connection set-up, binding, one request through memory, disk or download,
// statistics, stopping and waiting.

#include "streaming/cache/GeometricDataRetrieverHttpImplementation.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "wendrel/HttpResult.h"
#include "wendrel/kxUrl.h"

namespace zqLoader {

namespace {

// A 64-bit counter read and written whole by its instance's thread, read by any thread.
struct Counter {
    std::atomic<uint64_t> value{0};
    void add(uint64_t amount) {
        // A plain load and store is enough with a single writer. Two writing threads could both
        // read 10, add 5 and leave 15 instead of 20.
        value.store(value.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    }
    uint64_t get() const { return value.load(std::memory_order_relaxed); }
};

}  // namespace

// Working state of one retriever. A master and its slaves point to the same SharedState, which
// only the master owns, so slaves must be destroyed before their master.
struct GeometricDataRetrieverHttpImplementation::InstanceState {
    SharedState* shared = nullptr;                               // owned by the master
    GeometricDataRetrieverHttpImplementation* master = nullptr;  // null on a master
    std::unique_ptr<SharedState> ownedShared;                    // the master's
    std::unique_ptr<kx::http::HttpConnection> connection;
    std::unique_ptr<zq::GeometryDriverHelper> driver;
    std::vector<uint8_t>* responseTarget = nullptr;  // set while a transfer runs
    CURL* transferHandle = nullptr;                  // of the running transfer
    uint64_t maxSourceModelSize = kx::http::kMaxDeclaredReserveBytes;
    bool tooLarge = false;       // the running transfer was refused for its size
    bool overTime = false;       // the running transfer passed its total time
    uint64_t overTimeBytes = 0;  // its size then
    Counter networkBytes, networkCount, diskBytes, diskCount, memoryBytes, memoryCount;
    std::mutex flagMutex;  // orders interrupt against the end of a request
    std::atomic<bool> running{false};
    bool interruptRequested = false;  // through kx::impl cancel-flag atomics

    bool interrupted() const { return kx::impl::loadCancelFlag(&interruptRequested); }
    // From here on interrupt() is accepted; on an idle instance it has no effect.
    void setRunning() {
        std::lock_guard<std::mutex> lock(flagMutex);
        running.store(true);
    }
    // Both flags change under one lock. An interrupt either comes before and is wiped here, or
    // comes after and finds nothing running, so it cannot stop the next request by mistake.
    void clearFlags() {
        std::lock_guard<std::mutex> lock(flagMutex);
        running.store(false);
        kx::impl::storeCancelFlag(&interruptRequested, false);
    }
    zq::GeometryDriverHelper& getDriver() {
        // Built at the first conversion and kept for the following ones.
        if (!driver) driver.reset(new zq::GeometryDriverHelper());
        return *driver;
    }
    // The counters are read one after the other without a lock, so during a request the bytes may
    // already include a model that the count does not.
    GeometricDataRetrieverWorkerStats counters() const {
        GeometricDataRetrieverWorkerStats stats;
        stats.networkBytes = networkBytes.get();
        stats.networkCount = networkCount.get();
        stats.diskBytes = diskBytes.get();
        stats.diskCount = diskCount.get();
        stats.memoryBytes = memoryBytes.get();
        stats.memoryCount = memoryCount.get();
        return stats;
    }
};

namespace {

constexpr int kIdleConnectionCheckMs = 20;  // poll period of waitForRequestsFinished

void setUpConnection(kx::http::HttpConnection& connection) {
    connection.editCommonHeaders().addHeaderValue("Connection", "Keep-Alive");
    kx::http::HttpConnectionParameters& parameters = connection.editConnectionParameters();
    parameters.lowSpeedLimitBytesPerSec = 10;
    parameters.requestTimeoutSec = 240;
    parameters.dnsCacheTimeoutSec = 10;
    parameters.totalTimeFloorSec = GeometricDataRetrieverHttpImplementation::kDefaultFetchTimeFloorSec;
    parameters.totalTimeMinBytesPerSec =
        GeometricDataRetrieverHttpImplementation::kDefaultFetchMinBytesPerSec;
}

using State = GeometricDataRetrieverHttpImplementation::InstanceState;

// Called by curl during the transfer; a result other than 0 aborts it. The reason is left in the
// state, because curl reports only that a callback stopped the transfer.
int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t uploadTotal, curl_off_t uploaded) {
    State& state = *static_cast<State*>(user);
    if (kx::http::HttpConnection::PassedTotalTime(state.transferHandle,
                                                  state.connection->getConnectionParameters(), total, now,
                                                  uploadTotal, uploaded)) {
        state.overTime = true;
        state.overTimeBytes = uint64_t(std::max(total, now));
        return 1;
    }
    // curl passes 0 while the size is unknown; onWrite then enforces the limit on the bytes that
    // arrive.
    if (total > 0) {
        const uint64_t announced = static_cast<uint64_t>(total);
        if (announced > state.maxSourceModelSize) {
            state.tooLarge = true;
            return 1;
        }
        // Reserves only after the limit check, so an announced size cannot claim more memory than
        // the limit allows.
        if (announced > state.responseTarget->capacity()) state.responseTarget->reserve(announced);
    }
    return state.interrupted() ? 1 : 0;
}

// Appends a block to the caller's buffer. curl aborts when the result differs from the number of
// bytes offered.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
    State& state = *static_cast<State*>(user);
    const size_t n = size * count;
    // For an empty block 0 means success, so an abort has to return 1; for the other blocks 0 is
    // the abort.
    if (n == 0) return state.interrupted() ? 1 : 0;
    if (state.interrupted()) return 0;
    curl_off_t announced = -1;
    curl_easy_getinfo(state.transferHandle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::vector<uint8_t>& target = *state.responseTarget;
    // The second test covers answers with no length or a wrong one: with a limit of 100 and 90
    // bytes held, a block of 20 is refused before it is appended.
    if ((announced > 0 && static_cast<uint64_t>(announced) > state.maxSourceModelSize) ||
        target.size() + n > state.maxSourceModelSize) {
        state.tooLarge = true;
        return 0;
    }
    if (announced > 0 && static_cast<uint64_t>(announced) > target.capacity()) target.reserve(announced);
    target.insert(target.end(), data, data + n);
    return n;
}

// Hooks the callbacks above into the curl handle. The option results are combined with OR, and as
// curl's success code is 0, the sum is 0 only if all options were accepted.
int setUpTransfer(CURL* handle, void* user, kx::http::HttpHeaders& headers) {
    State& state = *static_cast<State*>(user);
    state.transferHandle = handle;
    // Asks for uncompressed data, so the announced length is the number of bytes that will be
    // stored and can be compared with the limit.
    headers.setHeaderValue("Accept-Encoding", "identity");
    int result = 0;
    result |= curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    result |= curl_easy_setopt(handle, CURLOPT_XFERINFODATA, user);
    result |= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onWrite);
    result |= curl_easy_setopt(handle, CURLOPT_WRITEDATA, user);
    result |= curl_easy_setopt(handle, CURLOPT_READFUNCTION, nullptr);
    result |= curl_easy_setopt(handle, CURLOPT_READDATA, nullptr);
    result |= curl_easy_setopt(handle, CURLOPT_POST, 0L);
    result |= curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L);
    result |= curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, nullptr);
    // Null turns off curl's own decoding, in line with the identity header above.
    result |= curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, nullptr);
    return result;
}

void addTo(Counter& bytes, Counter& count, uint64_t size) {
    bytes.add(size);
    count.add(1);
}

}  // namespace

// ---- Construction ----

GeometricDataRetrieverHttpImplementation::GeometricDataRetrieverHttpImplementation()
    : d(new InstanceState()) {
    d->connection.reset(new kx::http::HttpConnection(true));
    setUpConnection(*d->connection);
}

// A slave has its own connection and counters but uses the master's shared state. The size and
// time limits are copied once, so later changes on the master do not reach it.
GeometricDataRetrieverHttpImplementation::GeometricDataRetrieverHttpImplementation(
    GeometricDataRetrieverHttpImplementation& master)
    : d(new InstanceState()) {
    d->connection.reset(new kx::http::HttpConnection(true));
    setUpConnection(*d->connection);
    d->master = &master;
    d->shared = master.d->shared;
    d->maxSourceModelSize = master.d->maxSourceModelSize;
    const kx::http::HttpConnectionParameters& own = master.d->connection->getConnectionParameters();
    d->connection->editConnectionParameters().totalTimeFloorSec = own.totalTimeFloorSec;
    d->connection->editConnectionParameters().totalTimeMinBytesPerSec = own.totalTimeMinBytesPerSec;
    // If the master is not bound yet, the slave is not registered and never gets a shared state:
    // its requests return 2. The master therefore has to be bound before slaves are made.
    if (d->shared != nullptr) {
        kx::kxMutexLocker locker(d->shared->mutex);
        d->shared->slaves.push_back(this);
    }
}

GeometricDataRetrieverHttpImplementation::~GeometricDataRetrieverHttpImplementation() {
    // A running request uses the connection and the shared state, so it is stopped and waited for
    // before either is touched.
    stopRequests();
    waitForRequestsFinished();
    if (d->master != nullptr && d->shared != nullptr) {
        kx::kxMutexLocker locker(d->shared->mutex);
        auto& slaves = d->shared->slaves;
        slaves.erase(std::remove(slaves.begin(), slaves.end(), this), slaves.end());
        // The counters move to the finished total under the same lock that takes the slave off the
        // list, so the statistics count them exactly once.
        d->shared->finishedSlaveStats += d->counters();
    }
    d->connection.reset();
    d->ownedShared.reset();
}

GeometricDataRetrieverInterface* GeometricDataRetrieverHttpImplementation::instanciateSlave() {
    return new GeometricDataRetrieverHttpImplementation(*this);
}

bool GeometricDataRetrieverHttpImplementation::isMaster() const { return d->master == nullptr; }

// Binds the master to a build. It works once per instance and only on a master; later calls return
// false and change nothing.
bool GeometricDataRetrieverHttpImplementation::onNewDMUImpl(
    std::shared_ptr<const zq::SourceModelInfoCache> sourceModels, const zq::zqDMUInfo& dmu,
    const GeometricDataRetrieverSettings& settings, bool persistIndex) {
    if (!isMaster() || d->shared != nullptr) return false;
    const zq::zqBuildProperties& properties = dmu.getBuildProperties();
    d->ownedShared.reset(new SharedState(dmu.getLocalBaseCacheFolderUtf8(), dmu.getDirectoryUrl(), properties,
                                         static_cast<zq::NormalFormat>(properties.getNormalFormat()),
                                         persistIndex));
    d->shared = d->ownedShared.get();
    // setSettings locks the shared mutex itself, so it is called before the lock below. The limits
    // are thus in place when the cache is bound.
    setSettings(settings);
    kx::kxMutexLocker locker(d->shared->mutex);
    // With a cache, the cache maps ids to keys. Without one, the source models are kept here and
    // getGeometricDataImpl looks the keys up itself.
    if (d->shared->cache) {
        // A missing list is bound as an empty one, which leaves no id known.
        static const zq::SourceModelInfoCache kNone;
        return d->shared->cache->setDMUInfosUtf8(d->shared->projectId, sourceModels ? *sourceModels : kNone);
    }
    d->shared->sourceModels = std::move(sourceModels);
    return true;
}

void GeometricDataRetrieverHttpImplementation::setMaxSourceModelSize(uint64_t bytes) {
    // The limit can be lowered but not raised above the constant, which also bounds what the
    // callbacks reserve.
    d->maxSourceModelSize = std::min<uint64_t>(bytes, kx::http::kMaxDeclaredReserveBytes);
}

void GeometricDataRetrieverHttpImplementation::setFetchTimeLimit(int32_t floorSec, int32_t minBytesPerSec) {
    kx::http::HttpConnectionParameters& parameters = d->connection->editConnectionParameters();
    // Values are clamped: a floor of -5 becomes 0 and a rate of 0 becomes 1.
    parameters.totalTimeFloorSec = std::max(0, floorSec);
    parameters.totalTimeMinBytesPerSec = std::max(1, minBytesPerSec);
}

// ---- One request ----

int GeometricDataRetrieverHttpImplementation::getGeometricData(int sourceModelId, tBuffers& buffers,
                                                               kx::kxPointer<kx::kxSpatial>* spatial,
                                                               zq::NormalFormat requestedFormat,
                                                               const kx::kxCancelInterfaceReadOnly& cancel) {
    return getGeometricDataImpl(sourceModelId, buffers, spatial, true, requestedFormat, cancel);
}

int GeometricDataRetrieverHttpImplementation::getGeometricDataNoCache(
    int sourceModelId, tBuffers& buffers, kx::kxPointer<kx::kxSpatial>* spatial,
    zq::NormalFormat requestedFormat, const kx::kxCancelInterfaceReadOnly& cancel) {
    return getGeometricDataImpl(sourceModelId, buffers, spatial, false, requestedFormat, cancel);
}

// Serves one id from memory, then disk, then the network. It returns 0 on success, 1 when a
// download was cancelled, 2 for an id without data to fetch, 3 when the download failed and 4 when
// it was interrupted after the data had arrived; conversion results are passed through, and a
// failed decoding may also give 4.
int GeometricDataRetrieverHttpImplementation::getGeometricDataImpl(
    int id, tBuffers& buffers, kx::kxPointer<kx::kxSpatial>* spatial, bool useCache,
    zq::NormalFormat requestedFormat, const kx::kxCancelInterfaceReadOnly& cancel) {
    // Every return below has to be preceded by clearFlags, otherwise waitForRequestsFinished would
    // not end.
    d->setRunning();
    if (spatial != nullptr) *spatial = nullptr;
    std::vector<uint8_t>& data = buffers.data;
    SharedState* shared = d->shared;
    if (shared == nullptr) {
        // Not bound: no build, so no id is known.
        data.clear();
        d->clearFlags();
        return 2;
    }
    // Captures by reference, so it converts whatever data holds at the time of the call.
    const auto convert = [&]() {
        return ExtractSpatialFromRubBuffer(d->getDriver(), data, spatial, shared->normalFormat,
                                           requestedFormat, cancel, d->maxSourceModelSize);
    };
    GeometricDataCache* cache = shared->cache.get();
    bool found = false;
    bool inMemory = false;
    bool onDisk = false;
    std::string path;
    uint64_t size = 0;
    kx::kxByteArrayLowFootprint key;
    {
        // The mutex covers the lookup only. Reading, downloading and decoding run without it, so
        // that retrievers sharing the state do not wait for each other's transfers.
        kx::kxMutexLocker locker(shared->mutex);
        if (cache != nullptr) {
            cache->processData();
            found = cache->hasDataUtf8Impl(id, data, inMemory, onDisk, path, size, useCache);
            cache->getSourceModelInfo(id, key);
        } else if (shared->sourceModels && id >= 1 &&
                   static_cast<size_t>(id) < shared->sourceModels->getSourceModelIds().size()) {
            found = true;
            key = shared->sourceModels->getSourceModelIds()[static_cast<size_t>(id)];
        }
    }
    // Ids outside the build: nothing to fetch (without a cache, no GET of an empty key either).
    if (!found || key.isEmpty()) {
        // A disk hit counts as a read in progress and has to be given back when the file is not
        // going to be read.
        if (found && onDisk) {
            kx::kxMutexLocker locker(shared->mutex);
            cache->removeRead(id);
        }
        data.clear();
        d->clearFlags();
        return 2;
    }
    if (inMemory) {
        addTo(d->memoryBytes, d->memoryCount, data.size());
        // The flags are cleared before converting, so from here interrupt() has no effect and only
        // the caller's cancel object can stop the work.
        d->clearFlags();
        return convert();
    }
    if (onDisk) {
        // Read without the mutex; meanwhile emptyDiskCache leaves the file of an id with a read
        // lock in place.
        if (readContentUtf8(path, size, data)) {
            addTo(d->diskBytes, d->diskCount, size);
            bool interrupted = false;
            {
                kx::kxMutexLocker locker(shared->mutex);
                // Has to be read before clearFlags below resets it.
                interrupted = d->interrupted();
                if (useCache) {
                    cache->addMemoryAndDiskData(id, !interrupted, data);
                } else {
                    cache->removeRead(id);
                }
            }
            d->clearFlags();
            if (interrupted) {
                KX_LOG_DEBUG("zqgeom") << "getGeometricData, Interupted during readContentUtf8";
                return 4;
            }
            const int result = convert();
            // Success and cancellation end the request. Any other result falls through to the
            // download.
            if (result == 0 || result == 1) return result;
            // The disk copy is unusable: dropped, and downloaded again below.
            d->setRunning();
            kx::kxMutexLocker locker(shared->mutex);
            // The flags were cleared before the conversion and are set again above, so the
            // download can be interrupted as well.
            cache->removeFromCache(id);
            path.clear();
            // Only a caching request needs a new temporary file; otherwise path stays empty and
            // nothing is written.
            if (useCache) cache->getCacheTmpFileUtf8(id, path);
        } else {
            kx::kxMutexLocker locker(shared->mutex);
            // This branch does not reach addMemoryAndDiskData, so the read is given back here
            // before the entry is dropped.
            cache->removeRead(id);
            cache->removeFromCache(id);
            path.clear();
            if (useCache) cache->getCacheTmpFileUtf8(id, path);
        }
    }
    // Download. The pool id is one encoded path segment ("a/b" travels as "a%2Fb"); "", "." and ".."
    // would move the request elsewhere.
    const std::string& pool = shared->geometryPoolId;
    if (!kx::Url::IsSafePathSegment(pool)) {
        KX_LOG_WARNING(nullptr) << "Error while retrieving file " << id << ": invalid geometry pool id \""
                                << pool << "\"";
        // The path was handed out for a download that will not take place.
        if (!path.empty() && useCache) kx::kxDirUtils::RemoveFileUtf8(path);
        data.clear();
        d->clearFlags();
        return 3;
    }
    kx::http::HttpUrl url(shared->backendUrl);
    url.pushEncodedPath("/api/geometrypool");
    url.pushNonEncodedPath(shared->geometryPoolId);
    url.pushEncodedPath("sourcemodel");
    // The URL-safe alphabet keeps the key within one path segment: the bytes FB FF would be "+/8="
    // in standard base64 and are "-_8" here.
    url.pushEncodedPath(kx::base64Encode(key.constRawData(), key.size(), kx::Base64CharSet::UrlSafeUnpadded));
    // onWrite appends, so bytes left from an unusable disk copy must go first.
    data.clear();
    // The callbacks write through this pointer, so it is set before the transfer. It is reset
    // afterwards because the buffer belongs to the caller.
    d->responseTarget = &data;
    d->tooLarge = false;
    d->overTime = false;
    // Joins two sources of cancellation: interrupt() on this instance and the caller's own cancel
    // object.
    const kx::kxCancelInterfaceProxyReadOnly transferCancel(&d->interruptRequested, &cancel);
    const bool ok = d->connection->getHttpData(url, "application/octet-stream", 200, setUpTransfer,
                                               &transferCancel, d.get());
    d->responseTarget = nullptr;
    d->transferHandle = nullptr;
    // An empty body counts as a failure even with status 200 and ends with 3 below.
    if (ok && !data.empty()) {
        addTo(d->networkBytes, d->networkCount, data.size());
        // Only what decodes goes into the cache: a fetch without a scene decodes the bytes all the same.
        const bool caching = useCache && cache != nullptr;
        kx::kxPointer<kx::kxSpatial> scratch;
        std::string error;
        // Decoding is skipped only if the caller wants no scene and nothing will be cached. A
        // caching request without a scene decodes into scratch, just to learn whether the bytes
        // are usable.
        const int decoded =
            spatial == nullptr && !caching
                ? 0
                : ExtractSpatialFromRubBuffer(d->getDriver(), data, spatial != nullptr ? spatial : &scratch,
                                              shared->normalFormat, requestedFormat, cancel,
                                              d->maxSourceModelSize, &error);
        bool interrupted = false;
        bool cached = false;
        if (caching && decoded == 0) {
            // The file is written before the mutex is taken, so slow disk access does not hold up
            // other retrievers. A failed write does not keep the data from being passed to the
            // cache, which is told of it through written.
            const bool written = !path.empty() && updateAndWriteContentUtf8(path, data);
            kx::kxMutexLocker locker(shared->mutex);
            // Checked under the same lock as the insertion, after the slow steps, so an interrupt
            // during decoding or writing still keeps the data out of the cache.
            interrupted = d->interrupted();
            cached = !interrupted;
            if (cached) cache->addToCacheUtf8(id, written, data, path);
        } else {
            interrupted = d->interrupted();
        }
        // The temporary file is removed unless the cache has taken over the path.
        if (!cached && !path.empty() && useCache) kx::kxDirUtils::RemoveFileUtf8(path);
        d->clearFlags();
        if (interrupted) {
            // An interrupted request hands out no scene, even if decoding had finished.
            if (spatial != nullptr) *spatial = nullptr;
            KX_LOG_DEBUG("zqgeom") << "getGeometricData, Interupted";
            return 4;
        }
        if (decoded == 4) {
            KX_LOG_WARNING(nullptr) << "Error while decoding file " << id << " (" << uint64_t(data.size())
                                    << " bytes, not cached): " << error;
        }
        return decoded;
    }
    // The temporary file handed out for this download is not left behind.
    if (!path.empty() && useCache) kx::kxDirUtils::RemoveFileUtf8(path);
    // Taken before clearFlags, which would erase the interrupt and turn a cancelled request into a
    // failed one.
    bool cancelled = d->interrupted() || cancel.shouldCancel();
    if (!ok && !cancelled) {
        const int status = d->connection->getLastHttpReturnCode();
        kx::kxLogObject line(kx::kxLogWarning, nullptr, kx::kxLog::msInstance, nullptr, true);
        line << "Error while retrieving file " << id << "\n\thttp return code :" << status
             << "\n\tresponse size :" << static_cast<uint64_t>(data.size())
             << "\n\tconnection log :" << d->connection->getLastErrorMsg();
        if (d->tooLarge) line << " (the source model exceeds " << d->maxSourceModelSize << " bytes)";
        if (d->overTime) {
            line << " ("
                 << kx::http::HttpConnection::TotalTimeText(d->connection->getConnectionParameters(),
                                                            d->overTimeBytes)
                 << ")";
        }
        // Client errors often explain themselves in the body, so its start is logged: of 2000
        // bytes the first 150.
        if (status >= 400 && status <= 499) {
            line << "\n\t response :";
            if (data.empty()) {
                line << "empty response";
            } else {
                line << std::string(reinterpret_cast<const char*>(data.data()),
                                    std::min<size_t>(150, data.size()));
            }
        }
    }
    data.clear();
    d->clearFlags();
    // The cancel object is asked once more, so a cancellation that arrived during logging is still
    // reported as 1 and not as a failure.
    return cancelled || cancel.shouldCancel() ? 1 : 3;
}

// ---- Settings, statistics, cache operations ----

void GeometricDataRetrieverHttpImplementation::setSettings(const GeometricDataRetrieverSettings& settings) {
    // Without a binding or without a cache there is nothing to limit, and the settings are dropped
    // rather than kept for later.
    if (d->shared == nullptr) return;
    kx::kxMutexLocker locker(d->shared->mutex);
    if (!d->shared->cache) return;
    d->shared->cache->setMaxDiskSize(settings.maxDiskSize);
    d->shared->cache->setMaxMemorySize(settings.maxMemorySize);
}

// Adds up the master's own counters, those of slaves already destroyed and those of the living
// ones. On a slave the result is all zero.
void GeometricDataRetrieverHttpImplementation::aggregateUsageStatistics(
    GeometricDataRetrieverWorkerStats& stats) {
    stats = GeometricDataRetrieverWorkerStats();
    if (!isMaster()) return;
    stats = d->counters();
    if (d->shared == nullptr) return;
    // Held over both sums, so a slave being destroyed cannot be missed or counted twice.
    kx::kxMutexLocker locker(d->shared->mutex);
    stats += d->shared->finishedSlaveStats;
    for (GeometricDataRetrieverHttpImplementation* slave : d->shared->slaves) stats += slave->d->counters();
}

void GeometricDataRetrieverHttpImplementation::getCurrentStats(GeometricDataRetrieverStats& stats) {
    stats = GeometricDataRetrieverStats();
    if (d->shared == nullptr || !d->shared->cache) return;
    // Takes the shared mutex itself, so it has to be called before the lock below.
    aggregateUsageStatistics(stats.workerStats);
    kx::kxMutexLocker locker(d->shared->mutex);
    GeometricDataCache& cache = *d->shared->cache;
    stats.currentDiskSize = cache.getCurrentDiskSize();
    stats.currentMemorySize = cache.getCurrentMemorySize();
    cache.getCacheSourceModelStatistics(stats.memorySourceModelCount, stats.memorySourceModelBytes,
                                        stats.diskSourceModelCount, stats.diskSourceModelBytes);
}

std::string GeometricDataRetrieverHttpImplementation::getOutRepositoryUtf8() const {
    // The result is an empty string while there is no binding or no cache.
    return d->shared != nullptr && d->shared->cache ? d->shared->cache->getOutRepositoryUtf8()
                                                    : std::string();
}

void GeometricDataRetrieverHttpImplementation::setMaxDiskSize(uint64_t bytes) {
    if (d->shared == nullptr) return;
    kx::kxMutexLocker locker(d->shared->mutex);
    if (d->shared->cache) d->shared->cache->setMaxDiskSize(bytes);
}

uint64_t GeometricDataRetrieverHttpImplementation::getMaxDiskSize() {
    if (d->shared == nullptr) return 0;
    kx::kxMutexLocker locker(d->shared->mutex);
    return d->shared->cache ? d->shared->cache->getMaxDiskSize() : 0;
}

uint64_t GeometricDataRetrieverHttpImplementation::getCurrentDiskSize() {
    if (d->shared == nullptr) return 0;
    kx::kxMutexLocker locker(d->shared->mutex);
    return d->shared->cache ? d->shared->cache->getCurrentDiskSize() : 0;
}

bool GeometricDataRetrieverHttpImplementation::emptyDiskCache() {
    if (d->shared == nullptr) return true;
    kx::kxMutexLocker locker(d->shared->mutex);
    // Without a cache there is nothing left to empty, which counts as success.
    return d->shared->cache ? d->shared->cache->emptyDiskCache() : true;
}

bool GeometricDataRetrieverHttpImplementation::debugEnsureValidity() {
    if (d->shared == nullptr) return true;
    kx::kxMutexLocker locker(d->shared->mutex);
    // A retriever without a cache has no bookkeeping to contradict itself and is reported as
    // valid.
    return d->shared->cache ? d->shared->cache->debugEnsureValidity() : true;
}

// ---- Stopping and waiting ----

void GeometricDataRetrieverHttpImplementation::interrupt() {
    std::lock_guard<std::mutex> lock(d->flagMutex);
    // The running test and the flag share the lock with clearFlags, so a late interrupt is not
    // carried into the next request.
    if (d->running.load()) kx::impl::storeCancelFlag(&d->interruptRequested, true);
}

// Only asks the requests to stop and returns at once; waitForRequestsFinished does the waiting.
void GeometricDataRetrieverHttpImplementation::stopRequests() {
    interrupt();
    if (!isMaster() || d->shared == nullptr) return;
    kx::kxMutexLocker locker(d->shared->mutex);
    // On a slave the call returns before it would lock, so the mutex held here is not taken twice.
    for (GeometricDataRetrieverHttpImplementation* slave : d->shared->slaves) slave->stopRequests();
}

bool GeometricDataRetrieverHttpImplementation::isRequestRunning() const { return d->running.load(); }

// Polls until this instance is idle and, on a master, its registered slaves too. It stops nothing
// itself, and requests started meanwhile prolong the wait.
void GeometricDataRetrieverHttpImplementation::waitForRequestsFinished() {
    for (;;) {
        bool busy = isRequestRunning();
        if (!busy && isMaster() && d->shared != nullptr) {
            // The lock ends with this block, before the sleep: a running request needs the mutex
            // to finish, and holding it throughout would block the very requests being waited for.
            kx::kxMutexLocker locker(d->shared->mutex);
            for (GeometricDataRetrieverHttpImplementation* slave : d->shared->slaves) {
                busy = busy || slave->isRequestRunning();
            }
        }
        if (!busy) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleConnectionCheckMs));
    }
}

}  // namespace zqLoader
