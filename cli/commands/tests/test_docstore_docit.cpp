/*
 * Tests the reading of binary replication pages and the iterator that lists a project's documents
 * from a directory server. The page tests build their bytes by hand and need no server. The
 * listing tests put a store file in the state folder of a test peer, then start the iterator,
 * whose thread requests pages and queues identifiers while the test takes them out in batches of
 * one type. The queue limit holds the listing back, and a false from getNextBatch means the end, a
 * cancellation or an error; isValid tells an error from a normal end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands/DocStoreDocIt.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxTestPeer.h"

namespace {

using Entries = std::vector<std::pair<std::string, uint8_t>>;

// Builds a page as one version byte, a 32-bit count, then for each entry a 32-bit length, the name
// and one type byte. The count is taken as given and not derived from the entries, so that tests
// can announce a wrong one.
std::string page(uint8_t version, uint32_t count, const Entries& entries) {
    std::string bytes(1, static_cast<char>(version));
    auto u32 = [&bytes](uint32_t v) {
        // The lowest byte goes first: a count of 3 becomes 03 00 00 00.
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    u32(count);
    for (const auto& entry : entries) {
        u32(static_cast<uint32_t>(entry.first.size()));
        bytes += entry.first;
        bytes += static_cast<char>(entry.second);
    }
    return bytes;
}

TEST(ReplicationPage, WholePagesAreReadAndEveryDefectRefused) {
    // The names cover a plain one, one with a two-byte UTF-8 character, whose length counts as 3,
    // and an empty one. The page takes 5 + 6 + 8 + 5 = 24 bytes.
    const Entries entries = {{"a", 3}, {"b\xc3\xa9", 1}, {"", 3}};
    const std::string good = page(1, 3, entries);
    Entries read;
    std::string error;
    ASSERT_TRUE(tq::ReadReplicationPage(good.data(), good.size(), read, error)) << error;
    EXPECT_EQ(read, entries);
    const std::string end = page(1, 0, {});
    EXPECT_TRUE(tq::ReadReplicationPage(end.data(), end.size(), read, error));
    EXPECT_TRUE(read.empty());

    // Every proper prefix, from 0 to 23 bytes, must fail and leave no partly read entries behind.
    for (size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(tq::ReadReplicationPage(good.data(), n, read, error)) << n;
        EXPECT_TRUE(read.empty()) << n;
    }
    // An entry takes at least 5 bytes. Four announced entries need 20, but only 19 follow the
    // 5-byte header, so the count itself is refused. Two entries with 15 bytes left pass that
    // check, and the reading then fails at entry 1, counted from zero.
    struct Case {
        std::string bytes;
        const char* error;
    } cases[] = {
        {good + "x", "Bad replication page : unexpected bytes after 3 entries"},
        {page(2, 0, {}), "Bad replication protocol version"},
        {page(0, 3, entries), "Bad replication protocol version"},
        {page(1, 0xffffffffu, entries), "Bad replication page : 4294967295 entries announced in 24 bytes"},
        {page(1, 4, entries), "Bad replication page : 4 entries announced in 24 bytes"},
        {page(1, 2, {{"abcdefghij", 1}}), "Bad replication page : entry 1 of 2 is truncated"},
        {std::string("\x01\x01", 2), "Bad replication page : no entry count"},
        {std::string(), "Bad replication protocol version"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(tq::ReadReplicationPage(c.bytes.data(), c.bytes.size(), read, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(read.empty());
    }
}

class CancelFlag : public kx::kxCancelInterfaceReadOnly {
public:
    bool shouldCancel() const override { return flag.load(); }
    // Atomic because the test sets it while the listing thread may be reading it.
    std::atomic<bool> flag{false};
};

const std::string kProject = "prj_091d232caeae2c0d2e4e63b031534c5b";

class DocStoreListing : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(directory.isRunning()) << directory.startError(); }

    // The store of the project: ids with their kind names.
    void store(const std::vector<std::pair<std::string, std::string>>& docs, const std::string& faults = "") {
        ::mkdir((directory.stateDir() + "/docstore").c_str(), 0700);
        // The file is named after the project that start() passes to the iterator. Identifiers and
        // kinds are written without escaping, so they must not contain quotes or backslashes.
        std::ofstream out(directory.stateDir() + "/docstore/" + kProject + ".json");
        out << "{";
        for (size_t i = 0; i < docs.size(); ++i) {
            out << (i ? "," : "") << "\"" << docs[i].first << "\":{\"ts\":1,\"type\":\"" << docs[i].second
                << "\",\"content\":\"\"}";
        }
        out << "}";
        // Faults go to a second file beside the store; a later call without faults leaves that
        // file in place.
        if (!faults.empty()) {
            std::ofstream(directory.stateDir() + "/docstore/" + kProject + ".river.json") << faults;
        }
    }
    std::unique_ptr<tq::DocStoreDocIt> start(uint32_t limit = 80000) {
        auto it = std::make_unique<tq::DocStoreDocIt>(pool, cancel, kProject, url, limit);
        // ASSERT_TRUE cannot be used here, as it needs a function that returns void.
        EXPECT_TRUE(it->startThread());
        return it;
    }
    size_t listingRequests() const {
        size_t n = 0;
        // Counts the requests the peer has logged, so it shows how far the listing thread went and
        // not what the test has taken.
        for (const std::string& line : directory.requestLog()) {
            n += line.find("getordereddocidfromid") != std::string::npos ? 1 : 0;
        }
        return n;
    }

    kxtest::LogCapture log;
    // Must stay ahead of url, whose initializer asks this peer for its base address; members are
    // initialized in declaration order.
    kxtest::TestPeer directory{"directory/directory_double.py"};
    kx::http::HttpUrl url{directory.baseUrl() + "/directory"};
    kx::http::HttpConnectionPool pool;
    CancelFlag cancel;
};

TEST_F(DocStoreListing, BatchesComeByTypeSmallestFirstInListingOrder) {
    // Kinds 3, 1, 3 in listing order.
    store({{"a", "partmetadata"}, {"b", "projectdocument"}, {"c", "partmetadata"}, {"d", "partmetadata"}});
    auto it = start();
    std::vector<std::string> names;
    uint32_t type = 0;
    // Ten are asked for but one comes back, since a batch never mixes types and b is the only
    // document of type 1.
    ASSERT_TRUE(it->getNextBatch(names, 10, type));
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(names, std::vector<std::string>{"b"});
    ASSERT_TRUE(it->getNextBatch(names, 2, type));
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
    ASSERT_TRUE(it->getNextBatch(names, 2, type));
    EXPECT_EQ(names, std::vector<std::string>{"d"});
    EXPECT_FALSE(it->getNextBatch(names, 2, type));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(it->isValid());
    // The iterator is destroyed before the counts are read, so its thread can no longer add
    // requests or log lines.
    it.reset();
    EXPECT_EQ(listingRequests(), 2u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DocStoreListing, AnEmptyStoreEndsAtOnceAndStaysValid) {
    auto it = start();
    std::vector<std::string> names;
    uint32_t type = 0;
    EXPECT_FALSE(it->getNextBatch(names, 10, type));
    EXPECT_TRUE(it->isValid());
}

TEST_F(DocStoreListing, ListingErrorsMakeTheIteratorInvalid) {
    struct Case {
        const char* faults;
        const char* line;
    } cases[] = {
        {R"({"shortpage": 1})", "CRITICAL:Bad replication page : entry 1 of 2 is truncated"},
        {R"({"version": 2})", "CRITICAL:Bad replication protocol version"},
    };
    for (const Case& c : cases) {
        log.clear();
        store({{"alpha", "conf"}, {"beta", "conf"}}, c.faults);
        auto it = start();
        std::vector<std::string> names;
        uint32_t type = 0;
        EXPECT_FALSE(it->getNextBatch(names, 10, type)) << c.faults;
        EXPECT_FALSE(it->isValid());
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
    // The store still carries the version fault of the last case, yet the single expected line is
    // about the failed request, so the body of a 500 answer is not read as a page.
    directory.setFaults(R"([{"path": "getordereddocidfromid", "status": 500}])");
    log.clear();
    auto it = start();
    std::vector<std::string> names;
    uint32_t type = 0;
    EXPECT_FALSE(it->getNextBatch(names, 10, type));
    EXPECT_FALSE(it->isValid());
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with position 0 tests for a prefix, as the rest of the line varies.
    EXPECT_EQ(log.lines()[0].rfind("CRITICAL:Fail to list doc from source store ", 0), 0u) << log.lines()[0];
}

TEST_F(DocStoreListing, CancellationEndsTheBatches) {
    store({{"a", "conf"}});
    // Set before the thread starts, so the listing is cancelled from its first step. The one
    // document must not be delivered, and nothing may be logged as an error.
    cancel.flag = true;
    auto it = start();
    std::vector<std::string> names;
    uint32_t type = 0;
    EXPECT_FALSE(it->getNextBatch(names, 10, type));
    it.reset();
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DocStoreListing, AFullQueueHoldsTheListingAndTheDestructorStopsIt) {
    std::vector<std::pair<std::string, std::string>> docs;
    // Starting at 100000 gives all identifiers six digits, id100000 to id124999, so text order and
    // number order agree.
    for (int i = 0; i < 25000; ++i) docs.push_back({"id" + std::to_string(100000 + i), "conf"});
    store(docs);
    auto it = start(1);
    std::vector<std::string> names;
    uint32_t type = 0;
    ASSERT_TRUE(it->getNextBatch(names, 5, type));
    EXPECT_EQ(names.front(), "id100000");
    // The first page fills the queue past its bound of 1: no further page is asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(listingRequests(), 1u);
    // The thread is still held by the full queue here; the destructor has to wake and end it
    // without another page being requested.
    it.reset();
    EXPECT_EQ(listingRequests(), 1u);

    // Taking the identifiers lets the listing go on to the end.
    it = start(10000);
    size_t taken = 0;
    while (it->getNextBatch(names, 3000, type)) taken += names.size();
    // The last call returns false with an empty batch, so the sum is complete when the loop ends.
    EXPECT_EQ(taken, 25000u);
    EXPECT_TRUE(it->isValid());
}

}  // namespace
