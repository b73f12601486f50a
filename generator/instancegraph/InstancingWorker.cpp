/*
 * Expands a tree of parts and child links into instance nodes, with several workers sharing one
 * list of frames under the work mutex. A frame is the open state of one placed node: its pending
 * links, finished children, used link ids and cumulated transform. A worker takes links from a
 * frame, builds their nodes with the mutex released, then takes it again to enter the result in
 * the parent; a frame without pending links or active workers is finalised and recycled. Each
 * finished node goes to the worker that owns its part or source model, through a mailbox if that
 * is another one, which assigns the class and geometry ids. After the last frame, the workers wait
 * for each other before they empty their mailboxes.
 */
#include <algorithm>
#include <cmath>
#include <new>

#include "generator/instancegraph/Effectivities.h"
#include "generator/instancegraph/InstancingContext.h"
#include "generator/records/XFormPrecision.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server::instancegraph {

namespace {

// Returns null for a node without link id, which textIdLess sorts to the front.
const uint8_t* linkIdBytes(const InstanceTreeNodeInternal* node) {
    return node->linkId != nullptr ? node->linkId->id : nullptr;
}

// Null before any id, then the shorter id, then unsigned bytes.
bool textIdLess(const uint8_t* a, const uint8_t* b) { return compareIds(a, b) < 0; }

// "'a','b'" of the distinct entries, ordered by id; NULL for an entry without part.
std::string subPartList(std::vector<const PartIdInfo*>& parts) {
    // Equal ids are ordered by address, so that repeated pointers end up side by side, as
    // std::unique needs. Two different records with the same text both stay in the list.
    std::sort(parts.begin(), parts.end(), [](const PartIdInfo* a, const PartIdInfo* b) {
        if (a == nullptr || b == nullptr) {
            return a == nullptr && b != nullptr;
        }
        const int order = compareIds(a->id, b->id);
        return order != 0 ? order < 0 : a < b;
    });
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    std::string text;
    for (const PartIdInfo* part : parts) {
        if (!text.empty()) {
            text += ',';
        }
        text += '\'';
        text += part == nullptr ? std::string("NULL") : IdText(part->id);
        text += '\'';
    }
    return text;
}

// Takes a lock, trying for a short while before sleeping: the instancing locks are held briefly, and
// a sleeping waiter costs a wake-up and a reschedule.
template <class Lockable>
void lockSpinning(Lockable& lock) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (lock.try_lock()) {
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
}
void lockWork(std::unique_lock<kx::kxMutex>& lock) { lockSpinning(lock); }

// Counts the worker among frame's unlocked inserters from its making, the work mutex held, to done()
// or its end (also when an exception leaves the scope).
class UnlockedInserter {
public:
    explicit UnlockedInserter(InstancingFrame& frame) : mFrame(&frame) {
        // Relaxed is enough for the increment: it happens under the work mutex, and
        // roomForPendingIds reads the counter for a shared frame under that same mutex.
        __atomic_fetch_add(&frame.unlockedInserters, 1, __ATOMIC_RELAXED);
    }
    UnlockedInserter(const UnlockedInserter&) = delete;
    UnlockedInserter& operator=(const UnlockedInserter&) = delete;
    ~UnlockedInserter() { done(); }
    // May be called before the end of the scope; mFrame is then null and the destructor does not
    // count down a second time.
    void done() {
        if (mFrame != nullptr) {
            // The release pairs with the acquire load in roomForPendingIds: a thread that reads
            // zero there also sees the slots this inserter wrote, before it rehashes them.
            __atomic_fetch_sub(&mFrame->unlockedInserters, 1, __ATOMIC_RELEASE);
            mFrame = nullptr;
        }
    }

private:
    InstancingFrame* mFrame;
};

// Holds a class or source-model lock for the scope.
class SpinningLocker {
public:
    explicit SpinningLocker(kx::kxMutex& mutex) : mMutex(mutex) { lockSpinning(mMutex); }
    SpinningLocker(const SpinningLocker&) = delete;
    SpinningLocker& operator=(const SpinningLocker&) = delete;
    ~SpinningLocker() { mMutex.unlock(); }

private:
    kx::kxMutex& mMutex;
};

// Expands along the first row. The sign is kept, so a mirroring matrix gives a negative value.
float determinant(const Wm4::Matrix3<float>& m) {
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
           m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

// The linear part as the matrix of the record: rotation times scale in RS form.
Wm4::Matrix3<float> linearPart(const kx::kxGenericTransformation<float>& x) {
    Wm4::Matrix3<float> m = x.GetMatrix();
    if (x.IsRSMatrix()) {
        for (int r = 0; r < 3; ++r) {
            // Scales whole columns, which is the product of the rotation and the diagonal scale
            // matrix: the scale acts before the rotation.
            for (int c = 0; c < 3; ++c) m(r, c) *= x.GetScale()[c];
        }
    }
    return m;
}

}  // namespace

// Only the address matters: it marks a free slot, so null need not serve for that and is tracked
// by mHasNull.
const LinkIdInfo LinkIdSet::sEmptyMarker{};

// Returns true if the id was not in the set yet. Ids are compared by address, with linear probing
// from firstSlot. Several threads may insert at once as long as the table has room for all their
// ids; growing replaces the slot array and must not overlap with another insert.
bool LinkIdSet::insert(const LinkIdInfo* id) {
    if (id == nullptr) {
        return !__atomic_exchange_n(&mHasNull, true, __ATOMIC_RELAXED);
    }
    // Keeps the table at most half full, so that probing meets a free slot. With 16 slots the
    // eighth id still fits (8 * 2 = 16), while the ninth would need 18 and doubles the table to
    // 32.
    if ((__atomic_load_n(&mCount, __ATOMIC_RELAXED) + 1) * 2 > mSlots.size()) {
        grow(std::max<size_t>(mSlots.size() * 2, 16));
    }
    size_t slot = firstSlot(id);
    const size_t mask = mSlots.size() - 1;
    const LinkIdInfo* seen = __atomic_load_n(&mSlots[slot], __ATOMIC_RELAXED);
    for (;;) {
        if (seen == id) {
            return false;
        }
        if (seen == &sEmptyMarker) {
            // On failure seen is what another insert put there, which may be id.
            if (__atomic_compare_exchange_n(&mSlots[slot], &seen, id, false, __ATOMIC_RELAXED,
                                            __ATOMIC_RELAXED)) {
                __atomic_fetch_add(&mCount, 1, __ATOMIC_RELAXED);
                return true;
            }
            // Looks at the same slot again: seen now holds the other thread's entry, which is
            // either this id or a reason to move on.
            continue;
        }
        slot = (slot + 1) & mask;
        seen = __atomic_load_n(&mSlots[slot], __ATOMIC_RELAXED);
    }
}

// Makes room for count ids in total, not for count more. For 9 ids, 18 exceeds 16 and the table
// gets 32 slots. It never shrinks.
void LinkIdSet::reserve(size_t count) {
    size_t size = mSlots.size();
    while (count * 2 > size) {
        size = std::max<size_t>(size * 2, 16);
    }
    if (size != mSlots.size()) {
        grow(size);
    }
}

// Asks for the cache line with intent to write, since an insert usually follows. An empty table
// has no slot to point at.
void LinkIdSet::prefetch(const LinkIdInfo* id) const {
    if (id != nullptr && !mSlots.empty()) {
        __builtin_prefetch(&mSlots[firstSlot(id)], 1);
    }
}

// The table must not be empty, and its size must be a power of two for the mask to work; sizes
// start at 16 and double. The low four address bits are dropped because they vary little between
// aligned records, and the multiplication spreads the others into the upper half that is used.
size_t LinkIdSet::firstSlot(const LinkIdInfo* id) const {
    const auto value = reinterpret_cast<uintptr_t>(id);
    return static_cast<size_t>((value >> 4) * 0x9E3779B97F4A7C15ull >> 32) & (mSlots.size() - 1);
}

void LinkIdSet::grow(size_t size) {
    std::vector<const LinkIdInfo*> old(size, &sEmptyMarker);
    // After the swap, old holds the previous entries and mSlots the new array filled with markers.
    old.swap(mSlots);
    // Starts from zero because insert counts each entry again. The larger size keeps these inserts
    // from growing the table in turn.
    mCount = 0;
    for (const LinkIdInfo* entry : old) {
        if (entry != &sEmptyMarker) {
            insert(entry);
        }
    }
}

// Keeps the slot array for the next use of the frame and skips the fill when no id was entered.
// The null flag is reset separately, as null is not part of mCount.
void LinkIdSet::clear() {
    if (mCount != 0) {
        std::fill(mSlots.begin(), mSlots.end(), &sEmptyMarker);
        mCount = 0;
    }
    mHasNull = false;
}

InstancingFrame::InstancingFrame(bool reserve) {
    if (!reserve) {
        return;
    }
    malformedSubParts.reserve(4);
    missingSubParts.reserve(4);
    metadataPath.reserve(64);
    metadataPathKeys.reserve(64);
    pendingLinks.reserve(16);
    children.reserve(16);
}

void InstancingFrame::addPendingLinks(const ChildLink* const* links, size_t count) {
    pendingLinks.insert(pendingLinks.end(), links, links + count);
    roomForPendingIds(count);
}

void InstancingFrame::addPendingLinks(const ChildLink* links, size_t count) {
    pendingLinks.reserve(pendingLinks.size() + count);
    for (size_t i = 0; i < count; ++i) pendingLinks.push_back(&links[i]);
    roomForPendingIds(count);
}

// The total counts the links ever added to the frame, not those still pending, since each of them
// may enter one id. For a frame in the list the caller holds the work mutex, so no new unlocked
// inserter can appear during the wait. The caller must have ended its own inserter first, or it
// would wait for itself.
void InstancingFrame::roomForPendingIds(size_t added) {
    pendingLinkTotal += static_cast<uint32_t>(added);
    if (usedLinkIds.hasRoomFor(pendingLinkTotal)) {
        return;
    }
    // Inserters without the lock have room for their ids: they end without it.
    while (__atomic_load_n(&unlockedInserters, __ATOMIC_ACQUIRE) != 0) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    usedLinkIds.reserve(pendingLinkTotal);
}

// Clearing the vectors keeps their memory, so a recycled frame seldom has to allocate. The
// pointers to nodes are dropped only; the nodes belong to the workers' pools.
void InstancingFrame::reset() {
    malformedSubParts.clear();
    missingSubParts.clear();
    metadataPath.clear();
    metadataPathKeys.clear();
    pendingLinks.clear();
    children.clear();
    usedLinkIds.clear();
    pendingLinkTotal = 0;
    unlockedInserters = 0;
    node = nullptr;
    xform.MakeIdentity();
    activeWorkers = 0;
    depth = 0;
    previous = nullptr;
    next = nullptr;
}

InstancingContext::InstancingContext(XFormMap& map, const BuildParameters& parameters,
                                     const kx::kxCancelInterfaceReadOnly* cancelSource,
                                     kx::kxCsvFileWriter* infos, kx::kxCsvFileWriter* errors,
                                     size_t preallocatedFrames)
    : xformMap(&map),
      infoReport(infos),
      errorReport(errors),
      buildParameters(&parameters),
      cancel(cancelSource) {
    mFrames.reserve(preallocatedFrames);
    mFreeFrames.reserve(preallocatedFrames);
    for (size_t i = 0; i < preallocatedFrames; ++i) {
        mFrames.push_back(std::make_unique<InstancingFrame>());
        mFreeFrames.push_back(mFrames.back().get());
    }
}

InstancingContext::~InstancingContext() {
    KX_LOG_DEBUG(nullptr) << "Instanciation used " << static_cast<uint64_t>(mFrames.size())
                          << " jobs to create " << pushedFrameCount << " instances";
}

// Rows from all workers are serialised by the report mutex. Without a report the row is dropped.
// It may be called with the work mutex held, so the work mutex must not be taken while holding the
// report mutex.
void InstancingContext::addReportRow(bool isError, const PartIdInfo* partId, const std::string& path,
                                     const std::string& message) {
    kx::kxMutexLocker locker(reportMutex);
    kx::kxCsvFileWriter* report = isError ? errorReport : infoReport;
    if (report == nullptr) {
        return;
    }
    kx::kxCsvStream& row = report->getStream();
    row.writeCell(partId != nullptr ? IdText(partId->id) : std::string());
    row.writeCell(path);
    row.writeCell(message);
    report->endRow();
}

// The free list has no lock of its own: while workers run, the work mutex must be held here and in
// returnFreeFrame.
InstancingFrame* InstancingContext::takeFreeFrame() {
    if (mFreeFrames.empty()) {
        // mFrames owns the frames through pointers, so their addresses stay valid when the vector
        // grows.
        mFrames.push_back(std::make_unique<InstancingFrame>());
        return mFrames.back().get();
    }
    InstancingFrame* frame = mFreeFrames.back();
    mFreeFrames.pop_back();
    frame->reset();
    return frame;
}

void InstancingContext::returnFreeFrame(InstancingFrame* frame) {
    frame->reset();
    mFreeFrames.push_back(frame);
}

// New frames go to the front, where work() starts its search, so the tree is expanded depth first
// and fewer frames are open at a time than when going level by level.
void InstancingContext::pushFront(InstancingFrame* frame) {
    frame->previous = nullptr;
    frame->next = mHead;
    if (mHead != nullptr) {
        mHead->previous = frame;
    }
    mHead = frame;
    ++pushedFrameCount;
}

void InstancingContext::unlink(InstancingFrame* frame) {
    if (frame->previous != nullptr) {
        frame->previous->next = frame->next;
    } else {
        mHead = frame->next;
    }
    if (frame->next != nullptr) {
        frame->next->previous = frame->previous;
    }
    frame->previous = frame->next = nullptr;
}

// The metadata path starts with the root part's id; instantiate appends a link id and a part id
// for each level below. Null ids stay in the path but give no key.
void InstancingContext::seedRoot(InstanceTreeNodeInternal* root, Part& rootPart, uint32_t rootXFormId) {
    InstancingFrame* frame = takeFreeFrame();
    root->part = &rootPart;
    root->linkTransformationId = rootXFormId;
    frame->node = root;
    frame->metadataPath.push_back(rootPart.id);
    if (rootPart.id != nullptr) {
        frame->metadataPathKeys.push_back(rootPart.id->idHash);
    }
    frame->addPendingLinks(rootPart.childLinks, rootPart.childLinkCount);
    pushFront(frame);
    workCondition.wakeOne();
}

// Parts that share a source model get the same owner, and a part without one is keyed by its own
// address. The transform maps of a part and of a model are thus changed by one worker only and
// need no lock. The result depends on the number of mailboxes, which must stay the same while
// workers run.
size_t InstancingContext::classifyOwner(const Part* part) const {
    const void* key = part->sourceModel != nullptr ? static_cast<const void*>(part->sourceModel)
                                                   : static_cast<const void*>(part);
    const uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    // The upper half of the product is used, because the low bits of an aligned address barely
    // differ.
    return static_cast<size_t>(mixed >> 32) % mailboxes.size();
}

InstancingWorker::InstancingWorker(InstancingContext& context) : mContext(context), mLeafSlots(kLeafBatch) {
    // The worker's index is the position of its mailbox. The vector is extended without a lock and
    // its size decides ownership, so the workers have to be made before one of them runs.
    mIndex = mContext.mailboxes.size();
    mContext.mailboxes.push_back(std::make_unique<InstancingContext::ClassifyMailbox>());
    declarer.holdUses = true;
    mBrothers.reserve(64);
    mLeafRun.reserve(kLeafBatch);
    mPlacedLeaves.reserve(kLeafBatch);
    mMessage.reserve(4096);
}

// The stop flag is set under the work mutex so that a worker about to wait cannot miss it. The
// mutex is released before joining, because the thread needs it to leave its wait and to finish.
InstancingWorker::~InstancingWorker() {
    {
        kx::kxMutexLocker locker(mContext.workMutex);
        mStop = true;
        mContext.workCondition.wakeAll();
    }
    waitThread(kx::kxWaitCondition::kNoTimeLimit);
}

// Expansion runs under the lock that work() drops and retakes. The last classification waits for
// arriveDone, since until then another worker can still put items into this mailbox.
void InstancingWorker::run() {
    std::unique_lock<kx::kxMutex> lock(mContext.workMutex, std::defer_lock);
    try {
        lock.lock();
        work(lock);
        arriveDone(lock);
        lock.unlock();
        // No worker hands over items any more.
        classifyItems(mOwnItems);
        classifyMailbox();
        // Comes after the last classify call, which may still raise the merged count.
        flushCounts();
    } catch (const std::bad_alloc&) {
        // Pools, frames and lists are left as they are: the graph fails and its holders free them.
        mContext.failed.store(true, std::memory_order_relaxed);
        KX_LOG_CRITICAL(nullptr) << "Out of memory during instanciation";
        // The exception can come from a stretch with or without the lock, while finishedWorkers
        // may only change with it.
        if (!lock.owns_lock()) {
            lock.lock();
        }
        // Counts this worker as arrived unless arriveDone did so already, as when memory runs out
        // in the last classification. Without this, the others could wait for a worker that never
        // arrives.
        if (!mArrived) {
            mArrived = true;
            ++mContext.finishedWorkers;
        }
        mContext.workCondition.wakeAll();
    }
}

// Barrier for all workers, one per mailbox: with four mailboxes it returns once finishedWorkers is
// 4, or early after a failure. The lock is held on entry and on return, and released while
// waiting.
void InstancingWorker::arriveDone(std::unique_lock<kx::kxMutex>& lock) {
    mArrived = true;
    ++mContext.finishedWorkers;
    mContext.workCondition.wakeAll();
    while (mContext.finishedWorkers < mContext.mailboxes.size() &&
           !mContext.failed.load(std::memory_order_relaxed)) {
        mContext.workCondition.wait(*lock.mutex());
    }
}

// Runs without the work mutex. A single worker owns all parts and classifies straight from the
// leaf frames; otherwise the leaves are sorted by owner, so that each foreign mailbox is locked at
// most once per run.
void InstancingWorker::classifyPlacedLeaves() {
    const size_t owners = mContext.mailboxes.size();
    if (owners <= 1) {
        for (size_t i = 0; i < mPlacedLeaves.size(); ++i) {
            if (i + kClassifyAhead < mPlacedLeaves.size()) {
                prefetchClassify(*mPlacedLeaves[i + kClassifyAhead]->node);
            }
            classify(*mPlacedLeaves[i]->node, mPlacedLeaves[i]->xform);
        }
        return;
    }
    mOutboxes.resize(owners);
    for (const InstancingFrame* frame : mPlacedLeaves) {
        const size_t owner = mContext.classifyOwner(frame->node->part);
        std::vector<InstancingContext::ClassifyItem>& items = owner == mIndex ? mOwnItems : mOutboxes[owner];
        // The item carries its own copy of the transform, because the leaf frame is overwritten by
        // the next run, possibly before the owner reads the item.
        items.push_back({frame->node, frame->node->part, toSinglePrecision(frame->xform)});
    }
    for (size_t owner = 0; owner < owners; ++owner) {
        std::vector<InstancingContext::ClassifyItem>& items = mOutboxes[owner];
        // Also skips this worker's own outbox, which stays empty since its leaves go to mOwnItems.
        if (items.empty()) {
            continue;
        }
        InstancingContext::ClassifyMailbox& mailbox = *mContext.mailboxes[owner];
        SpinningLocker locker(mailbox.mutex);
        mailbox.hand(items);
    }
    classifyItems(mOwnItems);
    classifyMailbox();
}

// The caller holds the mailbox mutex. The batch changes hands by swapping, without copying items,
// and the sender gets an emptied spare with its memory, or an empty new vector when there is none.
void InstancingContext::ClassifyMailbox::hand(std::vector<ClassifyItem>& items) {
    batches.emplace_back();
    batches.back().swap(items);
    if (!spares.empty()) {
        items.swap(spares.back());
        spares.pop_back();
    }
}

// Adds to the newest waiting batch, so single nodes from finalise do not each open a batch. The
// mailbox mutex must be held.
void InstancingContext::ClassifyMailbox::handOne(const ClassifyItem& item) {
    if (batches.empty()) {
        batches.emplace_back();
        if (!spares.empty()) {
            batches.back().swap(spares.back());
            spares.pop_back();
        }
    }
    batches.back().push_back(item);
}

void InstancingWorker::classifyMailbox() {
    InstancingContext::ClassifyMailbox& mailbox = *mContext.mailboxes[mIndex];
    {
        SpinningLocker locker(mailbox.mutex);
        // Takes all waiting batches at once and leaves an empty list, so senders are held up only
        // for the swap and not for the classification.
        mTakenBatches.swap(mailbox.batches);
    }
    if (mTakenBatches.empty()) {
        return;
    }
    for (std::vector<InstancingContext::ClassifyItem>& batch : mTakenBatches) classifyItems(batch);
    SpinningLocker locker(mailbox.mutex);
    for (std::vector<InstancingContext::ClassifyItem>& batch : mTakenBatches) {
        // classifyItems has emptied the batch but kept its memory, which hand and handOne give out
        // again.
        mailbox.spares.push_back(std::move(batch));
    }
    mTakenBatches.clear();
}

void InstancingWorker::classifyItems(std::vector<InstancingContext::ClassifyItem>& items) {
    // The node and part lines first (last written by the instancing worker), the cache entry after.
    for (size_t i = 0; i < items.size(); ++i) {
        if (i + 2 * kClassifyAhead < items.size()) {
            // The part is fetched at twice the distance because prefetchClassify reads its source
            // model one distance later. The item holds the part pointer itself, so the node need
            // not be loaded for this.
            __builtin_prefetch(items[i + 2 * kClassifyAhead].node, 1);
            __builtin_prefetch(items[i + 2 * kClassifyAhead].part);
        }
        if (i + kClassifyAhead < items.size()) {
            prefetchClassify(items[i + kClassifyAhead].part);
        }
        classify(*items[i].node, items[i].world);
    }
    items.clear();
}

// Adds the worker's own counts to the shared ones once, rather than touching a shared cache line
// for each instance.
void InstancingWorker::flushCounts() {
    declarer.flushUses();
    mContext.toleranceMergedClassCount.fetch_add(mToleranceMergedCount, std::memory_order_relaxed);
    mToleranceMergedCount = 0;
}

// The lock is held on entry and on return, but released within each piece of work. The list may
// change meanwhile, so the search restarts at its head after each piece. A frame without pending
// links that still has active workers is passed over: the last of them finalises it, unless a
// brother link was added.
void InstancingWorker::work(std::unique_lock<kx::kxMutex>& lock) {
    while (!mStop) {
        if (mContext.firstFrame() == nullptr || mContext.shouldStop()) {
            // Wakes the sleeping workers, so that they find the same condition and return too.
            mContext.workCondition.wakeAll();
            return;
        }
        bool worked = false;
        for (InstancingFrame* parent = mContext.firstFrame(); parent != nullptr; parent = parent->next) {
            if (!parent->pendingLinks.empty()) {
                const ChildLink* link = parent->pendingLinks.back();
                // Must happen before the lock is released: a raised count keeps other workers from
                // finalising and recycling the frame while this one still reads it.
                ++parent->activeWorkers;
                if (isLeafLink(*link)) {
                    takeLeafRun(*parent);
                    processLeafLinks(lock, *parent);
                    worked = true;
                    break;
                }
                parent->pendingLinks.pop_back();
                InstancingFrame* frame = mContext.takeFreeFrame();
                processLink(lock, *parent, *link, *frame);
                // Checked again after processLink, because the lock was away: other workers may
                // have taken the remaining links, or the link may have added brothers.
                if (parent->pendingLinks.empty() && parent->activeWorkers == 1) {
                    finalise(lock, *parent);
                } else {
                    --parent->activeWorkers;
                }
                worked = true;
                break;
            }
            // Reached by frames that have no links at all, and by those whose last worker left
            // without finalising.
            if (parent->activeWorkers == 0) {
                parent->activeWorkers = 1;
                finalise(lock, *parent);
                worked = true;
                break;
            }
        }
        if (!worked) {
            mContext.workCondition.wait(*lock.mutex());
        }
    }
}

// Expects a run in mLeafRun, the lock held and this worker counted in activeWorkers; returns with
// the lock held and the worker no longer counted. Each run has three passes: build the nodes
// unlocked, enter link ids and rows, then settle all results under one hold of the lock. Leaves
// never enter the frame list, so their frames are reused from slot to slot.
void InstancingWorker::processLeafLinks(std::unique_lock<kx::kxMutex>& lock, InstancingFrame& parent) {
    for (;;) {
        const size_t count = mLeafRun.size();
        UnlockedInserter inserter(parent);
        lock.unlock();
        for (size_t i = 0; i < count; ++i) {
            LeafSlot& slot = mLeafSlots[i];
            slot.frame.reset();
            InstanceTreeNodeInternal* node = nodePool.allocate(1);
            slot.outcome = instantiate(parent, *mLeafRun[i], slot.frame, *node, slot.loop, slot.reason);
            if (slot.outcome != LinkOutcome::Placed) {
                // Works because the node is the pool's latest allocation; the next link then gets
                // the same memory.
                nodePool.releaseLast(node);
                slot.frame.node = nullptr;
            }
        }
        // The rows and the link ids in link order; the id lines come from other workers' caches.
        for (size_t i = 0; i < count; ++i) {
            if (i + kLinkIdAhead < count && mLeafSlots[i + kLinkIdAhead].outcome == LinkOutcome::Placed) {
                parent.usedLinkIds.prefetch(mLeafRun[i + kLinkIdAhead]->linkId);
            }
            LeafSlot& slot = mLeafSlots[i];
            const ChildLink& link = *mLeafRun[i];
            if (slot.outcome == LinkOutcome::Cut) {
                writeCutRow(parent, link, slot.reason);
            } else if (slot.outcome == LinkOutcome::Placed && !enterLinkId(parent, link)) {
                // Its node is given back when it is the pool's last.
                nodePool.releaseLast(slot.frame.node);
                slot.outcome = LinkOutcome::Duplicate;
            }
        }
        // Must come before taking the work mutex: its holder may be spinning in roomForPendingIds
        // until this inserter ends, and neither would get any further.
        inserter.done();
        lockWork(lock);
        mPlacedLeaves.clear();
        uint64_t pushed = mContext.pushedFrameCount;
        uint64_t instantiated = mContext.instantiatedNodeCount;
        for (size_t i = 0; i < count; ++i) {
            LeafSlot& slot = mLeafSlots[i];
            if (!settle(parent, *mLeafRun[i], slot.frame, slot.outcome, slot.loop)) {
                continue;
            }
            // The pointers refer to the slots and hold until the next run resets them, so
            // classifyPlacedLeaves has to finish first.
            mPlacedLeaves.push_back(&slot.frame);
            ++pushed;
            // Leaves are counted here since they do not pass through finalise, which counts the
            // others. Reaching the limit does not cut the run short: its remaining leaves are
            // still settled, but the row is written once.
            if (++instantiated >= kInstanceCountLimit && !mStop) {
                mStop = true;
                writeLimitRow(*slot.frame.node);
            }
        }
        mContext.pushedFrameCount = pushed;
        mContext.instantiatedNodeCount = instantiated;
        // The next run of the same frame is taken under the same hold of the lock.
        const bool more = !mStop && !mContext.shouldStop() && takeLeafRun(parent);
        if (!more) {
            // From here on parent may be recycled, by this finalise or by another worker once the
            // count drops. The classification below therefore uses only the leaf slots.
            if (parent.pendingLinks.empty() && parent.activeWorkers == 1) {
                finalise(lock, parent);
            } else {
                --parent.activeWorkers;
            }
        }
        lock.unlock();
        classifyPlacedLeaves();
        lockWork(lock);
        if (!more) {
            return;
        }
    }
}

// Takes leaf links from the back up to the first other link or a full batch. With a, N, b, c
// pending, where only N is no leaf link, and room for both, the run is c, b, and N is next for
// work(). The work mutex must be held.
bool InstancingWorker::takeLeafRun(InstancingFrame& parent) {
    mLeafRun.clear();
    while (!parent.pendingLinks.empty() && mLeafRun.size() < kLeafBatch &&
           isLeafLink(*parent.pendingLinks.back())) {
        mLeafRun.push_back(parent.pendingLinks.back());
        parent.pendingLinks.pop_back();
    }
    return !mLeafRun.empty();
}

void InstancingWorker::writeCutRow(const InstancingFrame& parent, const ChildLink& link, const char* reason) {
    const Part* part = link.targetPart;
    mContext.addReportRow(true, part != nullptr ? part->id : nullptr, instancePathText(*parent.node, &link),
                          reason);
}

void InstancingWorker::writeLimitRow(const InstanceTreeNodeInternal& node) {
    mContext.addReportRow(true, node.part != nullptr ? node.part->id : nullptr,
                          instancePathText(node, nullptr),
                          "Instance limit count was reached when instantiating this part");
}

// Builds the node for one link that is not a leaf link. The lock is held on entry and on return.
// The new frame is unknown to other workers until pushFront, so it is filled without the lock.
void InstancingWorker::processLink(std::unique_lock<kx::kxMutex>& lock, InstancingFrame& parent,
                                   const ChildLink& link, InstancingFrame& frame) {
    UnlockedInserter inserter(parent);
    lock.unlock();
    InstanceTreeNodeInternal* node = nodePool.allocate(1);
    bool loop = false;
    const char* reason = nullptr;
    const LinkOutcome outcome = instantiate(parent, link, frame, *node, loop, reason);
    // Written before the lock is taken again, so that report output does not hold up the other
    // workers.
    if (outcome == LinkOutcome::Cut) {
        writeCutRow(parent, link, reason);
    }
    // Only a placed link uses up its id. A cut, missing or discarded one leaves it free for
    // another link under the same parent.
    const LinkOutcome settled =
        outcome == LinkOutcome::Placed && !enterLinkId(parent, link) ? LinkOutcome::Duplicate : outcome;
    inserter.done();
    lockWork(lock);
    if (settle(parent, link, frame, settled, loop)) {
        mContext.pushFront(&frame);
        mContext.workCondition.wakeAll();
        return;
    }
    nodePool.releaseLast(node);
    mContext.returnFreeFrame(&frame);
}

// The first link to enter an id keeps it, and a later one is reported. A missing link id counts as
// an id too: of two links without one under the same parent, only one is placed.
bool InstancingWorker::enterLinkId(InstancingFrame& parent, const ChildLink& link) {
    if (parent.usedLinkIds.insert(link.linkId)) {
        return true;
    }
    const Part* part = link.targetPart;
    mContext.addReportRow(true, part != nullptr ? part->id : nullptr, instancePathText(*parent.node, &link),
                          "linkid '" + IdText(link.linkId != nullptr ? link.linkId->id : nullptr) +
                              "' was already used under this parent");
    return false;
}

// Enters the outcome in the parent and returns true only if the node becomes a child. The work
// mutex must be held, since the parent's lists and flags are shared by its workers. A discarded
// link leaves no trace in the parent.
bool InstancingWorker::settle(InstancingFrame& parent, const ChildLink& link, InstancingFrame& frame,
                              LinkOutcome outcome, bool loop) {
    const Part* part = link.targetPart;
    const PartIdInfo* partId = part != nullptr ? part->id : nullptr;
    switch (outcome) {
        case LinkOutcome::Missing:
            parent.missingSubParts.push_back(partId);
            return false;
        case LinkOutcome::Cut:
            if (loop) {
                parent.node->flags |= InstanceTreeNodeInternal::kCutSubParts;
            }
            parent.malformedSubParts.push_back(partId);
            return false;
        case LinkOutcome::Discard:
            return false;
        case LinkOutcome::Duplicate:
            parent.malformedSubParts.push_back(partId);
            return false;
        case LinkOutcome::Placed:
            break;
    }
    // The last brother is instantiated first, like the part's own links.
    if (!mBrothers.empty()) {
        parent.addPendingLinks(mBrothers.data(), mBrothers.size());
    }
    parent.children.push_back(frame.node);
    return true;
}

// Fills node and frame for one link and decides what becomes of it. It runs without the work
// mutex, possibly for several links of the same parent at once, so it only reads the parent. For a
// cut it sets reason, and loop if the path recursed or grew too deep.
InstancingWorker::LinkOutcome InstancingWorker::instantiate(const InstancingFrame& parent,
                                                            const ChildLink& link, InstancingFrame& frame,
                                                            InstanceTreeNodeInternal& node, bool& loop,
                                                            const char*& reason) {
    Part* part = link.targetPart;
    node.parent = parent.node;
    node.part = part;
    node.childLink = &link;
    node.linkId = link.linkId;
    node.effectivityConfIds = link.effectivityConfIds;
    // Tag bits add up along the path: a parent with 01 and a link with 10 give 11, and no level
    // can clear a bit.
    node.tags = parent.node->tags | link.extraTagBits;
    frame.node = &node;
    frame.depth = parent.depth + 1;
    loop = false;
    // settle adds these links to the parent, so brothers left over from an earlier link must not
    // survive into this one.
    mBrothers.clear();

    if (part == nullptr || part->isDefined == 0) {
        const PartIdInfo* partId = part != nullptr ? part->id : nullptr;
        kx::kxMutexLocker locker(mContext.reportMutex);
        if (partId != nullptr) {
            mContext.missingParts.insert(partId);
        }
        // Counts each link that leads nowhere, also one without a part or id, whereas missingParts
        // takes known ids only.
        ++mContext.missingInstanceCount;
        return LinkOutcome::Missing;
    }

    // The path serves the part's modifiers and its children's paths.
    if (part->childLinkCount != 0 || part->instanceModifierCount != 0) {
        frame.metadataPath = parent.metadataPath;
        frame.metadataPath.push_back(link.linkId);
        frame.metadataPath.push_back(part->id);
        frame.metadataPathKeys = parent.metadataPathKeys;
        if (link.linkId != nullptr) {
            frame.metadataPathKeys.push_back(link.linkId->idHash);
        }
        if (part->id != nullptr) {
            frame.metadataPathKeys.push_back(part->id->idHash);
        }
        // The keys form a sorted set of the id hashes on the path, while metadataPath keeps order
        // and repeats. Parent keys 3, 9 with link hash 5 and part hash 3 become 3, 5, 9.
        std::sort(frame.metadataPathKeys.begin(), frame.metadataPathKeys.end());
        frame.metadataPathKeys.erase(
            std::unique(frame.metadataPathKeys.begin(), frame.metadataPathKeys.end()),
            frame.metadataPathKeys.end());
    }
    frame.addPendingLinks(part->childLinks, part->childLinkCount);

    // Tests the parent's depth, so the deepest node that can be placed lies at kMaxInstancingDepth
    // + 1.
    if (parent.depth > kMaxInstancingDepth) {
        loop = true;
        reason = "Instancing path is too deep";
        return LinkOutcome::Cut;
    }
    for (const InstanceTreeNodeInternal* ancestor = parent.node; ancestor != nullptr;
         ancestor = ancestor->parent) {
        // A part may occur often in the tree, but not below itself. In A, B, A the second A finds
        // the first one two steps up and is cut.
        if (ancestor->part == part) {
            loop = true;
            reason = "Ignored due to instancing loop";
            return LinkOutcome::Cut;
        }
    }

    // A world transform replaces the cumulated one, while a relative one is applied on top of the
    // parent's. A relative link without transform inherits the parent's unchanged.
    if (link.isWorldXForm != 0) {
        if (link.xform != nullptr) {
            frame.xform = *link.xform;
        } else {
            frame.xform.MakeIdentity();
        }
    } else if (link.xform != nullptr) {
        frame.xform.Product(parent.xform, *link.xform);
    } else {
        frame.xform = parent.xform;
    }
    // The sum along the path stays in double precision, so rounding does not build up with depth.
    // The checks use the single-precision form that is also classified.
    const kx::kxGenericTransformation<float> world = toSinglePrecision(frame.xform);
    if (!world.IsFinite()) {
        reason = "Ignored due to invalid cumulated xform got nan or inf";
        return LinkOutcome::Cut;
    }
    const float det = determinant(linearPart(world));
    // Only a growing scale is refused; a shrinking or mirrored one passes.
    if (static_cast<double>(std::fabs(det)) - 1.0 > 1e-5) {
        reason = "Ignored due to invalid scale in cumulated xform";
        return LinkOutcome::Cut;
    }
    const BuildParameters& parameters = *mContext.buildParameters;
    if (parameters.strictModelAabbLimit) {
        const float* t = world.GetTranslate();
        const float* box = parameters.modelAabbLimit;
        for (int axis = 0; axis < 3; ++axis) {
            // The box holds the three minima and then the three maxima, both inclusive. Only the
            // origin of the part is tested, not its extent.
            if (!(box[axis] <= t[axis] && t[axis] <= box[axis + 3])) {
                reason = "Ignored, xform translation lies outside of modelaabblimit";
                return LinkOutcome::Cut;
            }
        }
    }

    // Records the link's own transform, not the cumulated one, and only after the checks, so that
    // cut links declare nothing.
    node.linkTransformationId = mContext.declareXForm(link.xform, link.isWorldXForm != 0, declarer);

    if (part->instanceModifierCount != 0 &&
        applyInstanceModifiers(mContext, node, link, *parent.node, frame.metadataPath, frame.metadataPathKeys,
                               world, mBrothers) == ModifierOutcome::Discard) {
        return LinkOutcome::Discard;
    }
    return LinkOutcome::Placed;
}

// Closes a frame that has no pending links and no other active worker. The lock is held on entry
// and on return. Once unlinked, the frame can't be found by other workers, so the rest runs
// unlocked. The children need not be finalised yet: only their addresses and link ids are used
// here.
void InstancingWorker::finalise(std::unique_lock<kx::kxMutex>& lock, InstancingFrame& frame) {
    mContext.unlink(&frame);
    ++mContext.instantiatedNodeCount;
    InstanceTreeNodeInternal& node = *frame.node;
    const PartIdInfo* partId = node.part != nullptr ? node.part->id : nullptr;
    if (mContext.instantiatedNodeCount >= kInstanceCountLimit) {
        mStop = true;
        writeLimitRow(node);
    }
    lock.unlock();

    if (!frame.children.empty()) {
        // Children arrive in the order in which workers settled them; sorting by link id makes the
        // array independent of that for differing ids.
        std::sort(frame.children.begin(), frame.children.end(),
                  [](const InstanceTreeNodeInternal* a, const InstanceTreeNodeInternal* b) {
                      return textIdLess(linkIdBytes(a), linkIdBytes(b));
                  });
        const uint64_t count = frame.children.size();
        uint64_t* array = childArrayPool.allocate(std::max<uint64_t>(count + 1, 2));
        // The count comes first and the node addresses follow, so three children take four
        // entries.
        array[0] = count;
        for (uint64_t i = 0; i < count; ++i) {
            array[i + 1] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(frame.children[i]));
        }
        // Has to be set before classification, which tells inner nodes from leaves by this
        // pointer. A node whose links were all cut keeps null and counts as a leaf.
        node.children = array;
    }
    if (!frame.missingSubParts.empty()) {
        node.flags |= InstanceTreeNodeInternal::kMissingSubParts;
        mMessage.assign("following sub parts were missing ");
        mMessage += subPartList(frame.missingSubParts);
        mContext.addReportRow(true, partId, instancePathText(node, nullptr), mMessage);
    }
    if (!frame.malformedSubParts.empty()) {
        node.flags |= InstanceTreeNodeInternal::kMalformedSubParts;
        mMessage.assign("following sub parts were malformed ");
        mMessage += subPartList(frame.malformedSubParts);
        mContext.addReportRow(true, partId, instancePathText(node, nullptr), mMessage);
    }

