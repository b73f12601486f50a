#pragma once
// Concurrent pool: a fixed set of worker threads that runs one solver run at a time, and the map and
// map-reduce runs built on it.
//
// A run hands a list of jobs to one solver per pool thread (copies of a template solver, so each
// thread has its own functor and its own partial result). Workers take batches of jobs from the end
// of the shared list under the pool's mutex and solve them without it; a worker that finds the list
// empty leaves the run. Between runs an idle thread watches for the next one for 0.2 ms before it
// sleeps (when the pool has no more threads than the machine has cores), yielding now and then, and
// the caller watches for the end of its run as long: short runs in a row then seldom wait for a
// thread to wake. Before each take and each job a worker asks the run's notifier whether to cancel;
// once it says so, the jobs not yet started (the rest of its batch, those not yet taken) are dropped
// unrun and the run returns false. A one-thread pool starts no thread: its runs execute on the
// calling thread. A run started from inside a job of the same pool also executes on the calling
// thread (it would otherwise wait for its own pool forever).
//
// Progress: a run with a notifier opens one step group on it counting the jobs, and reports each
// finished batch. With several threads the workers report through a ProgressNotifierProxy that the
// calling thread forwards to the notifier every 100 ms, so the notifier is only touched by the
// thread that owns it (except shouldCancel/cancel, which every notifier accepts from any thread).
//
// Failures: a job that fails calls cancel() on the notifier it is given (that cancels the run). A
// job that throws does the same on its behalf; the run then ends as a cancelled one and the first
// exception is rethrown on the calling thread.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxThread.h"

namespace kx {

class ConcurrentPool {
public:
    // threadCount below 1 is taken as 1.
    explicit ConcurrentPool(int threadCount);
    ConcurrentPool(const ConcurrentPool&) = delete;
    ConcurrentPool& operator=(const ConcurrentPool&) = delete;
    // Stops and joins the threads. No run may be in progress.
    ~ConcurrentPool();

    int getThreadCount() const { return mThreadCount; }
    // True when the calling thread is one of this pool's threads or runs a job of this pool inline:
    // a run it starts then runs on that thread alone.
    bool isCallingThreadInRun() const;

    // Root of every solver run by the pool.
    class SolverBase {
    public:
        virtual ~SolverBase() = default;
        SolverBase& operator=(const SolverBase&) = delete;

        // The worker loop of one thread: entered and left with mutex held; jobCondition is the run's
        // work condition, used with mutex by solvers whose workers wait for one another.
        virtual void processJobs(kxMutex& mutex, kxWaitCondition& jobCondition) noexcept = 0;
        // Called on the run's calling thread, before the run starts.
        virtual void beforeProcessing() {}

    protected:
        SolverBase() = default;
        SolverBase(const SolverBase&) = default;
    };

    // Notifier handed to the jobs of a multi-thread run. shouldCancel and cancel go straight to the
    // target. Progress increments may come from any thread and are kept until updateProxy forwards
    // them; the other progress calls are forwarded at once when made on the thread that created the
    // proxy, and ignored on other threads (a step structure cannot be shared by concurrent jobs).
    class ProgressNotifierProxy : public kxProgressNotifierInterface {
    public:
        explicit ProgressNotifierProxy(kxProgressNotifierInterface& target);

        bool shouldCancel() const override { return mTarget.shouldCancel(); }
        void cancel() override { mTarget.cancel(); }

        void beginStepGroupWeights(const std::vector<double>& weights, double maxProgress,
                                   kxProgressNotifierGroupCloser* closer) override;
        void endStepGroup() override;
        void changeCurrentStep(int step) override;
        void setCurrentStepMaxProgress(double maxProgress) override;
        void setCurrentStepProgress(double progress) override;
        void incrementCurrentStepProgress(double increment) override;

        // Forwards the increments received since the last call. Creating thread only.
        void updateProxy();

    private:
        bool onOwnerThread() const { return std::this_thread::get_id() == mOwner; }

        kxProgressNotifierInterface& mTarget;  // the run's notifier
        const std::thread::id mOwner;          // the thread that may touch mTarget's progress
        std::mutex mMutex;                     // guards mPendingIncrement
        double mPendingIncrement = 0.0;        // progress reported and not yet forwarded
    };

    // Solver taking jobs of type Job from the run's shared list. Copies share the run's context.
    template <class Job>
    class RecursiveSolverInterface;

