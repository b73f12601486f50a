#pragma once
// The generation-data download of one build (files of this folder):
//   GenerationBlobDataProcessor.cpp   processor and per-job result construction
//   BlobRegistration.cpp              registerBlob: one blob into build-wide and per-job state
//   BatchFetch.cpp                    downloadGenerationDataDistributed: one batch, cache then directory
//   DownloadJobs.cpp                  the pool run of one job per batch
//   DownloadDriver.cpp                downloadGenerationDataSynchronous: batches, run, merge, reports
//   IdRenumbering.cpp                 dense source-model and geometry-instance ids
//
// Threads: the driver runs on the build thread; the jobs run on the build's concurrent pool, each
// on its own batch and its own per-job result. The material registry is the only state the jobs
// share (materialMutex).

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/kxCancelInterface.h"
#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "generator/gendata/DownloadStatistics.h"
#include "generator/gendata/DynamicLowDefSourceEntry.h"
#include "generator/records/InstanceGraphRecords.h"
#include "generator/visibler/zqVisiblerBuilder.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxNumericStatistics.h"
#include "kxSystem/kxPageAdvice.h"
#include "kxSystem/kxPagedMemoryPool.h"
#include "kxSystem/kxVariant.h"
#include "skimwaveCore/zqPsConverterBlob.h"

namespace tq::server {

// One voxel box of a source model placed by one geometry instance: the instance's id and the box
// in build coordinates (the visibler builder's primitive).
using InstancedVisiblerSource = zqVisibler::VisiblerPrimitive;

// Indices of the geometry statistics of a per-job result (export keys of the driver).
enum GeometryStatistic {
    SrcVolume = 0,              // "visiblers.src volume (L)"
    BakedSrcVolume,             // "visiblers.baked src volume (L)"
    BakingVolumeIncrease,       // "visiblers.baking volume increase (L)"
    BakingVolumeIncreaseRatio,  // "visiblers.baking volume increase (%)"
    SrcLength,                  // "visiblers.src length (m)"
    BakedSrcLength,             // "visiblers.baked src length (m)"
    BakingLengthIncrease,       // "visiblers.baking length increase (m)"
    BakingLengthIncreaseRatio,  // "visiblers.baking length increase (%)"
    AabbVolume,                 // "geometry.AABB Volume (L)"
    ObbVolume,                  // "geometry.OBB Volume (L)"
    GeometryStatisticCount
};

// The records one registered blob appended to a part of a per-job list: count records from first.
// The driver joins the runs in the order of the cache's source models, whatever order the jobs
// registered them in.
template <class T>
struct SourceModelRun {
    int32_t sourceModelBuildId = 0;  // the source model's build id at registration (from 16777216)
    const std::vector<T>* part = nullptr;
    size_t first = 0;
    size_t count = 0;
};

// What one download job accumulates over the batches it serves.
struct GenerationDataThreadProcessingResult {
    GenerationDataThreadProcessingResult();

    std::list<kx::kxVariant::kxVariantMapImpl> infoList;                       // one statistics map per blob
    std::list<std::vector<InstancedVisiblerSource>> visiblerSourceList;        // one vector per batch
    std::list<std::vector<DynamicLowDefSourceEntry>> dynamicLowDefSourceList;  // one vector per batch
    std::vector<SourceModelRun<InstancedVisiblerSource>> visiblerSourceRuns;   // one per registered blob
    std::vector<SourceModelRun<DynamicLowDefSourceEntry>> dynamicLowDefSourceRuns;
    kx::PagedMemoryPool<uint32_t> materialBuildIdPool{262144, 26214};  // material build-id arrays
    BlobRegistrationDurations processingDurations;
    DownloadStatistics downloadStatistics;
    kx::NumericStatistics<double> geometryStatistics[GeometryStatisticCount];
    float boundingBox[6];       // min x, y, z, max x, y, z; empty: +max float / -max float
    uint32_t normalFormat = 4;  // 4: not set
    uint8_t failed = 0;
};

class GenerationBlobDataProcessor {
public:
    struct GenerationBlobExtractedData {
        std::vector<InstancedVisiblerSource> visiblerSources;
        std::vector<DynamicLowDefSourceEntry> dynamicLowDefSources;
        uint32_t normalFormat = 4;  // 4: no blob set one
        float buildBox[6] = {0, 0, 0, 0, 0, 0};
        uint32_t geometryCount = 0;
    };

