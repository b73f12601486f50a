/*
 * Fetches documents by id from an Elasticsearch index on a fixed set of worker threads and reports
 * each processed one through a callback. Ids go into a shared queue; a worker takes a batch under
 * the mutex, then posts one search for it and runs the callbacks with the mutex released. The
 * queue, the set of known ids and the in-flight count change only under that mutex, and waiting
 * ends when both queue and count are empty. Callbacks run on the worker threads, so several may
 * run at once.
 */
#include "skimwaveCore/MultiThreadedDocumentGetter.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "gravik/kxJson2Variant.h"
#include "gravik/kxJsonSchema.h"
#include "kxSystem/kxLogObject.h"
#include "wendrel/HttpConnection.h"
#include "wendrel/HttpHelpers.h"

namespace kx {
namespace elasticsearch {

// Built on the first call; C++ runs a static's initializer once even when several workers arrive
// together, and the headers are only read afterwards.
const http::HttpHeaders& SearchRequestHeaders() {
    static const http::HttpHeaders sHeaders = [] {
        http::HttpHeaders headers;
        headers.setHeaderValue("Content-Type", "application/json");
        return headers;
    }();
    return sHeaders;
}

// Out-of-range arguments are clamped: a batch size of 0 becomes 1, one above kMaxBatchSize becomes
// that maximum, and a thread count of 0 or less becomes 1. The later share computation divides by
// the thread count, and the search asks for at most kMaxBatchSize hits, so both bounds must hold.
MultiThreadedDocumentGetter::MultiThreadedDocumentGetter(const ESConnectionParameters& parameters,
                                                         DocumentCallback onDocument, void* userData,
                                                         ThreadStartCallback onThreadStart,
                                                         ThreadEndCallback onThreadEnd, int threadCount,
                                                         size_t batchSize, const kxVariant& options)
    : mParameters(parameters),
      mSearchUrl(parameters.indexUrl),
      mOnDocument(onDocument),
      mUserData(userData),
      mOnThreadStart(onThreadStart),
      mOnThreadEnd(onThreadEnd),
      mBatchSize(std::max<size_t>(1, std::min(batchSize, kMaxBatchSize))),
      mThreadCount(static_cast<size_t>(std::max(1, threadCount))) {
    mSearchUrl.pushNonEncodedPath("_search");
    // Options that are not a map, or whose "includes" is not a list, leave mIncludes empty, and
    // whole documents are then requested.
    if (const auto* map = options.toMap()) {
        const auto includes = map->find("includes");
        if (includes != map->end() && includes->second.isList()) {
            for (const kxVariant& key : *includes->second.toList()) mIncludes.push_back(key.toString());
        }
    }
    mThreads.reserve(mThreadCount);
    for (size_t i = 0; i < mThreadCount; ++i) {
        // A worker may run before the constructor returns, so everything it reads has to be set
        // before this loop.
        mThreads.emplace_back([this] { workerMain(); });
    }
}

// Jobs still queued are dropped without a callback, while batches already taken run to their end,
// callbacks included, before join returns. User data must therefore outlive the destructor, which
// must not run on a worker, since a thread cannot join itself.
MultiThreadedDocumentGetter::~MultiThreadedDocumentGetter() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Set under the mutex so that a worker between testing its condition and going to sleep
        // cannot miss the wake-up.
        mStopping = true;
        mPending.clear();
    }
    mWorkReady.notify_all();
    for (std::thread& thread : mThreads) thread.join();
}

void MultiThreadedDocumentGetter::addDocuments(const std::map<std::string, std::string>& documents) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mStopping) {
            return;
        }
        for (const auto& document : documents) {
            // An id stays in mQueued until its whole batch is finished, so adding it again before
            // then is ignored, even from its own callback. Afterwards it can be requested anew and
            // counts again in mRequested.
            if (mQueued.insert(document.first).second) {
                mPending.push_back(Job{document.first, document.second});
                ++mRequested;
            }
        }
    }
    mWorkReady.notify_all();
}

void MultiThreadedDocumentGetter::waitUntilAllJobsAreDone(const kxCancelInterfaceReadOnly* cancel,
                                                          uint64_t* fetchedBytes) {
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mPending.empty() || mInFlight != 0) {
        // Cancelling ends only the wait; the workers carry on with the queue.
        if (cancel != nullptr && cancel->shouldCancel()) {
            break;
        }
        // The timeout lets a cancellation be noticed within about 100 ms even when no worker
        // signals.
        mIdle.wait_for(lock, std::chrono::milliseconds(100));
    }
    // The total since construction, not since this call. After a cancelled wait it lacks the
    // batches still running.
    if (fetchedBytes != nullptr) {
        *fetchedBytes = mFetchedBytes.load();
    }
}

