#pragma once
// DocStoreDocIt: the identifiers of the documents a project's document store holds, read page by page
// from the directory's ordered listing on a thread of its own and handed out in batches of one
// document type (the metadata synchronisation's input).
//
// Page body (byte order 0): u8 protocol version 1, u32 count (0 ends the listing), count x (text
// identifier, u8 type). Pages are asked for with "limit" 10000, "returntype" true and "fromexcluded"
// the last identifier received (empty at first).
//
// The listing thread waits before asking for another page while queueLimit identifiers or more are
// queued (a page may take the queue past the limit by its own size). It ends at the end of the
// listing, at the first error (isValid false), on cancellation or when the destructor stops it.
//
// Threads: the owner constructs, starts the thread (startThread) and destroys; getNextBatch and
// isValid may be called from any number of threads. The pool, the cancel interface, the project
// identifier and the URL are borrowed and must outlive the iterator.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxSystem/kxThread.h"
#include "orvane/tqDocStoreSyncFromEs.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpUrl.h"

namespace tq {

// One page of the listing. Reads the whole body: false with error when the protocol version is not 1,
// the body ends inside its announced entries or bytes remain after them. entries is replaced (empty
// for a count of 0, the end of the listing).
bool ReadReplicationPage(const char* data, size_t size, std::vector<std::pair<std::string, uint8_t>>& entries,
                         std::string& error);

class DocStoreDocIt : public server::BuildDocumentsIteratorInterface, public kx::kxThread {
public:
    static constexpr const char* kPageLimit = "10000";

    DocStoreDocIt(kx::http::HttpConnectionPool& pool, const kx::kxCancelInterfaceReadOnly& commandCancel,
                  const std::string& project, const kx::http::HttpUrl& directory, uint32_t limit);
    // Stops the listing thread (an ongoing request is cancelled) and waits for it.
    ~DocStoreDocIt() override;

    // Up to maxCount identifiers of the smallest document type queued, in listing order; waits while
    // nothing is queued and the listing goes on. False at the end of the listing, after an error, a
    // stop or a cancellation.
    bool getNextBatch(std::vector<std::string>& names, size_t maxCount, uint32_t& docType) override;
    bool isValid() const override { return valid.load(); }

protected:
    void run() override;

private:
    // The command's cancellation or the destructor's stop: cancels the listing's requests.
    class StopOrCancel : public kx::kxCancelInterfaceReadOnly {
    public:
        explicit StopOrCancel(const DocStoreDocIt& iterator) : owner(iterator) {}
        bool shouldCancel() const override;

    private:
        const DocStoreDocIt& owner;
    };

    // Leaves the listing with valid false after a CRITICAL line.
    void fail(const std::string& message);

    kx::kxMutex mutex;                                 // guards the members up to queuedCount
    kx::kxWaitCondition queueChanged;                  // a page was queued, a batch taken, the end or a stop
    bool listingEnded = false;                         // the listing reached its end
    std::map<uint32_t, std::list<std::string>> queue;  // identifiers by document type, in listing order
    uint32_t queuedCount = 0;                          // identifiers in queue
    std::atomic<bool> stopRequested{false};            // set by the destructor
    std::atomic<bool> valid{true};                     // false after a listing error or a stop
    kx::http::HttpConnectionPool* connectionPool;      // the command's (not owned)
    const kx::kxCancelInterfaceReadOnly* cancel;       // the command's (not owned)
    const std::string* projectId;                      // not owned
    const kx::http::HttpUrl* directoryUrl;             // with its credentials (not owned)
    uint32_t queueLimit;                               // no page is asked for at or past this many queued
    StopOrCancel requestCancel{*this};                 // handed to the page requests
};

}  // namespace tq
