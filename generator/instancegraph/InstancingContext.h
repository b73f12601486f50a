#pragma once

// Instancing: the product structure's parts and child links expanded into the instance tree by
// InstancingWorker threads sharing one InstancingContext.
//
// Work: frames (one per instance under expansion) in a work list; new frames go to the front and
// the workers scan from the front, so the expansion is depth-first. A worker pops one pending child
// link of a frame, makes the child's node and frame, checks it (missing part, depth, loop, xform,
// model box, duplicate link id), applies the part's instance modifiers and places it; a frame with
// no pending link and no active worker is finalised: its children sorted by link id, report rows for
// missing and cut sub parts, its part class id and, for a part with geometry, its geometry instance
// id. Cut instances have no node; their rows go to "instancing_errors".
//
// Locks: workMutex guards the work list, the free frames, the instantiated node count, the stop
// flags and every field of a frame in the work list that workers change (pending links, active
// workers, children, missing and malformed lists, its node's flags) but its used link ids, which
// take concurrent inserts and grow only under it with no unlocked inserter; reportMutex the
// report writers, the missing parts and the missing instance count; each mailbox its lists; each
// source-model bucket its map only. The report mutex may be taken while the work mutex is held; no
// other lock is taken while another is held. A part's xform class map and a source model's
// placements and counters have no lock: one worker, their classifyOwner, classifies every instance
// of that part and of that source model.
//
// Leaf links: a worker takes a run of up to kLeafBatch links from the back of a frame's pending list
// whose parts have neither child links nor instance modifiers; it instantiates them, writes their
// rows and enters their link ids in the parent in their order without the work mutex, enters them
// in the parent's lists under one hold of it, then classifies them without it. Such frames never
// enter the work list. One worker gives the same graph, ids and rows as with single links.
//
// Node pools: each worker allocates nodes, child arrays and xform records from its own pools; the
// builder takes the pages over after the join.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "generator/context/BuildParameters.h"
#include "generator/instancegraph/XFormComparison.h"
#include "generator/instancegraph/XFormDeclaration.h"
#include "generator/records/InstanceGraphHashers.h"
#include "generator/records/InstanceGraphRecords.h"
#include "kxSystem/kxCsvFileWriter.h"
#include "kxSystem/kxPagedMemoryPool.h"
#include "kxSystem/kxThread.h"
#include "kxSystem/kxThreadSafeMap.h"
#include "kxSystem/kxVariant.h"
#include "wm4/kxGenericTransformation.h"

namespace kx {
class ConcurrentPool;
}  // namespace kx

namespace tq::server::instancegraph {

class GenerationCache;

// Sets the value at the '.'-separated path of a statistics map, creating the levels and replacing
// whatever was there. The caller owns the map.
inline void setStatistic(kx::kxVariant::kxVariantMapImpl& statistics, const std::string& path,
                         const kx::kxVariant& value) {
    statistics.editValuePath(path.c_str(), kx::kxVariant(), '.') = value;
}
inline void setIntegerStatistic(kx::kxVariant::kxVariantMapImpl& statistics, const std::string& path,
                                int64_t value) {
    setStatistic(statistics, path, kx::kxVariant(value));
}

// Instances beyond this count fail the graph.
constexpr uint64_t kInstanceCountLimit = 134217727;
// Frames deeper than this below the root get no child.
constexpr uint32_t kMaxInstancingDepth = 99;

// The metadata path of an instance: id records from the root part down to the instance's part,
// PartIdInfo and LinkIdInfo in turn (null for a link name that could not be interned). Both records
// begin with their id.
using MetadataPath = std::vector<const void*>;
inline const uint8_t* pathRecordId(const void* record) {
    return record == nullptr ? nullptr : static_cast<const PartIdInfo*>(record)->id;
}
static_assert(offsetof(PartIdInfo, id) == 0 && offsetof(LinkIdInfo, id) == 0, "records begin with their id");
static_assert(offsetof(PartIdInfo, idHash) == offsetof(LinkIdInfo, idHash), "same layout");

// The link ids used under one parent: an open-addressing set of addresses, null included. Clearing
// keeps the table. Inserts may run on several threads at once as long as none of them grows the
// table: reserve room for every id they may insert first (reserve, clear and a growing insert need a
// lone caller). Of two threads inserting the same id, one gets true.
class LinkIdSet {
public:
    // False when id was already there.
    bool insert(const LinkIdInfo* id);
    void clear();
    size_t size() const { return mCount + (mHasNull ? 1 : 0); }
    // Room for count ids without growing.
    void reserve(size_t count);
    bool hasRoomFor(size_t count) const { return count * 2 <= mSlots.size(); }
    // Brings in the slot where a look-up of id starts.
    void prefetch(const LinkIdInfo* id) const;

private:
    size_t firstSlot(const LinkIdInfo* id) const;
    void grow(size_t size);

