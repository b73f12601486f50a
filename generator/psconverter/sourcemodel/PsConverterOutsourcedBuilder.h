#pragma once
// Source-model builder: turns one converted source model into its ".brreb" ("high def") and
// ".zorvoblob" (brotli-compressed generation-data blob) outputs with their MD5 and SHA-256 digests,
// kept in memory within the job's byte budget or written to files.
//
//   PsConverterOutsourcedBuilder.cpp  the builder, its output chains and files
//   SourceModelPipeline.cpp           processAndGenerateFiles: the stages of SourceModelStages.h
//   OutsourcedBuildPool.cpp           the source models of a job on a concurrent pool
//
// Output files are named by the lower-case hexadecimal of the Base64 (character set 3) decoded id;
// with pool layout they go under zqGeometryPoolManager::GetSourceModelSubfolder, written to
// "<name>.tmp" and renamed once complete, so that a reader never meets a partial file.
//
// Threads: a builder serves one thread at a time; copies are independent. Only the MutexCounter is
// shared between the copies of one job. A builder given the pool (buildSourceModels, for a large
// model) runs its save, voxel and hull stages at once on the pool's threads, each on its own state.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "generator/geometry/VoxelGroupHolder.h"
#include "generator/psconverter/records/SourceModelResult.h"
#include "generator/psconverter/sourcemodel/MeshCleaner.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxSpatial.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"
#include "kxSystem/kxVariant.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/zqGeometrySettings.h"
#include "skimwaveCore/zqSourceModelBlobInfo.h"

// The job's budget of bytes that outputs may keep in memory; shared by the builder copies of a job.
class MutexCounter {
public:
    explicit MutexCounter(uint64_t budget) : mTotal(budget), mRemaining(budget) {}
    // Takes count bytes when that many remain.
    bool tryConsume(uint64_t count);
    uint64_t used() const;

private:
    mutable std::mutex mMutex;  // guards mRemaining
    const uint64_t mTotal;      // initial budget
    uint64_t mRemaining;        // bytes left
};

namespace zq {

class PsConverterOutsourcedBuilder {
public:
    // One source model to build.
    struct Job {
        std::string id;                                   // Base64 (character set 3)
        kx::kxPointer<kx::kxSpatial> node;                // the converted scene
        const GeometrySettings* settings = nullptr;       // not owned; null: skipped
        std::list<SourceModelResult>::iterator result{};  // the model's result
        bool done = false;                                // processed (possibly empty)
    };

    // Result codes of processAndGenerateFiles.
    enum ProcessResult : uint32_t { Processed = 0, Failed = 1, Empty = 2 };

    // folder: where the outputs go (backslashes become slashes, one trailing slash is dropped);
    // poolLayout: the folder is a geometry-pool cache (always written, sub-folders). tessellation:
    // four doubles (not owned, may be null: zeros), the second the maximum sag, the fourth the
    // maximum angle. budget: not owned, may be null (no memory copy).
    PsConverterOutsourcedBuilder(const std::string& folder, bool poolLayout, uint32_t normalFormat,
                                 int32_t outputUnit, const double* tessellation, bool extractFeatures,
                                 MutexCounter* budget, float maxObjectSize);
    // A fresh builder with the settings of other (own devices and scratch).
    PsConverterOutsourcedBuilder(const PsConverterOutsourcedBuilder& other);
    PsConverterOutsourcedBuilder& operator=(const PsConverterOutsourcedBuilder&) = delete;
    ~PsConverterOutsourcedBuilder();

    // Builds one source model into its result; reports through job and *job.result only.
    void operator()(Job& job);

    // The pipeline: the high-definition output to hdDevice, the blob record to blobDevice.
    uint32_t processAndGenerateFiles(const std::string& id, kx::kxPointer<kx::kxSpatial> sceneGraph,
                                     const GeometrySettings& settings, kx::kxIoDevice& hdDevice,
                                     kx::kxIoDevice& blobDevice, std::string& error,
                                     kx::kxVariant::kxVariantMapImpl& statistics);

    const std::string& getFolder() const { return mFolder; }

private:
    friend bool buildSourceModels(std::vector<Job>& jobs, const PsConverterOutsourcedBuilder& prototype,
                                  kx::ConcurrentPool* pool, kx::kxProgressNotifierInterface* notifier);
    struct ModelBuild;  // the state of one processAndGenerateFiles call (SourceModelPipeline.cpp)

    void init();

    // The stages of processAndGenerateFiles, in order; false stops the model (its error is set).
    bool startStages(ModelBuild& build);
    bool bakeMeshes(ModelBuild& build);
    bool cleanMeshes(ModelBuild& build);
    bool mergeMaterials(ModelBuild& build);
    bool convertMeshes(ModelBuild& build);
    bool saveHighDefinition(ModelBuild& build, kx::kxIoDevice& hdDevice);
    bool computeVoxels(ModelBuild& build);
    bool computeHull(ModelBuild& build);
    void preprocessSimplificationData(ModelBuild& build);
    // convertMeshes then saveHighDefinition with mPool, computeVoxels and computeHull meanwhile on
    // threads of their own.
    bool spreadLateStages(ModelBuild& build, kx::kxIoDevice& hdDevice);
    uint32_t finishModel(ModelBuild& build, kx::kxIoDevice& blobDevice);
    // Adds the time since the stage start to key and starts the next stage.
    void lap(ModelBuild& build, const char* key);

    std::unique_ptr<tq::server::VoxelGroupHolder> mVoxels;
    std::unique_ptr<MeshCleaner> mCleaner;
    std::unique_ptr<GeometryDriverHelper> mDriverHelper;
    std::unique_ptr<kx::kxIoDeviceDelegable> mCompressor;  // brotli, level 5, 3 MiB
    int64_t mModelStart;                                   // of the running model; INT64_MIN: none
    int64_t mStageStart;                                   // of the running stage
    uint32_t mNormalFormat;
    std::string mFolder;
    std::unique_ptr<kx::kxIoDeviceMemoryChunkAndSwapBuffer> mHdBuffer;
    std::unique_ptr<kx::kxIoDeviceMemoryChunkAndSwapBuffer> mBlobBuffer;
    std::vector<char> mBlobRecord;  // the running model's blob record before compression
    std::vector<char> mFileBlock;   // copy of an output on its way to its file (up to 1 MiB)
    const double* mTessellation;
    MutexCounter* mBudget;
    int32_t mOutputUnit;
    float mMaxObjectSize;
    bool mPoolLayout;
    bool mExtractFeatures;
    kx::ConcurrentPool* mPool = nullptr;  // not owned; set: the stages of one model may run on it
};

// Builds every job on pool (null: on the calling thread) with one builder copy per thread,
// batches as the pool sizes them; a large model (262,144 triangles or more) is built alone first, its
// stages spread over the pool. Jobs not run because of a cancellation keep done false. True unless
// cancelled.
bool buildSourceModels(std::vector<PsConverterOutsourcedBuilder::Job>& jobs,
                       const PsConverterOutsourcedBuilder& prototype, kx::ConcurrentPool* pool,
                       kx::kxProgressNotifierInterface* notifier);

}  // namespace zq
