/*
 * Turns the loaded part structure into an instance tree, writes its tables and leaves a compact
 * copy of the tree in the generation cache. generateGraph runs the steps in a fixed order:
 * materialize the tree with worker threads, write the xforms, give ids, compute the tag and
 * restriction groups, run the table jobs, then copy. The working tree and its xforms live in one
 * InstanceGraphMemory that each step is given or reads from, while the results go to
 * GenerationCache and the statistics map. A step that returns false ends the run at once, so the
 * cache is complete only when generateGraph returns true.
 */
#include "generator/instancegraph/Builder.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>

#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "generator/instancegraph/AnnotationTables.h"
#include "generator/instancegraph/DocumentVisitors.h"
#include "generator/instancegraph/InstancingContext.h"
#include "generator/instancegraph/InstantiationCache.h"
#include "generator/instancegraph/TableJobs.h"
#include "generator/instancegraph/TagAndRestrictionGroups.h"
#include "generator/instancegraph/TreeSegments.h"
#include "generator/records/TagGroupAndRestrictionGroupCtx.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxNumericStatistics.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq::server::instancegraph {

namespace {

std::unique_ptr<kx::kxCsvFileWriter> openReport(const std::string& folder, const std::string& name,
                                                const std::vector<std::string>& headers) {
    auto report = std::make_unique<kx::kxCsvFileWriter>(folder, name, 100000, ',', '"', "\n", true);
    report->setHeaders(headers);
    return report;
}

std::string durationSince(int64_t startMs) {
    return kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - startMs, 1, false);
}

// Null when the node has no part or its part has no id; the tree report hands that null on to
// IdText.
const uint8_t* partIdBytes(const InstanceTreeNodeInternal& node) {
    return node.part != nullptr && node.part->id != nullptr ? node.part->id->id : nullptr;
}

// The worker count of the job file; at least one worker: the root is made with the first one's pools.
int workerCountOf(const GenerationUtils* utils) {
    const int count = utils != nullptr && utils->parser != nullptr ? utils->parser->workerCount : 1;
    // Missing utils or parser gives 1, and a configured 0 or -3 is raised to 1, while 8 stays 8.
    // materialize relies on this when it calls workers.front().
    return std::max(count, 1);
}

}  // namespace

InstanceGraphMemory::InstanceGraphMemory(kx::kxVariant::kxVariantMapImpl& statistics)
    : mStatistics(statistics) {}

// Runs once, guarded by its flag: declareXForms calls it as soon as the rows are written, and
// release calls it again for runs that did not get that far. The map is emptied before the pool is
// released because its values point to records in that pool. The buckets are locked one at a time,
// each for the length of its clear.
void InstanceGraphMemory::releaseXForms() {
    if (mXFormsReleased) {
        return;
    }
    mXFormsReleased = true;
    for (size_t i = 0; i < XFormMap::bucketCount(); ++i) {
        xformMap.lockBucketAt(i).map().clear();
    }
    xformPool.release("XFormInfo", &memoryTable, &mStatistics);
}

void InstanceGraphMemory::release() {
    if (mReleased) {
        return;
    }
    releaseXForms();
    mReleased = true;
    // The root was allocated from a pool whose pages nodePool has absorbed, so the pointer is
    // dropped before those pages go. References to the tree taken earlier from memory.root are
    // dead after this call.
    root = nullptr;
    nodePool.release("InstanceInternalNode", &memoryTable, &mStatistics);
    childArrayPool.release("InstanceInternalNode[]", &memoryTable, &mStatistics);
    kx::kxLog* log = kx::kxLog::msInstance;
    if (log == nullptr || log->isEnabled(kx::kxLogDebug)) {
        kx::kxLogObject(kx::kxLogDebug, "memoryinfo", log, nullptr, false) << "\n" << memoryTable.toString();
    }
}

