/*
 * Turns a list of meshes into integer triangles on the grid of a projection space, with a box
 * hierarchy over them. The setters store only pointers, so the space and the meshes must stay
 * alive and unchanged while initialize runs; later unprojection needs the space too. A first pass
 * clips and counts, then a second writes vertices and triangles into arrays sized from those
 * counts. Each mesh owns one contiguous range of vertices and one of triangles, both empty if the
 * mesh was skipped.
 */
#include "BakedTriangles.h"

#include <algorithm>
#include <limits>

#include "ContouringInternal.h"
#include "kxCommonAddOns/kxBVHPrimitiveContainerCache.h"
#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"
#include "kxSystem/kxConcurrentPool.h"

namespace ctr {

namespace {

// Edge codes take two bits per vertex, lowest first. 0x39 is binary 11 10 01, so vertices 0, 1 and
// 2 carry 1, 2 and 3, the pattern the first pass takes as an uncut triangle.
constexpr uint32_t kUntouchedCodes = 0x39;
constexpr uint32_t kBuilderBins = 10;
// The largest count that still fits the int computeBakedMesh passes as the vertex quantity.
constexpr uint64_t kMaxBakedVertices = 0x7FFFFFFFu;

const BakedVertex kOutsideVertex{DiscreteProjectionSpace::kOutsideCoordinate,
                                 DiscreteProjectionSpace::kOutsideCoordinate,
                                 DiscreteProjectionSpace::kOutsideCoordinate};

// A mesh that can be baked: positions, 32-bit indices below its vertex count, and few enough
// triangles for the packed source words.
bool bakeable(const kx::kxTriMesh* mesh) {
    if (mesh == nullptr || !mesh->GetType().IsDerived(kx::kxTriMesh::TYPE)) {
        return false;
    }
    const kx::kxVertexBuffer* vb = mesh->getVBuffer();
    const kx::kxIndexBuffer* ib = mesh->getIBuffer();
    if (vb == nullptr || !impl::hasPositions(*vb)) {
        return false;
    }
    const int triangleCount = mesh->GetTriangleQuantity();
    // Accepted without looking at the index buffer. The vertices of such a mesh still take their
    // slots in the baked array.
    if (triangleCount == 0) {
        return true;
    }
    if (ib == nullptr || uint32_t(triangleCount) >= BakedTriangles::kMaxSourceTriangles) {
        return false;
    }
    return impl::indicesBelow(*ib, size_t(triangleCount) * 3, uint32_t(vb->GetVertexQuantity()));
}

Wm4::Vector4<float> toClip(const kx::kxTriMesh& mesh, const DiscreteProjectionSpace& space, int vertex) {
    const Wm4::Vector3<float> world =
        mesh.getWorldTransformation().ApplyForward(mesh.getVBuffer()->Position3(vertex), true);
    return Wm4::Vector4<float>(world[0], world[1], world[2], 1.0f) * space.viewProjection;
}

// A mesh vertex: the sentinel behind the viewer (w <= 0) or outside the volume (NaN included).
BakedVertex quantizeMeshVertex(const DiscreteProjectionSpace& space, const Wm4::Vector4<float>& clip) {
    if (!(clip[3] > 0.0f)) {
        return kOutsideVertex;
    }
    int32_t grid[3];
    for (int axis = 0; axis < 3; ++axis) {
        const float n = clip[axis] / clip[3];
        if (!(n >= space.boundsMin[axis] && n <= space.boundsMax[axis])) {
            return kOutsideVertex;
        }
        // The cast truncates. With a lower bound of -1 and a ratio of 100, n = 0.256 gives 125.6
        // and lands on 125.
        grid[axis] = int32_t((n - space.boundsMin[axis]) * space.ratios[axis]);
    }
    return BakedVertex{grid[0], grid[1], grid[2]};
}

// Testing x is enough because kOutsideVertex sets all three coordinates together; a real grid
// vertex must therefore never have that value in x.
bool isOutside(const BakedVertex& v) { return v.x == DiscreteProjectionSpace::kOutsideCoordinate; }

// Twice the signed grid area of a, b, c (positive counter-clockwise).
int64_t gridArea2(const BakedVertex& a, const BakedVertex& b, const BakedVertex& c) {
    return int64_t(b.x - a.x) * int64_t(c.y - a.y) - int64_t(c.x - a.x) * int64_t(b.y - a.y);
}

BakedTriangles::Normal planeNormal(const BakedVertex& v0, const BakedVertex& v1, const BakedVertex& v2) {
    const int64_t ux = v1.x - v0.x, uy = v1.y - v0.y, uz = v1.z - v0.z;
    const int64_t vx = v2.x - v0.x, vy = v2.y - v0.y, vz = v2.z - v0.z;
    // This is (v2 - v0) x (v1 - v0), so z equals minus gridArea2. The corners arrive
    // counter-clockwise from initialize, which makes z negative: (0,0,0), (2,0,0), (0,2,0) has
    // area 4 and z = 0*0 - 2*2 = -4.
    return BakedTriangles::Normal{vy * uz - vz * uy, vz * ux - vx * uz, vx * uy - vy * ux};
}

}  // namespace

BakedTriangles::BakedTriangles() : projectionSpace(nullptr) {}

BakedTriangles::~BakedTriangles() = default;

void BakedTriangles::setProjectionSpace(const DiscreteProjectionSpace* space) { projectionSpace = space; }

void BakedTriangles::setMeshes(const std::vector<const kx::kxTriMesh*>& meshList) { meshes = meshList; }

// Leaves clippedTriangleSources alone; initialize resets that one itself.
void BakedTriangles::clearData() {
    vertices.clear();
    triangleIndices.clear();
    triangleNormals.clear();
    meshVertexOffsets.clear();
    meshTriangleOffsets.clear();
    bvh.clear();
}

void BakedTriangles::initializeFirstPass(tFirstPassData& data) {
    const size_t meshCount = meshes.size();
    data.vertexCount = 0;
    data.triangleCount = 0;
    data.clippedPolygons.clear();
    // The per-mesh arrays get their full size before the early return below, because initialize
    // indexes them for each mesh even without a projection space.
    data.clippedPolygons.resize(meshCount);
    data.insideMasks.assign(meshCount, {});
    data.bakeable.assign(meshCount, 0);
    if (projectionSpace == nullptr) {
        return;
    }
    size_t largest = 0;
    for (size_t m = 0; m < meshCount; ++m) {
        data.bakeable[m] = bakeable(meshes[m]) ? 1 : 0;
        if (data.bakeable[m] != 0) {
            largest = std::max(largest, size_t(meshes[m]->getVBuffer()->GetVertexQuantity()));
        }
    }
    // One buffer sized for the largest bakeable mesh serves them all. Only the first vertexCount
    // entries belong to the mesh being processed.
    std::vector<Wm4::Vector4<float>> clip(largest);
    Wm4::Vector4<float> buffers[2][9];
    uint64_t vertexTotal = 0, triangleTotal = 0;
    for (size_t m = 0; m < meshCount; ++m) {
        if (data.bakeable[m] == 0) {
            continue;
        }
        const kx::kxTriMesh& mesh = *meshes[m];
        const int vertexCount = mesh.getVBuffer()->GetVertexQuantity();
        for (int j = 0; j < vertexCount; ++j) {
            clip[size_t(j)] = toClip(mesh, *projectionSpace, j);
        }
        const uint32_t triangleCount = uint32_t(mesh.GetTriangleQuantity());
        // One bit per triangle, rounded up to whole words: 33 triangles need 2 words, and triangle
        // 40 is bit 8 of word 1.
        std::vector<uint32_t> mask((triangleCount + 31) / 32, 0u);
        std::vector<tClippedPolygon> polygons;
        uint64_t meshVertices = uint64_t(vertexCount), meshTriangles = 0, fanTriangles = 0;
        for (uint32_t t = 0; t < triangleCount; ++t) {
            uint32_t i[3];
            mesh.GetTriangle(int(t), i[0], i[1], i[2]);
            Wm4::Vector4<float>* polygon = buffers[0];
            Wm4::Vector4<float>* scratch = buffers[1];
            for (int k = 0; k < 3; ++k) {
                polygon[k] = clip[i[k]];
            }
            uint32_t count = 0, codes = 0;
            if (!projectionSpace->clipTriangle(polygon, scratch, count, codes)) {
                continue;
            }
            // The count alone does not prove a triangle uncut, since clipping can also leave three
            // corners. Only when the codes are untouched as well may the second pass reuse the
            // mesh's own vertices.
            if (count == 3 && codes == kUntouchedCodes) {
                mask[t / 32] |= 1u << (t % 32);
                ++meshTriangles;
                continue;
            }
            // The clip buffers are reused for the next triangle, so the polygon is copied out. It
            // brings its own vertices, shared with no neighbour, and becomes a fan of count - 2
            // triangles: 5 corners give 3.
            tClippedPolygon record{std::unique_ptr<Wm4::Vector4<float>[]>(new Wm4::Vector4<float>[count]),
                                   count, t, codes};
            std::copy(polygon, polygon + count, record.clipVertices.get());
            polygons.push_back(std::move(record));
            meshVertices += count;
            meshTriangles += count - 2;
            fanTriangles += count - 2;
        }
        // Totals must stay addressable by 32-bit (and the hierarchy's) indices.
        if (vertexTotal + meshVertices > kMaxBakedVertices ||
            triangleTotal + meshTriangles > kxLinearGenericBVHBuilder::MaxPrimitiveCount) {
            // A mesh that would exceed a limit is left out whole and adds nothing to the totals,
            // so a smaller one after it can still fit.
            data.bakeable[m] = 0;
            continue;
        }
        vertexTotal += meshVertices;
        triangleTotal += meshTriangles;
        data.insideMasks[m] = std::move(mask);
        data.clippedPolygons[m] = std::move(polygons);
        if (m < clippedTriangleSources.size()) {
            clippedTriangleSources[m].reserve(size_t(fanTriangles));
        }
    }
    data.vertexCount = uint32_t(vertexTotal);
    data.triangleCount = uint32_t(triangleTotal);
}

bool BakedTriangles::initialize() {
    const size_t meshCount = meshes.size();
    clearData();
    // One extra entry closes the last range: mesh m owns the elements from offset m up to, but not
    // including, offset m + 1.
    meshVertexOffsets.assign(meshCount + 1, 0);
    meshTriangleOffsets.assign(meshCount + 1, 0);
    clippedTriangleSources.clear();
    // Must come before the first pass, which reserves room in these per-mesh lists.
    clippedTriangleSources.resize(meshCount);

    tFirstPassData data;
    initializeFirstPass(data);
    bool complete = projectionSpace != nullptr;
    vertices.resize(data.vertexCount);
    // The triangle count is an upper bound, because store may drop some; both triangle arrays are
    // cut to the real number after the loop.
    triangleNormals.resize(data.triangleCount);
    triangleIndices.resize(size_t(data.triangleCount) * 3);

    uint32_t vertexOffset = 0, triangleOffset = 0;
    // Appends one triangle with counter-clockwise winding and tells the caller what happened: 0
    // for dropped, 1 for stored as given, -1 for stored with b and c exchanged. The three vertices
    // must already be in the array.
    auto store = [this, &triangleOffset](uint32_t a, uint32_t b, uint32_t c) -> int {
        const int64_t area = gridArea2(vertices[a], vertices[b], vertices[c]);
        // Edge-on triangles are dropped; so is one on a vertex that is not in the volume (a w of 0).
        if (area == 0 || isOutside(vertices[a]) || isOutside(vertices[b]) || isOutside(vertices[c])) {
            return 0;
        }
        if (area < 0) {
            std::swap(b, c);
        }
        uint32_t* stored = triangleIndices.data() + size_t(triangleOffset) * 3;
        stored[0] = a;
        stored[1] = b;
        stored[2] = c;
        triangleNormals[triangleOffset] = planeNormal(vertices[a], vertices[b], vertices[c]);
        ++triangleOffset;
        return area < 0 ? -1 : 1;
    };
    for (size_t m = 0; m < meshCount; ++m) {
        meshVertexOffsets[m] = vertexOffset;
        meshTriangleOffsets[m] = triangleOffset;
        if (data.bakeable[m] == 0) {
            // A null entry counts as an empty mesh. Any other skipped mesh makes the result false,
            // but the remaining ones are still baked.
            complete = complete && meshes[m] == nullptr;
            continue;
        }
        const kx::kxTriMesh& mesh = *meshes[m];
        const int vertexCount = mesh.getVBuffer()->GetVertexQuantity();
        for (int j = 0; j < vertexCount; ++j) {
            // Every mesh vertex keeps its slot, even outside the volume, so a mesh index becomes a
            // baked index by adding vertexOffset.
            vertices[vertexOffset + uint32_t(j)] =
                quantizeMeshVertex(*projectionSpace, toClip(mesh, *projectionSpace, j));
        }
        const std::vector<uint32_t>& mask = data.insideMasks[m];
        const uint32_t triangleCount = uint32_t(mesh.GetTriangleQuantity());
        for (uint32_t t = 0; t < triangleCount; ++t) {
            if ((mask[t / 32] & (1u << (t % 32))) == 0) {
                continue;
            }
            uint32_t i[3];
            mesh.GetTriangle(int(t), i[0], i[1], i[2]);
            store(vertexOffset + i[0], vertexOffset + i[1], vertexOffset + i[2]);
        }
        // Swapping with an empty vector releases the memory at once, where clear would keep the
        // capacity.
        std::vector<uint32_t>().swap(data.insideMasks[m]);
        uint32_t next = vertexOffset + uint32_t(vertexCount);
        for (tClippedPolygon& polygon : data.clippedPolygons[m]) {
            const uint32_t first = next;
            for (uint32_t k = 0; k < polygon.vertexCount; ++k) {
                // A corner cut at a face of the volume can end up a rounding error beyond it.
                // quantizeMeshVertex would turn it into the sentinel and lose the triangle, hence
                // the clamping variant.
                vertices[next++] = projectionSpace->quantizeClamped(polygon.clipVertices[k]);
            }
            polygon.clipVertices.reset();
            const uint32_t n = polygon.vertexCount;
            auto code = [&polygon](uint32_t vertex) {
                return (polygon.vertexEdgeCodes >> (2 * vertex)) & 3u;
            };
            for (uint32_t j = 0; j + 2 < n; ++j) {
                // The code of a vertex belongs to the polygon edge arriving at it, and a fan
                // diagonal gets 0. With n = 5, j = 0 gives {0, code(1), code(2)}, j = 1 gives {0,
                // 0, code(3)} and j = 2 gives {code(0), 0, code(4)}.
                uint32_t codes[3] = {j == n - 3 ? code(0) : 0u, j == 0 ? code(1) : 0u, code(j + 2)};
                const int orientation = store(first, first + j + 1, first + j + 2);
                if (orientation == 0) {
                    continue;
                }
                if (orientation < 0) {
                    // Exchanging b and c makes the old a-b edge the one arriving at a, and the old
                    // c-a edge the one arriving at the second corner. The edge between b and c
                    // keeps its place.
                    std::swap(codes[0], codes[1]);
                }
                // One word per stored clipped triangle, with the edge codes in bits 26 to 31 above
                // the source index. Clipped triangles follow the uncut ones in a mesh's range, so
                // this list lines up with the end of that range; dropped triangles must not add an
                // entry.
                clippedTriangleSources[m].push_back((polygon.sourceTriangle & kSourceTriangleMask) |
                                                    (codes[0] | codes[1] << 2 | codes[2] << 4) << 26);
            }
        }
        data.clippedPolygons[m].clear();
        vertexOffset = next;
    }
    meshVertexOffsets[meshCount] = vertexOffset;
    meshTriangleOffsets[meshCount] = triangleOffset;
    triangleIndices.resize(size_t(triangleOffset) * 3);
    triangleNormals.resize(triangleOffset);

    if (triangleOffset > 0) {
        const kxBVHPrimitiveContainerCache<BakedTriangles> boxes(*this);
        kxLinearGenericBVHBuilder builder;
        builder.setPool(kx::concurrent::GetConcurrentPool());
        // If the build fails, the triangles stay available and only the result turns false.
        // Without triangles the hierarchy stays empty, which is no failure.
        if (builder.build(boxes, bvh, nullptr, kBuilderBins)) {
            computeBakedBVHBBox(0);
        } else {
            complete = false;
        }
    }
    return complete;
}

// Recomputes boxes bottom-up in grid coordinates: leaves from the stored vertices, inner nodes
// from their children. The primitive boxes from computeBVHPrimitiveBoxes are in unprojected space,
// so the two must not be mixed.
void BakedTriangles::computeBakedBVHBBox(uint32_t node) {
    std::vector<kxGenericBVH::Node>& nodes = bvh.editNodes();
    if (node >= nodes.size()) {
        return;
    }
    kxGenericBVH::Node& current = nodes[node];
    if (!current.isLeaf()) {
        const uint32_t left = current.leftChild(), right = current.rightChild();
        // The builder appends children after their parent; anything else is not descended.
        kxBBox box;
        for (uint32_t child : {left, right}) {
            // Requiring a child index above the parent's also guarantees that the recursion ends.
            if (child > node && child < nodes.size()) {
                computeBakedBVHBBox(child);
                box.extend(nodes[child].box);
            }
        }
        nodes[node].box = box;
        return;
    }
    const std::vector<uint32_t>& primitives = bvh.getPrimitiveIndices();
    const uint32_t first = current.firstPrimitive();
    // Clamped to the index list: a leaf starting at 10 with 4 primitives in a list of 12 reads
    // only 10 and 11.
    const uint32_t end = std::min<uint32_t>(first + current.primitiveCount(), uint32_t(primitives.size()));
    if (first >= end) {
        current.box = kxBBox();
        return;
    }
    int32_t low[3] = {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                      std::numeric_limits<int32_t>::max()};
    int32_t high[3] = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(),
                       std::numeric_limits<int32_t>::min()};
    for (uint32_t p = first; p < end; ++p) {
        const uint32_t* triangle = triangleIndices.data() + size_t(primitives[p]) * 3;
        for (int k = 0; k < 3; ++k) {
            const BakedVertex& v = vertices[triangle[k]];
            const int32_t c[3] = {v.x, v.y, v.z};
            for (int axis = 0; axis < 3; ++axis) {
                low[axis] = std::min(low[axis], c[axis]);
                high[axis] = std::max(high[axis], c[axis]);
            }
        }
    }
    current.box =
        kxBBox(float(low[0]), float(low[1]), float(low[2]), float(high[0]), float(high[1]), float(high[2]));
}