    std::vector<const LinkIdInfo*> mSlots;  // a power of two, sEmpty marks a free slot
    size_t mCount = 0;
    bool mHasNull = false;
    static const LinkIdInfo sEmptyMarker;
};

// One instance under expansion.
struct InstancingFrame {
    // reserve: room for typical lists (a leaf's frame needs none).
    explicit InstancingFrame(bool reserve = true);
    // Empties every list (keeping capacities), node none, identity xform, counters 0.
    void reset();
    // Appends count links to pendingLinks, with room for their ids in usedLinkIds. The frame is the
    // caller's own, or workMutex is held and no worker enters ids without it.
    void addPendingLinks(const ChildLink* const* links, size_t count);
    void addPendingLinks(const ChildLink* links, size_t count);
    // Counts added more pending links and grows usedLinkIds when they leave it short of room.
    void roomForPendingIds(size_t added);

    // Read by every worker instantiating one of its links: on lines of their own, which the
    // fields below, written as links are taken and settled, do not share.
    alignas(64) kx::kxGenericTransformation<double> xform;  // cumulated from the root
    InstanceTreeNodeInternal* node = nullptr;
    uint32_t depth = 0;  // 0 for the root
    MetadataPath metadataPath;
    std::vector<uint32_t> metadataPathKeys;  // hashes of the path's records, ascending, no repeats

    alignas(64) std::vector<const PartIdInfo*> malformedSubParts;  // children cut (null allowed)
    std::vector<const PartIdInfo*> missingSubParts;  // children whose part is missing (null allowed)
    std::vector<const ChildLink*> pendingLinks;      // taken from the end
    std::vector<InstanceTreeNodeInternal*> children;
    LinkIdSet usedLinkIds;          // room for every link ever pending
    uint32_t pendingLinkTotal = 0;  // links ever placed in pendingLinks
    // Workers entering link ids in usedLinkIds without workMutex: counted up under it, down
    // without it (atomic accesses). The table grows only when none is.
    uint32_t unlockedInserters = 0;
    uint32_t activeWorkers = 0;           // workers instantiating one of its links
    InstancingFrame* previous = nullptr;  // work-list links
    InstancingFrame* next = nullptr;
};

class InstancingWorker;

class InstancingContext {
public:
    struct SourceModelInstanciationInfo {
        XFormClassMap xforms;               // distinct placements, values the geometry instance ids
        uint64_t distinctCount = 0;         // entries inserted
        uint64_t reusedCount = 0;           // instances that found an entry
        uint64_t toleranceReusedCount = 0;  // of those, matched within the tolerance only
        uint8_t worstXFormType = 0;         // set by the finalisation
    };
    using SourceModelMap =
        kx::ThreadSafeMap<tSourceModelInfo*, SourceModelInstanciationInfo, PointerHasher, 32>;

    // All pointers borrowed; reports may be null (no rows), cancel may be null.
    InstancingContext(XFormMap& xformMap, const BuildParameters& buildParameters,
                      const kx::kxCancelInterfaceReadOnly* cancel, kx::kxCsvFileWriter* infoReport,
                      kx::kxCsvFileWriter* errorReport, size_t preallocatedFrames = 1024);
    InstancingContext(const InstancingContext&) = delete;
    InstancingContext& operator=(const InstancingContext&) = delete;
    // Frees the frames; logs at DEBUG how many frames made how many instances.
    ~InstancingContext();

    // One row "docid", "path", "info" in "instancing_errors" (isError) or "instancing_infos", under
    // reportMutex; nothing without that writer. Any thread.
    void addReportRow(bool isError, const PartIdInfo* partId, const std::string& path,
                      const std::string& message);