// Visits a node before its children and calls leave, if given, once its last child is done. The
// depth counts from 1 at the root: while the root's children are visited the stack holds one
// entry, so they get 2. A cancel or a false from visit returns at once, without calling leave for
// the nodes still on the stack. The root itself is visited without asking cancel.
bool walkPreOrder(const InstanceTreeNodeInternal& root, const kx::kxCancelInterfaceReadOnly& cancel,
                  const std::function<bool(const InstanceTreeNodeInternal&, uint32_t)>& visit,
                  const std::function<void(const InstanceTreeNodeInternal&)>& leave) {
    struct Entry {
        const InstanceTreeNodeInternal* node;
        uint64_t nextChild;
    };
    std::vector<Entry> stack;
    stack.reserve(128);
    if (!visit(root, 1)) {
        return false;
    }
    stack.push_back({&root, 0});
    while (!stack.empty()) {
        Entry& top = stack.back();
        if (top.nextChild < top.node->childCount()) {
            // The child index is advanced before the push, because push_back can move the stack's
            // storage and leave top dangling. Nothing below the push uses top in this round.
            const InstanceTreeNodeInternal* child = top.node->childAt(top.nextChild++);
            if (cancel.shouldCancel()) {
                return false;
            }
            if (!visit(*child, static_cast<uint32_t>(stack.size() + 1))) {
                return false;
            }
            stack.push_back({child, 0});
            continue;
        }
        if (leave) {
            leave(*top.node);
        }
        stack.pop_back();
    }
    return true;
}

bool walkInstanceTree(const InstanceTreeNodeInternal& node, kx::kxCancelInterface& cancel,
                      const std::function<bool(const InstanceTreeNodeInternal&)>& visit) {
    return walkPreOrder(node, cancel, [&](const InstanceTreeNodeInternal& n, uint32_t) {
        if (visit(n)) {
            return true;
        }
        // Reached only when visit fails. It also cancels the shared interface, so other work that
        // asks it stops too; a walk ended by an outside cancel returns false without this line.
        KX_LOG_CRITICAL(nullptr)
            << "Cancel generation : got an error in pre func during instance tree traversal";
        cancel.cancel();
        return false;
    });
}

bool writeInstanceTreeReport(const InstanceTreeNodeInternal& node,
                             const kx::kxCancelInterfaceReadOnly& cancel, kx::kxCsvFileWriter& report) {
    return walkPreOrder(node, cancel, [&](const InstanceTreeNodeInternal& n, uint32_t depth) {
        kx::kxCsvStream& row = report.getStream();
        row.writeCell(IdText(partIdBytes(n)));
        // The root has no parent and gets an empty cell. On a cancel the rows written so far stay
        // in the report and the caller gets false.
        row.writeCell(n.parent != nullptr ? IdText(partIdBytes(*n.parent)) : std::string());
        row.writeCell(std::to_string(depth));
        report.endRow();
        return true;
    });
}

namespace {

// The documents of a copy, by kind.
struct CopiedDocuments {
    // The braces give a length here, since a set cannot be made from a kind: each vector starts
    // with DocType_Count empty sets, indexed by document kind.
    std::vector<std::set<tDocumentInfo*>> referenced{DocType_Count};
    std::vector<std::set<tDocumentInfo*>> generated{DocType_Count};

