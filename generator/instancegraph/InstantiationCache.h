#pragma once

// The instantiation-wide store of one build: the configuration table and the paged pools of the
// records that the product-structure retrieval makes for instantiation (parts, child links and
// their transforms, instance modifiers and selectors, tolerances, part and link ids, annotation
// documents and groups, document-reference and conf-id arrays). The retrieval threads hand their
// pages over to these pools (absorb) when they end; the instance graph reads the records.
//
// Release in two waves, each pool reported as a row of the memory table and an entry under
// "paged memory pool" of the statistics map: releaseMemoryAfterInstantiation frees the modifiers,
// selectors and link transforms; the destructor frees the rest (running the first wave when it
// never ran).
//
// Pools are not thread-safe: the retrieval serialises its hand-overs (the retriever's statistics
// mutex); instancing threads only read; the releases run on the build thread while nothing else runs.

#include <cstdint>
#include <vector>

#include "generator/records/InstanceGraphRecords.h"
#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxCsvFileWriter.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"
#include "kxSystem/kxPagedMemoryPool.h"
#include "kxSystem/kxVariant.h"
#include "wm4/kxGenericTransformation.h"

namespace kx {
class ConcurrentPool;
}  // namespace kx

namespace tq::server::instancegraph {

class InstantiationCache {
public:
    // watcher and statistics (may be null: no "paged memory pool" entries) must outlive the cache.
    InstantiationCache(kx::MemoryAndCpuWatcher& watcher, kx::kxVariant::kxVariantMapImpl* statistics);
    InstantiationCache(const InstantiationCache&) = delete;
    InstantiationCache& operator=(const InstantiationCache&) = delete;
    ~InstantiationCache();

    // Writes, when report is given, one row (part id, "n/a", "instance modifier (#i) was not
    // matched") per modifier never matched, then frees "PathSelector", "LocationSelector",
    // "Child XForm" and "InstanceModifiers" (the parts' pointers to them are cleared first). The
    // parts' link transformations are cleared and their class maps deleted on pool, page by page, when
    // it has several threads.
    void releaseMemoryAfterInstantiation(kx::kxCsvFileWriter* report, kx::ConcurrentPool* pool = nullptr);

    kx::kxVariant::kxVariantMapImpl* getStatistics() const { return mStatistics; }
    kx::AsciiTableBuilder& getMemoryTable() { return mMemoryTable; }
    bool isReleasedAfterInstantiation() const { return mReleased; }

    // Position = internal configuration id: entry 0 a placeholder, 1 to n the configurations.
    std::vector<tConfDef> configurations;
    Part* rootPart = nullptr;  // set once by the retrieval, when the root id's part is created

    kx::PagedMemoryPool<XFormTolerance> tolerancePool{4096, 4096};             // "ToleranceParameters"
    kx::PagedMemoryPool<uint8_t> idPool{4096, 4096};                           // "Ids"
    kx::PagedMemoryPool<tAnnotationDoc> annotationDocPool{4096, 4096};         // "AnnotationDocInfo"
    kx::PagedMemoryPool<AnnotationGroupInfo> annotationGroupPool{4096, 4096};  // "AnnotationGroupInfo"
    kx::PagedMemoryPool<uint32_t> annotationDataPool{4096, 4096};              // "AnnotationData"
    kx::PagedMemoryPool<Part> partPool{4096, 4096};                            // "Part"
    kx::PagedMemoryPool<ChildLink> childPool{4096, 4096};                      // "Child"
    kx::PagedMemoryPool<kx::kxGenericTransformation<double>> childXFormPool{4096, 4096};  // "Child XForm"
    kx::PagedMemoryPool<PathSelector> pathSelectorPool{4096, 4096};                       // "PathSelector"
    kx::PagedMemoryPool<LocationSelector> locationSelectorPool{4096, 4096};  // "LocationSelector"
    kx::PagedMemoryPool<InstanceModifier> instanceModifierPool{4096, 4096};  // "InstanceModifiers"
    kx::PagedMemoryPool<uint64_t> modifierPointerPool{4096, 4096};           // "InstanceModifiersPtr[]"
    kx::PagedMemoryPool<uint32_t> modifierHashPool{4096, 4096};              // "InstanceModifiersCrc[]"
    kx::PagedMemoryPool<PartIdInfo> partIdPool{4096, 4096};                  // "PartIdInfo"
    kx::PagedMemoryPool<LinkIdInfo> linkIdPool{4096, 4096};                  // "LinkIdInfo"
    kx::PagedMemoryPool<uint64_t> docRefPool{4096, 4096};                    // "DocInfo[]"
    kx::PagedMemoryPool<uint32_t> confIdPool{4096, 4096};                    // "ConfId[]"

private:
    kx::MemoryAndCpuWatcher& mWatcher;                         // the build's watcher (not owned)
    kx::kxVariant::kxVariantMapImpl* mStatistics;              // the build's statistics, may be null
    kx::AsciiTableBuilder mMemoryTable{"InstantiationCache"};  // one row per released pool
    bool mReleased = false;                                    // releaseMemoryAfterInstantiation ran
};

}  // namespace tq::server::instancegraph