    // The node must be complete at this point, flags included: after the hand-over its owner may
    // change it at any time, so this worker no longer touches it.
    const size_t owner = mContext.mailboxes.size() <= 1 ? mIndex : mContext.classifyOwner(node.part);
    if (owner == mIndex) {
        classify(node, frame.xform);
    } else {
        InstancingContext::ClassifyMailbox& mailbox = *mContext.mailboxes[owner];
        SpinningLocker locker(mailbox.mutex);
        mailbox.handOne({&node, node.part, toSinglePrecision(frame.xform)});
    }
    lockWork(lock);
    mContext.returnFreeFrame(&frame);
}

void InstancingWorker::classify(InstanceTreeNodeInternal& node,
                                const kx::kxGenericTransformation<double>& xform) {
    classify(node, toSinglePrecision(xform));
}

// Gives the node the id of its transform class within the part and, if there is a source model,
// within the model. Only the owning worker may call it, as the maps have no lock. For three nodes
// of one part, the last slightly off but within tolerance, the first takes a new id and the others
// share it, the third with the merged flag.
void InstancingWorker::classify(InstanceTreeNodeInternal& node, const XFormF& world) {
    const XFormTolerance& tolerance = mContext.buildParameters->xformTolerance;
    Part* part = node.part;
    {
        if (part->xformClasses == nullptr) {
            part->xformClasses = new XFormClassMap();
        }
        bool exact = true;
        uint32_t& slot = findOrInsertXForm(*part->xformClasses, world, tolerance, 0, exact);
        // Zero means that the entry was just inserted, so zero must not be given out as an id. The
        // first node of a class decides between inner and leaf id, and later ones take it over
        // whatever their children.
        if (slot == 0) {
            slot = node.children != nullptr ? takeInnerClassId() : takeLeafClassId();
        }
        if (!exact) {
            node.flags |= InstanceTreeNodeInternal::kToleranceMerged;
            ++mToleranceMergedCount;
        }
        node.partClassId = slot;
    }
    if (part->sourceModel != nullptr) {
        // This id is shared across parts: two parts with the same source model at the same place
        // get one geometry instance. The distinct and reused counts add up to the classified nodes
        // of the model.
        InstancingContext::SourceModelInstanciationInfo& info = sourceModelInfo(part->sourceModel);
        bool exact = true;
        uint32_t& slot = findOrInsertXForm(info.xforms, world, tolerance, 0, exact);
        if (slot == 0) {
            slot = takeGeometryInstanceId();
            ++info.distinctCount;
        } else {
            ++info.reusedCount;
            if (!exact) {
                ++info.toleranceReusedCount;
                node.flags |= InstanceTreeNodeInternal::kToleranceMerged;
            }
        }
        node.geometryInstanceId = slot;
    }
}

