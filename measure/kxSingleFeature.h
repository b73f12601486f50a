#pragma once
// Measurable features: a point, a straight line segment, an arc of circle, the oriented box of a
// geometry and the whole geometry as triangles, with their stream record.
//
// Files: kxSingleFeature.cpp (classes, stream records), kxFeaturePicking.cpp (pick volume,
// sub-features, relevance), kxFeatureDisplay.cpp (display geometry).
//
// Features are counted by reference without atomic operations (kx::kxPointer): one thread at a time
// takes and releases the references of a feature. The release to 0 deletes it.
//
// Stream record (little-endian), current layout (versions 0x6001D and later):
//   type u32, matrix 9 f32, translation 3 f32, scale 3 f32, isIdentity u8, isRSMatrix u8,
//   isUniformScale u8 (67 bytes), then the typed part:
//   point (60)     position, normal, startDirection, sideDirection, radius, positionError, pointKind u32
//   line (32)      start, end, length, positionError
//   arc (64)       center, normal, startDirection, sideDirection, radius, angle, radiusTolerance,
//                  angleTolerance
//   geometry (60)  boxMax, boxMin, axisX, axisY, axisZ
//   geometry data  nothing
// Older versions: up to 0x60014 the body is skipped and no feature results; 0x60015-0x60019 carry
// a legacy u32 after the type and no transformation, points and arcs without their normal;
// 0x6001A-0x6001C carry the legacy u32 and the transformation.

#include <cstdint>

#include "kxCommonAddOns/kxGenericBVH.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "wm4/Wm4Plane3.h"
#include "wm4/Wm4Vector2.h"
#include "wm4/Wm4Vector3.h"
#include "wm4/kxGenericTransformation.h"

namespace kx {

enum tFeatureType : uint32_t {
    FT_POINT = 0,
    FT_LINE = 1,
    FT_ARC_OF_CIRCLE = 2,
    FT_GEOMETRY = 3,
    FT_GEOMETRY_DATA = 4,
};

// Stream versions that change the record.
constexpr uint32_t kFeatureVersionInvalidLast = 0x60014;   // bodies skipped up to this one
constexpr uint32_t kFeatureVersionNoNormalLast = 0x60019;  // points and arcs without normal
constexpr uint32_t kFeatureVersionLegacyLast = 0x6001C;    // legacy word after the type
constexpr uint32_t kFeatureVersionCurrent = 0x6001D;

using Vector3f = Wm4::Vector3<float>;
using Transformationf = kxGenericTransformation<float>;

struct kxStraightLineData {
    Vector3f start = Vector3f::ZERO;
    Vector3f end = Vector3f::ZERO;
    float length = 0;
    float positionError = 0;  // sum of the end points' position errors
};

struct kxArcOfCircleData {
    Vector3f center = Vector3f::ZERO;
    Vector3f normal = Vector3f::ZERO;          // unit normal of the circle's plane
    Vector3f startDirection = Vector3f::ZERO;  // centre towards the first point
    Vector3f sideDirection = Vector3f::ZERO;   // in-plane, the arc turns towards it
    float radius = 0;
    float angle = 0;  // degrees, 0 to 360
    float radiusTolerance = 0;
    float angleTolerance = 0;  // degrees
};

struct kxPointData {
    Vector3f position = Vector3f::ZERO;
    Vector3f normal = Vector3f::ZERO;
    float positionError = 0;
    Vector3f startDirection = Vector3f::ZERO;  // arc centre: the arc's start direction
    Vector3f sideDirection = Vector3f::ZERO;   // arc centre: the arc's side direction
    float radius = 0;                          // arc centre: the arc's radius
    uint32_t pointKind = 0;                    // 0 plain, 2 centre of an arc
};

// Oriented box: corner coordinates along the three axes of the feature's frame.
struct kxGeometryData {
    Vector3f boxMax = Vector3f::ZERO;
    Vector3f boxMin = Vector3f::ZERO;
    Vector3f axisX = Vector3f::ZERO;
    Vector3f axisY = Vector3f::ZERO;
    Vector3f axisZ = Vector3f::ZERO;
};

class kxSingleFeature {
public:
    kxSingleFeature(tFeatureType type, const Transformationf& transformation);
    virtual ~kxSingleFeature();

    // Display subtree placed by placement; a new node owned by the caller, or null.
    virtual kxNode* instanciateGeometry(const Transformationf& placement) const = 0;
    // The sub-feature point lies in the pick volume and nearer than *maxDepth (null: any depth);
    // maxDepth is only read. camera must not be null. False for features without sub-feature.
    virtual bool pickSubFeature(const kxCamera* camera, const Wm4::Vector2<float>& viewport,
                                const Wm4::Vector2<float>& pickPoint, const Transformationf& placement,
                                float radius, const float* maxDepth) const;
    // A new feature (no reference taken) or null.
    virtual kxSingleFeature* createSubFeature() const { return nullptr; }
    virtual bool isComputing() const { return false; }
    // Reads the typed part for the stream's version; true when it was read.
    virtual bool load(kxBaseStream& stream) = 0;
    // Writes the record in the current layout; failures stay in the stream's error state.
    virtual void save(kxBaseStream& stream) const;
    // Bytes of the record for the stream's version.
    virtual uint32_t getDiskUsed(const kxBaseStream& stream) const;
    // The stored feature applies to a geometry placed by placement.
    virtual bool isRelevant(const Transformationf& /*placement*/) const { return true; }

