// The search-index document getter against the search engine double.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "skimwaveCore/MultiThreadedDocumentGetter.h"

namespace {

using kx::elasticsearch::MultiThreadedDocumentGetter;

struct Delivery {
    std::string content;
    std::string error;
    // Stays -1 until a callback stores a result.
    int result = -1;
    void* threadData = nullptr;
};

// What the callbacks record. They run on the getter's threads, so the mutex guards the two maps,
// while the counters are atomic and need no lock.
struct Collector {
    std::mutex mutex;
    std::map<std::string, Delivery> deliveries;
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    std::map<std::string, std::string> followUps;  // id delivered -> id it queues
};

// Stores the delivery under its id, so a second delivery of the same id replaces the first and the
// map's size counts distinct ids. When the id has a follow-up, that one is queued from inside the
// callback.
void onDocument(MultiThreadedDocumentGetter& getter, const std::string& id, const std::string& content,
                const std::string& error, MultiThreadedDocumentGetter::DocumentResult result, void* user,
                void* threadData) {
    auto* collector = static_cast<Collector*>(user);
    std::string next;
    {
        std::lock_guard<std::mutex> lock(collector->mutex);
        collector->deliveries[id] = Delivery{content, error, result, threadData};
        auto follow = collector->followUps.find(id);
        if (follow != collector->followUps.end()) next = follow->second;
    }
    // Queued after the lock is released, so the getter is not called with the collector's mutex
    // held.
    if (!next.empty()) getter.addDocuments({{next, "t"}});
}

void onStart(MultiThreadedDocumentGetter&, void* user, void*& threadData) {
    auto* collector = static_cast<Collector*>(user);
    // The thread data is the start number 1, 2, 3 and so on, hence not null; a test can tell from
    // it that the pointer reached onDocument.
    threadData = reinterpret_cast<void*>(static_cast<intptr_t>(++collector->started));
}

void onEnd(MultiThreadedDocumentGetter&, void* user, void*) { ++static_cast<Collector*>(user)->ended; }

class DocumentGetter : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string config = (mFolder / "search.json").string();
        // The temporary stream closes at the end of this statement, before the double is started
        // with the file.
        std::ofstream(config) << R"({"indexes": {"idx": {"docs": [
            {"_id": "a", "_source": {"type": "t", "v": 1, "extra": "x"}},
            {"_id": "b/c?d", "_source": {"type": "t", "v": 2}},
            {"_id": "next", "_source": {"type": "t", "v": 3}}]}}})";
        mPeer = std::make_unique<kxtest::TestPeer>("search/search_double.py",
                                                   std::vector<std::string>{"--config", config});
        ASSERT_TRUE(mPeer->isRunning()) << mPeer->startError();
        mParameters.indexUrl = kx::http::HttpUrl(mPeer->baseUrl() + "/idx");
    }
    void TearDown() override { mPeer.reset(); }

    kx::kxVariant options(const std::vector<std::string>& includes) {
        kx::kxVariant::kxVariantMapImpl map;
        map["includes"] = kx::kxVariant(kx::kxVariant::kxVariantListImpl(includes));
        return kx::kxVariant(map);
    }

    // mTmp has to stand before mFolder, which is initialised from it, and members are initialised
    // in the order of their declaration. It is also destroyed last, after the peer that was given
    // a file in it.
    kxtest::TempFolder mTmp{"kx_getter"};
    std::filesystem::path mFolder = mTmp.path();
    std::unique_ptr<kxtest::TestPeer> mPeer;
    kx::elasticsearch::ESConnectionParameters mParameters;
};

TEST_F(DocumentGetter, FetchesByIdInAJsonBody) {
    Collector collector;
    // The delivery of "a" queues "next" from the callback, so three ids added below lead to four
    // requested.
    collector.followUps["a"] = "next";
    {
        MultiThreadedDocumentGetter getter(mParameters, &onDocument, &collector, &onStart, &onEnd, 3, 1000,
                                           options({"type", "v"}));
        getter.addDocuments({{"a", "t"}, {"b/c?d", "t"}, {"missing", "t"}});
        uint64_t bytes = 0;
        // The wait has to cover ids queued by callbacks too, or the count of 4 read right after it
        // would not be reliable.
        getter.waitUntilAllJobsAreDone(nullptr, &bytes);
        EXPECT_GT(bytes, 0u);
        EXPECT_EQ(getter.getRequestedCount(), 4u);
        // A delivered id may be asked for again.
        {
            std::lock_guard<std::mutex> lock(collector.mutex);
            // The getter's threads are still there, hence the lock. With the follow-up left in
            // place, asking for "a" again would queue "next" again and the count would reach 6
            // instead of 5.
            collector.followUps.clear();
        }
        getter.addDocuments({{"a", "t"}});
        getter.waitUntilAllJobsAreDone(nullptr, nullptr);
        EXPECT_EQ(getter.getRequestedCount(), 5u);
    }
    // Checked after the getter's scope has closed: its destruction ends the threads, so the end
    // count is final and the deliveries can be read without the lock.
    EXPECT_EQ(collector.started.load(), 3);
    EXPECT_EQ(collector.ended.load(), 3);
    // Five ids were requested, but "a" came twice and takes one entry.
    ASSERT_EQ(collector.deliveries.size(), 4u);
    EXPECT_EQ(collector.deliveries["a"].result, MultiThreadedDocumentGetter::Fetched);
    EXPECT_EQ(collector.deliveries["a"].content, R"({"type":"t","v":1})") << "only the included members";
    EXPECT_EQ(collector.deliveries["b/c?d"].content, R"({"type":"t","v":2})");
    EXPECT_EQ(collector.deliveries["next"].result, MultiThreadedDocumentGetter::Fetched)
        << "queued by a callback";
    EXPECT_EQ(collector.deliveries["missing"].result, MultiThreadedDocumentGetter::NotFound);
    EXPECT_EQ(collector.deliveries["missing"].error, "Document not found");
    EXPECT_NE(collector.deliveries["a"].threadData, nullptr);
    // Every request went to the index's "_search" route; the ids only inside the body.
    for (const std::string& line : mPeer->requestLog()) {
        kx::kxVariant entry;
        std::string error;
        ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(line, entry, error));
        EXPECT_EQ(entry.toMap()->at("path").toString(), "/idx/_search");
        EXPECT_EQ(entry.toMap()->at("method").toString(), "POST");
    }
}

