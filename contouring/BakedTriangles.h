#pragma once
// Triangle meshes baked into the integer grid of one DiscreteProjectionSpace: grid vertices,
// counter-clockwise triangles with exact 64-bit plane normals, and a hierarchy over them. The
// occlusion, silhouette and intersection steps decide visibility on these data in integers.
//
// Files: BakedTriangles.cpp (baking, hierarchy boxes, baked mesh), BakedTrianglesOcclusion.cpp
// (hidden parts of a grid segment), BakedTrianglesSilhouettes.cpp (silhouette and open edges).
//
// Order of use: setProjectionSpace, setMeshes, initialize; then the const queries. The space, the
// meshes and their buffers are not owned and must stay alive and unchanged while the object is
// used. No locks: the const queries may run on several threads at once.

#include <cstdint>
#include <memory>
#include <vector>

#include "DiscreteProjectionSpace.h"
#include "LineSegmentSet.h"
#include "kxCommonAddOns/kxBBox.h"
#include "kxCommonAddOns/kxGenericBVH.h"
#include "kxSceneGraph/kxTriMesh.h"

namespace ctr {

class BakedTriangles {
public:
    // A source triangle cut by the view volume: its clip-space polygon until it is baked.
    struct tClippedPolygon {
        std::unique_ptr<Wm4::Vector4<float>[]> clipVertices;
        uint32_t vertexCount;
        uint32_t sourceTriangle;
        uint32_t vertexEdgeCodes;  // 2 bits per polygon vertex, as DiscreteProjectionSpace::clipTriangle
    };

    // What the first pass counts and keeps for the baking.
    struct tFirstPassData {
        uint32_t vertexCount = 0;    // mesh vertices plus clipped polygon vertices of the baked meshes
        uint32_t triangleCount = 0;  // upper bound: 1 per inside triangle, n - 2 per clipped n-gon
        std::vector<std::vector<tClippedPolygon>> clippedPolygons;  // per mesh, in source order
        std::vector<std::vector<uint32_t>> insideMasks;  // per mesh, bit t: triangle t wholly inside
        std::vector<uint8_t> bakeable;                   // per mesh: it is baked
    };

    // Exact plane normal (V2 - V0) x (V1 - V0) of a stored triangle; z = -2 · grid area < 0.
    struct Normal {
        int64_t x;
        int64_t y;
        int64_t z;
    };

    // A packed word of clippedTriangleSources: bits 0-25 the source triangle, then the edge codes
    // of the edges ending at baked vertices 0, 1, 2 (bits 26-27, 28-29, 30-31).
    static constexpr uint32_t kSourceTriangleMask = 0x3FFFFFFu;
    static constexpr uint32_t kMaxSourceTriangles = kSourceTriangleMask + 1;

    BakedTriangles();
    ~BakedTriangles();
    BakedTriangles(const BakedTriangles&) = delete;
    BakedTriangles& operator=(const BakedTriangles&) = delete;

    void setProjectionSpace(const DiscreteProjectionSpace* space);
    // Null entries are allowed and skipped.
    void setMeshes(const std::vector<const kx::kxTriMesh*>& meshList);
    // Empties the baked data and the hierarchy; keeps meshes, space and clippedTriangleSources.
    void clearData();

    // Bakes every mesh and builds the hierarchy, replacing earlier data. A mesh without positions,
    // with an index out of range or with 2^26 triangles or more is not baked (empty ranges) and
    // makes the result false; so does a missing projection space (nothing baked).
    bool initialize();
    // First pass of initialize: clips every triangle and counts exactly what the baking stores.
    void initializeFirstPass(tFirstPassData& data);
    // Recomputes the boxes of node and every node below it from the grid vertices.
    void computeBakedBVHBBox(uint32_t node);
    // A new mesh (owned by the caller, no reference taken) of the baked vertices unprojected to
    // world space and triangleIndices.
    kx::kxTriMesh* computeBakedMesh() const;

    // Appends to out, per baked triangle hiding a part of positive length of the grid segment a-b,
    // that part as a parameter interval (0 at a, 1 at b); exact. Existing entries stay.
    void computeOcclusionIntervals(const BakedVertex& a, const BakedVertex& b,
                                   std::vector<RationalInterval>& out) const;
    void computeOcclusionIntervalsIter(uint32_t node, const BakedVertex& a, const BakedVertex& b,
                                       const kxBBox& query, std::vector<RationalInterval>& out) const;

    // Per mesh, the edges where its projected surface folds over or ends, as a new set (owned by
    // the caller) over the mesh's own vertex buffer, or null. False, out untouched, when out is not
    // empty; false with null entries when no mesh has a baked triangle.
    bool computeSilhouetteEdges(std::vector<LineSegmentSet*>& out) const;

    const DiscreteProjectionSpace* projectionSpace;  // not owned
    std::vector<const kx::kxTriMesh*> meshes;        // not owned
    std::vector<BakedVertex> vertices;        // mesh vertices, then clipped polygon vertices, mesh after mesh
    std::vector<uint32_t> triangleIndices;    // three per baked triangle, counter-clockwise
    std::vector<Normal> triangleNormals;      // one per baked triangle
    std::vector<uint32_t> meshVertexOffsets;  // mesh count + 1 entries
    std::vector<uint32_t> meshTriangleOffsets;                  // mesh count + 1 entries
    std::vector<std::vector<uint32_t>> clippedTriangleSources;  // per mesh, one word per fan triangle
    kxGenericBVH bvh;                                           // over the baked triangles, grid boxes
};

// One box per baked triangle: its three vertices unprojected to world space.
void computeBVHPrimitiveBoxes(const BakedTriangles& triangles, std::vector<kxBBox>& boxes);

}  // namespace ctr