uint64_t MultiThreadedDocumentGetter::getRequestedCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequested;
}

void MultiThreadedDocumentGetter::workerMain() {
    void* threadData = nullptr;
    if (mOnThreadStart != nullptr) {
        mOnThreadStart(*this, mUserData, threadData);
    }
    // One connection per worker, kept across its batches, so requests on different threads share
    // no connection state.
    http::HttpConnection connection(true);
    connection.editConnectionParameters() = mParameters.connectionParameters;
    std::vector<Job> batch;
    for (;;) {
        batch.clear();
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mWorkReady.wait(lock, [this] { return mStopping || !mPending.empty(); });
            if (mStopping) {
                break;
            }
            // An even share of what is pending, so that a small queue still spreads over the workers.
            const size_t share = (mPending.size() + mThreadCount - 1) / mThreadCount;
            // With 10 jobs pending and 4 workers, the first takes (10 + 3) / 4 = 3, the next (7 +
            // 3) / 4 = 2 of the remaining 7, then 2 of 5, then 1 of 3, provided mBatchSize allows
            // it.
            const size_t count = std::min(mBatchSize, std::max<size_t>(1, share));
            for (size_t i = 0; i < count; ++i) {
                batch.push_back(std::move(mPending.front()));
                mPending.pop_front();
            }
            // Raised under the same lock that empties the queue; otherwise a waiter could see no
            // pending job and nothing in flight while this batch had yet to run.
            mInFlight += batch.size();
        }
        // Runs without the mutex, so other workers can take jobs and a callback may call
        // addDocuments. This batch still counts as in flight, so jobs added that way are queued
        // before a waiter can see the getter idle.
        runBatch(connection, batch, threadData);
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (const Job& job : batch) mQueued.erase(job.id);
            mInFlight -= batch.size();
            if (mPending.empty() && mInFlight == 0) {
                mIdle.notify_all();
            }
        }
    }
    if (mOnThreadEnd != nullptr) {
        mOnThreadEnd(*this, mUserData, threadData);
    }
}

namespace {

// Builds {"query": {"bool": {"should": [{"bool": {"must": [{"ids": {"values": [...]}}]}}]}}, ...},
// from the innermost clause outwards.
std::string requestBody(const std::vector<std::string>& includes, const std::vector<std::string>& ids) {
    using Map = kxVariant::kxVariantMapImpl;
    using List = kxVariant::kxVariantListImpl;
    const auto listOf = [](const Map& map) {
        List list;
        list.emplace_back(map);
        return kxVariant(list);
    };
    Map body;
    if (!includes.empty()) {
        Map source;
        source["includes"] = kxVariant(List(includes));
        body["_source"] = kxVariant(source);
    }
    Map idsQuery;
    idsQuery["values"] = kxVariant(List(ids));
    Map idsClause;
    idsClause["ids"] = kxVariant(idsQuery);
    Map must;
    must["must"] = listOf(idsClause);
    Map clause;
    clause["bool"] = kxVariant(must);
    Map should;
    should["should"] = listOf(clause);
    Map query;
    query["bool"] = kxVariant(should);
    body["query"] = kxVariant(query);
    // Elasticsearch returns 10 hits unless told otherwise, and the ids beyond them would be
    // reported as not found. The fixed maximum is enough because no batch exceeds it.
    body["size"] = kxVariant(static_cast<int64_t>(MultiThreadedDocumentGetter::kMaxBatchSize));
    body["track_total_hits"] = kxVariant(false);
    std::string text;
    json::Json2Variant::Convert(body, text, false);
    return text;
}

// Levels of containers of value (0 for a scalar), walked without recursion.
size_t nestingDepth(const rapidjson::Value& value) {
    // {"a": [1]} gives 2: the object at depth 0 raises the result to 1, the array at depth 1
    // raises it to 2, and the number adds nothing.
    std::vector<std::pair<const rapidjson::Value*, size_t>> stack{{&value, 0}};
    size_t deepest = 0;
    while (!stack.empty()) {
        // Copied out, not referenced, because the pop and the pushes below invalidate the top
        // element.
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (node->IsObject()) {
            deepest = std::max(deepest, depth + 1);
            for (const auto& member : node->GetObject()) stack.emplace_back(&member.value, depth + 1);
        } else if (node->IsArray()) {
            deepest = std::max(deepest, depth + 1);
            for (const auto& item : node->GetArray()) stack.emplace_back(&item, depth + 1);
        }
    }
    return deepest;
}

}  // namespace

