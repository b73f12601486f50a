#pragma once
// The static low-definition model of a build (files of this folder):
//   SimplificationSort.cpp      how many triangles each source model keeps within "lowdeftrlcount":
//                               the weight-list sizing, the load-and-trim and decimation jobs
//   geometry/SimplificationInput.cpp  the simplification input mesh and the split per material
//   SimplifyFunctor.cpp         one source model simplified and attached under the root
//   PostProcessJobData.cpp      a job's source-model data (generator cache, then the directory)
//   PostProcessJobBoard.cpp     the fetched source models of running jobs, shared with idle workers
//   StaticLowDefBuild.cpp       postProcessBuildStaticLD: sort, marking, jobs, statistics
//
// Threads: postProcessBuildStaticLD runs on the build thread; the sort's jobs and the simplification
// jobs run on the build's concurrent pool. A context belongs to one job at a time and is simplified
// once, by its job's worker or by a worker that has run out of jobs (PostProcessJobBoard); the root
// node is changed only under the output's mutex.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"
#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "generator/gendata/DownloadStatistics.h"
#include "generator/gendata/GenerationDataDownload.h"
#include "generator/geometry/SimplificationInput.h"
#include "generator/postprocess/SimplificationWeightList.h"
#include "generator/records/InstanceGraphRecords.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxNumericStatistics.h"
#include "kxSystem/kxVariant.h"
#include "skimwaveCore/zqNormalFormat.h"

namespace tq::server {

// One source model of the build with a build id, shared by the sort, the jobs and the statistics.
struct SourceModelPostProcessContext {
    instancegraph::tSourceModelInfo* sourceModel = nullptr;  // not owned
    uint32_t instanceCount = 0;
    uint32_t hdTriangleCount = 0;                          // high-definition index count / 3
    std::unique_ptr<SimplificationWeightList> weightList;  // while the sort runs
    uint32_t inputTriangleCount = 0;                       // triangles of the simplification input
    uint32_t targetTriangleCount = 0;                      // set by the sort; 0: left out
    uint32_t resultTriangleCount = 0;                      // set by the simplification
    bool simplify = false;                                 // targetTriangleCount != 0
    // Set by the sort when the weights ran out during trimming and the model stays at its current
    // count (it alone fits the budget); such a model has no heap entry.
    bool keptWithoutWeights = false;
};

// What a simplification job produces.
struct PostProcessThreadResult {
    void reset();
    // Nothing when this result failed; fails when other failed; merges otherwise.
    void merge(const PostProcessThreadResult& other);

    bool failed = false;
    kx::NumericStatistics<int64_t> loadDurations;          // "Load"
    kx::NumericStatistics<int64_t> preSimplifyDurations;   // "Pre-Simplify"
    kx::NumericStatistics<int64_t> simplifyDurations;      // "Simplify"
    kx::NumericStatistics<int64_t> postSimplifyDurations;  // "Post-Simplify"
    kx::NumericStatistics<int64_t> totalDurations;         // "TOTAL"
    DownloadStatistics downloadStatistics;
};

// A group of source models simplified by one job, sorted by sourceModelIdLess.
struct PostProcessJob {
    std::vector<SourceModelPostProcessContext*> contexts;  // not owned
    uint64_t dataSize = 0;                                 // stored bytes of their data
};

// The fetched source models of the running jobs of one run. A job posts its pieces once its data is
// fetched and simplifies them one at a time; once every job of the run has started, a worker that has
// finished its own job takes pieces of the jobs still running instead of leaving the run while others
// work. Each piece is simplified exactly once. Thread-safe.
class PostProcessJobBoard {
public:
    // One source model's stored bytes: in its job's buffer, or (data null) in its generator cache
    // file, read by whoever simplifies it.
    struct Piece {
        SourceModelPostProcessContext* context = nullptr;
        const char* data = nullptr;
        size_t size = 0;
    };
    // A job's fetched data and its pieces, kept alive by the board and by whoever simplifies a piece.
    struct PostedJob {
        SourceModelDataTarget data;
        std::vector<Piece> pieces;
        size_t next = 0;  // first piece not taken; under the board's mutex
    };

    explicit PostProcessJobBoard(size_t jobCount) : mJobCount(jobCount) {}

