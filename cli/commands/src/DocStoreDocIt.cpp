/*
 * Lists the document identifiers of a source store page by page over HTTP and hands them out in
 * batches of a single type. run() produces: it fetches a page, has ReadReplicationPage check it,
 * groups the entries by type and queues them. getNextBatch() consumes from another thread. The
 * mutex guards queue, queuedCount and listingEnded, and both sides wait on queueChanged. A failure
 * or a stop clears valid, which ends the batches at once, while a completed listing lets the queue
 * drain first.
 */
#include "cli/commands/DocStoreDocIt.h"

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxDataStream.h"
#include "kxSystem/kxLogObject.h"
#include "wendrel/HttpHelpers.h"

namespace tq {

namespace {

// Smallest entry: an empty identifier (its u32 length) and the type byte.
constexpr size_t kMinEntryBytes = 5;
// Wait slices of the two sides: the command's cancellation cannot wake a waiter.
constexpr int64_t kWaitSliceMs = 100;

}  // namespace

// Expects a version byte, a little-endian u32 count, then the entries, and nothing after them. On
// failure entries is left empty, so a caller cannot use half a page.
bool ReadReplicationPage(const char* data, size_t size, std::vector<std::pair<std::string, uint8_t>>& entries,
                         std::string& error) {
    entries.clear();
    kx::kxIoDeviceByteContainerReadOnly device(data, size);
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    uint8_t version = 0;
    stream >> version;
    if (stream.hasError() || version != 1) {
        error = "Bad replication protocol version";
        return false;
    }
    uint32_t count = 0;
    stream >> count;
    if (stream.hasError()) {
        error = "Bad replication page : no entry count";
        return false;
    }
    // The count is the peer's word: it never sizes anything beyond the bytes received.
    const size_t left = size - 5;
    // The subtraction above cannot wrap, because five bytes were already read. A page of 25 bytes
    // leaves 20, room for 4 entries at most, so a count of 5 is refused before reserve().
    if (count > left / kMinEntryBytes) {
        error = "Bad replication page : " + std::to_string(count) + " entries announced in " +
                std::to_string(size) + " bytes";
        return false;
    }
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        std::pair<std::string, uint8_t> entry;
        stream >> entry.first >> entry.second;
        if (stream.hasError()) {
            entries.clear();
            error = "Bad replication page : entry " + std::to_string(i) + " of " + std::to_string(count) +
                    " is truncated";
            return false;
        }
        entries.push_back(std::move(entry));
    }
    if (!device.atEnd()) {
        entries.clear();
        error = "Bad replication page : unexpected bytes after " + std::to_string(count) + " entries";
        return false;
    }
    return true;
}

// Joins both reasons to stop for the HTTP call; run() looks at them separately afterwards, since
// only a stop clears valid.
bool DocStoreDocIt::StopOrCancel::shouldCancel() const {
    return owner.stopRequested.load() || owner.cancel->shouldCancel();
}

// Only addresses are kept, so the arguments must outlive this object. A limit of 0 becomes 1, as
// otherwise an empty queue would already count as full and run() would wait without fetching.
DocStoreDocIt::DocStoreDocIt(kx::http::HttpConnectionPool& pool,
                             const kx::kxCancelInterfaceReadOnly& commandCancel, const std::string& project,
                             const kx::http::HttpUrl& directory, uint32_t limit)
    : connectionPool(&pool),
      cancel(&commandCancel),
      projectId(&project),
      directoryUrl(&directory),
      queueLimit(limit < 1 ? 1 : limit) {}

// The flag is set under the mutex so that a waiter cannot miss the wake between its test and its
// wait. The lock ends before waitThread(), because run() needs the mutex to finish.
DocStoreDocIt::~DocStoreDocIt() {
    {
        kx::kxMutexLocker lock(mutex);
        stopRequested.store(true);
        queueChanged.wakeAll();
    }
    waitThread();
}

void DocStoreDocIt::fail(const std::string& message) {
    KX_LOG_CRITICAL(nullptr) << message;
    valid.store(false);
}