// Takes ids from the shared counter in blocks, so the atomic is touched once per block. If the
// counter is 1 and a block has 8 ids, this worker gets 1 to 8 and the next block starts at 9.
// Relaxed is enough, as only uniqueness matters; unused ids of a block leave gaps.
uint32_t InstancingWorker::takeLeafClassId() {
    if (mLeafClassIds.next == mLeafClassIds.end) {
        mLeafClassIds.next =
            mContext.nextLeafClassId.fetch_add(InstancingContext::kClassIdBlock, std::memory_order_relaxed);
        mLeafClassIds.end = mLeafClassIds.next + InstancingContext::kClassIdBlock;
    }
    return mLeafClassIds.next++;
}

uint32_t InstancingWorker::takeGeometryInstanceId() {
    if (mGeometryInstanceIds.next == mGeometryInstanceIds.end) {
        mGeometryInstanceIds.next = mContext.nextGeometryInstanceId.fetch_add(
            InstancingContext::kClassIdBlock, std::memory_order_relaxed);
        mGeometryInstanceIds.end = mGeometryInstanceIds.next + InstancingContext::kClassIdBlock;
    }
    return mGeometryInstanceIds.next++;
}

// Inner ids count down, unlike leaf ids. With the counter at 1000 and blocks of 8, a worker gives
// out 1000 to 993 and stops at end 992. Both kinds land in partClassId, so the two ranges must not
// meet.
uint32_t InstancingWorker::takeInnerClassId() {
    if (mInnerClassIds.next == mInnerClassIds.end) {
        mInnerClassIds.next =
            mContext.nextInnerClassId.fetch_sub(InstancingContext::kClassIdBlock, std::memory_order_relaxed);
        mInnerClassIds.end = mInnerClassIds.next - InstancingContext::kClassIdBlock;
    }
    return mInnerClassIds.next--;
}