    void collect(const InstanceTreeNodeInternal& node) {
        ForEachNodeDocument(node, [this](const tDocumentInfo& document, const InstanceTreeNodeInternal&) {
            // Documents without an id and annotation documents are left out of the copy's lists.
            // The range check protects the indexing below, as the kind is used directly as a
            // vector index.
            if (document.docId == 0 || document.kind == DocType_Annotation ||
                document.kind >= DocType_Count) {
                return;
            }
            auto* record = const_cast<tDocumentInfo*>(&document);
            ((document.flags & tDocumentInfo::kGenerated) != 0 ? generated : referenced)[document.kind]
                .insert(record);
        });
    }
};

// The node's fields in its compact record (parent aside), its children array from pool; its documents
// go to documents.
void placeRecord(InstanceTreeNode& record, const InstanceTreeNodeInternal& node, uint32_t rootLinkId,
                 kx::PagedMemoryPool<InstanceTreeNode>& pool, CopiedDocuments& documents) {
    record.partId = node.part != nullptr && node.part->id != nullptr ? node.part->id->partId : 0;
    // The root has no link of its own, so it takes the link id passed by the caller; another node
    // without a link record gets 0.
    record.linkId = node.parent == nullptr ? rootLinkId : (node.linkId != nullptr ? node.linkId->linkId : 0);
    record.instanceId = node.instanceId;
    record.partClassId = node.partClassId;
    record.geometryInstanceId = node.geometryInstanceId;
    record.linkTransformationId = node.linkTransformationId;
    record.tags = node.tags;
    record.tagGroup = node.tagGroup;
    record.restrictionGroup = static_cast<int16_t>(node.restrictionGroup);
    record.flags = node.flags;
    record.childCount = static_cast<uint32_t>(node.childCount());
    // Only reserves the array: the child records are filled by their own placeRecord calls, and
    // their parent pointers are set by whoever descends into them. A leaf allocates nothing, so
    // readers must check childCount before they follow children.
    if (record.childCount != 0) {
        record.children = pool.allocate(record.childCount);
    }
    documents.collect(node);
}

// Copies the subtree of node into record (its place, parent set), the children arrays from pool.
bool copySubtree(const InstanceTreeNodeInternal& node, InstanceTreeNode& record,
                 const kx::kxCancelInterfaceReadOnly& cancel, uint32_t rootLinkId,
                 kx::PagedMemoryPool<InstanceTreeNode>& pool, CopiedDocuments& documents) {
    struct Entry {
        const InstanceTreeNodeInternal* node;
        InstanceTreeNode* record;
        uint64_t nextChild;
    };
    std::vector<Entry> stack;
    stack.reserve(100);
    // placeRecord has to come before the push, since it allocates the children array that the loop
    // indexes when it reaches this entry again.
    const auto enter = [&](const InstanceTreeNodeInternal& n, InstanceTreeNode& r) {
        placeRecord(r, n, rootLinkId, pool, documents);
        stack.push_back({&n, &r, 0});
    };
    enter(node, record);
    while (!stack.empty()) {
        Entry& top = stack.back();
        if (top.nextChild == top.node->childCount()) {
            stack.pop_back();
            continue;
        }
        if (cancel.shouldCancel()) {
            return false;
        }
        // The index is taken and the parent pointer set while top is still valid; enter pushes
        // onto the stack and may move it.
        const uint64_t i = top.nextChild++;
        InstanceTreeNode& child = top.record->children[i];
        child.parent = top.record;
        enter(*top.node->childAt(i), child);
    }
    return true;
}

}  // namespace