    void IncrementReferences() { ++mReferences; }
    void DecrementReferences() {
        if (--mReferences == 0) delete this;
    }
    uint32_t getReferences() const { return mReferences; }
    tFeatureType getFeatureType() const { return mFeatureType; }
    const Transformationf& getTransformation() const { return mTransformation; }

    // Reads one record: a new feature (no reference taken) or null for an unknown or too old type,
    // a geometry-data record, or a record whose reading failed (the stream's error state tells).
    // legacyWord receives the word of versions 0x60015 to 0x6001C.
    static kxSingleFeature* LoadAndCreate(kxBaseStream& stream, unsigned int& legacyWord);
    // Body size of a record before version 0x60015: 16, 32, 52, 32 for the types 0 to 3, else 0.
    static uint32_t GetDiskUsedInvalid(tFeatureType type);
    // One unit in the last place at position (root of the squared neighbour distances).
    static float ComputePositionError(const Vector3f& position);

    tFeatureType mFeatureType;        // fixed by the concrete class
    uint32_t mReferences = 0;         // intrusive, non-atomic
    Transformationf mTransformation;  // the feature's frame

protected:
    // Typed-part size for the stream's version.
    virtual uint32_t typedDiskUsed(uint32_t version) const = 0;
};

class kxSimpleFeature : public kxSingleFeature {
public:
    kxSimpleFeature(tFeatureType type, const Transformationf& transformation)
        : kxSingleFeature(type, transformation) {}
};

class kxPointFeature : public kxSimpleFeature {
public:
    explicit kxPointFeature(const Transformationf& transformation);
    // positionError from the position, every other field zero.
    kxPointFeature(const Vector3f& position, const Vector3f& normal, const Transformationf& transformation);

    kxNode* instanciateGeometry(const Transformationf& placement) const override;
    bool load(kxBaseStream& stream) override;
    void save(kxBaseStream& stream) const override;

    kxPointData mData;

protected:
    uint32_t typedDiskUsed(uint32_t version) const override;
};

class kxLineFeature : public kxSimpleFeature {
public:
    explicit kxLineFeature(const Transformationf& transformation);

    kxNode* instanciateGeometry(const Transformationf& placement) const override;
    // Sub-feature: the midpoint.
    bool pickSubFeature(const kxCamera* camera, const Wm4::Vector2<float>& viewport,
                        const Wm4::Vector2<float>& pickPoint, const Transformationf& placement, float radius,
                        const float* maxDepth) const override;
    bool load(kxBaseStream& stream) override;
    void save(kxBaseStream& stream) const override;

    kxStraightLineData mData;

protected:
    uint32_t typedDiskUsed(uint32_t version) const override;
};

class kxArcOfCircleFeature : public kxSimpleFeature {
public:
    explicit kxArcOfCircleFeature(const Transformationf& transformation);

    kxNode* instanciateGeometry(const Transformationf& placement) const override;
    // Sub-feature: the centre.
    bool pickSubFeature(const kxCamera* camera, const Wm4::Vector2<float>& viewport,
                        const Wm4::Vector2<float>& pickPoint, const Transformationf& placement, float radius,
                        const float* maxDepth) const override;
    // The centre point (kind 2).
    kxSingleFeature* createSubFeature() const override;
    bool isRelevant(const Transformationf& placement) const override;
    bool load(kxBaseStream& stream) override;
    void save(kxBaseStream& stream) const override;

    kxArcOfCircleData mData;

protected:
    uint32_t typedDiskUsed(uint32_t version) const override;
};

class kxGeometryFeature : public kxSingleFeature {
public:
    explicit kxGeometryFeature(const Transformationf& transformation);
    kxGeometryFeature(const kxGeometryData& data, const Transformationf& transformation);

    // Null while the box is being computed.
    kxNode* instanciateGeometry(const Transformationf& placement) const override;
    bool isComputing() const override { return mComputing; }
    bool load(kxBaseStream& stream) override;
    void save(kxBaseStream& stream) const override;

    kxGeometryData mData;
    bool mComputing = false;  // a box computation is pending (set and cleared by the measure cache)

protected:
    uint32_t typedDiskUsed(uint32_t version) const override;
};

// A whole geometry as triangles (merged buffers, baked in world space) with its hierarchy.
class kxGeometryDataFeature : public kxSimpleFeature {
public:
    explicit kxGeometryDataFeature(const Transformationf& transformation);
    ~kxGeometryDataFeature() override;

    kxNode* instanciateGeometry(const Transformationf& /*placement*/) const override { return nullptr; }
    // Nothing to read: such records load as null.
    bool load(kxBaseStream& /*stream*/) override { return false; }

    kxVertexBuffer* getVertexBuffer() const { return mVertexBuffer.get(); }
    kxIndexBuffer* getIndexBuffer() const { return mIndexBuffer.get(); }
    const kxGenericBVH* getBVH() const { return &mBVH; }

    kxGenericBVH mBVH;                        // over the triangles, empty after construction
    kxPointer<kxVertexBuffer> mVertexBuffer;  // null after construction
    kxPointer<kxIndexBuffer> mIndexBuffer;    // null after construction

protected:
    uint32_t typedDiskUsed(uint32_t /*version*/) const override { return 0; }
};

// The eight inward planes (normal, constant: n.p + d >= 0 inside) of the octagon of radius radius
// around (pickX, pickY) in a viewport of width x height pixels, in world space. False, with the
// planes untouched, when the viewport or the radius is zero, negative or not finite, or the camera is
// null: such a volume would pick everything.
bool computePickVolume(const kxCamera* camera, float planes[8][4], float width, float height, float pickX,
                       float pickY, float radius);

}  // namespace kx