    // Runs jobs with one copy of solver per pool thread (solver must derive from
    // RecursiveSolverInterface<Solver::JobType> and be copy-constructible). Empties jobs. batchLimit
    // caps the jobs a worker takes at a time (0: no cap). notifier may be null (no progress, no
    // outside cancellation). True unless the run was cancelled. Only one run at a time uses the
    // pool; a second caller waits for the first to end.
    template <class Solver>
    bool solveRecurse(std::vector<typename Solver::JobType>& jobs, const Solver& solver, uint64_t batchLimit,
                      kxProgressNotifierInterface* notifier);

private:
    // Runs the prepared solvers (one per pool thread, or one for an inline run) and returns when all
    // have left their loop. proxy, when given, is forwarded every 100 ms meanwhile.
    void runSolvers(const std::vector<SolverBase*>& solvers, bool inlineRun, ProgressNotifierProxy* proxy);
    void threadMain(size_t slot);

    int mThreadCount = 1;                  // fixed at construction, at least 1
    bool mWatch = false;                   // idle threads and callers watch before they sleep
    std::atomic<uint64_t> mRuns{0};        // runs started, bumped under mMutex; watched unlocked
    kxMutex mMutex;                        // guards everything below and the running context
    kxWaitCondition mStartCondition;       // wakes threads when their slot gets a solver, or to stop
    kxWaitCondition mJobCondition;         // the running context's work condition
    kxWaitCondition mCompletionCondition;  // the run's last thread left its loop, or a run ended
    bool mBusy = false;                    // a run is in progress
    bool mStop = false;                    // the destructor asks the threads to end
    std::atomic<size_t> mWorking{0};       // threads of the current run still in their loop; changed
                                           // under mMutex, watched unlocked
    std::vector<SolverBase*> mSlots;       // per thread: the solver to run, null when idle
    std::vector<std::thread> mThreads;     // empty for a one-thread pool
};

template <class Job>
class ConcurrentPool::RecursiveSolverInterface : public SolverBase {
public:
    using JobType = Job;

    // State of one run, shared by the template solver and its copies; guarded by the pool's mutex
    // while the run is in progress.
    struct SolverContext {
        std::unique_ptr<ProgressNotifierProxy> proxy;  // owned; multi-thread runs with a notifier
        std::unique_ptr<kxProgressNotifierCancelSupportOnly> cancelOnly;  // owned; runs without one
        kxProgressNotifierInterface* progress = nullptr;  // told each finished batch; may be null
        kxProgressNotifierInterface* cancel = nullptr;    // asked before each job; given to the jobs
        std::vector<Job> pending;                         // jobs not yet taken; taken from the end
        uint64_t inFlight = 0;                            // jobs taken and not finished
        uint64_t solverCount = 0;                         // workers of the run
        uint64_t batchLimit = 0;                          // largest take; 0 = no cap
        std::exception_ptr error;                         // first exception a job threw

        void clearContext() {
            proxy.reset();
            cancelOnly.reset();
            progress = nullptr;
            cancel = nullptr;
            pending.clear();
            inFlight = solverCount = batchLimit = 0;
            error = nullptr;
        }
    };

    RecursiveSolverInterface() : mContext(std::make_shared<SolverContext>()) {}
    // Releases the work array, then the share of the context (the last holder frees it, on any
    // thread), then SolverBase.
    ~RecursiveSolverInterface() override = default;

    void processJobs(kxMutex& mutex, kxWaitCondition&) noexcept final;

protected:
    // A copy shares the context and starts with an empty work array.
    RecursiveSolverInterface(const RecursiveSolverInterface& other)
        : SolverBase(other), mContext(other.mContext) {}

    // Solves one job, without the pool's lock. notifier is the run's: ask it, or cancel the run
    // through it on failure.
    virtual void solveJob(Job& job, kxProgressNotifierInterface& notifier) = 0;
    // Called with the pool's lock held once this worker finds no job left: the reduction step.
    virtual void endProcessing() {}

    const std::shared_ptr<SolverContext>& context() const { return mContext; }

private:
    friend class ConcurrentPool;

