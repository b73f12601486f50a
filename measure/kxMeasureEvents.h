#pragma once
// Requests of the measure cache (events, driving thread to computation thread) and their outcomes
// (results, back to the driving thread).
//
// Scene objects, features and measurement objects have non-atomic counts: events and results hold
// them through a std::shared_ptr owning one kxPointer, so the count itself changes only when the
// last shared owner goes. The computation thread always hands an event's owners on to a result
// (a failure marker, measure id 0, when it has nothing to report), and results are deleted on the
// driving thread: the counts are only ever changed there.

#include <cstdint>
#include <memory>

#include "kxEdgeFeaturesData.h"
#include "kxGeometryHolder.h"
#include "kxMeasurementObject.h"
#include "kxSingleFeature.h"
#include "kxTransformationEquivalent.h"

namespace kx {

template <class T>
using kxSharedPointer = std::shared_ptr<kxPointer<T>>;

template <class T>
kxSharedPointer<T> MakeSharedPointer(T* object) {
    return std::make_shared<kxPointer<T>>(object);
}

enum tMeasureEventKind : uint32_t { MEK_FEATURE = 0, MEK_GEOMETRY_FEATURE = 1, MEK_MEASURE = 2 };

class kxMeasureEvent {
public:
    kxMeasureEvent(uint32_t kind, uint32_t measureId) : mKind(kind), mMeasureId(measureId) {}
    virtual ~kxMeasureEvent() = default;

    uint32_t getKind() const { return mKind; }
    uint32_t getMeasureId() const { return mMeasureId; }
    // Written under the cache's mutex, polled by the computation without it.
    void setCancelled() { impl::storeCancelFlag(&mCancelled, true); }
    bool isCancelled() const { return impl::loadCancelFlag(&mCancelled); }
    const bool* cancelFlag() const { return &mCancelled; }

private:
    uint32_t mKind;
    uint32_t mMeasureId;
    bool mCancelled = false;
};

class kxMeasureFeatureEvent : public kxMeasureEvent {
public:
    kxMeasureFeatureEvent(uint32_t measureId, uint32_t geometryId, std::shared_ptr<kxGeometryHolder> holder)
        : kxMeasureEvent(MEK_FEATURE, measureId), mGeometryId(geometryId), mHolder(std::move(holder)) {}
    uint32_t getGeometryId() const { return mGeometryId; }

    uint32_t mGeometryId;
    std::shared_ptr<kxGeometryHolder> mHolder;
};

class kxMeasureGeometryFeatureEvent : public kxMeasureEvent {
public:
    kxMeasureGeometryFeatureEvent(uint32_t measureId, kxGeometryFeature* feature,
                                  std::shared_ptr<kxGeometryHolder> holder)
        : kxMeasureEvent(MEK_GEOMETRY_FEATURE, measureId),
          mFeature(MakeSharedPointer(feature)),
          mHolder(std::move(holder)) {}

    kxSharedPointer<kxGeometryFeature> mFeature;
    std::shared_ptr<kxGeometryHolder> mHolder;
};

class kxMeasureMeasureEvent : public kxMeasureEvent {
public:
    kxMeasureMeasureEvent(uint32_t measureId, kxMeasurementObject* object, kxSingleFeature* first,
                          kxSingleFeature* second, const Transformationf& firstPlacement,
                          const Transformationf& secondPlacement,
                          std::shared_ptr<kxGeometryHolder> firstHolder,
                          std::shared_ptr<kxGeometryHolder> secondHolder, uint32_t mode)
        : kxMeasureEvent(MEK_MEASURE, measureId),
          mObject(MakeSharedPointer(object)),
          mFirstFeature(MakeSharedPointer(first)),
          mSecondFeature(MakeSharedPointer(second)),
          mFirstTransformation(firstPlacement),
          mSecondTransformation(secondPlacement),
          mFirstHolder(std::move(firstHolder)),
          mSecondHolder(std::move(secondHolder)),
          mMode(mode) {}

    kxSharedPointer<kxMeasurementObject> mObject;
    kxSharedPointer<kxSingleFeature> mFirstFeature;
    kxSharedPointer<kxSingleFeature> mSecondFeature;
    Transformationf mFirstTransformation;
    Transformationf mSecondTransformation;
    std::shared_ptr<kxGeometryHolder> mFirstHolder;
    std::shared_ptr<kxGeometryHolder> mSecondHolder;
    uint32_t mMode;
};

class kxMeasureResultEvent {
public:
    kxMeasureResultEvent(uint32_t kind, uint32_t measureId) : mKind(kind), mMeasureId(measureId) {}
    virtual ~kxMeasureResultEvent() = default;
    uint32_t getKind() const { return mKind; }
    // 0: a failure marker, deleted unapplied.
    uint32_t getMeasureId() const { return mMeasureId; }

private:
    uint32_t mKind;
    uint32_t mMeasureId;
};

class kxMeasureFeatureResultEvent : public kxMeasureResultEvent {
public:
    // Takes one reference on data (may be null).
    kxMeasureFeatureResultEvent(uint32_t measureId, uint32_t geometryId,
                                const kxTransformationEquivalent& key, kxEdgeFeaturesData* data,
                                std::shared_ptr<kxGeometryHolder> holder)
        : kxMeasureResultEvent(MEK_FEATURE, measureId),
          mGeometryId(geometryId),
          mData(data),
          mKey(key),
          mHolder(std::move(holder)) {}

    uint32_t mGeometryId;
    kxPointer<kxEdgeFeaturesData> mData;
    kxTransformationEquivalent mKey;
    std::shared_ptr<kxGeometryHolder> mHolder;
};

class kxMeasureGeometryResultEvent : public kxMeasureResultEvent {
public:
    kxMeasureGeometryResultEvent(uint32_t measureId, std::shared_ptr<kxGeometryHolder> holder)
        : kxMeasureResultEvent(MEK_GEOMETRY_FEATURE, measureId), mHolder(std::move(holder)) {}

    kxSharedPointer<kxGeometryFeature> mFeature;  // set on success
    kxGeometryData mData;                         // maximum corner first, minimum second
    std::shared_ptr<kxGeometryHolder> mHolder;
};

class kxMeasureMeasureResultEvent : public kxMeasureResultEvent {
public:
    // Takes over the shared owners of event (measure id 0 for a failure marker).
    kxMeasureMeasureResultEvent(uint32_t measureId, const kxMeasureMeasureEvent& event,
                                const Vector3f& firstPoint, const Vector3f& secondPoint, float value)
        : kxMeasureResultEvent(MEK_MEASURE, measureId),
          mObject(event.mObject),
          mFirstFeature(event.mFirstFeature),
          mSecondFeature(event.mSecondFeature),
          mFirstTransformation(event.mFirstTransformation),
          mSecondTransformation(event.mSecondTransformation),
          mFirstHolder(event.mFirstHolder),
          mSecondHolder(event.mSecondHolder),
          mFirstPoint(firstPoint),
          mSecondPoint(secondPoint),
          mValue(value),
          mMode(event.mMode) {}

    kxSharedPointer<kxMeasurementObject> mObject;
    kxSharedPointer<kxSingleFeature> mFirstFeature;
    kxSharedPointer<kxSingleFeature> mSecondFeature;
    Transformationf mFirstTransformation;
    Transformationf mSecondTransformation;
    std::shared_ptr<kxGeometryHolder> mFirstHolder;
    std::shared_ptr<kxGeometryHolder> mSecondHolder;
    Vector3f mFirstPoint;
    Vector3f mSecondPoint;
    float mValue;
    uint32_t mMode;
};

}  // namespace kx
