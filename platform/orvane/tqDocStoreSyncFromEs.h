#pragma once
// Copies a build's metadata documents from the search index into the project's document store on the
// directory: the iterator hands out names in batches of one document kind; each batch is fetched
// from the index ("_search" by ids, MultiThreadedDocumentGetter) and sent as NDJSON to
// "/api/docstore/<project>/docs" (each line the document with its "_id" first).
//
// startDocStoreSync runs the copy on a thread of its own; the caller polls isSyncRunning and may
// cancelSync. The last result is a text (the project id on success, the reason otherwise) and a
// flag; a copy whose iterator ends invalid has failed. The pool, the directory URL's authenticators
// and the cancel interface must outlive the synchroniser; the destructor cancels and joins a running
// copy.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/kxCancelInterface.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpUrl.h"

namespace tq::server {

class BuildDocumentsIteratorInterface {
public:
    virtual ~BuildDocumentsIteratorInterface() = default;
    // Replaces names with up to maxCount names of one kind (docType); false when none is left.
    virtual bool getNextBatch(std::vector<std::string>& names, size_t maxCount, uint32_t& docType) = 0;
    virtual bool isValid() const = 0;
};

class DocStoreSyncFromEs {
public:
    // cancel may be null; batchSize is capped to 10000 names.
    DocStoreSyncFromEs(kx::http::HttpConnectionPool& pool, const kx::http::HttpUrl& directoryUrl,
                       const kx::kxCancelInterfaceReadOnly* cancel, int workerCount, size_t batchSize);
    ~DocStoreSyncFromEs();
    DocStoreSyncFromEs(const DocStoreSyncFromEs&) = delete;
    DocStoreSyncFromEs& operator=(const DocStoreSyncFromEs&) = delete;

    // Takes the iterator (iterator is then null). False when a copy already runs or the iterator
    // is null or not valid.
    bool startDocStoreSync(const kx::http::HttpUrl& indexUrl,
                           std::unique_ptr<BuildDocumentsIteratorInterface>& iterator,
                           const std::string& projectId);
    bool isSyncRunning() const { return mRunning.load(); }
    void cancelSync() { mCancel.store(true); }
    // The result of the last finished copy, then forgotten.
    void getAndClearLastResult(std::string& text, bool& success);

private:
    bool canceled() const;
    void run(kx::http::HttpUrl indexUrl, std::unique_ptr<BuildDocumentsIteratorInterface> iterator,
             std::string projectId);

    kx::http::HttpConnectionPool& mPool;                // the build's connections (not owned)
    kx::http::HttpUrl mDirectoryUrl;                    // the directory, with its authenticators
    const kx::kxCancelInterfaceReadOnly* mOuterCancel;  // may be null
    int mWorkerCount;                                   // fetching threads
    size_t mBatchSize;                                  // names per batch
    std::atomic<bool> mRunning{false};                  // a copy runs
    std::atomic<bool> mCancel{false};                   // cancelSync was called
    std::mutex mMutex;                                  // guards the two results
    std::string mResultText;                            // last result text
    bool mResultSuccess = false;                        // last result flag
    std::thread mThread;                                // the running or finished copy
};

}  // namespace tq::server