    // The xform id of xform (null: identity), with declarer of the calling thread.
    uint32_t declareXForm(const kx::kxGenericTransformation<double>* xform, bool isWorldXForm,
                          XFormDeclarer& declarer) {
        return tq::server::instancegraph::declareXForm(*xformMap, nextXFormId, xform, isWorldXForm, declarer);
    }

    // Seeds the root frame: node (zeroed, from the caller's pool) of the root part, identity
    // transformation (id 1 expected), pending links = the root part's links. The caller holds
    // workMutex.
    void seedRoot(InstanceTreeNodeInternal* root, Part& rootPart, uint32_t rootXFormId);

    // After every worker has been joined: the geometry instance records of each source model in the
    // cache's pool, build ids from 16777216, xform types and their statistics. False with CRITICAL
    // "No geometry were declared" when no source model has an instance; true otherwise, also after a
    // cancellation (which ends the visit early). The records are filled per source model on pool
    // when it has several threads, else on the calling thread.
    bool finalizeSourceModelInstanciation(const kx::kxCancelInterfaceReadOnly& cancel,
                                          kx::kxVariant::kxVariantMapImpl& statistics, GenerationCache& cache,
                                          kx::ConcurrentPool* pool = nullptr);

    // Frames: a free frame (constructing one when none is left) and its return. workMutex held.
    InstancingFrame* takeFreeFrame();
    void returnFreeFrame(InstancingFrame* frame);
    // The work list. workMutex held.
    void pushFront(InstancingFrame* frame);
    void unlink(InstancingFrame* frame);
    InstancingFrame* firstFrame() const { return mHead; }

    bool shouldStop() const {
        return failed.load(std::memory_order_relaxed) || (cancel != nullptr && cancel->shouldCancel());
    }

    // Read by every instance: apart from the fields the workers write.
    XFormMap* xformMap;
    kx::kxCsvFileWriter* infoReport;
    kx::kxCsvFileWriter* errorReport;
    const BuildParameters* buildParameters;
    const kx::kxCancelInterfaceReadOnly* cancel;
    alignas(64) std::atomic<uint32_t> nextXFormId{1};
    alignas(64) kx::kxMutex reportMutex;
    std::set<const PartIdInfo*> missingParts;  // parts referenced but not retrieved
    uint64_t missingInstanceCount = 0;         // links to a missing part
    // Instances to classify, handed to the worker that owns their source model (else their part):
    // that worker alone touches the part's class map and the source model's placements and
    // counters, which stay in its caches. One mailbox per worker, made as the workers are (none in
    // use with one worker); a worker takes its last items once every worker is done instancing
    // (finishedWorkers, workMutex).
    struct ClassifyItem {
        InstanceTreeNodeInternal* node = nullptr;
        const Part* part = nullptr;  // node's
        XFormF world;
    };
    // Batches are handed over whole: a producer gives its filled list and takes back an emptied
    // one, so that items are written once and lists keep their room.
    struct alignas(64) ClassifyMailbox {
        kx::kxMutex mutex;
        std::vector<std::vector<ClassifyItem>> batches;  // in the order they came
        std::vector<std::vector<ClassifyItem>> spares;   // emptied by the owner
        // Hands items over (under mutex), leaving a spare list or an empty one in its place.
        void hand(std::vector<ClassifyItem>& items);
        // One item at the end of the last batch.
        void handOne(const ClassifyItem& item);
    };
    size_t classifyOwner(const Part* part) const;
    std::vector<std::unique_ptr<ClassifyMailbox>> mailboxes;
    size_t finishedWorkers = 0;
    alignas(64) kx::kxMutex workMutex;
    kx::kxWaitCondition workCondition;
    uint64_t instantiatedNodeCount = 0;  // finalised frames, root included (workMutex)
    uint64_t pushedFrameCount = 0;       // frames placed in the work list: the instances made (workMutex)
    // Counters the workers share, each on its own cache line: provisional leaf classes counting up,
    // provisional inner classes counting down (both taken by the workers kClassIdBlock at a time),
    // instances merged into a class within the tolerance (added by each worker at its end),
    // provisional geometry instance ids (taken kClassIdBlock at a time).
    static constexpr uint32_t kClassIdBlock = 256;
    alignas(64) std::atomic<uint32_t> nextLeafClassId{1};
    alignas(64) std::atomic<uint32_t> nextInnerClassId{0x3FFFFFFF};
    alignas(64) std::atomic<uint32_t> toleranceMergedClassCount{0};
    alignas(64) std::atomic<uint32_t> nextGeometryInstanceId{0x1000000};
    alignas(64) SourceModelMap sourceModels;
    // A worker ran out of memory: every worker stops and the graph fails.
    alignas(64) std::atomic<bool> failed{false};

private:
    std::vector<std::unique_ptr<InstancingFrame>> mFrames;  // every frame ever made (workMutex)
    std::vector<InstancingFrame*> mFreeFrames;              // a stack (workMutex)
    InstancingFrame* mHead = nullptr;                       // front of the work list (workMutex)
};

// One instancing thread.
class InstancingWorker : public kx::kxThread {
public:
    explicit InstancingWorker(InstancingContext& context);
    // Sets the stop flag under workMutex, wakes every waiter and waits for the thread.
    ~InstancingWorker() override;