    using Batch = std::vector<instancegraph::tSourceModelInfo*>;

    // context must outlive the processor.
    explicit GenerationBlobDataProcessor(GenerationUtils& context);

    // Downloads, registers and renumbers the generation data of every source model of cache; on
    // true extracted holds the results and cache the renumbered ids and the material table.
    bool downloadGenerationDataSynchronous(GenerationBlobExtractedData& extracted,
                                           instancegraph::GenerationCache& cache,
                                           kx::kxVariant::kxVariantMapImpl& statistics);

    // One batch (sorted by id) into result: cached blobs the directory confirms, the rest downloaded.
    bool downloadGenerationDataDistributed(const Batch& batch, GenerationDataThreadProcessingResult& result,
                                           kx::kxCancelInterface& cancel);

    // 0 registered, 1 undecodable voxel or dynamic low-definition data, 2 abort the build, 3 source
    // model rejected. Nothing reaches result unless 0 is answered (new materials stay registered).
    // The registry takes the bytes of the blob's new materials: those entries are left empty.
    int32_t registerBlob(zq::PsConverterBlob& blob, instancegraph::tSourceModelInfo* sourceModel,
                         GenerationDataThreadProcessingResult& result, int64_t loadMs,
                         const kx::kxCancelInterfaceReadOnly& cancel);

    GenerationUtils& getContext() const { return *mContext; }
    double getVolumeFactor() const { return mVolumeFactor; }
    int32_t getNextMaterialId() const { return mNextMaterialId; }

    // Signed byte order of the material keys.
    struct SignedBytesLess {
        bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const;
    };

private:
    // downloadGenerationDataDistributed's last step: the blobs of fetch from the directory.
    bool fetchBlobs(const Batch& batch, const std::vector<std::string>& fetch,
                    GenerationDataThreadProcessingResult& result, kx::kxCancelInterface& cancel);
    // The build-wide material table handed over to cache (mMaterialIds emptied).
    void moveMaterialsInto(instancegraph::GenerationCache& cache);
    // registerBlob's first step: build-wide material ids for the blob's materials; false after a
    // CRITICAL line when the ids run out.
    bool registerMaterials(zq::PsConverterBlob& blob, instancegraph::tSourceModelInfo& sourceModel,
                           GenerationDataThreadProcessingResult& result,
                           BlobRegistrationDurations& durations);

