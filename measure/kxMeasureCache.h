#pragma once
// The viewer-side front of the measurement library: requests for the edge features of a placed
// geometry, for the oriented box of a geometry feature and for a measure between two features
// become events served by the cache's computation threads; updateController applies their results
// on the driving thread, once per frame, and tells the notifiers and the callback.
//
// Threads: one driving thread calls every public operation (all caches of a process share it); the
// computation threads touch only the queues under the mutex. Edge features are cached per geometry
// id and shape key, bounded by a byte size with least-recently-used eviction; clearCache is the
// invalidation path.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "kxEdgeFeaturesData.h"
#include "kxGeometryHolder.h"
#include "kxMeasureEvents.h"
#include "kxMeasurementObject.h"
#include "kxSceneGraph/kxGenericControllerInterface.h"
#include "kxSystem/kxThread.h"
#include "kxTransformationEquivalent.h"

namespace kx {

class kxMeasureThread;

class kxMeasureNotifier {
public:
    kxMeasureNotifier();
    virtual ~kxMeasureNotifier();
    virtual void onProcessed(uint32_t measureId) = 0;
};

class kxMeasureCache : public kxGenericControllerInterface {
public:
    // Starts threadCount computation threads at once.
    kxMeasureCache(uint32_t maxCacheSize, uint32_t threadCount);
    ~kxMeasureCache() override;

    void setOnFeatureProcessedCallback(std::function<void(uint32_t)> callback) {
        mCallback = std::move(callback);
    }
    void removeOnFeatureProcessedCallback() { mCallback = nullptr; }
    bool installMeasureNotifier(kxMeasureNotifier* notifier);
    bool removeMeasureNotifier(kxMeasureNotifier* notifier);

    // A holder of the geometry, or empty when it ends up without content.
    static std::shared_ptr<kxGeometryHolder> CreateGeometryHolder(const kxVertexBuffer* vertexBuffer,
                                                                  const kxIndexBuffer* indexBuffer,
                                                                  const Transformationf& transformation,
                                                                  bool copyBuffers,
                                                                  const kxAutoRotationSystem* system);
    static std::shared_ptr<kxGeometryHolder> CreateGeometryHolder(const kxVertexBuffer* vertexBuffer,
                                                                  const kxIndexBuffer* indexBuffer,
                                                                  const Wm4::Matrix4<float>& matrix,
                                                                  bool transposed, bool copyBuffers,
                                                                  const kxAutoRotationSystem* system);
    static std::shared_ptr<kxGeometryHolder> CreateGeometryHolder(const kxTriMesh* mesh, bool copyBuffers,
                                                                  const kxAutoRotationSystem* system);
    static std::shared_ptr<kxGeometryHolder> CreateGeometryHolder(const kxNode* node, bool copyBuffers);

    // key becomes the key of transformation.
    static void GetEquivalentTransform(const Transformationf& transformation,
                                       kxTransformationEquivalent& key);
    // representative becomes the representative transformation of transformation's key.
    static void GetEquivalentTransform(const Transformationf& transformation,
                                       Transformationf& representative);

    // Measure ids (never 0) of accepted requests; 0 when refused: a holder without exactly one
    // content, or a placement without shape (degenerate linear part).
    uint32_t computeFeature(uint32_t geometryId, std::shared_ptr<kxGeometryHolder>& holder);
    // The cached features of geometryId under transformation's key (own reference), or null.
    kxPointer<kxEdgeFeaturesData> getFeature(uint32_t geometryId,
                                             const Transformationf& transformation) const;
    kxEdgeFeaturesData* getFeatureInternal(uint32_t geometryId, const kxTransformationEquivalent& key) const;
    // Refused for a null feature or an empty holder.
    uint32_t computeGeometryFeature(kxPointer<kxGeometryFeature>& feature,
                                    std::shared_ptr<kxGeometryHolder>& holder);
    // Refused for null arguments or a mode not valid for the feature types.
    uint32_t computeMeasure(kxMeasurementObject* object, kxSingleFeature* first,
                            const Transformationf& firstPlacement,
                            std::shared_ptr<kxGeometryHolder>& firstHolder, kxSingleFeature* second,
                            const Transformationf& secondPlacement,
                            std::shared_ptr<kxGeometryHolder>& secondHolder, uint32_t mode);

    static bool IsMeasureValid(const kxSingleFeature* first, const kxSingleFeature* second, uint32_t mode);
    static bool IsMeasureRelevant(const kxSingleFeature* first, const kxSingleFeature* second,
                                  const Transformationf& firstPlacement,
                                  const Transformationf& secondPlacement, uint32_t mode);

    void cancelComputation(uint32_t measureId);
    void cancelAllComputations();
    // The threads finish their event and end; nothing restarts them.
    void stopAllComputations();
    // True once nothing is pending or in progress; false when timeoutMs (negative: none) passes.
    bool waitForComputation(int64_t timeoutMs);
    bool isComputing() const;
    uint32_t getCurrentCacheSize() const { return mCurrentCacheSize; }
    uint32_t getMaxCacheSize() const { return mMaxCacheSize; }

    void updateController(void* renderingContext) override;
    void clearController() override { clearCache(); }
    // Cancels and waits for everything, then drops every cached feature.
    void clearCache();

    // Used by the computation threads and the requests.
    void addEvent(kxMeasureEvent* event);
    // Under the mutex: the event leaves the in-progress list and is deleted.
    void removeAndDeleteEvent(kxMeasureEvent* event);
    void onFeatureProcessed(uint32_t measureId);

private:
    friend class kxMeasureThread;

    struct LRURecord {
        kxTransformationEquivalent key;
        uint32_t geometryId;
    };
    using LRUList = std::list<LRURecord>;
    struct FeatureEntry {
        kxPointer<kxEdgeFeaturesData> data;  // one reference
        LRUList::iterator lru;               // its recency record
    };
    using KeyMap = std::map<kxTransformationEquivalent, FeatureEntry>;

    static uint32_t NextMeasureId();
    void applyFeatureResult(kxMeasureFeatureResultEvent& result);

    std::list<kxMeasureEvent*> mPending;             // owned, FIFO
    std::list<kxMeasureEvent*> mInProgress;          // owned by the computing thread
    std::vector<kxMeasureThread*> mThreads;          // owned
    std::map<uint32_t, KeyMap> mFeatures;            // geometry id -> key -> cached features
    LRUList mLRU;                                    // most recently used first
    std::vector<kxMeasureResultEvent*> mResults;     // owned, published, not applied
    std::vector<kxMeasureResultEvent*> mProcessing;  // the batch being applied
    std::vector<kxMeasureNotifier*> mNotifiers;      // not owned, installation order
    mutable kxMutex mMutex;   // guards pending, in progress, results, running, cancelled flags
    kxWaitCondition mWakeUp;  // threads wait on it with mMutex
    std::function<void(uint32_t)> mCallback;  // after the notifiers, may be empty
    uint32_t mMaxCacheSize;                   // byte limit
    uint32_t mCurrentCacheSize = 0;           // Σ getCPUSize of the cached features
    bool mRunning = true;                     // cleared by stopAllComputations

    static std::atomic<uint32_t> msMeasureId;  // last id handed out, process-wide
};

}  // namespace kx
