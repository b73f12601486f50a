#pragma once
// Fetches documents by id from a search index on worker threads and hands each one to a callback.
//
// Ids are queued with addDocuments (an id already pending or being fetched is not queued again; one
// delivered may be queued anew) and fetched in batches of up to batchSize ids by one "_search" request: POST
// <index>/_search with the body
//
//     {"_source": {"includes": [<allowed top-level keys>]}, "query": {"bool": {"should": [
//      {"bool": {"must": [{"ids": {"values": [<ids>]}}]}}]}}, "size": 10000, "track_total_hits": false}
//
// (ids only ever travel inside that JSON body). The answer's "hits"/"hits" give each document's
// "_id" and "_source"; a requested id without a hit is reported as not found, a failed request or an
// unreadable answer as failed for every id of its batch.
//
// Threads: threadCount workers (at least one), each with its own HTTP connection. Each worker calls
// the thread-start callback once when it starts, passes the thread data it made to every document
// callback it runs, and calls the thread-end callback from its own thread when it stops. Callbacks run
// without the getter's lock held: they may call addDocuments. The destructor stops the workers
// (dropping the ids not yet taken), waits for them and returns after every thread-end callback ran.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxSystem/kxVariant.h"
#include "skimwaveCore/ESConnectionParameters.h"
#include "wendrel/HttpConnection.h"

namespace kx {
namespace elasticsearch {

class MultiThreadedDocumentGetter {
public:
    enum DocumentResult : int {
        Fetched = 0,        // content holds the document
        NotFound = 1,       // the index holds no document of that id
        RequestFailed = 2,  // the request or its answer failed; error says why
    };

    // (getter, id, content, error, result, user data, thread data)
    using DocumentCallback = void (*)(MultiThreadedDocumentGetter& getter, const std::string& id,
                                      const std::string& content, const std::string& error,
                                      DocumentResult result, void* userData, void* threadData);
    // Thread start: sets threadData; thread end: receives it back.
    using ThreadStartCallback = void (*)(MultiThreadedDocumentGetter& getter, void* userData,
                                         void*& threadData);
    using ThreadEndCallback = void (*)(MultiThreadedDocumentGetter& getter, void* userData, void* threadData);

    // The largest batch (the index's usual result window).
    static constexpr size_t kMaxBatchSize = 10000;
    // Deepest nesting of containers a fetched document may have.
    static constexpr size_t kMaxDocumentDepth = 512;

    // options: a map; its "includes" list (texts) names the top-level members to fetch (all when
    // absent). The start and end callbacks may be null. batchSize is capped to kMaxBatchSize.
    MultiThreadedDocumentGetter(const ESConnectionParameters& parameters, DocumentCallback onDocument,
                                void* userData, ThreadStartCallback onThreadStart,
                                ThreadEndCallback onThreadEnd, int threadCount, size_t batchSize,
                                const kxVariant& options);
    MultiThreadedDocumentGetter(const MultiThreadedDocumentGetter&) = delete;
    MultiThreadedDocumentGetter& operator=(const MultiThreadedDocumentGetter&) = delete;
    ~MultiThreadedDocumentGetter();

    // Queues, in key order, every id of documents (id -> expected type name) that is neither pending
    // nor being fetched; wakes the workers. Nothing happens once the getter is stopping. Any thread.
    void addDocuments(const std::map<std::string, std::string>& documents);

    // Returns when every queued id has been delivered (ids queued by the callbacks meanwhile
    // included), or when cancel (may be null) asks to stop. fetchedBytes (may be null) receives the
    // body bytes received so far.
    void waitUntilAllJobsAreDone(const kxCancelInterfaceReadOnly* cancel, uint64_t* fetchedBytes);

    // Ids queued so far (an id queued twice counts twice).
    uint64_t getRequestedCount() const;
    // Answer body bytes received so far.
    uint64_t getFetchedBytes() const { return mFetchedBytes.load(); }

    // The "_source" texts of a search answer by "_id" (the first hit of an id wins; hits that are not
    // objects or lack either member are skipped). False with error when answer is not a JSON object
    // holding a "hits"/"hits" array, or holds a document nested deeper than kMaxDocumentDepth.
    static bool ReadSearchHits(const std::string& answer,
                               std::unordered_map<std::string, std::string>& documents, std::string& error);

private:
    struct Job {
        std::string id;
        std::string type;  // the expected type name given with the id
    };

    void workerMain();
    // Fetches one batch and delivers every id of it.
    void runBatch(http::HttpConnection& connection, const std::vector<Job>& batch, void* threadData);

    ESConnectionParameters mParameters;
    http::HttpUrl mSearchUrl;            // <index>/_search
    std::vector<std::string> mIncludes;  // members to fetch; empty: all
    DocumentCallback mOnDocument;
    void* mUserData;
    ThreadStartCallback mOnThreadStart;
    ThreadEndCallback mOnThreadEnd;
    size_t mBatchSize;
    size_t mThreadCount;

    mutable std::mutex mMutex;           // guards everything below
    std::condition_variable mWorkReady;  // ids queued, or stopping
    std::condition_variable mIdle;       // nothing pending and nothing in flight
    std::deque<Job> mPending;            // queued, not yet taken
    std::set<std::string> mQueued;       // ids pending or being fetched
    uint64_t mRequested = 0;             // ids queued so far
    size_t mInFlight = 0;                // ids taken and not yet delivered
    bool mStopping = false;              // the destructor runs
    std::vector<std::thread> mThreads;   // the workers

    std::atomic<uint64_t> mFetchedBytes{0};  // answer body bytes received
};

}  // namespace elasticsearch
}  // namespace kx