    // A job started: it fetches its data, then calls post exactly once (with null when it stops).
    void enter();
    // The fetched job, or null. Wakes the workers waiting for pieces.
    void post(const std::shared_ptr<PostedJob>& job);
    // The next piece of the posting job itself; false when all are taken (the board then forgets the
    // job).
    bool takeOwn(const std::shared_ptr<PostedJob>& job, Piece& piece);
    // True once every job of the run has entered.
    bool allEntered();
    // A piece of the running job with the most left, waiting while a job still fetches; null when
    // nothing is left or cancel says so. The returned job keeps the piece's bytes alive until it is
    // handed to release.
    std::shared_ptr<PostedJob> takeAny(Piece& piece, const kx::kxCancelInterface& cancel);
    void release(std::shared_ptr<PostedJob>& job);
    // A buffer for a job's data, with the storage of an earlier job of the run when there is one (its
    // pages are already mapped; its size is that job's data, bytes to overwrite, not to read). giveBack,
    // called by a job's own worker once takeOwn has returned false, keeps the job's storage for the jobs not
    // yet started (when no helper holds the job any more), until the board ends.
    std::vector<char> takeBuffer();
    void giveBack(const std::shared_ptr<PostedJob>& job);

private:
    std::mutex mMutex;
    std::condition_variable mChanged;               // a job posted
    const size_t mJobCount;                         // jobs of the run
    size_t mEntered = 0;                            // jobs started
    size_t mFetching = 0;                           // jobs started and not yet posted
    std::vector<std::shared_ptr<PostedJob>> mJobs;  // posted jobs whose own worker still takes pieces
    std::vector<std::vector<char>> mBuffers;        // storage of finished jobs, for the next ones
};

// The static low-definition root and its lock.
struct StaticLowDefOutput {
    std::mutex mutex;
    kx::kxPointer<kx::kxNode> root;
};

// Decides every context's targetTriangleCount (Part of the sort: see SimplificationSort.cpp). False
// only when cancelled (by the build or by an I/O failure of a job).
bool simplificationSort(std::vector<SourceModelPostProcessContext>& contexts, GenerationUtils& utils,
                        kx::kxVariant::kxVariantMapImpl& statistics);

// The weight-list chunk size of each candidate (weight counts in, chunk sizes out, same order):
// water-filling of a 402,653,184-record budget over at most 11 passes.
std::vector<uint32_t> computeWeightListChunkSizes(const std::vector<uint32_t>& weightCounts);

// Simplifies the source models of one job, one call per source model.
class SimplifyFunctor {
public:
    SimplifyFunctor(StaticLowDefOutput& output, PostProcessThreadResult& statistics, uint32_t normalFormat,
                    const std::string& tempFolder);

    // device: the source model's stored data. Failures that are the build's log and cancel.
    void operator()(SourceModelPostProcessContext& context, kx::kxIoDeviceRandomAccess& device,
                    kx::kxCancelInterface& cancel);

private:
    StaticLowDefOutput* mOutput;           // shared root
    PostProcessThreadResult* mStatistics;  // the running job's
    uint32_t mNormalFormat;                // stored normals and output meshes
    std::string mTempFolder;               // where the ".weights" files lie
};

// Fetches and simplifies the source models of job (cached ".brreb" files first, each read when it is
// simplified, the rest in one mode-16 request; a cached file that cannot be read is then asked for
// alone). Failures log and cancel. board, when given, is the run's: the job's pieces are
// shared through it, and once every job has started this worker goes on with other jobs' pieces.
void runPostProcessJob(PostProcessJob& job, PostProcessThreadResult& threadResult,
                       kx::kxCancelInterface& cancel, StaticLowDefOutput& output, uint32_t normalFormat,
                       GenerationUtils& utils, PostProcessJobBoard* board = nullptr);

// The whole stage. On true root holds the model, staticLowDefSourceModelIds the build ids with a
// simplified child, result the merged job statistics and statistics the "LD static" keys.
bool postProcessBuildStaticLD(instancegraph::GenerationCache& cache, GenerationUtils& utils,
                              uint32_t normalFormat, std::vector<int>& staticLowDefSourceModelIds,
                              kx::kxPointer<kx::kxNode>& root, kx::kxVariant::kxVariantMapImpl& statistics,
                              PostProcessThreadResult& result);

}  // namespace tq::server