    std::shared_ptr<SolverContext> mContext;  // the run's state, shared with the other copies
    std::vector<Job> mBatch;                  // jobs this worker has taken and is solving
};

namespace concurrentImpl {

// Locks mutex, trying a moment without sleeping first: the pool's lock is held for a few
// instructions at a time, and a thread put to sleep on it takes far longer than that to wake.
void lockBriefly(kxMutex& mutex);

}  // namespace concurrentImpl

// Jobs never add jobs: a worker that finds none left is done with the run, whatever others still
// solve (the run ends when every worker has left).
template <class Job>
void ConcurrentPool::RecursiveSolverInterface<Job>::processJobs(kxMutex& mutex, kxWaitCondition&) noexcept {
    SolverContext& run = *mContext;
    for (;;) {
        if (run.error || run.cancel->shouldCancel()) {
            run.pending.clear();
        }
        if (run.pending.empty()) {
            try {
                endProcessing();
            } catch (...) {
                if (!run.error) run.error = std::current_exception();
            }
            return;
        }

        const uint64_t pendingCount = run.pending.size();
        uint64_t batch = (run.inFlight + pendingCount) / run.solverCount;
        if (batch > pendingCount) batch = pendingCount;
        if (batch < 1) batch = 1;
        if (run.batchLimit != 0 && batch > run.batchLimit) batch = run.batchLimit;
        for (uint64_t i = 0; i < batch; ++i) {
            mBatch.push_back(std::move(run.pending.back()));
            run.pending.pop_back();
        }
        run.inFlight += batch;
        mutex.unlock();

        std::exception_ptr failure;
        uint64_t solved = 0;
        try {
            for (Job& job : mBatch) {
                if (run.cancel->shouldCancel()) break;
                solveJob(job, *run.cancel);
                ++solved;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        mBatch.clear();

        concurrentImpl::lockBriefly(mutex);
        run.inFlight -= batch;
        if (failure) {
            if (!run.error) run.error = failure;
            run.cancel->cancel();
        }
        if (run.progress != nullptr) {
            run.progress->incrementCurrentStepProgress(static_cast<double>(solved));
        }
    }
}

template <class Solver>
bool ConcurrentPool::solveRecurse(std::vector<typename Solver::JobType>& jobs, const Solver& solver,
                                  uint64_t batchLimit, kxProgressNotifierInterface* notifier) {
    using Interface = RecursiveSolverInterface<typename Solver::JobType>;
    static_assert(std::is_base_of<Interface, Solver>::value,
                  "solveRecurse needs a solver derived from RecursiveSolverInterface");
    if (jobs.empty()) {
        return true;
    }
    const bool inlineRun = isCallingThreadInRun();
    const size_t solverCount = inlineRun ? 1u : static_cast<size_t>(mThreadCount);

    std::vector<std::unique_ptr<Solver>> copies;
    copies.reserve(solverCount);
    for (size_t i = 0; i < solverCount; ++i) {
        copies.push_back(std::make_unique<Solver>(solver));
    }

    typename Interface::SolverContext& run = *static_cast<const Interface&>(solver).mContext;
    run.clearContext();
    const double jobCount = static_cast<double>(jobs.size());
    run.pending = std::move(jobs);
    jobs.clear();
    run.solverCount = solverCount;
    run.batchLimit = batchLimit;
    if (notifier != nullptr) {
        kxProgressNotifierInterface* seen = notifier;
        if (solverCount > 1) {
            run.proxy = std::make_unique<ProgressNotifierProxy>(*notifier);
            seen = run.proxy.get();
        }
        seen->beginStepGroupWeights({1.0}, jobCount, nullptr);
        run.progress = seen;
        run.cancel = seen;
    } else {
        run.cancelOnly = std::make_unique<kxProgressNotifierCancelSupportOnly>();
        run.cancel = run.cancelOnly.get();
    }

    std::vector<SolverBase*> workers;
    workers.reserve(solverCount);
    for (auto& copy : copies) {
        copy->beforeProcessing();
        workers.push_back(copy.get());
    }
    runSolvers(workers, inlineRun, run.proxy.get());

    const bool cancelled = run.cancel->shouldCancel();
    if (run.progress != nullptr) {
        if (run.proxy) run.proxy->updateProxy();
        run.progress->endStepGroup();
    }
    const std::exception_ptr error = run.error;
    run.clearContext();
    copies.clear();
    if (error) {
        std::rethrow_exception(error);
    }
    return !cancelled;
}

namespace concurrentImpl {

// One job of a map run: the caller's item (alive during the run) and its result slot (null when
// results are not kept).
template <class Item, class Result>
struct MapFunctorJob {
    const Item* item = nullptr;
    Result* result = nullptr;
};

// Reduction of a plain map run: nothing.
struct ReduceDummy {
    void operator()() const {}
};

// Calls functor(args..., notifier) when the functor takes the run's notifier (or a cancel interface),
// else functor(args...).
template <class Functor, class... Args>
decltype(auto) invokeWithNotifier(Functor& functor, kxProgressNotifierInterface& notifier, Args&&... args) {
    if constexpr (std::is_invocable_v<Functor&, Args..., kxProgressNotifierInterface&>) {
        return functor(std::forward<Args>(args)..., notifier);
    } else {
        return functor(std::forward<Args>(args)...);
    }
}

// Adapts a functor whose result is not wanted: the job's result is true.
template <class Functor, class Item>
class IgnoreResultFunctor {
public:
    explicit IgnoreResultFunctor(const Functor& functor) : mFunctor(functor) {}
    bool operator()(const Item& item, kxProgressNotifierInterface& notifier) {
        invokeWithNotifier(mFunctor, notifier, item);
        return true;
    }

private:
    Functor mFunctor;
};

// Map solver: result = functor(item[, notifier]) for each job; every worker owns a copy of the
// functor and, when it finds no job left, calls its copy of the reducer under the pool's lock.
template <class Item, class Result, class Functor, class Reduce = ReduceDummy>
class MapFunctor : public ConcurrentPool::RecursiveSolverInterface<MapFunctorJob<Item, Result>> {
public:
    using Job = MapFunctorJob<Item, Result>;

    explicit MapFunctor(const Functor& functor, const Reduce& reduce = Reduce())
        : mFunctor(functor), mReduce(reduce) {}
    MapFunctor(const MapFunctor&) = default;

protected:
    void solveJob(Job& job, kxProgressNotifierInterface& notifier) override {
        if (job.result != nullptr) {
            *job.result = invokeWithNotifier(mFunctor, notifier, *job.item);
        } else {
            invokeWithNotifier(mFunctor, notifier, *job.item);
        }
    }
    void endProcessing() override { mReduce(); }

private:
    Functor mFunctor;
    Reduce mReduce;
};

// Map-reduce solver: functor(item, local[, notifier]) fills a fresh local result per job, which is
// merged into the worker's own result (Result::merge); when the worker finds no job left, its result
// is merged into the run's shared result under the pool's lock. Result: default-constructible,
// assignable, with merge(const Result&); the partial results are handed over as rvalues, so a
// merge(Result&&) may take their storage instead of copying it.
template <class Item, class Result, class Functor>
class MapReduceFunctor : public ConcurrentPool::RecursiveSolverInterface<MapFunctorJob<Item, Result>> {
public:
    using Job = MapFunctorJob<Item, Result>;

    MapReduceFunctor(const Functor& functor, std::shared_ptr<Result> shared)
        : mFunctor(functor), mShared(std::move(shared)) {}
    MapReduceFunctor(const MapReduceFunctor&) = default;

    void beforeProcessing() override { mOwn = Result(); }

protected:
    void solveJob(Job& job, kxProgressNotifierInterface& notifier) override {
        Result local;
        invokeWithNotifier(mFunctor, notifier, *job.item, local);
        mOwn.merge(std::move(local));
    }
    void endProcessing() override {
        mShared->merge(std::move(mOwn));
        mOwn = Result();
    }

private:
    Functor mFunctor;
    Result mOwn;                      // merge of the jobs this worker solved
    std::shared_ptr<Result> mShared;  // the run's result, shared by all workers
};

// One job per item, in item order; result slot i is &(*results)[i] when results is given.
template <class Item, class Result>
std::vector<MapFunctorJob<Item, Result>> makeJobs(const std::vector<Item>& items,
                                                  std::vector<Result>* results) {
    std::vector<MapFunctorJob<Item, Result>> jobs(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        jobs[i].item = &items[i];
    }
    if constexpr (!std::is_same<Result, bool>::value) {
        if (results != nullptr) {
            for (size_t i = 0; i < items.size(); ++i) jobs[i].result = &(*results)[i];
        }
    }
    return jobs;
}

}  // namespace concurrentImpl

namespace concurrent {

// The process-wide pool (one thread per logical core), created on first use. Never null.
ConcurrentPool* GetConcurrentPool();

// Calls functor(item[, notifier]) once per item; results are ignored. A null pool means the
// process-wide pool. True unless cancelled (see ConcurrentPool::solveRecurse).
template <class Item, class Functor>
bool Map(const std::vector<Item>& items, const Functor& functor, uint64_t batchLimit, ConcurrentPool* pool,
         kxProgressNotifierInterface* notifier) {
    using Ignore = concurrentImpl::IgnoreResultFunctor<Functor, Item>;
    concurrentImpl::MapFunctor<Item, bool, Ignore> solver{Ignore(functor)};
    auto jobs = concurrentImpl::makeJobs<Item, bool>(items, nullptr);
    return (pool != nullptr ? pool : GetConcurrentPool())->solveRecurse(jobs, solver, batchLimit, notifier);
}

// As Map, keeping the results: results gets one slot per item, in item order; the slot of a job
// dropped by a cancellation keeps Result().
template <class Item, class Result, class Functor>
bool Map(const std::vector<Item>& items, std::vector<Result>& results, const Functor& functor,
         uint64_t batchLimit, ConcurrentPool* pool, kxProgressNotifierInterface* notifier) {
    static_assert(!std::is_same<Result, bool>::value,
                  "std::vector<bool> has no addressable slots: collect results of another type");
    results.assign(items.size(), Result());
    concurrentImpl::MapFunctor<Item, Result, Functor> solver{functor};
    auto jobs = concurrentImpl::makeJobs<Item, Result>(items, &results);
    return (pool != nullptr ? pool : GetConcurrentPool())->solveRecurse(jobs, solver, batchLimit, notifier);
}

// Calls functor(i) once for each i below count, one job each. A null pool means the process-wide
// pool. True unless cancelled.
template <class Functor>
bool MapIndices(size_t count, const Functor& functor, ConcurrentPool* pool) {
    std::vector<size_t> indices(count);
    for (size_t i = 0; i < count; ++i) indices[i] = i;
    return Map(indices, functor, 1, pool, nullptr);
}

// Calls job(r, begin, end) for the ranges r of [0, count) cut into `ranges` near-equal parts: one job
// each on pool (the process-wide pool when null), or on the caller for a single range. True unless
// cancelled.
template <class Job>
bool MapRanges(ConcurrentPool* pool, size_t ranges, size_t count, const Job& job) {
    const auto run = [&](size_t r) { job(r, count * r / ranges, count * (r + 1) / ranges); };
    if (ranges <= 1) {
        job(size_t(0), size_t(0), count);
        return true;
    }
    return MapIndices(ranges, run, pool);
}

// pool (the process-wide pool when null) when a run started here spreads over several threads;
// null for a one-thread pool or from inside one of its runs, where a run executes on the caller.
inline ConcurrentPool* SpreadingPool(ConcurrentPool* pool = nullptr) {
    ConcurrentPool* const runner = pool != nullptr ? pool : GetConcurrentPool();
    return runner->getThreadCount() > 1 && !runner->isCallingThreadInRun() ? runner : nullptr;
}

// The ranges a pass over many items is cut in for MapRanges on pool: four per thread, so that a
// thread that runs slower holds back little; one (on the caller) without a pool.
inline size_t SpreadRanges(const ConcurrentPool* pool) {
    return pool != nullptr ? 4 * size_t(pool->getThreadCount()) : 1;
}

// Turns counts[r * groups + g], the items of range r that go to group g, into the place of that
// range's first item of group g when the groups follow one another and each group's ranges are in
// order. Returns the first place of each group, and the total after the last.
template <class Count>
std::vector<Count> CountsToStarts(std::vector<Count>& counts, size_t ranges, size_t groups) {
    std::vector<Count> groupStart(groups + 1, 0);
    Count placed = 0;
    for (size_t g = 0; g < groups; ++g) {
        groupStart[g] = placed;
        for (size_t r = 0; r < ranges; ++r) {
            const Count n = counts[r * groups + g];
            counts[r * groups + g] = placed;
            placed += n;
        }
    }
    groupStart[groups] = placed;
    return groupStart;
}

// Map-reduce into output (emptied first): see concurrentImpl::MapReduceFunctor. What the workers
// gathered reaches output also when the run is cancelled.
template <class Item, class Result, class Functor>
bool MapReduce(const std::vector<Item>& items, Result& output, const Functor& functor, uint64_t batchLimit,
               ConcurrentPool* pool, kxProgressNotifierInterface* notifier) {
    output = Result();
    auto shared = std::make_shared<Result>();
    bool finished = false;
    {
        concurrentImpl::MapReduceFunctor<Item, Result, Functor> solver(functor, shared);
        auto jobs = concurrentImpl::makeJobs<Item, Result>(items, nullptr);
        finished =
            (pool != nullptr ? pool : GetConcurrentPool())->solveRecurse(jobs, solver, batchLimit, notifier);
    }
    output.merge(std::move(*shared));
    return finished;
}

namespace sortImpl {

// Slices of items sorted on the pool's threads, then merged pairwise, each round's merges on the
// threads.
template <class T, class Less>
void sortInSlices(std::vector<T>& items, const Less& less, ConcurrentPool* runner, size_t threads) {
    const size_t slices = std::min(threads, items.size() / 2);
    std::vector<size_t> bounds(slices + 1);
    for (size_t k = 0; k <= slices; ++k) bounds[k] = items.size() * k / slices;
    using Iterator = typename std::vector<T>::iterator;
    MapIndices(
        slices,
        [&](size_t k) {
            const Iterator begin = items.begin();
            std::sort(begin + long(bounds[k]), begin + long(bounds[k + 1]), less);
        },
        runner);
    // Each round merges neighbour runs in pieces, about one per thread: a piece starts at a split
    // of the left run and the first item of the right run not less than the split item, where
    // std::merge would pass from one to the other.
    struct Piece {
        size_t left, leftEnd, right, rightEnd, out;
    };
    std::vector<T> merged(items.size());
    for (size_t width = 1; width < slices; width *= 2) {
        std::vector<Piece> pieces;
        const size_t pairs = (slices + 2 * width - 1) / (2 * width);
        const size_t perPair = std::max<size_t>(1, threads / pairs);
        for (size_t k = 0; k < slices; k += 2 * width) {
            const size_t begin = bounds[k], middle = bounds[std::min(k + width, slices)];
            const size_t end = bounds[std::min(k + 2 * width, slices)];
            size_t left = begin, right = middle;
            for (size_t p = 1; p <= perPair; ++p) {
                size_t leftEnd = middle, rightEnd = end;
                if (p < perPair) {
                    leftEnd = begin + (middle - begin) * p / perPair;
                    rightEnd =
                        leftEnd == middle
                            ? end
                            : size_t(std::lower_bound(items.begin() + long(right), items.begin() + long(end),
                                                      items[leftEnd], less) -
                                     items.begin());
                }
                pieces.push_back(Piece{left, leftEnd, right, rightEnd, left + (right - middle)});
                left = leftEnd;
                right = rightEnd;
            }
        }
        Map(
            pieces,
            [&](const Piece& piece) {
                const Iterator from = items.begin();
                std::merge(std::make_move_iterator(from + long(piece.left)),
                           std::make_move_iterator(from + long(piece.leftEnd)),
                           std::make_move_iterator(from + long(piece.right)),
                           std::make_move_iterator(from + long(piece.rightEnd)),
                           merged.begin() + long(piece.out), less);
            },
            1, runner, nullptr);
        items.swap(merged);
    }
}

}  // namespace sortImpl

// Sorts items by less into the order std::sort gives (equivalent items in an unspecified order), on
// the pool's threads: a sample of the items, taken at regular places, gives splitters that cut the
// order into buckets, about eight per thread and at most about 8192 items each (a bucket sorted
// in a core's cache), as many as the sample allows; every item goes to the bucket before the first
// splitter greater than it (so equivalent items share one), and the buckets, sorted apart, are the
// sorted items in bucket order. When one bucket would take more than a thread's share (many
// equivalent items), slices are sorted and merged instead. A vector below minParallel items, a
// one-thread pool or a call from inside one of the pool's runs (whose run would execute on the
// calling thread) sorts with std::sort on the calling thread. A null pool means the process-wide
// pool. T: default-constructible and copyable. True when sorted on the threads, false when by
// std::sort.
template <class T, class Less>
bool Sort(std::vector<T>& items, const Less& less, ConcurrentPool* pool = nullptr,
          size_t minParallel = 65536) {
    ConcurrentPool* const runner = SpreadingPool(pool);
    if (items.size() < std::max<size_t>(minParallel, 2) || runner == nullptr) {
        std::sort(items.begin(), items.end(), less);
        return false;
    }
    const size_t threads = size_t(runner->getThreadCount());
    const size_t count = items.size();
    constexpr size_t kOversampling = 32;
    // A power of two, so that the search for an item's bucket takes the same halving steps every time.
    size_t buckets = 2;
    while ((buckets < 8 * threads || count / buckets > 8192) && buckets * 8 * kOversampling <= count &&
           buckets < 32768)
        buckets *= 2;
    // Splitters: copies of every kOversampling-th item of the sample, sorted by place.
    std::vector<size_t> sample(buckets * kOversampling);
    for (size_t k = 0; k < sample.size(); ++k) sample[k] = (2 * k + 1) * count / (2 * sample.size());
    std::sort(sample.begin(), sample.end(), [&](size_t a, size_t b) { return less(items[a], items[b]); });
    std::vector<T> splitters(buckets - 1);
    for (size_t b = 1; b < buckets; ++b) splitters[b - 1] = items[sample[b * kOversampling]];
    // The bucket of every item (the number of splitters not greater than it), and the items of each
    // range in each bucket.
    const size_t ranges = 4 * threads;
    std::unique_ptr<uint16_t[]> bucketOf(new uint16_t[count]);
    std::vector<size_t> starts(ranges * buckets, 0);
    MapIndices(
        ranges,
        [&](size_t r) {
            size_t* const own = starts.data() + r * buckets;
            const T* const split = splitters.data();
            for (size_t i = count * r / ranges, end = count * (r + 1) / ranges; i < end; ++i) {
                const T& item = items[i];
                size_t b = 0;
                for (size_t step = buckets / 2; step > 0; step /= 2) {
                    b += less(item, split[b + step - 1]) ? 0 : step;
                }
                bucketOf[i] = uint16_t(b);
                ++own[b];
            }
        },
        runner);
    const std::vector<size_t> bucketStart = CountsToStarts(starts, ranges, buckets);
    size_t largest = 0;
    for (size_t b = 0; b < buckets; ++b) largest = std::max(largest, bucketStart[b + 1] - bucketStart[b]);
    if (largest > count / threads) {
        sortImpl::sortInSlices(items, less, runner, threads);
        return true;
    }
    // The buckets are gathered in a buffer first touched by the threads, sorted there and moved back.
    std::unique_ptr<T[]> buffer(new T[count]);
    MapIndices(
        ranges,
        [&](size_t r) {
            size_t* const next = starts.data() + r * buckets;
            for (size_t i = count * r / ranges, end = count * (r + 1) / ranges; i < end; ++i) {
                buffer[next[bucketOf[i]]++] = std::move(items[i]);
            }
        },
        runner);
    // The largest buckets first, so that the last ones to finish are small.
    std::vector<size_t> order(buckets);
    for (size_t b = 0; b < buckets; ++b) order[b] = b;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return bucketStart[a + 1] - bucketStart[a] > bucketStart[b + 1] - bucketStart[b];
    });
    Map(
        order,
        [&](size_t b) {
            T* const begin = buffer.get() + bucketStart[b];
            T* const end = buffer.get() + bucketStart[b + 1];
            std::sort(begin, end, less);
            std::move(begin, end, items.begin() + long(bucketStart[b]));
        },
        1, runner, nullptr);
    return true;
}

// As Sort, equivalent items included in std::sort's order: when Sort sorted in slices and two
// neighbours are equivalent, refill() puts the items back in their first order and std::sort sorts
// them on the calling thread.
template <class T, class Less, class Refill>
void SortAsStdSort(std::vector<T>& items, const Less& less, const Refill& refill,
                   ConcurrentPool* pool = nullptr, size_t minParallel = 65536) {
    const auto equivalent = [&less](const T& x, const T& y) { return !less(x, y) && !less(y, x); };
    if (Sort(items, less, pool, minParallel) &&
        std::adjacent_find(items.begin(), items.end(), equivalent) != items.end()) {
        refill();
        std::sort(items.begin(), items.end(), less);
    }
}

}  // namespace concurrent

}  // namespace kx