TEST_F(DocumentGetter, AFailedRequestFailsItsBatch) {
    mPeer->setFaults(R"([{"path": "_search", "status": 503}])");
    Collector collector;
    {
        // The start and end callbacks may be null; thread data then plays no part in this test.
        MultiThreadedDocumentGetter getter(mParameters, &onDocument, &collector, nullptr, nullptr, 1, 1000,
                                           kx::kxVariant());
        getter.addDocuments({{"a", "t"}, {"b/c?d", "t"}});
        getter.waitUntilAllJobsAreDone(nullptr, nullptr);
    }
    ASSERT_EQ(collector.deliveries.size(), 2u);
    for (auto& delivery : collector.deliveries) {
        EXPECT_EQ(delivery.second.result, MultiThreadedDocumentGetter::RequestFailed);
        EXPECT_NE(delivery.second.error.find("503"), std::string::npos) << delivery.second.error;
    }
    // The request itself succeeds here and the answer cannot be read. The result is the same as
    // for a failed request, and just the message tells them apart.
    mPeer->setFaults(R"([{"path": "_search", "status": 200, "body": "not json"}])");
    collector.deliveries.clear();
    {
        MultiThreadedDocumentGetter getter(mParameters, &onDocument, &collector, nullptr, nullptr, 1, 1000,
                                           kx::kxVariant());
        getter.addDocuments({{"a", "t"}});
        getter.waitUntilAllJobsAreDone(nullptr, nullptr);
    }
    EXPECT_EQ(collector.deliveries["a"].result, MultiThreadedDocumentGetter::RequestFailed);
    EXPECT_EQ(collector.deliveries["a"].error.rfind("Fail to read the search answer : ", 0), 0u)
        << collector.deliveries["a"].error;
}

TEST_F(DocumentGetter, StopsOnCancelAndOnDestruction) {
    // The delay of 0.3 seconds keeps a request busy long enough for the cancel to come before
    // three ids can be fetched.
    mPeer->setFaults(R"([{"path": "_search", "delay": 0.3}])");
    Collector collector;
    kx::kxCancelInterfaceProxy cancel;
    {
        MultiThreadedDocumentGetter getter(mParameters, &onDocument, &collector, &onStart, &onEnd, 1, 1,
                                           kx::kxVariant());
        getter.addDocuments({{"a", "t"}, {"b/c?d", "t"}, {"next", "t"}});
        cancel.cancel();
        getter.waitUntilAllJobsAreDone(&cancel, nullptr);
    }
    // The batch in flight ends; the ids not taken are dropped.
    EXPECT_LT(collector.deliveries.size(), 3u);
    // The end callback has to run for the one thread on the cancelled path too.
    EXPECT_EQ(collector.ended.load(), 1);
}

}  // namespace

namespace {

TEST(SearchHits, ReadsAnswersAndRefusesTheRest) {
    // Six hits, of which two count: the second "a" does not replace the first, and 7, the id that
    // is a number and "b" without a source are skipped. "c" is kept although its source is a list.
    const std::string answer =
        R"({"hits": {"hits": [{"_id": "a", "_source": {"v": 1}}, {"_id": "a", "_source": {"v": 2}}, 7,)"
        R"( {"_id": 3, "_source": {}}, {"_id": "b"}, {"_id": "c", "_source": [1]}]}})";
    std::unordered_map<std::string, std::string> documents;
    std::string error;
    ASSERT_TRUE(MultiThreadedDocumentGetter::ReadSearchHits(answer, documents, error)) << error;
    EXPECT_EQ(documents, (std::unordered_map<std::string, std::string>{{"a", R"({"v":1})"}, {"c", "[1]"}}));
    // An answer that is no object, or in which hits.hits is missing or no list, is an error as a
    // whole, unlike a bad single hit, which is skipped.
    for (const char* bad :
         {"1", "[]", "null", R"({"hits": 1})", R"({"hits": {"hits": {}}})", R"({"error": "x"})"}) {
        documents.clear();
        EXPECT_FALSE(MultiThreadedDocumentGetter::ReadSearchHits(bad, documents, error)) << bad;
        EXPECT_EQ(error.rfind("Fail to read the search answer : ", 0), 0u) << bad;
    }
    // Deep documents are refused, whatever the depth, without recursion.
    for (const size_t depth : {size_t(512), size_t(513), size_t(200000)}) {
        // The depth counts the brackets of the source alone: 512 is the deepest accepted, 513 the
        // first refused.
        const std::string deep = R"({"hits": {"hits": [{"_id": "d", "_source": )" + std::string(depth, '[') +
                                 std::string(depth, ']') + "}]}}";
        documents.clear();
        EXPECT_EQ(MultiThreadedDocumentGetter::ReadSearchHits(deep, documents, error), depth <= 512) << depth;
    }
    // Every truncation of a good answer is refused, none read past its end.
    for (size_t n = 0; n < answer.size(); ++n) {
        documents.clear();
        EXPECT_FALSE(MultiThreadedDocumentGetter::ReadSearchHits(answer.substr(0, n), documents, error)) << n;
    }
}

}  // namespace