    kx::PagedMemoryPool<InstanceTreeNodeInternal> nodePool{4194304, 209715};  // "InstanceInternalNode"
    kx::PagedMemoryPool<uint64_t> childArrayPool{524288, 52428};              // "InstanceInternalNode[]"
    XFormDeclarer declarer{1048576, 104857};                                  // its pool: "XFormInfo"

protected:
    void run() override;

private:
    // Links taken at once from a frame's pending list, when their parts are leaves.
    static constexpr size_t kLeafBatch = 128;
    // Link ids whose set slot is asked for ahead of its insert.
    static constexpr size_t kLinkIdAhead = 4;

    enum class LinkOutcome { Missing, Cut, Discard, Placed, Duplicate };

    // One link of a leaf run: its frame (with its node), what became of it.
    struct LeafSlot {
        InstancingFrame frame{false};
        LinkOutcome outcome = LinkOutcome::Discard;
        bool loop = false;
        const char* reason = nullptr;
    };
    struct SourceModelCacheEntry {
        tSourceModelInfo* model = nullptr;
        InstancingContext::SourceModelInstanciationInfo* info = nullptr;
    };

    void work(std::unique_lock<kx::kxMutex>& lock);
    // The child of parent through link in node and frame, without any lock of the context but the
    // report mutex: the parts checks, the cumulated xform, its declaration and the modifiers. A cut
    // gives its reason, loop for a loop or depth cut.
    LinkOutcome instantiate(const InstancingFrame& parent, const ChildLink& link, InstancingFrame& frame,
                            InstanceTreeNodeInternal& node, bool& loop, const char*& reason);
    // Enters the id of a placed link in parent's used ids, with or without the work mutex: false for
    // a duplicate, with its row.
    bool enterLinkId(InstancingFrame& parent, const ChildLink& link);
    // Enters the outcome in parent, the work mutex held: the missing, cut or duplicate link (false),
    // or frame's node as a child with the brothers its modifiers made (true).
    bool settle(InstancingFrame& parent, const ChildLink& link, InstancingFrame& frame, LinkOutcome outcome,
                bool loop);
    // One link with a work-list frame, the lock held on entry and exit; it is released while the link
    // is instantiated and its id entered (this worker counted among parent's unlocked inserters).
    void processLink(std::unique_lock<kx::kxMutex>& lock, InstancingFrame& parent, const ChildLink& link,
                     InstancingFrame& frame);
    // The links of mLeafRun, instantiated without the lock, entered in parent in their order under
    // it, then classified without it; then the next run of parent, as long as there is one. Lock
    // held on entry and exit. Parent counts this worker as active on entry, not on exit.
    void processLeafLinks(std::unique_lock<kx::kxMutex>& lock, InstancingFrame& parent);
    // Moves the leaf links at the back of parent's pending list (at most kLeafBatch) to mLeafRun,
    // the lock held; false when there is none.
    bool takeLeafRun(InstancingFrame& parent);
    void writeCutRow(const InstancingFrame& parent, const ChildLink& link, const char* reason);
    void writeLimitRow(const InstanceTreeNodeInternal& node);
    // A frame of the work list, lock held on entry and exit: unlinked, counted, its children
    // sorted, its rows, classified; then back to the free list.
    void finalise(std::unique_lock<kx::kxMutex>& lock, InstancingFrame& frame);
    // Part class and geometry instance of node at xform, under the class and source-model locks.
    void classify(InstanceTreeNodeInternal& node, const kx::kxGenericTransformation<double>& xform);
    void classify(InstanceTreeNodeInternal& node, const XFormF& world);
    // Classifies mPlacedLeaves: with several workers, those of other owners go to their mailboxes,
    // then this worker's own and its mailbox's are classified.
    void classifyPlacedLeaves();
    // Classifies items in order, prefetching ahead; clears them.
    void classifyItems(std::vector<InstancingContext::ClassifyItem>& items);
    // Classifies the batches of this worker's mailbox, in the order they came, and gives the lists
    // back as spares.
    void classifyMailbox();
    // Counts this worker done instancing and waits for the others (or a failure); lock held.
    void arriveDone(std::unique_lock<kx::kxMutex>& lock);
    // The placements of model, through a cache of this worker.
    InstancingContext::SourceModelInstanciationInfo& sourceModelInfo(tSourceModelInfo* model);
    size_t sourceModelCacheIndex(const tSourceModelInfo* model) const;
    // Asks for the line of the source-model cache entry that classify reads for node, a few nodes
    // ahead.
    void prefetchClassify(const InstanceTreeNodeInternal& node) const;
    void prefetchClassify(const Part* part) const;
    static constexpr size_t kClassifyAhead = 2;
    // Provisional class ids from this worker's block, a new block from the context's counter when
    // it is used up: one worker numbers as with a counter per class.
    uint32_t takeLeafClassId();
    uint32_t takeInnerClassId();
    // Provisional geometry instance ids the same way: renumbered in record order after the
    // download, their values are keys only.
    uint32_t takeGeometryInstanceId();
    // The counts held by this worker into the context, at its end.
    void flushCounts();

