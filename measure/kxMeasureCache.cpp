/*
 * Hands measuring work to computation threads and brings the results back to the driving thread. A
 * request becomes an event in mPending, is listed in mInProgress while a thread works on it, and
 * ends as a result in mResults; these three lists are shared and guarded by mMutex. Nothing takes
 * effect until the driving thread calls updateController, which stores features in the cache,
 * fills in the waiting objects and then notifies. The feature cache and its recency list are used
 * without a lock, so they belong to the driving thread alone.
 */
#include "kxMeasureCache.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "kxMeasureThread.h"

namespace kx {

std::atomic<uint32_t> kxMeasureCache::msMeasureId{0};

kxMeasureNotifier::kxMeasureNotifier() = default;
kxMeasureNotifier::~kxMeasureNotifier() = default;

// Zero is kept free because the compute methods return it for a refused request, so the counter
// goes from 0xFFFFFFFF to 1. When another thread gets in between, the exchange reloads current and
// the next id is worked out again. Relaxed order is enough, as the id guards no other data.
uint32_t kxMeasureCache::NextMeasureId() {
    uint32_t current = msMeasureId.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = current + 1 == 0 ? 1 : current + 1;
    } while (!msMeasureId.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next;
}

kxMeasureCache::kxMeasureCache(uint32_t maxCacheSize, uint32_t threadCount) : mMaxCacheSize(maxCacheSize) {
    for (uint32_t i = 0; i < threadCount; ++i) {
        mThreads.push_back(new kxMeasureThread(this));
    }
}

// The order matters: threads are told to stop and are deleted before the lists they work on are
// emptied. clearCache returns only once mInProgress is empty, so no event may be left there when
// the threads end.
kxMeasureCache::~kxMeasureCache() {
    stopAllComputations();
    for (kxMeasureThread* thread : mThreads) delete thread;
    mThreads.clear();
    clearCache();
    // Threads are gone: what is left is deleted here, on the driving thread.
    for (kxMeasureEvent* event : mPending) delete event;
    mPending.clear();
    for (kxMeasureResultEvent* result : mResults) delete result;
    mResults.clear();
}

// The pointer is kept but never deleted here, so a notifier must be removed before it is
// destroyed. Installing it twice is refused, which keeps it from being called twice per result.
bool kxMeasureCache::installMeasureNotifier(kxMeasureNotifier* notifier) {
    if (std::find(mNotifiers.begin(), mNotifiers.end(), notifier) != mNotifiers.end()) return false;
    mNotifiers.push_back(notifier);
    return true;
}

bool kxMeasureCache::removeMeasureNotifier(kxMeasureNotifier* notifier) {
    const auto it = std::find(mNotifiers.begin(), mNotifiers.end(), notifier);
    if (it == mNotifiers.end()) return false;
    mNotifiers.erase(it);
    return true;
}

namespace {
// A holder signals failure by being empty; turning that into a null pointer lets callers of the
// factory methods test the pointer alone.
std::shared_ptr<kxGeometryHolder> keepValid(std::shared_ptr<kxGeometryHolder> holder) {
    return holder->isValid() ? holder : nullptr;
}
}  // namespace

std::shared_ptr<kxGeometryHolder> kxMeasureCache::CreateGeometryHolder(const kxVertexBuffer* vertexBuffer,
                                                                       const kxIndexBuffer* indexBuffer,
                                                                       const Transformationf& transformation,
                                                                       bool copyBuffers,
                                                                       const kxAutoRotationSystem* system) {
    return keepValid(
        std::make_shared<kxGeometryHolder>(vertexBuffer, indexBuffer, transformation, copyBuffers, system));
}

std::shared_ptr<kxGeometryHolder> kxMeasureCache::CreateGeometryHolder(const kxVertexBuffer* vertexBuffer,
                                                                       const kxIndexBuffer* indexBuffer,
                                                                       const Wm4::Matrix4<float>& matrix,
                                                                       bool transposed, bool copyBuffers,
                                                                       const kxAutoRotationSystem* system) {
    return keepValid(std::make_shared<kxGeometryHolder>(vertexBuffer, indexBuffer, matrix, transposed,
                                                        copyBuffers, system));
}

std::shared_ptr<kxGeometryHolder> kxMeasureCache::CreateGeometryHolder(const kxTriMesh* mesh,
                                                                       bool copyBuffers,
                                                                       const kxAutoRotationSystem* system) {
    return keepValid(std::make_shared<kxGeometryHolder>(mesh, copyBuffers, system));
}

std::shared_ptr<kxGeometryHolder> kxMeasureCache::CreateGeometryHolder(const kxNode* node, bool copyBuffers) {
    return keepValid(std::make_shared<kxGeometryHolder>(node, copyBuffers));
}

void kxMeasureCache::GetEquivalentTransform(const Transformationf& transformation,
                                            kxTransformationEquivalent& key) {
    key.setTransform(transformation);
}

// Goes through the cache key and back, so all placements that share a key yield the same
// representative.
void kxMeasureCache::GetEquivalentTransform(const Transformationf& transformation,
                                            Transformationf& representative) {
    kxTransformationEquivalent(transformation).getTransform(representative);
}

// Takes ownership of the event, which is later deleted by a cancellation, by removeAndDeleteEvent
// or by the destructor.
void kxMeasureCache::addEvent(kxMeasureEvent* event) {
    kxMutexLocker lock(mMutex);
    mPending.push_back(event);
    mWakeUp.wakeAll();
}

// Takes no lock itself, while the other uses of mInProgress here hold mMutex, so the caller must
// hold it.
void kxMeasureCache::removeAndDeleteEvent(kxMeasureEvent* event) {
    mInProgress.remove(event);
    delete event;
}

// Accepts only a holder of exactly one piece. A cached feature is not reported at once: it travels
// through mResults like a computed one, so the caller has its id before any notification arrives,
// and the entry's recency is refreshed when the result is applied. Two requests for the same key
// made before the first result is applied are both computed.
uint32_t kxMeasureCache::computeFeature(uint32_t geometryId, std::shared_ptr<kxGeometryHolder>& holder) {
    if (!holder || holder->mContents.size() != 1) {
        return 0;
    }
    const kxTransformationEquivalent key(holder->mTransformation);
    if (key.isDegenerate()) {
        return 0;  // a rank-deficient placement has no shape to bake
    }
    const uint32_t id = NextMeasureId();
    kxEdgeFeaturesData* found = getFeatureInternal(geometryId, key);
    if (found != nullptr) {
        kxMeasureResultEvent* result = new kxMeasureFeatureResultEvent(id, geometryId, key, found, holder);
        kxMutexLocker lock(mMutex);
        mResults.push_back(result);
    } else {
        addEvent(new kxMeasureFeatureEvent(id, geometryId, holder));
    }
    return id;
}

kxPointer<kxEdgeFeaturesData> kxMeasureCache::getFeature(uint32_t geometryId,
                                                         const Transformationf& transformation) const {
    return getFeatureInternal(geometryId, kxTransformationEquivalent(transformation));
}

// A plain lookup that leaves the recency list alone, so getFeature does not protect an entry from
// eviction. The pointer is null on a miss.
kxEdgeFeaturesData* kxMeasureCache::getFeatureInternal(uint32_t geometryId,
                                                       const kxTransformationEquivalent& key) const {
    const auto geometry = mFeatures.find(geometryId);
    if (geometry == mFeatures.end()) return nullptr;
    const auto entry = geometry->second.find(key);
    return entry == geometry->second.end() ? nullptr : entry->second.data.get();
}

uint32_t kxMeasureCache::computeGeometryFeature(kxPointer<kxGeometryFeature>& feature,
                                                std::shared_ptr<kxGeometryHolder>& holder) {
    if (!feature || !holder || holder->mContents.empty()) {
        return 0;
    }
    // Set before the event is queued and cleared by updateController when the result is applied,
    // so the flag stays up while the result waits in mResults.
    feature->mComputing = true;
    const uint32_t id = NextMeasureId();
    addEvent(new kxMeasureGeometryFeatureEvent(id, feature.get(), holder));
    return id;
}

// Only the feature types are checked against the mode here; whether the placements make the
// measure meaningful is a separate question, answered by IsMeasureRelevant.
uint32_t kxMeasureCache::computeMeasure(kxMeasurementObject* object, kxSingleFeature* first,
                                        const Transformationf& firstPlacement,
                                        std::shared_ptr<kxGeometryHolder>& firstHolder,
                                        kxSingleFeature* second, const Transformationf& secondPlacement,
                                        std::shared_ptr<kxGeometryHolder>& secondHolder, uint32_t mode) {
    if (object == nullptr || first == nullptr || second == nullptr || !IsMeasureValid(first, second, mode)) {
        return 0;
    }
    const uint32_t id = NextMeasureId();
    addEvent(new kxMeasureMeasureEvent(id, object, first, second, firstPlacement, secondPlacement,
                                       firstHolder, secondHolder, mode));
    return id;
}

// Looks at feature types only. Modes 2 to 6 restrict both features, while 7 and 8 need just one of
// the right type: an arc and a point pass mode 7 but fail mode 3. Mode 1 falls to the default and
// is refused.
bool kxMeasureCache::IsMeasureValid(const kxSingleFeature* first, const kxSingleFeature* second,
                                    uint32_t mode) {
    if (first == nullptr || second == nullptr || mode > 8) {
        return false;
    }
    const uint32_t a = first->getFeatureType();
    const uint32_t b = second->getFeatureType();
    const auto pointOrArc = [](uint32_t t) { return t == FT_POINT || t == FT_ARC_OF_CIRCLE; };
    const auto arcOrGeometry = [](uint32_t t) { return t == FT_ARC_OF_CIRCLE || t == FT_GEOMETRY; };
    switch (mode) {
        case 0:
            return true;
        case 2:
            return pointOrArc(a) && pointOrArc(b);
        case 3:
        case 4:
            return a == FT_ARC_OF_CIRCLE && b == FT_ARC_OF_CIRCLE;
        case 5:
            return a == FT_GEOMETRY && b == FT_GEOMETRY;
        case 6:
            return arcOrGeometry(a) && arcOrGeometry(b);
        case 7:
            return a == FT_ARC_OF_CIRCLE || b == FT_ARC_OF_CIRCLE;
        case 8:
            return a == FT_GEOMETRY || b == FT_GEOMETRY;
        default:
            return false;
    }
}

bool kxMeasureCache::IsMeasureRelevant(const kxSingleFeature* first, const kxSingleFeature* second,
                                       const Transformationf& firstPlacement,
                                       const Transformationf& secondPlacement, uint32_t mode) {
    if (!IsMeasureValid(first, second, mode) || !first->isRelevant(firstPlacement) ||
        !second->isRelevant(secondPlacement)) {
        return false;
    }
    if (mode != 2 && mode != 4) {
        return true;
    }
    const Vector3f n1 = firstPlacement.ApplyNormal(kxMeasurementObject::GetPlanePlaneNormal(first));
    const Vector3f n2 = secondPlacement.ApplyNormal(kxMeasurementObject::GetPlanePlaneNormal(second));
    // The absolute value accepts normals that point in opposite directions. For unit normals the
    // limit allows about 11.5 degrees between the two axes.
    return std::fabs(n1.Dot(n2)) > 0.98f;
}

// Keeps one recency record per cached entry and mCurrentCacheSize equal to the sum of the entries'
// sizes. If the key is already present, its data stays and only its recency changes; the data
// carried by the result is then dropped with it.
void kxMeasureCache::applyFeatureResult(kxMeasureFeatureResultEvent& result) {
    KeyMap& keys = mFeatures[result.mGeometryId];
    const auto inserted = keys.emplace(result.mKey, FeatureEntry{nullptr, mLRU.end()});
    FeatureEntry& entry = inserted.first->second;
    if (inserted.second) {
        entry.data = result.mData;
        uint32_t size = mCurrentCacheSize + uint32_t(entry.data ? entry.data->getCPUSize() : 0);
        // Drops the least recently used entries until the new one fits. With a limit of 100, 80 in
        // use and a new entry of 50, size starts at 130, and evicting an entry of 40 brings it to
        // 90. An entry larger than the whole limit empties the list and is still stored.
        while (mMaxCacheSize < size && !mLRU.empty()) {
            // Copied rather than referenced, because pop_back destroys the record before its key
            // is looked up.
            const LRURecord oldest = mLRU.back();
            mLRU.pop_back();
            const auto geometry = mFeatures.find(oldest.geometryId);
            if (geometry == mFeatures.end()) continue;
            const auto old = geometry->second.find(oldest.key);
            if (old != geometry->second.end()) {
                size -= uint32_t(old->second.data ? old->second.data->getCPUSize() : 0);
                geometry->second.erase(old);
            }
            if (geometry->second.empty()) mFeatures.erase(geometry);
        }
        mCurrentCacheSize = size;
    } else {
        // The old record has to go before a new one is pushed, or the entry would be listed twice
        // and could be evicted through its stale position.
        mLRU.erase(entry.lru);
    }
    // The new entry has no recency record during the eviction, so it (and its map) stays.
    mLRU.push_front(LRURecord{result.mKey, result.mGeometryId});
    entry.lru = mLRU.begin();
}

void kxMeasureCache::updateController(void* /*renderingContext*/) {
    mProcessing.clear();
    {
        kxMutexLocker lock(mMutex);
        if (mResults.empty()) return;
        // The results are taken out under the lock and handled without it, so threads can go on
        // publishing and callbacks can start or cancel computations, which lock mMutex themselves.
        // A callback must not call updateController again, since that clears the list being
        // walked.
        mResults.swap(mProcessing);
    }
    for (kxMeasureResultEvent* result : mProcessing) {
        const uint32_t id = result->getMeasureId();
        // A result with id 0 is a marker: it changes nothing and notifies nobody, and is only
        // deleted here, on the driving thread.
        if (id != 0) {
            switch (result->getKind()) {
                case MEK_FEATURE:
                    applyFeatureResult(*static_cast<kxMeasureFeatureResultEvent*>(result));
                    break;
                case MEK_GEOMETRY_FEATURE: {
                    auto* geometry = static_cast<kxMeasureGeometryResultEvent*>(result);
                    // The result refers to the caller's feature through a further pointer, and
                    // both levels must be set; otherwise the data is dropped but the id is still
                    // reported.
                    if (geometry->mFeature && *geometry->mFeature) {
                        kxGeometryFeature& feature = **geometry->mFeature;
                        feature.mComputing = false;
                        feature.mData = geometry->mData;
                    }
                    break;
                }
                case MEK_MEASURE: {
                    auto* measure = static_cast<kxMeasureMeasureResultEvent*>(result);
                    if (measure->mObject && *measure->mObject) {
                        (*measure->mObject)
                            ->setResult(measure->mFirstPoint, measure->mSecondPoint,
                                        kxMeasurementObject::COMPUTATION_MODE(measure->mMode),
                                        measure->mValue);
                    }
                    break;
                }
                default:
                    break;
            }
        }
        delete result;
        // Comes after the result has been applied and deleted, so a listener already sees the new
        // state; this is why the id was copied beforehand.
        if (id != 0) onFeatureProcessed(id);
    }
    mProcessing.clear();
}

// A notifier must not remove itself from inside onProcessed, because the loop still stands on its
// entry.
void kxMeasureCache::onFeatureProcessed(uint32_t measureId) {
    for (kxMeasureNotifier* notifier : mNotifiers) notifier->onProcessed(measureId);
    if (mCallback) mCallback(measureId);
}

// Searches the three stages a request can be in. A waiting event or an unread result is taken out
// and never reported; an unknown id does nothing, and neither does one whose result
// updateController has already taken over.
void kxMeasureCache::cancelComputation(uint32_t measureId) {
    kxMeasureResultEvent* removed = nullptr;
    kxMeasureEvent* removedEvent = nullptr;
    {
        kxMutexLocker lock(mMutex);
        for (kxMeasureEvent* event : mInProgress) {
            if (event->getMeasureId() == measureId) {
                // A thread is still using this event, so it can only be flagged, not deleted.
                event->setCancelled();
                return;
            }
        }
        for (auto it = mPending.begin(); it != mPending.end(); ++it) {
            if ((*it)->getMeasureId() == measureId) {
                removedEvent = *it;
                mPending.erase(it);
                break;
            }
        }
        if (removedEvent == nullptr) {
            for (auto it = mResults.begin(); it != mResults.end(); ++it) {
                if ((*it)->getMeasureId() == measureId) {
                    removed = *it;
                    mResults.erase(it);
                    break;
                }
            }
        }
    }
    // Deleted on this (the driving) thread, outside the lock.
    delete removedEvent;
    delete removed;
}

void kxMeasureCache::cancelAllComputations() {
    std::list<kxMeasureEvent*> pending;
    std::vector<kxMeasureResultEvent*> results;
    {
        kxMutexLocker lock(mMutex);
        for (kxMeasureEvent* event : mInProgress) event->setCancelled();
        pending.swap(mPending);
        results.swap(mResults);
    }
    for (kxMeasureEvent* event : pending) delete event;
    for (kxMeasureResultEvent* result : results) delete result;
}

void kxMeasureCache::stopAllComputations() {
    kxMutexLocker lock(mMutex);
    mRunning = false;
    mWakeUp.wakeAll();
}

// Polls every 20 ms at most; a negative timeout waits without limit. With 50 ms the sleeps are
// about 20, 20 and 10 before it gives up. True means that no event is waiting or running, but
// results may still need updateController.
bool kxMeasureCache::waitForComputation(int64_t timeoutMs) {
    const auto now = [] {
        return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
    };
    const int64_t deadline = timeoutMs < 0 ? 0 : now() + timeoutMs;
    for (;;) {
        {
            kxMutexLocker lock(mMutex);
            if (mPending.empty() && mInProgress.empty()) return true;
        }
        int64_t sleep = 20;
        if (timeoutMs >= 0) {
            const int64_t remaining = deadline - now();
            if (remaining < 0) return false;
            sleep = std::min<int64_t>(remaining, 20);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
    }
}

bool kxMeasureCache::isComputing() const {
    kxMutexLocker lock(mMutex);
    // Unlike waitForComputation, this also counts results not yet collected, so it stays true
    // until updateController has picked them up.
    return !mPending.empty() || !mInProgress.empty() || !mResults.empty();
}

// Blocks until running computations have ended, since cancelling merely flags them. Results they
// publish in the meantime are deleted without notification, and only then are the cached features
// dropped.
void kxMeasureCache::clearCache() {
    cancelAllComputations();
    // Threads may have stopped with events still pending: those are dropped above.
    while (!waitForComputation(-1)) {
    }
    {
        // Markers published meanwhile carry the last owners: release them here.
        std::vector<kxMeasureResultEvent*> results;
        {
            kxMutexLocker lock(mMutex);
            results.swap(mResults);
        }
        for (kxMeasureResultEvent* result : results) delete result;
    }
    // These three describe the same entries and must be reset together, or later evictions would
    // subtract from a wrong total.
    mFeatures.clear();
    mLRU.clear();
    mCurrentCacheSize = 0;
}

}  // namespace kx
