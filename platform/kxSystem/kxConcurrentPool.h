#pragma once

// Concurrent pool: the solver side, as far as solvers are built and torn down.

#include <memory>
#include <utility>
#include <vector>

namespace kx {

class ConcurrentPool {
public:
    // State a solver shares with the pool that runs it; freed by its last holder, on any thread.
    struct SharedState {
        virtual ~SharedState() = default;
    };

    // Root of every solver run by the pool.
    class SolverBase {
    public:
        SolverBase() = default;
        SolverBase(const SolverBase&) = delete;
        SolverBase& operator=(const SolverBase&) = delete;
        virtual ~SolverBase() = default;
    };

    // Solver working through jobs that may spawn further jobs. Holds two work arrays (the jobs
    // waiting and the jobs being solved) and a share of the pool's state.
    template <class Job>
    class RecursiveSolverInterface : public SolverBase {
    public:
        explicit RecursiveSolverInterface(std::shared_ptr<SharedState> shared) : mShared(std::move(shared)) {}

        // Releases the two work arrays, then the share of the pool state; SolverBase goes last.
        ~RecursiveSolverInterface() override {
            std::vector<Job>().swap(mPendingJobs);
            std::vector<Job>().swap(mActiveJobs);
            mShared.reset();
        }

        const std::shared_ptr<SharedState>& sharedState() const { return mShared; }

    protected:
        std::vector<Job> mPendingJobs;         // jobs waiting to be solved
        std::vector<Job> mActiveJobs;          // jobs being solved
        std::shared_ptr<SharedState> mShared;  // share of the pool's state (thread-safe count)
    };
};

}  // namespace kx
