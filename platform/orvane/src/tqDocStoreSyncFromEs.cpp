/*
 * Copies the documents named by an iterator from an Elasticsearch index into a project's doc
 * store, on a background thread. For each batch of ids, the getter's workers fetch the contents
 * into a shared FetchState, the contents become newline-delimited JSON, and one PUT sends them to
 * the directory. The first failure or a cancel request ends the run. The outcome is stored under
 * mMutex until the caller collects it, and mRunning keeps a second run from starting meanwhile.
 */
#include "orvane/tqDocStoreSyncFromEs.h"

#include <map>

#include "gravik/kxIoDeviceXNDJsonParser.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxVariant.h"
#include "skimwaveCore/MultiThreadedDocumentGetter.h"
#include "wendrel/HttpHelpers.h"

namespace tq::server {

namespace {

// Filled by the getter's callbacks under the mutex. The run thread uses it without locking, but
// only while no fetch is pending: before addDocuments or after waitUntilAllJobsAreDone.
struct FetchState {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> documents;  // id, content
    std::string error;                                           // first failure
};

void onDocument(kx::elasticsearch::MultiThreadedDocumentGetter&, const std::string& id,
                const std::string& content, const std::string& error,
                kx::elasticsearch::MultiThreadedDocumentGetter::DocumentResult result, void* userData,
                void*) {
    // userData is the FetchState that run gave to the getter. Later errors are ignored, so the
    // message reported is that of the first failure.
    FetchState& state = *static_cast<FetchState*>(userData);
    std::lock_guard<std::mutex> lock(state.mutex);
    if (result == kx::elasticsearch::MultiThreadedDocumentGetter::Fetched) {
        state.documents.emplace_back(id, content);
    } else if (state.error.empty()) {
        state.error = result == kx::elasticsearch::MultiThreadedDocumentGetter::NotFound
                          ? "document " + id + " not found in the index"
                          : "fail to fetch document " + id + " : " + error;
    }
}

// The document's object with "_id" as first member; false when content is not a JSON object.
bool appendLine(const std::string& id, const std::string& content, std::string& body) {
    // The id is inserted as text, without parsing the document: id 7 with {"a":1} gives
    // {"_id":"7","a":1}. Only the opening brace is checked here; what follows is passed on as it
    // is.
    size_t open = content.find_first_not_of(" \t\r\n");
    if (open == std::string::npos || content[open] != '{') return false;
    std::string quoted;
    if (!kx::json::Json2Variant::Convert(kx::kxVariant(id), quoted, false)) return false;
    size_t next = content.find_first_not_of(" \t\r\n", open + 1);
    body += "{\"_id\":" + quoted;
    // An empty object must not get a comma: {} becomes {"_id":"7"}, where a comma before the brace
    // would be invalid JSON.
    if (next != std::string::npos && content[next] != '}') body += ",";
    body.append(content, open + 1, std::string::npos);
    // A document is one line of the body.
    for (size_t i = body.size() - (content.size() - open - 1); i < body.size(); ++i) {
        // Valid JSON has raw line breaks only between tokens, where a space means the same. The
        // scan starts at the part just appended, leaving the newlines that end earlier documents
        // in place.
        if (body[i] == '\n' || body[i] == '\r') body[i] = ' ';
    }
    body += '\n';
    return true;
}

}  // namespace

// Out-of-range sizes are adjusted, not refused: a batch size of 0 becomes 1 and 25000 becomes
// 10000. cancel may be null; otherwise it is kept as a pointer and must outlive this object.
DocStoreSyncFromEs::DocStoreSyncFromEs(kx::http::HttpConnectionPool& pool,
                                       const kx::http::HttpUrl& directoryUrl,
                                       const kx::kxCancelInterfaceReadOnly* cancel, int workerCount,
                                       size_t batchSize)
    : mPool(pool),
      mDirectoryUrl(directoryUrl),
      mOuterCancel(cancel),
      mWorkerCount(workerCount < 1 ? 1 : workerCount),
      mBatchSize(batchSize < 1 ? 1 : (batchSize > 10000 ? 10000 : batchSize)) {}

// Destroying a joinable std::thread would end the process, hence the join. run looks at the flag
// only between batches, so this can block until the current fetch and PUT are over.
DocStoreSyncFromEs::~DocStoreSyncFromEs() {
    mCancel.store(true);
    if (mThread.joinable()) mThread.join();
}

bool DocStoreSyncFromEs::canceled() const {
    return mCancel.load() || (mOuterCancel != nullptr && mOuterCancel->shouldCancel());
}

// The iterator is moved from only when the run starts; after a false return the caller still owns
// it.
bool DocStoreSyncFromEs::startDocStoreSync(const kx::http::HttpUrl& indexUrl,
                                           std::unique_ptr<BuildDocumentsIteratorInterface>& iterator,
                                           const std::string& projectId) {
    if (mRunning.load() || iterator == nullptr || !iterator->isValid()) return false;
    // A finished run leaves its thread joinable, and assigning over a joinable std::thread would
    // terminate the process.
    if (mThread.joinable()) mThread.join();
    mCancel.store(false);
    // Set before the thread exists, so that run's final reset cannot come first and be
    // overwritten.
    mRunning.store(true);
    mThread = std::thread(&DocStoreSyncFromEs::run, this, indexUrl, std::move(iterator), projectId);
    return true;
}

// Hands out a result once: a second call gives an empty text and false until another run has
// ended. A result not collected is replaced by the next run's.
void DocStoreSyncFromEs::getAndClearLastResult(std::string& text, bool& success) {
    std::lock_guard<std::mutex> lock(mMutex);
    text.swap(mResultText);
    mResultText.clear();
    success = mResultSuccess;
    mResultSuccess = false;
}

void DocStoreSyncFromEs::run(kx::http::HttpUrl indexUrl,
                             std::unique_ptr<BuildDocumentsIteratorInterface> iterator,
                             std::string projectId) {
    std::string failure;
    {
        // Declared before the getter and so destroyed after it, because the getter holds a pointer
        // to this state.
        FetchState state;
        kx::elasticsearch::ESConnectionParameters search(indexUrl);
        kx::elasticsearch::MultiThreadedDocumentGetter getter(search, &onDocument, &state, nullptr, nullptr,
                                                              mWorkerCount, mBatchSize, kx::kxVariant());
        kx::http::HttpUrl url(mDirectoryUrl);
        url.pushEncodedPath("/api/docstore");
        url.pushNonEncodedPath(projectId);
        url.pushEncodedPath("docs");
        kx::http::HttpHeaders headers;
        headers.setHeaderValue("Content-Type", "application/x-ndjson");
        std::vector<std::string> names;
        uint32_t docType = 0;
        std::string body;
        // failure is tested first, so no further batch is taken from the iterator after an error.
        while (failure.empty() && iterator->getNextBatch(names, mBatchSize, docType)) {
            if (canceled()) {
                failure = "Doc store synchronisation canceled";
                break;
            }
            // The map removes duplicates as well as empty names: "b", "", "a", "b" leaves a and b.
            // A batch with nothing left is skipped and does not end the run.
            std::map<std::string, std::string> ids;
            for (const std::string& name : names) {
                if (!name.empty()) ids.emplace(name, std::string());
            }
            if (ids.empty()) continue;
            state.documents.clear();
            getter.addDocuments(ids);
            getter.waitUntilAllJobsAreDone(nullptr, nullptr);
            // One missing document stops the run before its batch is sent; batches sent earlier
            // stay in the doc store.
            if (!state.error.empty()) {
                failure = state.error;
                break;
            }
            body.clear();
            for (const auto& document : state.documents) {
                if (!appendLine(document.first, document.second, body)) {
                    failure = "document " + document.first + " is not a JSON object";
                    break;
                }
            }
            // With failure set, this continue ends the loop through its condition.
            if (!failure.empty() || body.empty()) continue;
            std::string lineError;
            // Reads the answer row by row. A row with an "error" member returns false to stop the
            // parsing, and its text completes the failure message below.
            kx::json::kxIoDeviceXNDJsonParser parser(
                [&lineError](const kx::kxVariant::kxVariantMapImpl& row, const char*, size_t) {
                    auto found = row.find("error");
                    if (found == row.end()) return true;
                    lineError = found->second.toString();
                    return false;
                });
            kx::http::HttpResult result(&parser);
            kx::http::HttpConnectionLocker connection(mPool, url);
            if (!kx::http::HttpHelpers::HttpPut(connection, url, body.data(), body.size(), 200, &result,
                                                nullptr, &headers) ||
                !parser.finalizeXNDJsonParsing()) {
                failure = "Fail to send documents to the doc store : " + connection->getLastErrorMsg() + " " +
                          lineError;
            }
        }
        // An iterator that stopped on an error has not handed out every document.
        if (failure.empty() && !iterator->isValid()) {
            failure = "Fail to read the documents to synchronise";
        }
    }
    {
        // The text is the project id on success and the error message on failure.
        std::lock_guard<std::mutex> lock(mMutex);
        mResultSuccess = failure.empty();
        mResultText = failure.empty() ? projectId : failure;
    }
    // Cleared last, so that whoever sees mRunning false finds the result already stored.
    mRunning.store(false);
}

}  // namespace tq::server
