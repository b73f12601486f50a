#pragma once

// The instance graph builder: turns the product structure of the instantiation cache into the
// build's instance tree. generateGraph runs, each step timed in the "PS Instanciation" table:
//  1. "Materialize PS": instancing workers expand the root part into the working tree, then the
//     geometry instances of every source model are finalised;
//  2. "Declare XForms": the distinct transformations go to "Metadata"."XForms";
//  3. "Generate ids": instances (leaves first), parts, links, instance classes and documents;
//  4. "Compute tag and restriction groups";
//  5. the table jobs (runConcurrentJobs);
//  6. "Copy instance graph": the compact tree of the generation cache, and the documents the tree
//     references, per kind.
// Reports "instancing_errors" and "instancing_infos" (and "instance_tree" at TRACE) go to the
// report folder.
//
// Tree walks are pre-order (a node, then its children in array order) with an explicit stack: the
// depth of a tree never grows the call stack. Every walk asks its cancel interface before each
// child.
//
// One builder per build, on the build's thread; the workers and the table jobs are its own threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "generator/context/BuildParameters.h"
#include "generator/instancegraph/XFormDeclaration.h"
#include "generator/records/InstanceGraphRecords.h"
#include "kxPgDatabase/kxPostgreDump.h"
#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxCsvFileWriter.h"
#include "kxSystem/kxPagedMemoryPool.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxVariant.h"

namespace kx {
class ConcurrentPool;
}

namespace tq::server {
class GenerationUtils;
}

namespace tq::server::instancegraph {

class GenerationCache;
class InstantiationCache;
class TagGroupAndRestrictionGroupCtx;

// The memory of the working tree while generateGraph runs: the pages of every worker's pools after
// the join, and the map of distinct transformations. Releases with statistics ("XFormInfo" first,
// unless released earlier, then "InstanceInternalNode" and "InstanceInternalNode[]") into its memory
// table and the statistics map, then logs the table at DEBUG ("memoryinfo").
class InstanceGraphMemory {
public:
    explicit InstanceGraphMemory(kx::kxVariant::kxVariantMapImpl& statistics);
    InstanceGraphMemory(const InstanceGraphMemory&) = delete;
    InstanceGraphMemory& operator=(const InstanceGraphMemory&) = delete;
    ~InstanceGraphMemory() { release(); }

    // Releases "XFormInfo" and empties the map, once.
    void releaseXForms();
    // Releases everything, once; the tree is gone afterwards.
    void release();

    InstanceTreeNodeInternal* root = nullptr;
    kx::PagedMemoryPool<InstanceTreeNodeInternal> nodePool{4096, 4096};  // "InstanceInternalNode"
    kx::PagedMemoryPool<uint64_t> childArrayPool{4096, 4096};            // "InstanceInternalNode[]"
    kx::PagedMemoryPool<tXFormInfo> xformPool{4096, 4096};               // "XFormInfo"
    XFormMap xformMap;
    kx::AsciiTableBuilder memoryTable{"GenerateGraph"};

private:
    kx::kxVariant::kxVariantMapImpl& mStatistics;
    bool mXFormsReleased = false;  // "XFormInfo" released
    bool mReleased = false;        // everything released
};

// Pre-order walk of the working tree. visit(node, depth) (the root at depth 1) answers false to stop
// the walk (result false); leave(node) runs after a node's children. False as well when cancel asks
// before a child.
bool walkPreOrder(const InstanceTreeNodeInternal& root, const kx::kxCancelInterfaceReadOnly& cancel,
                  const std::function<bool(const InstanceTreeNodeInternal&, uint32_t)>& visit,
                  const std::function<void(const InstanceTreeNodeInternal&)>& leave = {});

// Visits every node; a false visit logs CRITICAL "Cancel generation : got an error in pre func
// during instance tree traversal", cancels and gives false.
bool walkInstanceTree(const InstanceTreeNodeInternal& node, kx::kxCancelInterface& cancel,
                      const std::function<bool(const InstanceTreeNodeInternal&)>& visit);

// One "instance_tree" row per node: its part id, its parent's part id (empty for the root), its depth.
bool writeInstanceTreeReport(const InstanceTreeNodeInternal& node,
                             const kx::kxCancelInterfaceReadOnly& cancel, kx::kxCsvFileWriter& report);

// The compact copy of the tree into the cache's "InstanceTreeNode" pool (children of a node in one
// block; the root's link id is firstLinkId) and the documents of every node: the retrieved ones,
// without an id or of kind annotation skipped, into referenced or generated (by their generated
// flag), once each, per kind. With a pool of several threads, runs of subtrees are copied on it,
// each into pages of its own that the cache's pool takes over: the same tree either way.
bool copyInstanceGraph(const InstanceTreeNodeInternal& root, const kx::kxCancelInterfaceReadOnly& cancel,
                       GenerationCache& cache, std::vector<std::set<tDocumentInfo*>>& referenced,
                       std::vector<std::set<tDocumentInfo*>>& generated, kx::ConcurrentPool* pool = nullptr);

class Builder {
public:
    // The three pointers are borrowed and must outlive the builder.
    Builder(InstantiationCache* instantiationCache, GenerationCache* generationCache,
            GenerationUtils* generationUtils);
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    ~Builder();

    // Builds the graph; false on any failure or cancellation (the failing stage has logged).
    bool generateGraph(const std::string& reportFolder, kx::kxVariant::kxVariantMapImpl& statistics);

    // Assigns every id of the tree and fills the id ranges of the generation cache.
    bool generateIds(InstanceTreeNodeInternal& root);

    // The table jobs over the finished tree (its tag and restriction groups computed), on the build's
    // pool under its progress updater; their timing rows go to the "PS Instanciation" table.
    bool runConcurrentJobs(InstanceTreeNodeInternal& root, kx::kxVariant::kxVariantMapImpl& statistics);

    // Forgets the dump, closes and deletes the reports.
    void closeReports();

    const kx::AsciiTableBuilder& getTimingTable() const { return timingTable; }

private:
    bool materialize(InstanceGraphMemory& memory, kx::kxVariant::kxVariantMapImpl& statistics,
                     const std::string& reportFolder);
    bool declareXForms(InstanceGraphMemory& memory, kx::kxVariant::kxVariantMapImpl& statistics);
    kx::kxProgressNotifierBase& cancelInterface();
    void stamp(const char* label);

    InstantiationCache* instantiationCache;
    GenerationCache* generationCache;
    const BuildParameters* buildParameters;
    GenerationUtils* generationUtils;
    kx::AsciiTableBuilder timingTable{""};
    kx::pg::kxPostgreDump* dumpWriter = nullptr;
    std::unique_ptr<kx::kxCsvFileWriter> errorReport;  // "instancing_errors"
    std::unique_ptr<kx::kxCsvFileWriter> infoReport;   // "instancing_infos"
    // Cancellation when the build has no progress updater (a build not registered, tests).
    kx::kxProgressNotifierCancelSupportOnly mOwnCancel;
};

}  // namespace tq::server::instancegraph
