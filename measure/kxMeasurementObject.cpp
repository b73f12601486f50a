/*
 * Carries one measure from request to stored result. computeMeasure keeps the two features and the
 * id the cache returns for the request; setResult ends the request by zeroing that id, derives the
 * distance and calls the hook for subclasses. mComputationId links the two: nonzero means a
 * request is pending. save and load must handle the fields in the same order, with the
 * second-feature flag and the stream version deciding which blocks are present.
 */
#include "kxMeasurementObject.h"

#include <cmath>
#include <limits>

#include "kxMeasureCache.h"

namespace kx {

kxMeasurementObject::kxMeasurementObject(uint32_t identifier) : mIdentifier(identifier) {}

// The qualified call states what holds in a destructor anyway: an override of clearMeasure in a
// subclass is not reached from here.
kxMeasurementObject::~kxMeasurementObject() { kxMeasurementObject::clearMeasure(); }

void kxMeasurementObject::clearMeasure() {
    mPrecision = 0.0f;
    mDistance = 0.0f;
    mMode = CM_NO_RESULT;
    mFirstFeature = nullptr;
    mSecondFeature = nullptr;
}

bool kxMeasurementObject::computeMeasure(kxMeasureCache* cache, const kxSingleFeature* first,
                                         const Transformationf& firstPlacement,
                                         std::shared_ptr<kxGeometryHolder>& firstHolder,
                                         const kxSingleFeature* second,
                                         const Transformationf& secondPlacement,
                                         std::shared_ptr<kxGeometryHolder>& secondHolder,
                                         COMPUTATION_MODE mode) {
    // An object with a zero count would be deleted by the first increment and decrement pair on
    // it, so it must be held before its address goes to the cache.
    if (first == nullptr || second == nullptr || mReferences == 0 || cache == nullptr) {
        return false;
    }
    // The pending request is cancelled before its features are replaced. The id is zeroed too, so
    // no old id stays behind if the steps below change.
    if (mComputationId != 0) {
        cache->cancelComputation(mComputationId);
        mComputationId = 0;
    }
    mFirstFeature = const_cast<kxSingleFeature*>(first);
    mSecondFeature = const_cast<kxSingleFeature*>(second);
    // Points and mode are not reset here: they keep the previous result until setResult replaces
    // them.
    mPrecision = 0.0f;
    mDistance = 0.0f;
    mComputationId = cache->computeMeasure(this, mFirstFeature.get(), firstPlacement, firstHolder,
                                           mSecondFeature.get(), secondPlacement, secondHolder, mode);
    // Id 0 means refused. The new features stay stored, and precision and distance are already
    // zero.
    if (mComputationId == 0) {
        return false;
    }
    // Called after the id is stored, so an override already sees the request as pending.
    computingDistanceImpl();
    return true;
}

void kxMeasurementObject::setResult(const Vector3f& firstPoint, const Vector3f& secondPoint,
                                    COMPUTATION_MODE mode, float precision) {
    mFirstPoint = firstPoint;
    mSecondPoint = secondPoint;
    mPrecision = precision;
    mMode = mode;
    // Cleared before the hook: an override of onDistanceComputed that starts a new measure then
    // finds nothing to cancel.
    mComputationId = 0;
    const float dx = secondPoint[0] - firstPoint[0];
    const float dy = secondPoint[1] - firstPoint[1];
    const float dz = secondPoint[2] - firstPoint[2];
    // The distance comes from the points whatever the mode: (0,0,0) and (3,4,0) give 5.
    mDistance = std::sqrt(dx * dx + dy * dy + dz * dz);
    onDistanceComputed();
}

Vector3f kxMeasurementObject::GetPlanePlanePos(const kxSingleFeature* feature) {
    if (feature != nullptr && feature->getFeatureType() == FT_POINT) {
        return static_cast<const kxPointFeature*>(feature)->mData.position;
    }
    if (feature != nullptr && feature->getFeatureType() == FT_ARC_OF_CIRCLE) {
        return static_cast<const kxArcOfCircleFeature*>(feature)->mData.center;
    }
    // Null, lines and the remaining types have no position here and give the origin.
    return Vector3f::ZERO;
}

Vector3f kxMeasurementObject::GetPlanePlaneNormal(const kxSingleFeature* feature) {
    if (feature == nullptr) {
        return Vector3f(1, 0, 0);
    }
    switch (feature->getFeatureType()) {
        case FT_LINE: {
            const kxStraightLineData& data = static_cast<const kxLineFeature*>(feature)->mData;
            const Vector3f d = data.end - data.start;
            const double length = std::sqrt(double(d.Dot(d)));
            // The negated comparison is also true for NaN, so a line with a NaN end point gives
            // the zero vector, as one of zero length does. A line from (0,0,0) to (0,0,4) has
            // length 4 and gives (0,0,1).
            if (length == 0.0 || !(1.0 / length <= std::numeric_limits<double>::max())) return Vector3f::ZERO;
            return d * float(1.0 / length);
        }
        case FT_POINT:
            return static_cast<const kxPointFeature*>(feature)->mData.normal;
        case FT_ARC_OF_CIRCLE:
            return static_cast<const kxArcOfCircleFeature*>(feature)->mData.normal;
        default:
            return Vector3f(1, 0, 0);
    }
}

void kxMeasurementObject::save(kxBaseStream& stream) const {
    if (!mFirstFeature) {
        stream.setError("Fail to save a measurement object without first feature");
        return;
    }
    stream.writele(4, 1, &mIdentifier);
    // Tells load whether a second feature and the result block follow. Besides features and label,
    // a record takes 9 bytes (4 + 1 + 4), plus 36 with the flag (12 + 12 + 4 + 4 + 4).
    const uint8_t flag = mSecondFeature ? 1 : 0;
    stream.writele(1, 1, &flag);
    mFirstFeature->save(stream);
    if (mSecondFeature) mSecondFeature->save(stream);
    const int32_t length = int32_t(mLabel.size());
    stream.writele(4, 1, &length);
    if (length > 0) stream.writele(1, length, mLabel.data());
    if (mSecondFeature) {
        stream.writele(4, 3, &mFirstPoint[0]);
        stream.writele(4, 3, &mSecondPoint[0]);
        stream.writele(4, 1, &mPrecision);
        stream.writele(4, 1, &mDistance);
        const uint32_t mode = mMode;
        stream.writele(4, 1, &mode);
    }
}

bool kxMeasurementObject::load(kxBaseStream& stream, unsigned int& firstLegacyWord,
                               unsigned int& secondLegacyWord) {
    mFirstFeature = nullptr;
    mSecondFeature = nullptr;
    const uint32_t version = stream.getVersion();
    stream.readle(4, 1, &mIdentifier);
    uint8_t flag = 0;
    // An unread flag counts as 0, so neither a second feature nor a result block is expected.
    if (!stream.readle(1, 1, &flag)) {
        stream.setStreamError();
        flag = 0;
    }
    // Features of a failed read are dropped: LoadAndCreate never returns a partial one.
    mFirstFeature = kxSingleFeature::LoadAndCreate(stream, firstLegacyWord);
    if (flag != 0) mSecondFeature = kxSingleFeature::LoadAndCreate(stream, secondLegacyWord);
    int32_t length = 0;
    if (stream.readle(4, 1, &length) && length > 0) {
        const int64_t remaining = stream.remainingBytes();
        // A label beyond what the stream holds (or 64 MiB when it cannot tell) is corrupt.
        if ((remaining >= 0 && int64_t(length) > remaining) || (remaining < 0 && length > (64 << 20))) {
            stream.setError("Fail to read a measurement label: " + std::to_string(length) +
                            " bytes announced, " + std::to_string(remaining) + " left");
            mLabel.clear();
        } else {
            mLabel.assign(size_t(length), '\0');
            if (!stream.readle(1, length, &mLabel[0])) stream.setStreamError();
        }
    } else {
        // An unread, zero or negative length ends here with an empty label.
        mLabel.clear();
    }
    if (flag != 0) {
        stream.readle(4, 3, &mFirstPoint[0]);
        stream.readle(4, 3, &mSecondPoint[0]);
        stream.readle(4, 1, &mPrecision);
        stream.readle(4, 1, &mDistance);
        // Older records hold no mode, so mMode keeps the value it had before the load.
        if (version > kFeatureVersionNoNormalLast) {
            uint32_t mode = mMode;
            if (stream.readle(4, 1, &mode)) mMode = COMPUTATION_MODE(mode);
        }
    }
    if (version <= kFeatureVersionLegacyLast) {
        // Read only to leave the stream at the end of the record.
        uint8_t obsolete;
        if (!stream.readle(1, 1, &obsolete)) stream.setStreamError();
    }
    if (!stream.good()) {
        mFirstFeature = nullptr;
        mSecondFeature = nullptr;
    }
    return true;
}

}  // namespace kx
