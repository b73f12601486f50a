/*
 * Runs jobs through ConcurrentPool by way of Map, MapReduce and Sort, and checks what callers may
 * rely on. Jobs count their runs in atomics or record threads under a mutex, and the totals are
 * compared once the call has returned, since a run blocks its caller until it is over. Most
 * properties are checked with pools of 1, 3 and 8 threads, because a pool of one works on the
 * calling thread while larger ones use workers. Cancelling, exceptions, nested runs and competing
 * callers are covered too. The last tests look at two parts on their own: the notifier proxy and
 * the run state shared by solver copies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxSystemUtils.h"

namespace {

using kx::ConcurrentPool;
using kx::kxProgressNotifierInterface;
namespace concurrent = kx::concurrent;

// Gives 0 to n - 1, so an item is also its own index and a job can address its counter directly. n
// must not be negative, as it is cast to size_t.
std::vector<int> Iota(int n) {
    std::vector<int> items(static_cast<size_t>(n));
    std::iota(items.begin(), items.end(), 0);
    return items;
}

// Records the progress it receives and the threads that deliver it.
class RecordingNotifier : public kx::kxProgressNotifierBase {
public:
    double lastProgress = 0.0;
    std::set<std::thread::id> progressThreads;

protected:
    void onProgressChanged(double progress) override {
        lastProgress = progress;
        // The set has no lock, which is sound only while progress arrives on one thread;
        // ProgressCountsEveryJobAndReachesTheEnd checks that.
        progressThreads.insert(std::this_thread::get_id());
    }
};

// Runs back to back and runs after pauses long enough for idle threads to fall asleep: each one
// completes, every job run once.
void ExpectRunsAfterPausesComplete(int threads) {
    ConcurrentPool pool(threads);
    for (int round = 0; round < 40; ++round) {
        if (round % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        // Sizes cycle through 1, 17, 33, 49 and 65, so some runs have fewer jobs than threads and
        // leave workers with nothing to do.
        std::vector<std::atomic<int>> runs(static_cast<size_t>(1 + round % 5 * 16));
        ASSERT_TRUE(concurrent::MapIndices(
            runs.size(), [&runs](size_t i) { runs[i].fetch_add(1); }, &pool));
        for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "round " << round;
    }
}

class PoolRun : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Threads, PoolRun, ::testing::Values(1, 3, 8));

TEST_P(PoolRun, EveryJobRunsOnceWhateverTheBatchLimit) {
    ConcurrentPool pool(GetParam());
    // 0 means no cap, 1 hands out single jobs, 7 does not divide 997 evenly, and 1000 exceeds the
    // number of items.
    for (uint64_t batchLimit : {0u, 1u, 7u, 1000u}) {
        const std::vector<int> items = Iota(997);
        std::vector<std::atomic<int>> runs(items.size());
        const bool finished = concurrent::Map(
            items, [&runs](int item) { runs[static_cast<size_t>(item)].fetch_add(1); }, batchLimit, &pool,
            nullptr);
        EXPECT_TRUE(finished);
        for (size_t i = 0; i < runs.size(); ++i) {
            ASSERT_EQ(runs[i].load(), 1) << "item " << i << ", batch limit " << batchLimit;
        }
    }
}

TEST_P(PoolRun, RunsBackToBackAndAfterIdlePausesComplete) { ExpectRunsAfterPausesComplete(GetParam()); }

// Each thread's first take, seen through a gate that holds every thread at its first job until all
// the expected takers have started: takes come from the end of the queue, (in flight + queued) /
// threads jobs each, at least one, at most the limit.
TEST(ConcurrentPool, FirstTakesFollowTheBatchRule) {
    struct Case {
        int jobs, threads;
        uint64_t limit;
        int batch;  // of every first take
    };
    for (const Case& c : {Case{10, 4, 0, 2}, Case{3, 8, 0, 1}, Case{10, 4, 1, 1}, Case{64, 4, 3, 3}}) {
        // For 10 jobs on 4 threads a take is 10 / 4 = 2 jobs, which would serve five takers, so
        // all four threads get one. For 3 jobs on 8 threads a take is one job and only three
        // threads can take part.
        const int takers = std::min(c.threads, c.jobs / c.batch);
        std::mutex mutex;
        std::condition_variable started;
        std::set<std::thread::id> threadsSeen;
        std::map<int, std::thread::id> ranBy;
        const auto arrive = [&](int job) {
            std::unique_lock<std::mutex> lock(mutex);
            const std::thread::id self = std::this_thread::get_id();
            ranBy[job] = self;
            // Only a thread's first job waits at the gate. While it waits its whole batch counts
            // as in flight, so in flight plus queued stays at the job count and each first take
            // has the same size.
            if (!threadsSeen.insert(self).second) return;
            started.notify_all();
            // The limit only keeps a broken rule (fewer takers than expected) from hanging.
            started.wait_for(lock, std::chrono::seconds(30),
                             [&] { return int(threadsSeen.size()) >= takers; });
        };
        ConcurrentPool pool(c.threads);
        ASSERT_TRUE(concurrent::Map(Iota(c.jobs), arrive, c.limit, &pool, nullptr));
        ASSERT_EQ(int(ranBy.size()), c.jobs);
        std::set<std::thread::id> firstTakers;
        for (int take = 0; take < takers; ++take) {
            // With 10 jobs in takes of 2, the takes end at jobs 9, 7, 5 and 3, and each must have
            // run on the same thread as the job just below it.
            const int last = c.jobs - 1 - take * c.batch;
            firstTakers.insert(ranBy.at(last));
            for (int k = 1; k < c.batch; ++k) {
                EXPECT_EQ(ranBy.at(last - k), ranBy.at(last)) << c.jobs << " jobs on " << c.threads;
            }
        }
        // Fewer distinct threads than takes would mean that one thread got two of the first takes.
        EXPECT_EQ(int(firstTakers.size()), takers) << c.jobs << " jobs on " << c.threads;
    }
}

// More threads than cores: idle threads sleep at once.
TEST(ConcurrentPool, MoreThreadsThanCoresCompleteRunsAfterIdlePauses) {
    // hardware_concurrency() may return 0 when the count is unknown; the pool then has one thread.
    ExpectRunsAfterPausesComplete(static_cast<int>(std::thread::hardware_concurrency()) + 1);
}

TEST_P(PoolRun, ResultsStayInItemOrder) {
    ConcurrentPool pool(GetParam());
    const std::vector<int> items = Iota(300);
    // The old element must disappear: Map sizes the results to the items instead of appending to
    // what is there.
    std::vector<long> results = {42};
    ASSERT_TRUE(concurrent::Map(
        items, results, [](int item) { return static_cast<long>(item) * item; }, 4, &pool, nullptr));
    ASSERT_EQ(results.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(results[i], static_cast<long>(i * i));
    }
}

struct Tally {
    long sum = 0;
    std::map<int, int> seen;  // item -> times reduced
    // Joins the tallies that the workers filled separately. Adding is independent of order, so the
    // total does not depend on which worker finishes first.
    void merge(const Tally& other) {
        sum += other.sum;
        for (const auto& [item, count] : other.seen) seen[item] += count;
    }
};

TEST_P(PoolRun, MapReduceIsExactAndClearsTheOutput) {
    ConcurrentPool pool(GetParam());
    const std::vector<int> items = Iota(2000);
    Tally output;
    // Leftovers that must not survive: a kept sum would make the total 5 too small, and the key -1
    // would come first in the map, where the check for a first key of 0 finds it.
    output.sum = -5;
    output.seen[-1] = 1;
    const bool finished = concurrent::MapReduce(
        items, output,
        [](int item, Tally& local) {
            local.sum += item;
            local.seen[item] += 1;
        },
        3, &pool, nullptr);
    EXPECT_TRUE(finished);
    // The sum of 0 to 1999 is 1999000. The sum alone could hide a lost item balanced by a repeated
    // one, so the count per item is checked as well.
    EXPECT_EQ(output.sum, 1999L * 2000L / 2);
    ASSERT_EQ(output.seen.size(), items.size());
    EXPECT_EQ(output.seen.begin()->first, 0);
    for (const auto& [item, count] : output.seen) ASSERT_EQ(count, 1) << item;
}

TEST_P(PoolRun, ProgressCountsEveryJobAndReachesTheEnd) {
    ConcurrentPool pool(GetParam());
    RecordingNotifier notifier;
    const std::vector<int> items = Iota(64);
    std::atomic<int> runs{0};
    ASSERT_TRUE(concurrent::Map(
        items, [&runs](int) { ++runs; }, 1, &pool, &notifier));
    EXPECT_EQ(runs.load(), 64);
    EXPECT_DOUBLE_EQ(notifier.lastProgress, 1.0);
    // The notifier's progress is only ever touched by the thread that started the run.
    EXPECT_EQ(notifier.progressThreads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_P(PoolRun, AJobThatCancelsStopsTheHandOut) {
    ConcurrentPool pool(GetParam());
    // With no cap a worker holds a large share of the jobs at once: the cancel must drop the rest of
    // its batch too.
    for (uint64_t batchLimit : {1u, 0u}) {
        RecordingNotifier notifier;
        const std::vector<int> items = Iota(500);
        std::atomic<int> runs{0};
        std::atomic<int> startedAfterCancel{0};
        const bool finished = concurrent::Map(
            items,
            [&](int, kxProgressNotifierInterface& run) {
                // Asked before the job counts itself, so the job that cancels is not taken for one
                // started after the cancel.
                if (run.shouldCancel()) ++startedAfterCancel;
                // The atomic increment yields 10 to exactly one job, so there is one cancel per
                // run however many workers there are.
                if (++runs == 10) run.cancel();
            },
            batchLimit, &pool, &notifier);
        EXPECT_FALSE(finished) << "batch limit " << batchLimit;
        // The job cancelled only the interface it was handed; the request must have travelled on
        // to the caller's notifier.
        EXPECT_TRUE(notifier.shouldCancel());
        EXPECT_LT(runs.load(), 500);
        // Only jobs already started when the cancel came (one per other worker at most) still run.
        EXPECT_LE(startedAfterCancel.load(), pool.getThreadCount() - 1) << "batch limit " << batchLimit;
        if (pool.getThreadCount() == 1) {
            EXPECT_EQ(runs.load(), 10);
        }
    }
}

TEST_P(PoolRun, ACancelledNotifierRunsNothing) {
    ConcurrentPool pool(GetParam());
    RecordingNotifier notifier;
    notifier.cancel();
    std::atomic<int> runs{0};
    Tally output;
    // False here means the run did not finish, although no job failed: the cancel was already
    // pending when it started.
    EXPECT_FALSE(concurrent::MapReduce(
        Iota(50), output, [&runs](int, Tally&) { ++runs; }, 1, &pool, &notifier));
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(output.sum, 0);
}

TEST_P(PoolRun, AnExceptionFailsTheRunAndThePoolStaysUsable) {
    ConcurrentPool pool(GetParam());
    const std::vector<int> items = Iota(400);
    std::atomic<int> runs{0};
    // The exception thrown in a job must come out of Map on the calling thread. How many other
    // jobs ran before that depends on timing, so the count is not checked here.
    EXPECT_THROW(concurrent::Map(
                     items,
                     [&runs](int item) {
                         ++runs;
                         if (item == 350) throw std::runtime_error("job failed");
                     },
                     1, &pool, nullptr),
                 std::runtime_error);

    // When every job throws, each worker fails on its first job and nothing more is taken.
    runs = 0;
    EXPECT_THROW(concurrent::Map(
                     items,
                     [&runs](int) {
                         ++runs;
                         throw std::runtime_error("job failed");
                     },
                     1, &pool, nullptr),
                 std::runtime_error);
    EXPECT_GE(runs.load(), 1);
    // A worker that fails takes no second job, so the thread count is the upper bound; fewer run
    // when the failure is noticed before some workers start.
    EXPECT_LE(runs.load(), pool.getThreadCount());

    // Neither failed run may leave queued jobs or a stored exception behind: the next run has to
    // finish with exactly 400 calls.
    std::atomic<int> again{0};
    EXPECT_TRUE(concurrent::Map(
        items, [&again](int) { ++again; }, 0, &pool, nullptr));
    EXPECT_EQ(again.load(), 400);
}

TEST_P(PoolRun, EachWorkerHasItsOwnFunctorCopy) {
    ConcurrentPool pool(GetParam());
    std::mutex mutex;
    std::map<const void*, std::thread::id> copies;  // functor copy -> thread using it
    bool shared = false;
    struct Probe {
        std::mutex* mutex;
        std::map<const void*, std::thread::id>* copies;
        bool* shared;
        int calls = 0;  // written without a lock: a copy used by two threads is a race
        void operator()(int) {
            ++calls;
            std::lock_guard<std::mutex> lock(*mutex);
            // The address of the functor identifies the copy. emplace keeps the first thread
            // recorded for it, so a different thread arriving later reveals a shared copy.
            auto [it, inserted] = copies->emplace(this, std::this_thread::get_id());
            if (!inserted && it->second != std::this_thread::get_id()) *shared = true;
        }
    };
    ASSERT_TRUE(concurrent::Map(Iota(200), Probe{&mutex, &copies, &shared}, 2, &pool, nullptr));
    EXPECT_FALSE(shared);
    EXPECT_GE(copies.size(), 1u);
    EXPECT_LE(copies.size(), static_cast<size_t>(pool.getThreadCount()));
}

TEST_P(PoolRun, ARunStartedFromAJobOfTheSamePoolCompletes) {
    ConcurrentPool pool(GetParam());
    std::atomic<int> inner{0};
    ASSERT_TRUE(concurrent::Map(
        Iota(6),
        [&](int) {
            // All workers may be busy with outer jobs at this point, so an inner run that waited
            // for a free one could hang. Six outer jobs of ten inner ones make 60.
            EXPECT_TRUE(concurrent::Map(
                Iota(10), [&inner](int) { ++inner; }, 1, &pool, nullptr));
        },
        1, &pool, nullptr));
    EXPECT_EQ(inner.load(), 60);
}

TEST_P(PoolRun, ConcurrentCallersTakeTurns) {
    ConcurrentPool pool(GetParam());
    std::vector<long> sums(4, 0);
    std::vector<std::thread> callers;
    // The vector has its final size before any thread starts and each caller writes only its own
    // slot, so the sums need no lock.
    for (size_t c = 0; c < sums.size(); ++c) {
        callers.emplace_back([&pool, &sums, c] {
            std::vector<long> results;
            ASSERT_TRUE(concurrent::Map(
                Iota(500), results,
                [c](int item) { return static_cast<long>(item) * static_cast<long>(c + 1); }, 5, &pool,
                nullptr));
            sums[c] = std::accumulate(results.begin(), results.end(), 0L);
        });
    }
    for (std::thread& caller : callers) caller.join();
    for (size_t c = 0; c < sums.size(); ++c) {
        // Each caller scales its items by c + 1, giving 124750, 249500, 374250 and 499000. Results
        // mixed up between two callers would therefore change a sum.
        EXPECT_EQ(sums[c], 499L * 500L / 2 * static_cast<long>(c + 1));
    }
}

// Keys with many ties (payload: the input position) and distinct keys, sorted in slices whatever
// the size: ties keep the multiset, distinct keys give std::sort's order exactly.
TEST_P(PoolRun, SortOrdersLikeStdSort) {
    ConcurrentPool pool(GetParam());
    // Seeded with the thread count, so a failing case can be repeated with the same input.
    std::mt19937 random(GetParam());
    const auto byKey = [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
        return a.first < b.first;
    };
    for (const size_t size : {0u, 1u, 2u, 3u, 7u, 1000u, 4097u, 30011u, 200003u, 1000003u}) {
        // Distinct keys, many ties spread over the buckets, and two keys (a bucket too large).
        for (const int keys : {0, 50, 2}) {
            const bool ties = keys != 0;
            SCOPED_TRACE(std::to_string(size) +
                         (ties ? " with keys below " + std::to_string(keys) : " distinct"));
            std::vector<std::pair<int, int>> items(size);
            // The second member is the input position. It makes every pair unique even when keys
            // tie, so a lost or doubled item shows up in the comparison.
            for (size_t i = 0; i < size; ++i)
                items[i] = {ties ? int(random() % unsigned(keys)) : int(i), int(i)};
            if (!ties) std::shuffle(items.begin(), items.end(), random);
            std::vector<std::pair<int, int>> expected = items;
            concurrent::Sort(items, byKey, &pool, 2);
            // Must come before the full sorts below, which would put even a wrongly ordered result
            // in order.
            ASSERT_TRUE(std::is_sorted(items.begin(), items.end(), byKey));
            // std::sort leaves the order of equal keys open, so with ties both sides are sorted by
            // the whole pair first and compared as multisets.
            if (ties) {
                std::sort(items.begin(), items.end());
                std::sort(expected.begin(), expected.end());
            } else {
                std::sort(expected.begin(), expected.end(), byKey);
            }
            ASSERT_EQ(items, expected);
        }
    }
}

// Ties in std::sort's order: the items refilled and sorted again when the slices met two equal ones.
TEST_P(PoolRun, SortAsStdSortKeepsItsOrderOfTies) {
    ConcurrentPool pool(GetParam());
    std::mt19937 random(7);
    const auto byKey = [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
        return a.first < b.first;
    };
    std::vector<std::pair<int, int>> input(20000);
    // 20000 items share 300 keys, so ties are certain and the refill path is certain to be needed
    // on more than one thread.
    for (size_t i = 0; i < input.size(); ++i) input[i] = {int(random() % 300), int(i)};
    std::vector<std::pair<int, int>> expected = input;
    std::sort(expected.begin(), expected.end(), byKey);
    std::vector<std::pair<int, int>> items = input;
    int refills = 0;
    concurrent::SortAsStdSort(
        items, byKey,
        [&] {
            ++refills;
            // Restores the input sequence exactly. The order std::sort gives to ties depends on
            // the order it starts from, so refilling with the same items in another order would
            // break the match with expected.
            items = input;
        },
        &pool, 2);
    EXPECT_EQ(items, expected);
    // A pool of one gets the tie order right at the first attempt and must not ask for a refill;
    // larger pools ask exactly once.
    EXPECT_EQ(refills, GetParam() > 1 ? 1 : 0);
}

TEST_P(PoolRun, SortFromAJobOfTheSamePoolRunsOnTheCaller) {
    ConcurrentPool pool(GetParam());
    std::vector<std::vector<int>> lists(4);
    for (size_t k = 0; k < lists.size(); ++k) {
        lists[k] = Iota(5000);
        std::reverse(lists[k].begin(), lists[k].end());
    }
    std::vector<size_t> slots = {0, 1, 2, 3};
    // Each job sorts a different list, so the jobs share nothing but the pool that their inner
    // sorts are also given.
    ASSERT_TRUE(concurrent::Map(
        slots, [&](size_t k) { concurrent::Sort(lists[k], std::less<int>(), &pool, 2); }, 1, &pool, nullptr));
    for (const std::vector<int>& list : lists) EXPECT_EQ(list, Iota(5000));
}

TEST(ConcurrentPool, OneThreadRunsOnTheCallerInDescendingOrder) {
    ConcurrentPool pool(1);
    std::vector<int> order;
    std::set<std::thread::id> threads;
    ASSERT_TRUE(concurrent::Map(
        Iota(5),
        [&](int item) {
            // No lock is needed, because a pool of one runs its jobs on the calling thread. The
            // order is descending since jobs are taken from the end of the queue.
            order.push_back(item);
            threads.insert(std::this_thread::get_id());
        },
        1, &pool, nullptr));
    EXPECT_EQ(order, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(ConcurrentPool, SeveralThreadsNeverRunJobsOnTheCaller) {
    ConcurrentPool pool(4);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    ASSERT_TRUE(concurrent::Map(
        Iota(100),
        [&](int) {
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        },
        1, &pool, nullptr));
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    // Only an upper bound: quick workers may take all the jobs before the others wake.
    EXPECT_LE(threads.size(), 4u);
}

TEST(ConcurrentPool, EmptyRunLeavesTheNotifierAlone) {
    ConcurrentPool pool(2);
    RecordingNotifier notifier;
    notifier.cancel();
    // True in spite of the cancelled notifier: with no items there is nothing left undone, and no
    // progress is reported either.
    EXPECT_TRUE(concurrent::Map(
        std::vector<int>(), [](int) {}, 1, &pool, &notifier));
    EXPECT_EQ(notifier.progressThreads.size(), 0u);
}

TEST(ConcurrentPool, ThreadCountBelowOneMeansOne) {
    // Zero and negative counts are raised to one, so a computed thread count need not be checked
    // before it is passed.
    EXPECT_EQ(ConcurrentPool(0).getThreadCount(), 1);
    EXPECT_EQ(ConcurrentPool(-3).getThreadCount(), 1);
}

TEST(ConcurrentPool, ProcessWidePool) {
    ConcurrentPool* pool = concurrent::GetConcurrentPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool, concurrent::GetConcurrentPool());
    EXPECT_EQ(pool->getThreadCount(), kx::kxSystemUtils::GetIdealThreadCount());
    std::atomic<int> runs{0};
    // A null pool is accepted and all jobs still run.
    EXPECT_TRUE(concurrent::Map(
        Iota(20), [&runs](int) { ++runs; }, 1, nullptr, nullptr));
    EXPECT_EQ(runs.load(), 20);
}

TEST(ConcurrentPool, ProxyForwardsIncrementsOnlyWhenUpdated) {
    RecordingNotifier target;
    // No closer is passed, so the group stays open until endStepGroup() is called at the end of
    // the test.
    target.beginStepGroupWeights({1.0}, 10.0, nullptr);
    ConcurrentPool::ProgressNotifierProxy proxy(target);
    std::thread([&proxy] {
        proxy.incrementCurrentStepProgress(3.0);
        proxy.endStepGroup();  // step structure from another thread is ignored
        proxy.cancel();
    }).join();
    // The increment made on the other thread is held back until updateProxy(), whereas the cancel
    // goes through at once. After the update 3 of 10 units give 0.3.
    EXPECT_DOUBLE_EQ(target.getProgress(), 0.0);
    EXPECT_TRUE(target.shouldCancel());
    proxy.updateProxy();
    EXPECT_DOUBLE_EQ(target.getProgress(), 0.3);
    // The same call that was ignored on the other thread takes effect on the thread that made the
    // proxy.
    proxy.endStepGroup();
    EXPECT_DOUBLE_EQ(target.getProgress(), 1.0);
}

// A solver's run state is freed by its last holder, whichever thread that is.
struct ProbeSolver : ConcurrentPool::RecursiveSolverInterface<int> {
    ProbeSolver() = default;
    ProbeSolver(const ProbeSolver&) = default;
    void solveJob(int&, kxProgressNotifierInterface&) override {}
    // A weak pointer lets the test watch the state without keeping it alive or adding to its use
    // count.
    std::weak_ptr<SolverContext> watch() const { return context(); }
};

TEST(ConcurrentPool, SolverCopiesShareTheRunStateUntilTheLastGoes) {
    // Raw pointers let the test choose when and on which thread each solver dies. The copy shares
    // the state of the first, hence a use count of 2.
    auto* first = new ProbeSolver();
    const std::weak_ptr<ProbeSolver::SolverContext> state = first->watch();
    auto* second = new ProbeSolver(*first);
    EXPECT_EQ(state.use_count(), 2);
    delete first;
    EXPECT_FALSE(state.expired());
    // Deleting through SolverBase relies on its virtual destructor; the last reference is then
    // released on this thread, not on the one that created the state.
    std::thread([second] { delete static_cast<ConcurrentPool::SolverBase*>(second); }).join();
    EXPECT_TRUE(state.expired());
}

}  // namespace
