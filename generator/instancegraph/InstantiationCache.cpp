/*
 * Tears down the record pools in two steps that share mReleased, the memory table and the
 * statistics. The first step reads the unmatched modifiers while their records still exist, then
 * cuts the pointers held by parts and child links, and only then gives back the pools behind them.
 * It walks Part and ChildLink records to do so, which is why the destructor releases those pools
 * afterwards. The table is logged last, once the pools have been released.
 */
#include "generator/instancegraph/InstantiationCache.h"

#include <cstddef>
#include <string>
#include <vector>

#include "generator/instancegraph/XFormComparison.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server::instancegraph {

InstantiationCache::InstantiationCache(kx::MemoryAndCpuWatcher& watcher,
                                       kx::kxVariant::kxVariantMapImpl* statistics)
    : mWatcher(watcher), mStatistics(statistics) {}

void InstantiationCache::releaseMemoryAfterInstantiation(kx::kxCsvFileWriter* report,
                                                         kx::ConcurrentPool* pool) {
    // The destructor tests this flag, so an explicit call keeps it from running this step again.
    mReleased = true;
    mWatcher.stampReference("InstantiationCache : releasing memory after instanciation");
    struct PartRange {
        Part* begin;
        Part* end;
    };
    // The parts in runs of a few, page by page: a page may hold every part.
    constexpr ptrdiff_t kPartsPerRange = 16;
    // A page with 40 filled parts gives runs of 16, 16 and 8; one with exactly 16 gives a single
    // run. The ranges point straight into the pages, so partPool must stay untouched until both
    // passes are over.
    std::vector<PartRange> ranges;
    partPool.forEachPage([&](const kx::PagedMemoryPool<Part>::PageHeader& page) {
        for (Part* part = page.firstElement; part != page.fillCursor;) {
            Part* end = page.fillCursor - part > kPartsPerRange ? part + kPartsPerRange : page.fillCursor;
            ranges.push_back({part, end});
            part = end;
        }
    });
    // The rows in part order, here; the links and class maps of each range on the pool.
    for (const PartRange& range : ranges) {
        // This pass stays on the calling thread because its rows go to one shared writer.
        for (Part* part = range.begin; part != range.end; ++part) {
            for (uint32_t i = 0; i < part->instanceModifierCount && part->instanceModifiers != nullptr; ++i) {
                InstanceModifier& modifier = part->instanceModifiers[i];
                if ((modifier.flags & InstanceModifier::kMatched) == 0 && report != nullptr) {
                    kx::kxCsvStream& row = report->getStream();
                    row.writeCell(part->id != nullptr ? IdText(part->id->id) : std::string());
                    row.writeCell(std::string("n/a"));
                    row.writeCell("instance modifier (#" + std::to_string(i) + ") was not matched");
                    report->endRow();
                }
                modifier.worldLocation = nullptr;
                modifier.path = nullptr;
            }
            // instanceModifierCount keeps its value, so later code must test this pointer before
            // it indexes by the count.
            part->instanceModifiers = nullptr;
        }
    }
    // Each part lies in exactly one range, so concurrent calls work on different Part records.
    const auto clear = [](const PartRange& range) {
        for (Part* part = range.begin; part != range.end; ++part) {
            for (uint32_t i = 0; i < part->childLinkCount; ++i) part->childLinks[i].xform = nullptr;
            // The class map is a heap object of the part and needs its own delete, which accepts
            // null.
            delete part->xformClasses;
            part->xformClasses = nullptr;
        }
    };
    if (pool != nullptr && pool->getThreadCount() > 1) {
        kx::concurrent::Map(ranges, clear, 1, pool, nullptr);
    } else {
        for (const PartRange& range : ranges) clear(range);
    }
    // These releases must follow both passes above, which still read the modifiers and write
    // through the parts and links.
    pathSelectorPool.release("PathSelector", &mMemoryTable, mStatistics);
    locationSelectorPool.release("LocationSelector", &mMemoryTable, mStatistics);
    childXFormPool.release("Child XForm", &mMemoryTable, mStatistics);
    instanceModifierPool.release("InstanceModifiers", &mMemoryTable, mStatistics);
    mWatcher.stampReference("InstantiationCache : release memory after instanciation done");
}

InstantiationCache::~InstantiationCache() {
    if (!mReleased) {
        // Without a report or a pool, unmatched modifiers leave no rows and the clearing runs on
        // this thread.
        releaseMemoryAfterInstantiation(nullptr);
    }
    mWatcher.stampReference("InstantiationCache : start releasing memory");
    partPool.release("Part", &mMemoryTable, mStatistics);
    childPool.release("Child", &mMemoryTable, mStatistics);
    tolerancePool.release("ToleranceParameters", &mMemoryTable, mStatistics);
    idPool.release("Ids", &mMemoryTable, mStatistics);
    partIdPool.release("PartIdInfo", &mMemoryTable, mStatistics);
    linkIdPool.release("LinkIdInfo", &mMemoryTable, mStatistics);
    annotationDocPool.release("AnnotationDocInfo", &mMemoryTable, mStatistics);
    annotationDataPool.release("AnnotationData", &mMemoryTable, mStatistics);
    annotationGroupPool.release("AnnotationGroupInfo", &mMemoryTable, mStatistics);
    docRefPool.release("DocInfo[]", &mMemoryTable, mStatistics);
    confIdPool.release("ConfId[]", &mMemoryTable, mStatistics);
    modifierPointerPool.release("InstanceModifiersPtr[]", &mMemoryTable, mStatistics);
    modifierHashPool.release("InstanceModifiersCrc[]", &mMemoryTable, mStatistics);
    mWatcher.stampReference("InstantiationCache : memory released");
    kx::kxLog* log = kx::kxLog::msInstance;
    // A missing log instance counts as enabled; otherwise the table text is built only when debug
    // output is on.
    if (log == nullptr || log->isEnabled(kx::kxLogDebug)) {
        kx::kxLogObject(kx::kxLogDebug, "memoryinfo", log, nullptr, false) << "\n" << mMemoryTable.toString();
    }
}

}  // namespace tq::server::instancegraph
