#pragma once

// The generation-wide store of one build: the paged pools of its source-model, geometric-instance,
// instance-tree, material and document records, the per-kind document lists, the build's database
// dump and the tag and restriction group context. The stages reach the members directly.
//
// Release in two waves, each pool reported as a row of the memory table and an entry under
// "paged memory pool" of the build's statistics, with watcher stamps around each wave:
// releaseMemoryAfterPostProcessing frees what post-processing was the last to read; the destructor
// frees the rest (and the first wave, when it never ran).
//
// No lock: construction, the releases and destruction run on the build's main thread while no
// stage runs; the stages follow their own rules while they fill the members.

#include <cstdint>
#include <memory>
#include <vector>

#include "generator/records/InstanceGraphRecords.h"
#include "generator/records/TagGroupAndRestrictionGroupCtx.h"
#include "kxPgDatabase/kxPostgreDump.h"
#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"
#include "kxSystem/kxPagedMemoryPool.h"
#include "kxSystem/kxVariant.h"

namespace tq::server::instancegraph {

class GenerationCache {
public:
    // One material of the build: its encoded data and its material build id.
    struct MaterialEntry {
        std::vector<uint8_t> data;
        int32_t buildId = 0;
    };

    // watcher and statistics must outlive the cache.
    GenerationCache(kx::MemoryAndCpuWatcher& watcher, kx::kxVariant::kxVariantMapImpl& statistics);
    GenerationCache(const GenerationCache&) = delete;
    GenerationCache& operator=(const GenerationCache&) = delete;
    ~GenerationCache();

    // First wave: the source-model list, then "GeometryInstanceInfo", "SourceModelId",
    // "SourceModelInfo", "InstanceTreeNode" (the tree's root is then null) and "MaterialBuildId".
    void releaseMemoryAfterPostProcessing();

    std::vector<tSourceModelInfo*> sourceModels;  // every source model of the build, in the cache's order
    kx::PagedMemoryPool<GeometryInstanceInfo> geometryInstancePool{524288, 52428};  // "GeometryInstanceInfo"
    kx::PagedMemoryPool<uint8_t> sourceModelIdPool{4096, 4096};                     // "SourceModelId"
    kx::PagedMemoryPool<tSourceModelInfo> sourceModelPool{4096, 4096};              // "SourceModelInfo"
    std::vector<int32_t> geometrySourceModels;  // per geometry instance id, its source model's build id
    uint32_t sourceModelCount = 0;              // set by the generation-data download
    uint32_t geometryCount = 0;                 // set by the generation-data download
    std::unique_ptr<TagGroupAndRestrictionGroupCtx> tagAndRestrictionGroups;   // made by the graph generation
    GenerationCacheCounters counters;                                          // id ranges of the graph
    InstanceTreeNode* instanceTreeRoot = nullptr;                              // in instanceTreePool
    kx::PagedMemoryPool<InstanceTreeNode> instanceTreePool{2097152, 2097152};  // "InstanceTreeNode"
    kx::PagedMemoryPool<uint32_t> materialBuildIdPool{262144, 26214};          // "MaterialBuildId"
    kx::PagedMemoryPool<uint8_t> mdDocIdPool{4096, 4096};                      // "MdDocId"
    kx::PagedMemoryPool<tDocumentInfo> docInfoPool{4096, 4096};                // "DocInfo"
    kx::PagedMemoryPool<GeneratedDocument> generatedDocumentPool{4096, 4096};  // "GeneratedDocument"
    kx::PagedMemoryPool<uint32_t> annotationIndexPool{4096, 4096};          // "AnnotationIndexDataDocContent"
    std::vector<std::vector<GeneratedDocument*>> generatedDocumentsByKind;  // DocType_Count lists
    std::vector<std::vector<tDocumentInfo*>> retrievedDocumentsByKind;      // DocType_Count lists
    std::unique_ptr<kx::pg::kxPostgreDump> dump;                            // the build's "data.pg" writer
    std::vector<MaterialEntry> materials;                                   // emptied by post-processing

    kx::AsciiTableBuilder& getMemoryTable() { return mMemoryTable; }
    bool isReleasedAfterPostProcessing() const { return mReleasedAfterPostProcessing; }

private:
    kx::MemoryAndCpuWatcher& mWatcher;                      // the build's watcher (not owned)
    kx::kxVariant::kxVariantMapImpl& mStatistics;           // the build's statistics (not owned)
    kx::AsciiTableBuilder mMemoryTable{"GenerationCache"};  // one row per released pool
    bool mReleasedAfterPostProcessing = false;              // the first wave ran
};

}  // namespace tq::server::instancegraph