    GenerationUtils* mContext;                                              // the build's, not owned
    std::mutex mMaterialMutex;                                              // guards the two below
    std::map<std::vector<uint8_t>, int32_t, SignedBytesLess> mMaterialIds;  // key bytes -> build id
    int32_t mNextMaterialId = 1;                                            // next build id handed out
    double mVolumeFactor = 1.0;                                             // build unit^3 -> litres
};

// Runs one job per batch on the build's pool (the process pool when it has none); results ends
// holding every per-job result that was created. False when the run was cancelled.
bool runGenerationDataJobs(GenerationBlobDataProcessor& processor,
                           const std::vector<GenerationBlobDataProcessor::Batch>& batches,
                           std::list<std::unique_ptr<GenerationDataThreadProcessingResult>>& results);

// Byte order of source-model ids in a batch: shorter first, then unsigned bytes.
bool sourceModelIdLess(const instancegraph::tSourceModelInfo* a, const instancegraph::tSourceModelInfo* b);

// The runs, records of parts, one after the other in out (empty on entry); parts and runs emptied.
// A result of at least largeBytes on a pool of several threads has its pages faulted in and the
// runs copied in slices of sliceItems on the pool, and the parts' pages are dropped there too: the
// same items in the same order either way.
template <class T>
void concatenateRuns(std::list<std::vector<T>>& parts, std::vector<SourceModelRun<T>>& runs,
                     std::vector<T>& out, kx::ConcurrentPool* pool, size_t largeBytes, size_t sliceItems) {
    size_t total = 0;
    for (const SourceModelRun<T>& run : runs) total += run.count;
    out.reserve(total);
    if (pool == nullptr || pool->getThreadCount() < 2 || total * sizeof(T) < largeBytes) {
        for (const SourceModelRun<T>& run : runs) {
            const T* from = run.part->data() + run.first;
            out.insert(out.end(), from, from + run.count);
        }
        parts.clear();
        runs.clear();
        return;
    }
    kxPopulatePages({kxPageRegionOf(out)}, pool);
    out.resize(total);
    // Pieces of at most sliceItems records; a slice is a run of pieces of about sliceItems records,
    // so that many small runs do not make as many jobs.
    struct Piece {
        const T* from;
        size_t count;
        size_t at;  // position in out
    };
    struct Slice {
        size_t firstPiece;
        size_t endPiece;
        size_t records;
    };
    std::vector<Piece> pieces;
    std::vector<Slice> slices;
    size_t at = 0;
    for (const SourceModelRun<T>& run : runs) {
        const T* from = run.part->data() + run.first;
        for (size_t first = 0; first < run.count; first += sliceItems) {
            const size_t count = std::min(sliceItems, run.count - first);
            if (slices.empty() || slices.back().records + count > sliceItems) {
                slices.push_back({pieces.size(), pieces.size(), 0});
            }
            pieces.push_back({from + first, count, at + first});
            slices.back().endPiece = pieces.size();
            slices.back().records += count;
        }
        at += run.count;
    }
    std::vector<kxPageRegion> regions;
    for (std::vector<T>& part : parts) regions.push_back(kxPageRegionOf(part));
    T* target = out.data();
    kx::concurrent::Map(
        slices,
        [target, &pieces](const Slice& slice) {
            for (size_t i = slice.firstPiece; i < slice.endPiece; ++i) {
                const Piece& piece = pieces[i];
                std::copy(piece.from, piece.from + piece.count, target + piece.at);
            }
        },
        1, pool, nullptr);
    kxDropPages(regions, pool);
    parts.clear();
    runs.clear();
}

// The vectors of parts one after the other in out (empty on entry), parts emptied; as concatenateRuns
// with one run per part in list order.
template <class T>
void concatenate(std::list<std::vector<T>>& parts, std::vector<T>& out, kx::ConcurrentPool* pool,
                 size_t largeBytes, size_t sliceItems) {
    std::vector<SourceModelRun<T>> runs;
    runs.reserve(parts.size());
    for (const std::vector<T>& part : parts) runs.push_back({0, &part, 0, part.size()});
    concatenateRuns(parts, runs, out, pool, largeBytes, sliceItems);
}

// The runs of registered blobs sorted by their source model's place in the cache's source-model list
// (the renumbering's order, sourceModelRanks below): runs of one source model keep their order.
template <class T>
void sortRunsBySourceModel(std::vector<SourceModelRun<T>>& runs,
                           const std::vector<uint32_t>& sourceModelRanks) {
    const auto rank = [&sourceModelRanks](const SourceModelRun<T>& run) {
        const int64_t index = static_cast<int64_t>(run.sourceModelBuildId) - 16777216;
        return index >= 0 && index < static_cast<int64_t>(sourceModelRanks.size())
                   ? sourceModelRanks[static_cast<size_t>(index)]
                   : UINT32_MAX;
    };
    std::stable_sort(
        runs.begin(), runs.end(),
        [&rank](const SourceModelRun<T>& a, const SourceModelRun<T>& b) { return rank(a) < rank(b); });
}

// Per build id before renumbering (index: id - 16777216), the place of its source model among the
// cache's batched source models (build id set, geometry instances); UINT32_MAX for none.
std::vector<uint32_t> sourceModelRanks(const instancegraph::GenerationCache& cache,
                                       int32_t largestSourceModelId);

// Dense ids in the cache's source-model order (see IdRenumbering.cpp); false after a CRITICAL line.
// pool, when not null, renumbers long source lists in slices on it.
bool renumberSourceModelsAndGeometries(instancegraph::GenerationCache& cache,
                                       GenerationBlobDataProcessor::GenerationBlobExtractedData& extracted,
                                       std::vector<InstancedVisiblerSource>& visiblerSources,
                                       std::vector<DynamicLowDefSourceEntry>& dynamicLowDefSources,
                                       int32_t largestSourceModelId, int32_t largestGeometryId,
                                       kx::ConcurrentPool* pool = nullptr);

// Replaces the geometry instance ids of the subtree through remap (old id - 16777216); a node whose
// new id is 0 gets the flag 2. False when cancel fires.
bool remapInstanceTreeGeometryIds(instancegraph::InstanceTreeNode* node,
                                  const kx::kxCancelInterfaceReadOnly& cancel,
                                  const std::vector<int32_t>& geometryRemap);

}  // namespace tq::server
