/*
 * Tests a bucketed map, then the thread, mutex and wait-condition classes it is used with. An
 * identity hash makes the bucket of a key predictable, so collisions and visiting order can be
 * written down as plain numbers. The concurrent test fills one map from eight threads and compares
 * totals once they are joined. The thread test holds its thread at a gate, so that the time-out
 * and the finished run are both reached on purpose, not by luck of timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kxSystem/kxThread.h"
#include "kxSystem/kxThreadSafeMap.h"

namespace {

// Hash = the key itself: the bucket is then the key's low five bits.
struct IdentityHasher {
    uint32_t operator()(int key) const { return static_cast<uint32_t>(key); }
};

using IntMap = kx::ThreadSafeMap<int, std::string, IdentityHasher>;

TEST(ThreadSafeMap, BucketIsTheLowBitsOfTheHash) {
    const struct {
        int key;
        size_t bucket;
    } cases[] = {{0, 0}, {31, 31}, {32, 0}, {33, 1}, {-1, 31}, {1000, 8}};
    // 33 is 32 + 1, so bucket 1; 1000 is 31 * 32 + 8, so bucket 8; -1 becomes 0xFFFFFFFF as
    // unsigned, whose low five bits give 31.
    for (const auto& c : cases) {
        EXPECT_EQ(IntMap::bucketIndex(c.key, IdentityHasher()), c.bucket) << c.key;
    }
    EXPECT_EQ(IntMap::bucketCount(), 32u);
}

TEST(ThreadSafeMap, InsertKeepsTheFirstValue) {
    IntMap map;
    EXPECT_TRUE(map.insert(5, "five"));
    EXPECT_FALSE(map.insert(5, "other"));
    std::string value;
    EXPECT_TRUE(map.find(5, value));
    EXPECT_EQ(value, "five");
    // 37 shares bucket 5 with key 5 (37 - 32), so the lookup has to compare keys too. A miss
    // leaves the output argument as it was.
    EXPECT_FALSE(map.find(37, value));
    EXPECT_EQ(value, "five");
    EXPECT_TRUE(map.erase(5));
    EXPECT_FALSE(map.erase(5));
    EXPECT_EQ(map.size(), 0u);
}

TEST(ThreadSafeMap, VisitsBucketsInOrderThenKeysInOrder) {
    IntMap map;
    for (int key : {65, 1, 2, 33, 64, 0, 32}) map.insert(key, std::to_string(key));
    std::vector<int> visited;
    EXPECT_TRUE(map.iterateOverValues([&](const int& key, std::string&, kx::EmptyBucketStorage&) {
        visited.push_back(key);
        return IntMap::VisitAnswer::Continue;
    }));
    EXPECT_EQ(visited, (std::vector<int>{0, 32, 64, 1, 33, 65, 2}));
}

TEST(ThreadSafeMap, VisitorAnswersAndCancellation) {
    IntMap map;
    for (int key = 0; key < 100; ++key) map.insert(key, "v");

    // Erase the odd keys.
    EXPECT_TRUE(map.iterateOverValues([](const int& key, std::string&, kx::EmptyBucketStorage&) {
        // The visitor removes entries through its answer, while the walk goes on.
        return key % 2 != 0 ? IntMap::VisitAnswer::Erase : IntMap::VisitAnswer::Continue;
    }));
    EXPECT_EQ(map.size(), 50u);

    int seen = 0;
    EXPECT_TRUE(map.iterateOverValues([&](const int&, std::string&, kx::EmptyBucketStorage&) {
        // Stop ends the walk early but still counts as success; the false result below comes from
        // cancellation.
        return ++seen == 3 ? IntMap::VisitAnswer::Stop : IntMap::VisitAnswer::Continue;
    }));
    EXPECT_EQ(seen, 3);

    bool stop = false;
    kx::kxCancelInterfaceProxyReadOnly cancel(&stop);
    seen = 0;
    EXPECT_FALSE(map.iterateOverValues(
        [&](const int&, std::string&, kx::EmptyBucketStorage&) {
            // cancel was given the address of stop, so a flag set during the fourth visit is
            // noticed before a fifth.
            if (++seen == 4) stop = true;
            return IntMap::VisitAnswer::Continue;
        },
        &cancel));
    EXPECT_EQ(seen, 4);
}

TEST(ThreadSafeMap, ConcurrentFindOrCreateMakesOneEntryPerKey) {
    struct Storage {
        int created = 0;  // entries created in the bucket, guarded by the bucket's lock
    };
    kx::ThreadSafeMap<int, int, IdentityHasher, 32, Storage> map;
    std::atomic<int> creations{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int key = 0; key < 500; ++key) {
                // The bucket stays locked until the end of this loop pass, which makes find,
                // emplace and the counter one step. With separate locks two threads could both
                // miss the key and both count a creation.
                auto bucket = map.lockBucket(key);
                auto it = bucket.map().find(key);
                if (it == bucket.map().end()) {
                    bucket.map().emplace(key, 1);
                    ++bucket.storage().created;
                    ++creations;
                } else {
                    ++it->second;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(creations.load(), 500);
    EXPECT_EQ(map.size(), 500u);
    int createdInBuckets = 0;
    map.iterateOverValues([&](const int&, int& uses, Storage&) {
        // One thread stores 1 and the other seven add 1 each.
        EXPECT_EQ(uses, 8);
        return decltype(map)::VisitAnswer::Continue;
    });
    for (size_t b = 0; b < 32; ++b) createdInBuckets += map.lockBucketAt(b).storage().created;
    EXPECT_EQ(createdInBuckets, 500);
}

// Thread whose run() blocks until open() is called. The destructor opens the gate first, or a test
// that leaves early would wait forever. It also waits here rather than leaving that to the base
// class, because run() uses members that are gone by the time a base destructor runs.
class GatedThread : public kx::kxThread {
public:
    ~GatedThread() override {
        open();
        waitThread();
    }
    void open() {
        // The flag changes under the mutex that run() holds while testing it, so the wake-up
        // cannot fall between that test and the wait.
        kx::kxMutexLocker lock(mutex);
        gateOpen = true;
        gate.wakeAll();
    }
    std::atomic<int> runs{0};

protected:
    void run() override {
        kx::kxMutexLocker lock(mutex);
        while (!gateOpen) gate.wait(mutex);
        ++runs;
    }

private:
    kx::kxMutex mutex;
    kx::kxWaitCondition gate;
    bool gateOpen = false;
};

TEST(kxThread, WaitTimesOutWhileRunningAndJoinsWhenDone) {
    GatedThread thread;
    EXPECT_TRUE(thread.waitThread(0));  // never started
    ASSERT_TRUE(thread.startThread("gated"));
    EXPECT_FALSE(thread.startThread());  // already running
    EXPECT_FALSE(thread.waitThread(1));
    EXPECT_TRUE(thread.isRunning());
    thread.open();
    EXPECT_TRUE(thread.waitThread());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.runs.load(), 1);
    // A waited thread may start again.
    ASSERT_TRUE(thread.startThread());
    // Nothing closes the gate again, so the second run ends without another open().
    EXPECT_TRUE(thread.waitThread());
    EXPECT_EQ(thread.runs.load(), 2);
}

TEST(kxWaitCondition, TimeOutReturnsFalseWithTheMutexHeld) {
    kx::kxMutex mutex;
    kx::kxWaitCondition condition;
    mutex.lock();
    while (condition.wait(mutex, 1)) {
        // spurious wake-up: nobody wakes this condition, so a time-out comes
    }
    EXPECT_FALSE(mutex.tryLock());  // still held by this thread
    mutex.unlock();
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

}  // namespace