void InstancingWorker::prefetchClassify(const InstanceTreeNodeInternal& node) const {
    prefetchClassify(node.part);
}

// Fetches the cache entry that sourceModelInfo will read for this part; without a source model
// there is none.
void InstancingWorker::prefetchClassify(const Part* part) const {
    if (part->sourceModel != nullptr) {
        __builtin_prefetch(&mSourceModelCache[sourceModelCacheIndex(part->sourceModel)]);
    }
}

size_t InstancingWorker::sourceModelCacheIndex(const tSourceModelInfo* model) const {
    const auto value = reinterpret_cast<uintptr_t>(model);
    return static_cast<size_t>((value >> 4) ^ (value >> 12)) % mSourceModelCache.size();
}

// Each model has one possible cache entry, and models that share it displace each other, which
// only costs a new look-up. The returned info is changed without the bucket lock, because
// classifyOwner leaves each model to one worker.
InstancingContext::SourceModelInstanciationInfo& InstancingWorker::sourceModelInfo(tSourceModelInfo* model) {
    SourceModelCacheEntry& entry = mSourceModelCache[sourceModelCacheIndex(model)];
    if (entry.model != model) {
        // Map nodes stay where they are: the bucket lock guards the look-up only.
        PointerHasher hasher;
        auto bucket = mContext.sourceModels.lockBucket(model, hasher);
        // Creates an empty record at the first look-up. The model is stored after it, so that an
        // insertion that throws leaves the old pair in the entry intact.
        entry.info = &bucket.map()[model];
        entry.model = model;
    }
    return *entry.info;
}

}  // namespace tq::server::instancegraph
