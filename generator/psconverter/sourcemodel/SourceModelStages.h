#pragma once
// Stages of the processing of one converted source model (PsConverterOutsourcedBuilder.h runs
// them in order). Each reports failure as false with an error text (or a CRITICAL line where said).
//
//   SourceModelBaking.cpp      stage 0: world-space private copies of the meshes, face contours
//   MaterialMerge.cpp          stage 2: distinct materials, one merged geometry per material
//   FeatureExtraction.cpp      stage 3: crease and outline edges turned into feature metadata
//   SourceModelBounds.cpp      stage 4: boxes, radius limit, structure metadata, normal formats
//   ConnexityAndVoxels.cpp     stage 6: connected parts, groups of touching parts, voxel groups,
//                              connexity records, static low-definition candidates
//   SourceModelHull.cpp        stage 7: convex hull of the merged positions
//   PreSimplification.cpp      stage 8: the simplification record of the static LD geometry

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "generator/MirrorError.h"
#include "generator/geometry/VoxelGroupHolder.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxVariant.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqGeometrySettings.h"
#include "skimwaveCore/zqPsConverterBlob.h"
#include "wm4/Wm4Vector3.h"

namespace zq {

// Failure text of the pipeline: the name of kind, one blank, then message (a message that starts
// with a blank is appended directly).
std::string mirrorErrorText(MirrorError kind, const std::string& message);

using MeshList = std::vector<kx::kxPointer<kx::kxTriMesh>>;
using LocationMap = std::map<kx::kxTriMesh*, SourceModelPsMetadata::GeometryDataLocation>;
using MeshMap = std::map<kx::kxTriMesh*, kx::kxTriMesh*>;

// ---- SourceModelBaking.cpp

// Replaces every mesh of sceneGraph (world data brought up to date first) by a baked mesh in world
// space owning private buffers: positions and normals (computed area-weighted when the mesh has
// none), the index buffer, the material state, the inherited outline, plus a face contour. The
// input meshes drop their buffers. bakedToInput and locations receive one entry per mesh. False,
// with error set, for a mesh without positions, vertex buffer or 32-bit index buffer. The bounds of
// large meshes are computed on pool when given.
bool bakeSourceModelMeshes(kx::kxSpatial& sceneGraph, MeshList& baked, MeshMap& bakedToInput,
                           LocationMap& locations, std::string& error, kx::ConcurrentPool* pool = nullptr);

// ---- MaterialMerge.cpp

// materialIndex: per mesh, its index among materials, the distinct Material2Db records in order
// of first appearance.
void extractMaterials(const MeshList& meshes, std::vector<uint32_t>& materialIndex,
                      std::vector<std::vector<uint8_t>>& materials);
// One geometry per material under target (empty), in material order, named with
// PreFixNameWithMaterialId; geometryMaterials receives each one's material; every original mesh's
// location (through meshMap, whose entries are removed as placed) gets the geometry's child
// position and its index run. False after a CRITICAL "mergePerSubMaterial : ..." line.
bool mergePerSubMaterial(const MeshList& meshes, const std::vector<uint32_t>& materialIndex,
                         uint32_t materialCount, kx::kxNode& target, std::vector<uint32_t>& geometryMaterials,
                         LocationMap& locations, MeshMap& meshMap);

// ---- FeatureExtraction.cpp

// Crease (5 degrees) and outline edges of each mesh into kxFeatureMetadata; the outline metadata is
// consumed. Failures leave a mesh without features (DEBUG lines). outlineSize and featureSize are
// added to.
void extractFeatures(const MeshList& meshes, int64_t& outlineSize, int64_t& featureSize);

// ---- SourceModelBounds.cpp

struct BoundsInput {
    float maxObjectSize = 0.0f;  // largest oriented-box radius
    double tessellationSag = 0.0;
    double tessellationAngle = 0.0;
    uint32_t normalFormat = 0;  // zq::NormalFormat
};

// What stage 4 reads of the meshes' positions, normals and triangles alone (neither their metadata
// nor the scene), so that it may be computed while the features are extracted.
struct MeshBoxes {
    bool obbComputed = false;
    Wm4::Box3<float> obb;
    Wm4::Vector3<float> aabbMin, aabbMax;
    // Per child of merged: its vertex buffer in the stored normal format, null for a child that is
    // not a mesh or whose conversion failed.
    std::vector<kx::kxPointer<kx::kxVertexBuffer>> converted;
};
void computeMeshBoxes(const MeshList& meshes, const kx::kxNode& merged, uint32_t normalFormat,
                      MeshBoxes& boxes);

// Stage 4 over the children of merged, with their boxes: the blob's OBB and AABB, the structure
// metadata of sceneGraph on output, output filled with the normal-converted copies of merged's
// children. "mesh size (B)" is added to statistics. False with error (zq::MirrorError name, blank,
// message) and emptyResult telling whether the failure is one of the "empty" kind.
bool computeBoundsAndConvert(const MeshBoxes& boxes, kx::kxNode& merged, kx::kxSpatial* sceneGraph,
                             const LocationMap& locations, const GeometrySettings& settings,
                             const BoundsInput& input, kx::kxNode& output, PsConverterBlob& blob,
                             kx::kxVariant::kxVariantMapImpl& statistics, std::string& error,
                             bool& emptyResult);

// "Sourcer model obb radius (r) is bigger than m" with both numbers at 3 significant digits.
std::string radiusMessage(float radius, float maxObjectSize);

// ---- ConnexityAndVoxels.cpp

// Vertex parts by welding positions into power-of-two cells at least threshold wide (relative to
// the largest box side unless absolute), then a flood fill over the triangles: labels[v] = part
// number + 1, parts numbered in ascending order of their smallest cell key. False for an index out
// of range or a mesh without positions.
bool computeVertexParts(const kx::kxTriMesh& mesh, bool absolute, std::vector<uint32_t>& labels,
                        uint32_t& partCount, float threshold);
// The connexity mesh: every child's position, normal, material (user u32 channel 0) and running
// vertex number (user u32 channel 1); null when node has no child, the list's length differs or a
// child is not a usable mesh.
kx::kxTriMesh* buildConnexityMesh(const kx::kxNode& node, const std::vector<uint32_t>& geometryMaterials);
// One mesh per part with at least one vertex and one triangle (a triangle belongs to the part of
// its first corner); 0 or 1 part puts mesh itself in parts.
void splitByPart(MeshList& parts, kx::kxTriMesh& mesh, const std::vector<uint32_t>& labels,
                 uint32_t partCount);
// Parts whose faces come within threshold of each other, joined transitively and baked into one
// geometry per group (parts in list order). A group that bakes to nothing is skipped.
bool groupTouchingParts(const MeshList& parts, MeshList& groups, float threshold, std::string& error);

// Stage 6. staticLd receives the baked static low-definition candidates (null when none).
bool computeConnexityAndVoxels(kx::kxNode& merged, const std::vector<uint32_t>& geometryMaterials,
                               const GeometrySettings& settings, kx::kxPointer<kx::kxTriMesh>& staticLd,
                               tq::server::VoxelGroupHolder& holder,
                               std::vector<std::vector<uint8_t>>& voxelGroups,
                               std::vector<std::vector<uint8_t>>& connexity, std::string& message,
                               kx::kxVariant::kxVariantMapImpl& statistics);

// ---- SourceModelHull.cpp

// The distinct world positions of the meshes under scene, sorted by their bytes: the hull's input.
// gathered: the number of positions before the repeats were dropped.
std::vector<std::array<double, 3>> hullInputPoints(kx::kxSpatial& scene, uint64_t& gathered);

// Stage 7: the hull of the world positions of the meshes under merged into blob.convexHull, with
// its statistics ("7-a" timed from stageStart). False with error on a hull failure.
bool computeSourceModelHull(kx::kxNode& merged, PsConverterBlob& blob,
                            kx::kxVariant::kxVariantMapImpl& statistics, int64_t& stageStart,
                            std::string& error);

// ---- PreSimplification.cpp

// Stage 8: marks the high-definition vertices staticLd uses (user u32 channel 1), builds the
// simplification input of merged restricted to them, simplifies it and writes the record of
// zqSimplificationWeights.h to device. staticLd is replaced by the input mesh. False with error.
bool preprocessSimplification(kx::kxNode& merged, kx::kxPointer<kx::kxTriMesh>& staticLd,
                              uint32_t hdVertexCount, kx::kxIoDevice& device, std::string& error);

}  // namespace zq