bool copyInstanceGraph(const InstanceTreeNodeInternal& root, const kx::kxCancelInterfaceReadOnly& cancel,
                       GenerationCache& cache, std::vector<std::set<tDocumentInfo*>>& referenced,
                       std::vector<std::set<tDocumentInfo*>>& generated, kx::ConcurrentPool* pool) {
    // The compact root carries the first link id of the counters as its link id, in the serial and
    // the parallel copy alike.
    const uint32_t rootLinkId = cache.counters.firstLinkId;
    InstanceTreeNode* rootRecord = cache.instanceTreePool.allocate(1);
    // The cache points to the root record before the copy is done, so after a false return it
    // holds a partly filled tree. Callers must go by the return value, not by this pointer being
    // set.
    cache.instanceTreeRoot = rootRecord;
    rootRecord->parent = nullptr;
    // set::merge moves the entries over without copying them, and a document met in several runs
    // ends up once in the result. Both output vectors must already have DocType_Count entries, as
    // they are indexed and not grown.
    const auto merge = [&](CopiedDocuments& documents) {
        for (size_t kind = 0; kind < DocType_Count; ++kind) {
            referenced[kind].merge(documents.referenced[kind]);
            generated[kind].merge(documents.generated[kind]);
        }
    };
    // A few pieces per thread: each run's pool adds its pages to the cache's.
    const size_t threads = pool != nullptr ? static_cast<size_t>(pool->getThreadCount()) : 1;
    std::vector<TreeSegment> segments;
    if (threads > 1) {
        // With 8 threads the tree is split with a target of 32 pieces, so that a thread finishing
        // a small piece can take another. Without a pool, or with a single thread, segments stays
        // empty and the serial copy below does all the work.
        segments = SplitTree(const_cast<InstanceTreeNodeInternal&>(root), threads * 4);
    }
    if (segments.size() <= 2) {
        CopiedDocuments documents;
        const bool copied =
            copySubtree(root, *rootRecord, cancel, rootLinkId, cache.instanceTreePool, documents);
        merge(documents);
        return copied;
    }
    // The nodes alone first, from the root down, each in its parent's children array; then the runs,
    // each with a pool of its own that the cache takes over.
    std::unordered_map<const InstanceTreeNodeInternal*, InstanceTreeNode*> records{{&root, rootRecord}};
    CopiedDocuments top;
    for (const TreeSegment& segment : segments) {
        if (!segment.alone) {
            continue;
        }
        const InstanceTreeNodeInternal& node = *segment.node;
        InstanceTreeNode* record = rootRecord;
        if (node.parent != nullptr) {
            // The parent must already have its record, so segments has to list a lone node after
            // its lone parent; at() throws if the order is broken.
            InstanceTreeNode* parent = records.at(node.parent);
            // A node does not store its position, so it is searched among its parent's children.
            // The compact array uses the same order, which makes the index found here valid for
            // the record too.
            uint64_t i = 0;
            while (node.parent->childAt(i) != &node) ++i;
            record = parent->children + i;
            record->parent = parent;
        }
        placeRecord(*record, node, rootLinkId, cache.instanceTreePool, top);
        records[&node] = record;
    }
    merge(top);
    using RecordPool = kx::PagedMemoryPool<InstanceTreeNode>;
    // One pool and one document collection per segment, so the parallel tasks need no lock. They
    // only read records, and they write to separate slots as long as the segments' child ranges do
    // not overlap.
    std::vector<std::unique_ptr<RecordPool>> pools(segments.size());
    std::vector<CopiedDocuments> documents(segments.size());
    const bool copied = ForEachIndex(segments.size(), pool, [&](size_t s) {
        const TreeSegment& segment = segments[s];
        if (segment.alone) {
            return true;
        }
        pools[s] = std::make_unique<RecordPool>(2097152, 65536);
        InstanceTreeNode* parent = records.at(segment.node);
        // A run covers the children begin up to but not including end: 4 and 7 copy children 4, 5
        // and 6. Their slots already exist, allocated when the parent was placed as a lone node;
        // only what lies below them comes from the run's pool.
        for (uint64_t i = segment.begin; i < segment.end; ++i) {
            InstanceTreeNode& record = parent->children[i];
            record.parent = parent;
            if (!copySubtree(*segment.node->childAt(i), record, cancel, rootLinkId, *pools[s],
                             documents[s])) {
                return false;
            }
        }
        return true;
    });
    // Done even when a run was cancelled: records in the cache's tree already point into these
    // pages, which would otherwise go away with the local pools when this function returns.
    for (size_t s = 0; s < segments.size(); ++s) {
        if (pools[s] != nullptr) {
            cache.instanceTreePool.absorb(*pools[s]);
        }
        merge(documents[s]);
    }
    return copied;
}

// buildParameters points into the parser owned through utils, and the caches are kept as plain
// pointers, so they must all outlive the builder. Without utils or a parser the pointer stays null
// and materialize uses default parameters.
Builder::Builder(InstantiationCache* instantiation, GenerationCache* generation, GenerationUtils* utils)
    : instantiationCache(instantiation),
      generationCache(generation),
      buildParameters(utils != nullptr && utils->parser != nullptr ? &utils->parser->buildParameters
                                                                   : nullptr),
      generationUtils(utils) {}

Builder::~Builder() { closeReports(); }

void Builder::closeReports() {
    // The dump belongs to the generation cache, so only the pointer is dropped; the two reports
    // are owned here and destroyed. After an early return from generateGraph they stay open until
    // the next run or the destructor.
    dumpWriter = nullptr;
    errorReport.reset();
    infoReport.reset();
}

kx::kxProgressNotifierBase& Builder::cancelInterface() {
    kx::kxProgressNotifierBase* notifier =
        generationUtils != nullptr ? generationUtils->getProgressNotifier() : nullptr;
    // Falls back to the builder's own notifier, so callers get a usable reference even without
    // utils.
    return notifier != nullptr ? *notifier : mOwnCancel;
}

