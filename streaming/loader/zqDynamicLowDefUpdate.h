#pragma once
// Content of a DYNAMIC_GEOMETRY_UPDATE request: the dynamic low-definition model rebuilt on a worker
// thread as one box per shown instance of every source model the build's dynamic low-definition
// records describe, split into an occluder geometry (records whose part fills its box) and a
// non-occluder geometry, within a triangle budget.
//
// The content copies, when it is made, everything the worker step reads: the records, the
// geometry ids and placements of their source models' instances and the loader state of each.
// The scheduling thread may then resize or rebuild its tables while the worker step runs.
//
// Box faces: corners numbered as Wm5::Box3::ComputeVertices (0..3 the ring at -E2, 4..7 the ring at
// +E2, each ring -E0-E1, +E0-E1, +E0+E1, -E0+E1); face f uses normal f of computeBoxNormals and the
// corners of kBoxFaceCorners[f]; a face gives 4 vertices and the triangles (0, 1, 2), (2, 3, 0).
//
// Threads: made on the scheduling thread; buildDynamicLowDefBoxes on one worker thread; the
// geometries are handed over on the main thread. The request steps are in
// zqDynamicGeometryUpdateStep.cpp.

#include <cstdint>
#include <functional>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxPointer.h"
#include "skimwaveCore/zqDynamicLowDef.h"
#include "skimwaveCore/zqNormalFormatConversion.h"
#include "streaming/geometry/zqRequestContentProcessedVisibilityInfo.h"  // RequestContent
#include "wm4/Wm4Vector3.h"

namespace zqLoader {

// Corner indexes of the six faces.
extern const uint8_t kBoxFaceCorners[6][4];

// The 8 corners of a record's box (numbering above).
void computeBoxVertices(const zq::DynamicLowDef::ClientConnexityData& record, Wm4::Vector3<float> corners[8]);
// The 6 outward face normals: -A2, +A0, -A0, +A2, +A1, -A1.
void computeBoxNormals(const zq::DynamicLowDef::ClientConnexityData& record, Wm4::Vector3<float> normals[6]);

// The box layout of a geometry format (0 to 3), its normals already in the box normal format (0
// float for format 0, 2 byte otherwise), and how to write a vertex of it. False beyond format 3 or
// when the normal-format conversion is refused.
struct BoxVertexWriter {
    bool setUp(uint32_t geometryFormat);

    kx::kxAttributes layout;
    uint32_t geometryFormat = 0;
    int stride = 0;
    int positionOffset = 0;
    int normalOffset = 0;    // in layout
    int materialOffset = 0;  // texture coordinate unit 0 (float) or user 16-bit unit 1
    int fogOffset = 0;       // the geometry id as a float
    zq::normalformat::ConvertRoutine convertNormal = nullptr;
};

// Writes the 24 vertices of one box at destination (24 strides): corners and normals moved by the
// placement (a translation, then a 3×3 matrix row by row; used as given when it is the identity),
// the material id and the geometry id.
void writeBoxVertices(const BoxVertexWriter& writer, uint8_t* destination,
                      const Wm4::Vector3<float> corners[8], const Wm4::Vector3<float> normals[6],
                      uint32_t geometryId, int32_t materialId, const float placement[12]);

class RequestContentDynamicGeometryUpdating : public RequestContent {
public:
    using Records = std::vector<zq::DynamicLowDef::ClientConnexityData>;
    // The instances (geometry ids, ascending) of a source model; null for an id past the tables.
    using InstancesOf = std::function<const std::vector<uint32_t>*(int32_t sourceModelId)>;
    // The twelve placement floats of a geometry id; null for an id past the tables.
    using PlacementOf = std::function<const float*(uint32_t geometryId)>;

    // Copies the records and, for each record's source model, its instances with their placements
    // and their loader states (states[id], count entries), only as far as the budget can reach.
    // A record whose source model has no instance list (null) and a geometry id without placement
    // or state are skipped; the two lookups report them (once per build, in the loader).
    RequestContentDynamicGeometryUpdating(const InstancesOf& instancesOf, const PlacementOf& placementOf,
                                          const Records& records, const uint8_t* states, uint64_t count,
                                          uint64_t triangleBudget, uint32_t geometryFormat);
    ~RequestContentDynamicGeometryUpdating() override;

    // The worker step: fills the two geometries and the counters. Does nothing for a budget of 0 or
    // a refused layout; a cancellation frees what was built (the counters keep what was counted).
    void buildDynamicLowDefBoxes(const kx::kxCancelInterfaceReadOnly& cancel);

    const kx::kxPointer<kx::kxGeometry>& getOccluderGeometry() const { return mOccluderGeometry; }
    const kx::kxPointer<kx::kxGeometry>& getNonOccluderGeometry() const { return mNonOccluderGeometry; }
    uint64_t getOccluderTriangles() const { return mOccluderTriangles; }
    uint64_t getNonOccluderTriangles() const { return mNonOccluderTriangles; }
    uint64_t getTriangleTotal() const { return mTriangleTotal; }
    uint64_t getTriangleBudget() const { return mTriangleBudget; }
    // Records of the build (not only those copied).
    uint64_t getRecordCount() const { return mRecordCount; }
    // The four statistics of the geometry manager: occluder, non-occluder and total triangles,
    // record count.
    void getStats(uint64_t stats[4]) const;

private:
    struct Instance {
        uint32_t geometryId;
        uint8_t loaderState;
        float placement[12];  // translation, then the 3×3 matrix row by row
    };
    struct CopiedRecord {
        zq::DynamicLowDef::ClientConnexityData record;
        uint32_t firstInstance;  // in mInstances
        uint32_t instanceCount;
    };

    std::vector<CopiedRecord> mRecords;  // in the build's order, as far as the budget reaches
    std::vector<Instance> mInstances;    // shared by records of one source model
    uint64_t mRecordCount = 0;
    uint32_t mGeometryFormat = 0;
    kx::kxPointer<kx::kxGeometry> mOccluderGeometry;     // null until built
    kx::kxPointer<kx::kxGeometry> mNonOccluderGeometry;  // null until built
    uint64_t mOccluderTriangles = 0;
    uint64_t mNonOccluderTriangles = 0;
    uint64_t mTriangleBudget = 0;
    uint64_t mTriangleTotal = 0;
};

}  // namespace zqLoader