// Returns a newly allocated mesh with the same vertex and triangle numbering as the baked arrays.
// Sentinel vertices are kept for that reason, though no stored triangle refers to them.
kx::kxTriMesh* BakedTriangles::computeBakedMesh() const {
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    kx::kxVertexBuffer* vb = new kx::kxVertexBuffer(attributes, int(vertices.size()));
    if (projectionSpace != nullptr) {
        for (size_t i = 0; i < vertices.size(); ++i) {
            vb->Position3(int(i)) = projectionSpace->unproject(vertices[i]);
        }
    }
    kx::kxIndexBuffer* ib = new kx::kxIndexBuffer(int(triangleIndices.size()), kx::kxIndexBuffer::IBT_32BIT);
    std::copy(triangleIndices.begin(), triangleIndices.end(), ib->GetData());
    return new kx::kxTriMesh(vb, ib);
}

// Needs a projection space as soon as there are vertices. initialize guarantees that for its own
// build, since without a space it stores no triangles and never starts the builder.
void computeBVHPrimitiveBoxes(const BakedTriangles& triangles, std::vector<kxBBox>& boxes) {
    const size_t count = triangles.triangleNormals.size();
    boxes.assign(count, kxBBox());
    // Each grid vertex unprojected once.
    std::vector<Wm4::Vector3<float>> world(triangles.vertices.size());
    for (size_t i = 0; i < world.size(); ++i) {
        world[i] = triangles.projectionSpace->unproject(triangles.vertices[i]);
    }
    for (size_t t = 0; t < count; ++t) {
        for (int k = 0; k < 3; ++k) {
            boxes[t].extend(world[triangles.triangleIndices[3 * t + k]]);
        }
    }
}

}  // namespace ctr