void DocStoreDocIt::run() {
    kx::http::HttpUrl url(*directoryUrl);
    url.pushEncodedPath("api/backend/docstore");
    url.pushNonEncodedPath(*projectId);
    url.pushEncodedPath("river/getordereddocidfromid");
    kx::http::HttpConnectionParameters parameters;
    parameters.requestTimeoutSec = 120;
    kx::http::HttpConnectionLocker connection(*connectionPool, url);
    std::string fromExcluded;
    std::vector<std::pair<std::string, uint8_t>> entries;
    std::string error;
    for (;;) {
        {
            kx::kxMutexLocker lock(mutex);
            // The limit is tested before a page, not for each entry: with a limit of 1000 and 999
            // queued, one more whole page is still added.
            while (queuedCount >= queueLimit && !requestCancel.shouldCancel()) {
                queueChanged.wait(mutex, kWaitSliceMs);
            }
        }
        if (stopRequested.load()) {
            valid.store(false);
            break;
        }
        if (cancel->shouldCancel()) break;
        // The query values are percent-encoded by the URL.
        url.clearQuery();
        url.addQueryItem("limit", kPageLimit);
        url.addQueryItem("returntype", "true");
        url.addQueryItem("fromexcluded", fromExcluded);
        kx::http::HttpResult result;
        if (!kx::http::HttpHelpers::HttpGet(connection, url, &result, &parameters, nullptr, &requestCancel,
                                            200)) {
            if (stopRequested.load()) {
                valid.store(false);
            } else if (!cancel->shouldCancel()) {
                fail("Fail to list doc from source store " + connection->getLastErrorMsg());
            }
            break;
        }
        const std::string& body = result.getResponseText();
        if (!ReadReplicationPage(body.data(), body.size(), entries, error)) {
            fail(error);
            break;
        }
        // An empty page marks the end of the listing.
        if (entries.empty()) {
            kx::kxMutexLocker lock(mutex);
            listingEnded = true;
            break;
        }
        // A page that does not move past the previous one would be asked for again and again.
        if (entries.back().first.empty() || entries.back().first == fromExcluded) {
            fail("Bad replication page : the listing does not advance after '" + fromExcluded + "'");
            break;
        }
        // Must be copied before the loop below moves the identifiers out of entries.
        fromExcluded = entries.back().first;
        std::map<uint32_t, std::list<std::string>> page;
        for (auto& entry : entries) {
            page[entry.second].push_back(std::move(entry.first));
        }
        kx::kxMutexLocker lock(mutex);
        for (auto& typeList : page) {
            queuedCount += static_cast<uint32_t>(typeList.second.size());
            std::list<std::string>& queued = queue[typeList.first];
            queued.splice(queued.end(), typeList.second);
        }
        queueChanged.wakeAll();
    }
    // Each way out of the loop comes here, so a waiting consumer soon sees the new state.
    kx::kxMutexLocker lock(mutex);
    queueChanged.wakeAll();
}

// Returns false on failure, stop, cancellation or a drained listing; only the first two leave
// valid cleared. maxCount must be at least 1, since 0 yields no names and therefore false.
bool DocStoreDocIt::getNextBatch(std::vector<std::string>& names, size_t maxCount, uint32_t& docType) {
    names.clear();
    kx::kxMutexLocker lock(mutex);
    for (;;) {
        if (!valid.load() || stopRequested.load()) {
            valid.store(false);
            return false;
        }
        if (cancel->shouldCancel()) return false;
        if (queuedCount > 0) break;
        if (listingEnded) return false;
        queueChanged.wait(mutex, kWaitSliceMs);
    }
    auto first = queue.begin();
    docType = first->first;
    std::list<std::string>& ids = first->second;
    const size_t n = std::min(maxCount, ids.size());
    names.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        names.push_back(std::move(ids.front()));
        ids.pop_front();
    }
    queuedCount -= static_cast<uint32_t>(n);
    // An emptied list has to go, or the next call would find it first and return false while other
    // types are still queued.
    if (ids.empty()) queue.erase(first);
    // The listing may be waiting for room.
    queueChanged.wakeAll();
    return !names.empty();
}

}  // namespace tq