void Builder::stamp(const char* label) {
    if (generationUtils != nullptr) {
        generationUtils->cpuRamWatcher.stampReference(label);
    }
}

bool Builder::generateGraph(const std::string& reportFolder, kx::kxVariant::kxVariantMapImpl& statistics) {
    timingTable.resetTableBuilder();
    timingTable.setTitle("PS Instanciation");
    timingTable << "Operation"
                << "Duration" << kx::AsciiTableBuilder::EndOfRow;
    closeReports();
    // Set after closeReports, which clears this pointer.
    dumpWriter = generationCache->dump.get();
    errorReport = openReport(reportFolder, "instancing_errors", {"docid", "path", "info"});
    infoReport = openReport(reportFolder, "instancing_infos", {"docid", "path", "info"});
    const int64_t totalStart = kx::kxSystemUtils::GetTimeBaseMs();
    const std::string rootId =
        buildParameters != nullptr ? buildParameters->rootStructureDocId : std::string();

    Part* rootPart = instantiationCache->rootPart;
    if (rootPart == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "generateGraph input part is null, fail to retrieve document '" << rootId
                                 << "'";
        return false;
    }
    if (rootPart->childLinkCount == 0) {
        KX_LOG_CRITICAL(nullptr) << "root part should have at least one child";
        return false;
    }

    InstanceGraphMemory memory(statistics);
    int64_t stepStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (!materialize(memory, statistics, reportFolder)) {
        return false;
    }
    timingTable << "Materialize PS" << durationSince(stepStart) << kx::AsciiTableBuilder::EndOfRow;

    stepStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (!declareXForms(memory, statistics)) {
        return false;
    }
    timingTable << "Declare XForms" << durationSince(stepStart) << kx::AsciiTableBuilder::EndOfRow;
    stamp("XForm declared");

    stepStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (!generateIds(*memory.root)) {
        return false;
    }
    timingTable << "Generate ids" << durationSince(stepStart) << kx::AsciiTableBuilder::EndOfRow;

    stepStart = kx::kxSystemUtils::GetTimeBaseMs();
    // Must exist before the table jobs start, since runConcurrentJobs refuses to run without it.
    generationCache->tagAndRestrictionGroups = std::make_unique<TagGroupAndRestrictionGroupCtx>();
    if (!ComputeTagAndRestrictionGroups(
            *memory.root, instantiationCache->configurations, cancelInterface(),
            *generationCache->tagAndRestrictionGroups,
            generationUtils != nullptr ? generationUtils->getConcurrentPool() : nullptr)) {
        return false;
    }
    timingTable << "Compute tag and restriction groups" << durationSince(stepStart)
                << kx::AsciiTableBuilder::EndOfRow;

    if (!runConcurrentJobs(*memory.root, statistics)) {
        return false;
    }
    stamp("Instance tree processed");

    stepStart = kx::kxSystemUtils::GetTimeBaseMs();
    std::vector<std::set<tDocumentInfo*>> referenced(DocType_Count);
    std::vector<std::set<tDocumentInfo*>> generated(DocType_Count);
    if (!copyInstanceGraph(*memory.root, cancelInterface(), *generationCache, referenced, generated,
                           generationUtils != nullptr ? generationUtils->getConcurrentPool() : nullptr)) {
        return false;
    }
    for (size_t kind = 0; kind < DocType_Count; ++kind) {
        // The documents are appended, so entries already in the lists are kept. The sets are
        // ordered by address, which means that the order in these lists can differ from run to
        // run.
        auto& referencedList = generationCache->retrievedDocumentsByKind[kind];
        referencedList.reserve(referencedList.size() + referenced[kind].size());
        referencedList.insert(referencedList.end(), referenced[kind].begin(), referenced[kind].end());
        auto& generatedList = generationCache->generatedDocumentsByKind[kind];
        generatedList.reserve(generatedList.size() + generated[kind].size());
        for (tDocumentInfo* document : generated[kind]) {
            // Only the generator's own records carry the generated flag.
            generatedList.push_back(static_cast<GeneratedDocument*>(document));
        }
    }
    timingTable << "Copy instance graph" << durationSince(stepStart) << kx::AsciiTableBuilder::EndOfRow;

    timingTable << "TOTAL" << durationSince(totalStart) << kx::AsciiTableBuilder::EndOfRow;
    {
        kx::kxLogObject line(kx::kxLogInfo, "", kx::kxLog::msInstance, nullptr, false);
        line << "Build instance tree from '" << rootId << "' in "
             << kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - totalStart, 1, true);
        if (kx::kxLog::IsInstanceEnabled(kx::kxLogDebug)) {
            line << "\n" << timingTable.toString();
        }
    }
    // The compact copy has its records in the cache's own pool by now, so the working nodes can
    // go.
    memory.release();
    stamp("Final instance tree extracted");
    closeReports();
    return true;
}

