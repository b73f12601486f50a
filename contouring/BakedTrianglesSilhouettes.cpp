// Silhouette and open edges of each baked mesh: edges of its baked triangles matched by exact grid
// end points; a place crossed in one direction only is where the projected surface folds or ends.

#include <algorithm>
#include <memory>
#include <tuple>

#include "BakedTriangles.h"

namespace ctr {

namespace {

inline std::tuple<int32_t, int32_t, int32_t> key(const BakedVertex& v) {
    return std::make_tuple(v.x, v.y, v.z);
}

// An edge's end points (grid-smaller first) and its number, ordered by end points then number.
struct EdgeKey {
    int32_t ends[6];
    uint32_t edge;

    bool sameEnds(const EdgeKey& other) const { return std::equal(ends, ends + 6, other.ends); }
    bool operator<(const EdgeKey& other) const {
        for (int i = 0; i < 6; ++i) {
            if (ends[i] != other.ends[i]) return ends[i] < other.ends[i];
        }
        return edge < other.edge;
    }
    size_t hash() const {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < 6; ++i) {
            h = (h ^ uint32_t(ends[i])) * 0xFF51AFD7ED558CCDull;
        }
        return size_t(h ^ (h >> 29));
    }
};

// Edges with the same end points: the first one's key and the directions seen (1 along, 2 against).
struct Group {
    EdgeKey key;
    uint32_t directions;
};

constexpr uint32_t kNoGroup = ~0u;

}  // namespace

bool BakedTriangles::computeSilhouetteEdges(std::vector<LineSegmentSet*>& out) const {
    if (!out.empty()) {
        return false;
    }
    const size_t meshCount = meshes.size();
    out.assign(meshCount, nullptr);
    if (meshCount == 0 || triangleNormals.empty() || meshTriangleOffsets.size() != meshCount + 1) {
        return false;
    }
    size_t largest = 0;
    for (size_t m = 0; m < meshCount; ++m) {
        largest = std::max<size_t>(largest, meshTriangleOffsets[m + 1] - meshTriangleOffsets[m]);
    }
    // Working arrays for the largest mesh, reused: edge groups, stored end points (grid-smaller
    // first), and one bit per edge set when that order runs against the triangle's direction.
    std::vector<uint32_t> slots;
    std::vector<Group> groups;
    std::vector<EdgeKey> candidates;
    std::vector<uint32_t> ends(largest * 6);
    std::vector<uint32_t> reversed((largest * 3 + 31) / 32);
    std::vector<uint32_t> kept;
    for (size_t m = 0; m < meshCount; ++m) {
        const uint32_t firstTriangle = meshTriangleOffsets[m];
        const uint32_t triangleCount = meshTriangleOffsets[m + 1] - firstTriangle;
        if (triangleCount == 0 || meshes[m] == nullptr) {
            continue;
        }
        const uint32_t edgeCount = triangleCount * 3;
        const std::vector<uint32_t>& fanSources = clippedTriangleSources[m];
        const uint32_t insideCount = triangleCount - uint32_t(fanSources.size());
        std::fill(reversed.begin(), reversed.begin() + (edgeCount + 31) / 32, 0u);
        // Edge 3i + k of local triangle i ends at its vertex k: V2->V0, V0->V1, V1->V2.
        for (uint32_t e = 0; e < edgeCount; ++e) {
            const uint32_t* triangle = triangleIndices.data() + (size_t(firstTriangle) + e / 3) * 3;
            const uint32_t k = e % 3;
            const uint32_t start = triangle[k == 0 ? 2 : k - 1], end = triangle[k];
            if (key(vertices[end]) < key(vertices[start])) {
                ends[2 * size_t(e)] = end;
                ends[2 * size_t(e) + 1] = start;
                reversed[e / 32] |= 1u << (e % 32);
            } else {
                ends[2 * size_t(e)] = start;
                ends[2 * size_t(e) + 1] = end;
            }
        }
        auto keyOf = [this, &ends](uint32_t e) {
            const BakedVertex& p = vertices[ends[2 * size_t(e)]];
            const BakedVertex& q = vertices[ends[2 * size_t(e) + 1]];
            return EdgeKey{{p.x, p.y, p.z, q.x, q.y, q.z}, e};
        };
        // Edges grouped by their grid end points through an open-addressing table; a group is
        // represented by its first (smallest) edge number.
        const size_t slotCount = size_t(1) << (64 - __builtin_clzll(uint64_t(edgeCount) * 2));
        slots.assign(slotCount, kNoGroup);
        groups.clear();
        for (uint32_t e = 0; e < edgeCount; ++e) {
            const EdgeKey k = keyOf(e);
            size_t slot = k.hash() & (slotCount - 1);
            while (slots[slot] != kNoGroup && !groups[slots[slot]].key.sameEnds(k)) {
                slot = (slot + 1) & (slotCount - 1);
            }
            if (slots[slot] == kNoGroup) {
                slots[slot] = uint32_t(groups.size());
                groups.push_back(Group{k, 0});
            }
            groups[slots[slot]].directions |= (reversed[e / 32] & (1u << (e % 32))) != 0 ? 2u : 1u;
        }
        candidates.clear();
        for (const Group& group : groups) {
            if (group.directions == 3) {
                continue;  // triangles on both sides of it in the view
            }
            const uint32_t first = group.key.edge;
            const uint32_t local = first / 3;
            if (local >= insideCount) {
                const uint32_t word = fanSources[local - insideCount];
                if (((word >> (26 + 2 * (first % 3))) & 3u) == 0) {
                    continue;  // along a clipping plane or a fan diagonal
                }
            }
            candidates.push_back(group.key);
        }
        // In the order of their end points.
        std::sort(candidates.begin(), candidates.end());
        kept.clear();
        for (const EdgeKey& k : candidates) kept.push_back(k.edge);
        if (kept.empty()) {
            continue;
        }
        const kx::kxTriMesh& mesh = *meshes[m];
        kx::kxIndexBuffer* lines = new kx::kxIndexBuffer(int(kept.size() * 2), kx::kxIndexBuffer::IBT_32BIT);
        uint32_t* pairs = lines->GetData();
        const uint32_t vertexOffset = meshVertexOffsets[m];
        for (size_t j = 0; j < kept.size(); ++j) {
            const uint32_t e = kept[j];
            const uint32_t local = e / 3;
            if (local < insideCount) {
                pairs[2 * j] = ends[2 * size_t(e)] - vertexOffset;
                pairs[2 * j + 1] = ends[2 * size_t(e) + 1] - vertexOffset;
                continue;
            }
            // A fan edge stands for the whole source edge, its end vertex first.
            const uint32_t word = fanSources[local - insideCount];
            const uint32_t code = (word >> (26 + 2 * (e % 3))) & 3u;
            uint32_t source[3] = {0, 0, 0};
            mesh.GetTriangle(int(word & kSourceTriangleMask), source[0], source[1], source[2]);
            pairs[2 * j] = source[code - 1];
            pairs[2 * j + 1] = source[(code + 1) % 3];
        }
        LineSegmentSet* set = new LineSegmentSet();
        set->VBuffer = mesh.getVBuffer();
        set->IBuffer = lines;
        set->setLocalTransformation(mesh.getWorldTransformation());
        set->setWorldTransformation(mesh.getWorldTransformation());
        set->UpdateMS(true, false, -2);
        out[m] = set;
    }
    return true;
}

}  // namespace ctr
