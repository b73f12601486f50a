#pragma once
// One measure between two features: the features, the request queued in a measure cache, the result
// (two world points, the mode, the precision, their distance), its stream record and its annotation.
//
// Counted by reference without atomic operations; every operation runs on the thread that drives the
// measure cache.
//
// Stream record (little-endian): id u32, second-feature flag u8, the first feature record, the
// second feature record (flag 1), label length i32 and bytes, then with the flag: the two points,
// the precision, the distance, and the mode u32 for versions above 0x60019; a trailing obsolete byte
// is read for versions up to 0x6001C.
//
// Files: kxMeasurementObject.cpp, kxMeasureAnnotation.cpp (instanciateMeasureSegment).

#include <cstdint>
#include <memory>
#include <string>

#include "kxGeometryHolder.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSingleFeature.h"
#include "wm4/kxGenericTransformation.h"

namespace kx {

class kxMeasureCache;

class kxMeasurementObject {
public:
    enum COMPUTATION_MODE : uint32_t {
        CM_CLOSEST_POINTS = 0,
        CM_NEVER = 1,
        CM_PLANE_PLANE = 2,
        CM_CENTERS = 3,
        CM_PARALLEL_AXES = 4,
        CM_BOXES = 5,
        CM_BOX_CENTER = 6,
        CM_CENTER_OTHER = 7,
        CM_BOX_OTHER = 8,
        CM_NO_RESULT = 9,
    };

    struct MeasureRenderingParameters {
        float fontSize = 10.0f;
        float offset = 0.0f;
        Vector3f normal = Vector3f::ZERO;     // annotation plane normal (in/out)
        Vector3f direction = Vector3f::ZERO;  // first axis of the plane (in/out)
        Vector3f origin = Vector3f::ZERO;     // origin of the plane (in/out)
    };

    explicit kxMeasurementObject(uint32_t identifier);
    virtual ~kxMeasurementObject();

    void IncrementReferences() { ++mReferences; }
    void DecrementReferences() {
        if (--mReferences == 0) delete this;
    }

    // Drops the features and the result values (mode 9); keeps points, label and a pending request.
    virtual void clearMeasure();
    // Hooks: a request was accepted; a result was stored.
    virtual void computingDistanceImpl() {}
    virtual void onDistanceComputed() {}

    // Queues the measure in cache (cancelling a pending one first). False, changing nothing, for a
    // null feature or an object no kxPointer holds; false too when the cache refuses the request.
    bool computeMeasure(kxMeasureCache* cache, const kxSingleFeature* first,
                        const Transformationf& firstPlacement, std::shared_ptr<kxGeometryHolder>& firstHolder,
                        const kxSingleFeature* second, const Transformationf& secondPlacement,
                        std::shared_ptr<kxGeometryHolder>& secondHolder, COMPUTATION_MODE mode);
    void setResult(const Vector3f& firstPoint, const Vector3f& secondPoint, COMPUTATION_MODE mode,
                   float precision);

    // Position and normal of the plane of a point or arc feature, in the feature's coordinates.
    static Vector3f GetPlanePlanePos(const kxSingleFeature* feature);
    static Vector3f GetPlanePlaneNormal(const kxSingleFeature* feature);

    // Writes the record; refuses (stream error, nothing written) an object without first feature,
    // whose record could not be read back. On a size-counting stream nothing is written and the
    // stream's byte count grows by the record's size.
    void save(kxBaseStream& stream) const;
    // Reads the record; always true: failures are in the stream's error state, and then neither
    // feature is kept. A label longer than what the stream still holds is refused.
    bool load(kxBaseStream& stream, unsigned int& firstLegacyWord, unsigned int& secondLegacyWord);

    // Rebuilds node's content: the mode's auxiliary lines and one CAD annotation of the measure.
    // False only for a null node.
    bool instanciateMeasureSegment(kxNode* node, const Transformationf& firstPlacement,
                                   const Transformationf& secondPlacement, const Vector3f& upDirection,
                                   const Vector3f& viewDirection, const std::string& text,
                                   MeasureRenderingParameters& parameters);
    // instanciateMeasureSegment's lines of the mode: the plane's foot and marker, or the axis.
    void addAuxiliaryLines(kxNode& node, const Transformationf& firstPlacement,
                           const Transformationf& secondPlacement) const;

    uint32_t mReferences = 0;     // intrusive, non-atomic
    uint32_t mIdentifier;         // the application's, never interpreted
    uint32_t mComputationId = 0;  // pending request, 0 when none
    std::string mLabel;
    kxPointer<kxSingleFeature> mFirstFeature;
    kxPointer<kxSingleFeature> mSecondFeature;
    Vector3f mFirstPoint = Vector3f::ZERO;
    Vector3f mSecondPoint = Vector3f::ZERO;
    float mPrecision = 0.0f;
    float mDistance = 0.0f;
    COMPUTATION_MODE mMode = CM_NO_RESULT;
};

}  // namespace kx