bool Builder::runConcurrentJobs(InstanceTreeNodeInternal& root, kx::kxVariant::kxVariantMapImpl& statistics) {
    // Nothing to write with before the dump and the groups exist.
    if (generationCache->dump == nullptr || generationCache->tagAndRestrictionGroups == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to start the table jobs";
        return false;
    }
    // The context only borrows: the tree, the dump, the groups and the configurations stay owned
    // by the caller and the caches, and must remain in place while the jobs run.
    TableJobContext context;
    context.root = &root;
    context.counters = &generationCache->counters;
    context.dump = generationCache->dump.get();
    context.groups = generationCache->tagAndRestrictionGroups.get();
    context.configurations = &instantiationCache->configurations;
    context.annotations = WriteAnnotationTables;
    return RunTableJobs(context, generationUtils != nullptr ? generationUtils->getConcurrentPool() : nullptr,
                        &cancelInterface(), timingTable, statistics);
}

bool Builder::materialize(InstanceGraphMemory& memory, kx::kxVariant::kxVariantMapImpl& statistics,
                          const std::string& reportFolder) {
    kx::kxProgressNotifierBase& cancel = cancelInterface();
    static const BuildParameters kDefaultParameters;
    // Every worker keeps working on this context, so it is declared before the workers and
    // outlives them.
    auto context = std::make_unique<InstancingContext>(
        memory.xformMap, buildParameters != nullptr ? *buildParameters : kDefaultParameters, &cancel,
        infoReport.get(), errorReport.get());
    std::vector<std::unique_ptr<InstancingWorker>> workers;
    {
        // Held from the first thread start until the root is seeded, so a worker that takes
        // workMutex cannot look at the work before there is any. The failed flag is also set under
        // it, before the wake, so that woken workers find it.
        std::unique_lock<kx::kxMutex> lock(context->workMutex);
        const int workerCount = workerCountOf(generationUtils);
        for (int i = 0; i < workerCount; ++i) {
            workers.push_back(std::make_unique<InstancingWorker>(*context));
            if (!workers.back()->startThread()) {
                KX_LOG_CRITICAL(nullptr) << "Fail to start instanciation thread";
                context->failed.store(true);
                context->workCondition.wakeAll();
                lock.unlock();
                return false;
            }
        }
        InstancingWorker& first = *workers.front();
        // The root comes from the first worker's pool, and its xform is declared through that
        // worker's declarer. Both pools are absorbed below, which keeps the root alive after the
        // worker is gone.
        memory.root = first.nodePool.allocate(1);
        const uint32_t rootXFormId = context->declareXForm(nullptr, false, first.declarer);
        context->seedRoot(memory.root, *instantiationCache->rootPart, rootXFormId);
    }
    for (auto& worker : workers) {
        // The wait comes first, because a running worker may still allocate from its pools. They
        // are then absorbed before the worker is destroyed, since the tree and the xform map point
        // into them. This happens before the failure check, so a failed run leaves its pages with
        // memory as well.
        worker->waitThread(kx::kxWaitCondition::kNoTimeLimit);
        memory.nodePool.absorb(worker->nodePool);
        memory.childArrayPool.absorb(worker->childArrayPool);
        memory.xformPool.absorb(worker->declarer.pool);
        worker.reset();
    }
    workers.clear();

    if (context->failed.load()) {
        return false;
    }
    // Reaching the limit is already a failure: the highest count that passes is
    // kInstanceCountLimit - 1.
    if (context->instantiatedNodeCount >= kInstanceCountLimit) {
        KX_LOG_CRITICAL(nullptr) << "Reached the instance count limit of " << kInstanceCountLimit
                                 << " instances!";
        return false;
    }
    if (cancel.shouldCancel()) {
        return false;
    }
    if (kx::kxLog::IsInstanceEnabled(kx::kxLogTrace)) {
        std::unique_ptr<kx::kxCsvFileWriter> tree =
            openReport(reportFolder, "instance_tree", {"id", "parent", "depth"});
        if (!writeInstanceTreeReport(*memory.root, cancel, *tree)) {
            return false;
        }
        tree->close();
    }
    stamp("Instance tree materialized");
    if (!context->finalizeSourceModelInstanciation(
            cancel, statistics, *generationCache,
            generationUtils != nullptr ? generationUtils->getConcurrentPool() : nullptr)) {
        return false;
    }
    stamp("Source model instanciated");
    setIntegerStatistic(statistics, "product structure.instances.missing",
                        static_cast<int64_t>(context->missingInstanceCount));
    setIntegerStatistic(statistics, "product structure.docs.structure.missing",
                        static_cast<int64_t>(context->missingParts.size()));
    // generateGraph still passes the configurations of this cache to the group computation and the
    // table jobs, so this release has to leave them in place.
    instantiationCache->releaseMemoryAfterInstantiation(
        errorReport.get(), generationUtils != nullptr ? generationUtils->getConcurrentPool() : nullptr);
    if (context->toleranceMergedClassCount == 0) {
        KX_LOG_DEBUG(nullptr) << "XForm merge tolerance had no effect on part instance classes";
    } else {
        KX_LOG_DEBUG(nullptr) << "XForm merge tolerance saved "
                              << kx::kxStringUtils::humanizeNumberGeneric(
                                     static_cast<double>(context->toleranceMergedClassCount), 3, 1, false,
                                     true, true)
                              << " part instance classes";
    }
    return true;
}