// Fills documents with the JSON text of each usable hit's _source, keyed by _id. Hits lacking a
// string _id or a _source are skipped, so runBatch later finds no entry for them and reports
// NotFound. On failure, documents may already hold earlier hits.
bool MultiThreadedDocumentGetter::ReadSearchHits(const std::string& answer,
                                                 std::unordered_map<std::string, std::string>& documents,
                                                 std::string& error) {
    rapidjson::Document root;
    // Iterative parsing: the answer's nesting does not reach the stack.
    root.Parse<rapidjson::kParseIterativeFlag>(answer.data(), answer.size());
    if (root.HasParseError()) {
        error = std::string("Fail to read the search answer : ") +
                json::JsonParseErrorText(root.GetParseError()) + " at offset " +
                std::to_string(root.GetErrorOffset());
        return false;
    }
    const rapidjson::Value* hits = nullptr;
    if (root.IsObject()) {
        const auto outer = root.FindMember("hits");
        if (outer != root.MemberEnd() && outer->value.IsObject()) {
            const auto inner = outer->value.FindMember("hits");
            if (inner != outer->value.MemberEnd() && inner->value.IsArray()) hits = &inner->value;
        }
    }
    if (hits == nullptr) {
        error = "Fail to read the search answer : no hits/hits array";
        return false;
    }
    for (const rapidjson::Value& hit : hits->GetArray()) {
        if (!hit.IsObject()) continue;
        const auto id = hit.FindMember("_id");
        const auto source = hit.FindMember("_source");
        if (id == hit.MemberEnd() || !id->value.IsString() || source == hit.MemberEnd()) continue;
        std::string key(id->value.GetString(), id->value.GetStringLength());
        // The first hit for an id wins; later ones are not even checked for depth.
        if (documents.count(key) != 0) continue;
        // Checked before Accept, which recurses once per level and would use up the stack on a
        // very deep document.
        if (nestingDepth(source->value) > kMaxDocumentDepth) {
            error = "Fail to read the search answer : document '" + key + "' is nested deeper than " +
                    std::to_string(kMaxDocumentDepth) + " levels";
            return false;
        }
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        source->value.Accept(writer);
        documents.emplace(std::move(key), std::string(buffer.GetString(), buffer.GetSize()));
    }
    return true;
}

void MultiThreadedDocumentGetter::runBatch(http::HttpConnection& connection, const std::vector<Job>& batch,
                                           void* threadData) {
    std::vector<std::string> ids;
    ids.reserve(batch.size());
    for (const Job& job : batch) ids.push_back(job.id);
    std::string error;
    std::unordered_map<std::string, std::string> documents;
    http::HttpResult result;
    const bool sent = http::HttpHelpers::HttpPostJson(requestBody(mIncludes, ids), connection, mSearchUrl,
                                                      200, &result, nullptr, &SearchRequestHeaders());
    // Added before the batch leaves the in-flight count, so a wait that ends idle sees the bytes
    // of every finished batch.
    mFetchedBytes += result.getReceivedBodySize();
    if (!sent) {
        error = connection.getLastErrorMsg();
    } else {
        ReadSearchHits(result.getResponseText(), documents, error);
    }
    static const std::string kNone;
    for (const Job& job : batch) {
        DocumentResult outcome = Fetched;
        const std::string* content = &kNone;
        std::string message;
        // One error covers the whole batch: if a single document is nested too deeply, every job
        // here is reported as RequestFailed, including those whose text was already read.
        if (!error.empty()) {
            outcome = RequestFailed;
            message = error;
        } else {
            const auto found = documents.find(job.id);
            if (found == documents.end()) {
                outcome = NotFound;
                message = "Document not found";
            } else {
                // Points into the local map, which is destroyed when this batch ends; a callback
                // that needs the text later must copy it.
                content = &found->second;
            }
        }
        // Caught per job, so that the remaining jobs still get their callback. An exception
        // leaving the worker function would terminate the process.
        try {
            mOnDocument(*this, job.id, *content, message, outcome, mUserData, threadData);
        } catch (const std::exception& exception) {
            KX_LOG_CRITICAL(nullptr) << "Document callback failed on '" << job.id
                                     << "' : " << exception.what();
        }
    }
}

}  // namespace elasticsearch
}  // namespace kx