    InstancingContext& mContext;
    bool mStop = false;                       // workMutex
    std::vector<const ChildLink*> mBrothers;  // links added by a modifier, reused
    std::vector<const ChildLink*> mLeafRun;   // links of processLeafLinks, last first
    std::vector<LeafSlot> mLeafSlots;         // kLeafBatch slots
    std::vector<InstancingFrame*> mPlacedLeaves;
    std::array<SourceModelCacheEntry, 4096> mSourceModelCache{};
    std::string mMessage;  // sub-part rows, reused
    struct ClassIdBlock {
        uint32_t next = 0;
        uint32_t end = 0;  // next == end: none left
    };
    ClassIdBlock mLeafClassIds;
    ClassIdBlock mInnerClassIds;
    ClassIdBlock mGeometryInstanceIds;
    uint32_t mToleranceMergedCount = 0;                                   // not yet in the context's
    size_t mIndex = 0;                                                    // of its mailbox
    bool mArrived = false;                                                // counted in finishedWorkers
    std::vector<std::vector<InstancingContext::ClassifyItem>> mOutboxes;  // per owner, reused
    std::vector<InstancingContext::ClassifyItem> mOwnItems;
    std::vector<std::vector<InstancingContext::ClassifyItem>> mTakenBatches;  // reused
};

// A link that processLeafLinks may take: its part is missing, or has no child link and no instance
// modifier.
inline bool isLeafLink(const ChildLink& link) {
    const Part* part = link.targetPart;
    return part == nullptr || part->isDefined == 0 ||
           (part->childLinkCount == 0 && part->instanceModifierCount == 0);
}

// The ids of the records joined by '/': "(null)" for a missing record, an empty element for a record
// without id.
std::string metadataPathText(const MetadataPath& path);
// The path selector's elements joined by '/': a link's id, "*" for any levels, "?" for one level,
// "(null)" for a null element; empty without elements.
std::string pathSelectorText(const PathSelector& selector);

// What the instance modifiers of a new instance's part do to it.
enum class ModifierOutcome { None, Applied, Discard };

// Picks the best matching modifier of node's part (at most one) and applies it: instance metadata,
// effectivity, discard, brothers (appended to brothers for the caller to queue). Rows go through the
// context. Runs without any lock of the context.
ModifierOutcome applyInstanceModifiers(InstancingContext& context, InstanceTreeNodeInternal& node,
                                       const ChildLink& link, const InstanceTreeNodeInternal& parent,
                                       const MetadataPath& path, const std::vector<uint32_t>& pathKeys,
                                       const kx::kxGenericTransformation<float>& world,
                                       std::vector<const ChildLink*>& brothers);

}  // namespace tq::server::instancegraph