bool Builder::declareXForms(InstanceGraphMemory& memory, kx::kxVariant::kxVariantMapImpl& statistics) {
    if (dumpWriter == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to start xform declaration";
        return false;
    }
    kx::pg::kxPostgreCopyStreamWriter* writer = dumpWriter->dumpFromMemoryTableBegin(
        "Metadata", "XForms", {{"xformid", kx::pg::PgInt32}, {"xform", kx::pg::PgBytea}}, "", "");
    if (writer == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to start xform declaration";
        return false;
    }
    XFormRowStatistics rows(memory.xformMap.size());
    bool written = true;
    memory.xformMap.iterateOverValues(
        [&](const tXFormInfo* const&, tXFormInfo*& record, kx::EmptyBucketStorage&) {
            // The write stands to the left of the &&, so it is tried for each record even after
            // one has failed, and one failure keeps written false to the end.
            written = writeXFormRow(*writer, *record, rows) && written;
            return XFormMap::VisitAnswer::Continue;
        });
    // The end call comes first in the condition, so the table begun above is ended even when a row
    // failed; with the operands swapped a failed row would skip it.
    if (!dumpWriter->dumpFromMemoryTableEnd(writer) || !written) {
        KX_LOG_CRITICAL(nullptr) << "Fail to finalize xform declaration";
        return false;
    }
    kx::kxVariant::kxVariantMapImpl summary;
    rows.all.toVariant(summary, 10);
    setStatistic(statistics, "product structure.instance / xform", kx::kxVariant(summary));
    kx::kxVariant::kxVariantMapImpl withoutIdentity;
    rows.withoutIdentity.toVariant(withoutIdentity, 10);
    setStatistic(statistics, "product structure.instance / xform (without identity)",
                 kx::kxVariant(withoutIdentity));
    setIntegerStatistic(statistics, "product structure.xforms", static_cast<int64_t>(rows.all.getCount()));
    // Frees the map and its records before the memory-hungry later steps. From here on an xform
    // can no longer be looked up through memory, and the later release skips this part.
    memory.releaseXForms();
    return true;
}

}  // namespace tq::server::instancegraph
