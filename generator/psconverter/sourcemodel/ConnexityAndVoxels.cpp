/*
 * Splits the merged model into pieces, joins the pieces that touch and voxelises each resulting
 * group. computeConnexityAndVoxels drives the chain: the children of the merged node become one
 * mesh, its vertices get part labels by welding and triangle links, the mesh is cut along those
 * labels, and parts within the threshold are regrouped. Each group then gives a voxel block, an
 * optional connexity record and possibly a share of the static mesh. Labels count from 1 between
 * the labelling and splitting steps, and the same threshold serves both the weld and the contact
 * test.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/kxRadixSort.h"
#include "generator/psconverter/sourcemodel/SourceModelStages.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSimplification/kxContactFaces.h"
#include "kxSystem/kxSystemUtils.h"
#include "skimwaveCore/zqMeshAnalyser.h"

namespace zq {

namespace {

// Quantised coordinate in [0, 2^32 - 1]; out-of-range and non-finite values are clamped.
uint64_t quantise(double value, double minimum, double inverseSide) {
    // A value halfway along the side gives 0.5 * 4294967295 = 2147483647.5, stored as 2147483647.
    // An inverseSide of 0 sends finite values to 0.
    const double q = (value - minimum) * inverseSide * 4294967295.0;
    // Written as a negated test so that NaN, which fails any comparison, also ends up at 0.
    if (!(q > 0.0)) return 0;
    // The upper bound is tested before the cast because converting a double too large for uint64_t
    // is undefined.
    return q >= 4294967295.0 ? 4294967295ull : uint64_t(q);
}

// Undirected graph over n nodes in compressed rows: the neighbours of v are
// adjacency[start[v] .. start[v + 1]).
struct Graph {
    std::vector<uint32_t> start, adjacency;

    // Counts each node's edges one slot ahead, then sums the counts into row starts. With n = 3
    // and edges (0,1), (1,2) the counts {0,1,2,1} become start {0,1,3,4} and adjacency {1,0,2,1}.
    // Both ends of an edge must be below n. A repeated edge just repeats the neighbour, which does
    // not change the components.
    void build(uint32_t n, const std::vector<std::pair<uint32_t, uint32_t>>& edges) {
        start.assign(size_t(n) + 1, 0);
        for (const auto& e : edges) {
            ++start[e.first + 1];
            ++start[e.second + 1];
        }
        for (uint32_t v = 0; v < n; ++v) start[v + 1] += start[v];
        adjacency.assign(start[n], 0);
        // A moving write position for each row, kept apart from start because components() still
        // needs the row bounds intact.
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (const auto& e : edges) {
            adjacency[fill[e.first]++] = e.second;
            adjacency[fill[e.second]++] = e.first;
        }
    }

    // component[v] = number of v's connected set, numbered in ascending order of their lowest node.
    uint32_t components(std::vector<uint32_t>& component) const {
        const uint32_t n = uint32_t(start.size() - 1);
        component.assign(n, 0);
        std::vector<uint8_t> reached(n, 0);
        std::vector<uint32_t> stack;
        uint32_t count = 0;
        for (uint32_t v = 0; v < n; ++v) {
            if (reached[v]) continue;
            // Nodes are marked when pushed, not when popped, so a node reachable by several edges
            // enters the stack once.
            reached[v] = 1;
            stack.push_back(v);
            // An explicit stack keeps a long chain of nodes from turning into deep recursion.
            while (!stack.empty()) {
                const uint32_t u = stack.back();
                stack.pop_back();
                component[u] = count;
                for (uint32_t k = start[u]; k < start[u + 1]; ++k) {
                    if (!reached[adjacency[k]]) {
                        reached[adjacency[k]] = 1;
                        stack.push_back(adjacency[k]);
                    }
                }
            }
            ++count;
        }
        return count;
    }
};

// Connected sets of n nodes: each set is a tree of parent links whose root is its lowest node.
class DisjointSets {
public:
    explicit DisjointSets(uint32_t n) : mParent(n) {
        for (uint32_t v = 0; v < n; ++v) mParent[v] = v;
    }

    // The root of v's set, halving the path on the way.
    uint32_t find(uint32_t v) {
        while (mParent[v] != v) {
            // Links lead to lower nodes, so the walk ends. With links 3 -> 2 -> 1 -> 0, find(3)
            // relinks 3 to 1, steps to 1 and then reaches 0.
            mParent[v] = mParent[mParent[v]];
            v = mParent[v];
        }
        return v;
    }
    // Links the higher root under the lower one, which keeps a root the lowest node of its set;
    // components() depends on that to number a set before it meets the other members. Nodes
    // already in one set are left alone.
    void join(uint32_t a, uint32_t b) {
        a = find(a);
        b = find(b);
        if (a < b) {
            mParent[b] = a;
        } else if (b < a) {
            mParent[a] = b;
        }
    }
    // As Graph::components: sets numbered in ascending order of their lowest node.
    uint32_t components(std::vector<uint32_t>& component) {
        const uint32_t n = uint32_t(mParent.size());
        component.assign(n, 0);
        uint32_t count = 0;
        for (uint32_t v = 0; v < n; ++v) {
            // A root is its set's lowest node, so it comes before the other members.
            const uint32_t root = find(v);
            component[v] = root == v ? count++ : component[root];
        }
        return count;
    }

private:
    std::vector<uint32_t> mParent;  // parent link; a root is its own parent and its set's lowest node
};

// The time is added to what the key already holds, so several calls on one map sum up.
void addTime(kx::kxVariant::kxVariantMapImpl& statistics, const char* key, int64_t ms) {
    statistics.editAsType<int64_t>(key, 0) += ms;
}

}  // namespace

// Puts two vertices in one part when they share a grid cell or are linked through triangles, and
// writes part numbers from 1 to partCount. A mesh without vertices succeeds with no labels and no
// parts. When the indices are missing or out of range it returns false with the labels still 0 and
// partCount 0.
bool computeVertexParts(const kx::kxTriMesh& mesh, bool absolute, std::vector<uint32_t>& labels,
                        uint32_t& partCount, float threshold) {
    partCount = 0;
    labels.clear();
    const kx::kxVertexBuffer* vertices = mesh.getVBuffer();
    const kx::kxIndexBuffer* triangles = mesh.getIBuffer();
    if (vertices == nullptr || triangles == nullptr || vertices->GetAttributes().GetPositionChannels() != 3) {
        return false;
    }
    const uint32_t n = uint32_t(vertices->GetVertexQuantity());
    labels.assign(n, 0);
    if (n == 0) return true;
    // The bounds start inverted so that the first finite coordinate replaces both. An axis without
    // finite coordinates keeps a negative extent and so does not affect the side.
    double low[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::max()};
    double high[3] = {-low[0], -low[1], -low[2]};
    for (uint32_t v = 0; v < n; ++v) {
        const Wm4::Vector3<float>& p = vertices->Position3(int(v));
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(p[c])) continue;
            low[c] = std::min(low[c], double(p[c]));
            high[c] = std::max(high[c], double(p[c]));
        }
    }
    // One side, the longest, scales all three axes, which makes the grid cells cubes.
    double side = 0.0;
    for (int c = 0; c < 3; ++c) side = std::max(side, high[c] - low[c]);
    // A flat or single-point model has no side to scale by: every vertex quantises to 0.
    const double inverseSide = side > 0.0 && std::isfinite(side) ? 1.0 / side : 0.0;
    // With absolute set, the threshold is used directly as a fraction of the longest side;
    // otherwise it is a length and is divided by that side.
    double relative = absolute ? double(threshold) : (side > 0.0 ? double(threshold) / side : 0.0);
    // Negative and NaN thresholds become 0 here. The cap at 1 below keeps m within 32 bits, and at
    // 1 the mask is 0, so the whole model falls into one cell.
    if (!(relative > 0.0)) relative = 0.0;
    if (relative > 1.0) relative = 1.0;
    // The shifts copy the top set bit of m into all lower bits, and the mask then clears those
    // bits, so a cell is the next power of two above m. A fraction of 0.001 gives m = 4294967,
    // filled up to 8388607: cells are 8388608 units wide, about 1/512 of the side. Welding goes by
    // cell and not by distance, so two close vertices on either side of a cell border are not
    // welded.
    uint64_t m = uint64_t(relative * 4294967295.0);
    m |= m >> 1;
    m |= m >> 2;
    m |= m >> 4;
    m |= m >> 8;
    m |= m >> 16;
    const uint64_t mask = ~m & 0xFFFFFFFFull;

    std::vector<uint64_t> keys(n);
    for (uint32_t v = 0; v < n; ++v) {
        const Wm4::Vector3<float>& p = vertices->Position3(int(v));
        uint64_t key = 0;
        for (int c = 0; c < 3; ++c) {
            // A non-finite coordinate is taken as the lowest one, which puts it in the first cell
            // of that axis.
            const double coordinate = std::isfinite(p[c]) ? double(p[c]) : low[c];
            // Dropping 11 of the 32 bits leaves 21 per axis, so three axes fill 63 bits of the key
            // without overlapping. This also sets the finest cell: even a threshold of 0 welds
            // vertices within the same 1/2097152 of the side.
            key |= ((quantise(coordinate, low[c], inverseSide) & mask) >> 11) << (21 * c);
        }
        keys[v] = key;
    }
    std::vector<uint64_t> orderArray(n), scratchArray(n);
    uint64_t* order = orderArray.data();
    uint64_t* scratch = scratchArray.data();
    kx::radixSortUInt64(keys.data(), order, scratch, n);
    std::vector<uint32_t> welded(n);
    uint32_t cells = 0;
    // Equal keys are neighbours in sorted order, so the cell number rises only where the key
    // changes. Keys {7,3,7} give welded {1,0,1}.
    for (uint32_t i = 0; i < n; ++i) {
        if (i > 0 && keys[order[i]] != keys[order[i - 1]]) ++cells;
        welded[order[i]] = cells;
    }
    // Turns the last cell number into a count; n is above 0 here, so there is at least one cell.
    ++cells;

    const uint32_t* index = triangles->GetData();
    const uint32_t triangleCount = uint32_t(triangles->GetIndexQuantity()) / 3;
    // Missing index data is accepted when there are no triangles; each cell is then a part of its
    // own.
    if (triangleCount > 0 && index == nullptr) return false;
    // A triangle's corners are one set: its third edge joins nothing the two others have not.
    DisjointSets sets(cells);
    for (uint32_t t = 0; t < triangleCount; ++t) {
        // Checked before use because the indices address welded directly.
        if (index[3 * t] >= n || index[3 * t + 1] >= n || index[3 * t + 2] >= n) return false;
        const uint32_t a = welded[index[3 * t]], b = welded[index[3 * t + 1]], c = welded[index[3 * t + 2]];
        sets.join(a, b);
        sets.join(b, c);
    }
    std::vector<uint32_t> component;
    partCount = sets.components(component);
    // Vertices take the part of their cell. The added 1 is taken off again in splitByPart.
    for (uint32_t v = 0; v < n; ++v) labels[v] = component[welded[v]] + 1;
    return true;
}

// Concatenates the children into one new mesh, which the caller must take ownership of.
// geometryMaterials needs one entry per child. Positions are copied as stored, without applying
// child transformations, so the children must already share one space. It returns null when there
// are no children, the counts differ, or a child lacks a buffer or three-channel positions and
// normals.
kx::kxTriMesh* buildConnexityMesh(const kx::kxNode& node, const std::vector<uint32_t>& geometryMaterials) {
    if (node.GetQuantity() == 0 || size_t(node.GetQuantity()) != geometryMaterials.size()) return nullptr;
    uint64_t vertexTotal = 0, indexTotal = 0;
    // All children are checked and counted before anything is allocated, which is why the copying
    // loop can use a static_cast and skip the null tests.
    for (int i = 0; i < node.GetQuantity(); ++i) {
        const kx::kxTriMesh* child = kx::DynamicCast<kx::kxTriMesh>(node.GetChild(i));
        if (child == nullptr || child->getVBuffer() == nullptr || child->getIBuffer() == nullptr ||
            child->getIBuffer()->GetData() == nullptr ||
            child->getVBuffer()->GetAttributes().GetPositionChannels() != 3 ||
            child->getVBuffer()->GetAttributes().GetNormalChannels() != 3) {
            return nullptr;
        }
        vertexTotal += uint64_t(child->getVBuffer()->GetVertexQuantity());
        indexTotal += uint64_t(child->getIBuffer()->GetIndexQuantity());
    }
    // The buffers take their sizes as int, so larger totals are refused before the casts.
    if (vertexTotal > 0x7FFFFFFF || indexTotal > 0x7FFFFFFF) return nullptr;
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    // Two extra integers travel with each vertex: the material of its child in channel 0 and its
    // running number in the combined mesh in channel 1.
    layout.SetUserChannels(kx::kxAttributes::UC_UINT32, 0, 1);
    layout.SetUserChannels(kx::kxAttributes::UC_UINT32, 1, 1);
    kx::kxPointer<kx::kxVertexBuffer> vertices(new kx::kxVertexBuffer(layout, int(vertexTotal)));
    kx::kxPointer<kx::kxIndexBuffer> indices(new kx::kxIndexBuffer(int(indexTotal)));
    const size_t stride = size_t(layout.GetVertexSize());
    const int material = layout.GetUserOffset(kx::kxAttributes::UC_UINT32, 0);
    const int number = layout.GetUserOffset(kx::kxAttributes::UC_UINT32, 1);
    uint32_t base = 0;
    size_t cursor = 0;
    for (int i = 0; i < node.GetQuantity(); ++i) {
        const kx::kxTriMesh* child = static_cast<const kx::kxTriMesh*>(node.GetChild(i));
        const kx::kxVertexBuffer* source = child->getVBuffer();
        for (int v = 0; v < source->GetVertexQuantity(); ++v) {
            const uint32_t running = base + uint32_t(v);
            unsigned char* out = vertices->GetData() + size_t(running) * stride;
            vertices->Position3(int(running)) = source->Position3(v);
            vertices->Normal3(int(running)) = source->Normal3(v);
            std::memcpy(out + material, &geometryMaterials[size_t(i)], 4);
            std::memcpy(out + number, &running, 4);
        }
        const kx::kxIndexBuffer* ib = child->getIBuffer();
        // Child indices start at 0, so they are shifted by the vertices already placed: after a
        // first child of 4 vertices, index 2 of the second becomes 6.
        for (int k = 0; k < ib->GetIndexQuantity(); ++k)
            indices->GetData()[cursor++] = ib->GetData()[k] + base;
        base += uint32_t(source->GetVertexQuantity());
    }
    kx::kxTriMesh* mesh = new kx::kxTriMesh(vertices.get(), indices.get());
    mesh->UpdateMS(false, false, -2);
    return mesh;
}

// Cuts the mesh into one mesh per label, keeping the source order within each. Labels must lie in
// 1 to partCount. With fewer than two parts the mesh itself is put in the list, uncopied.
void splitByPart(MeshList& parts, kx::kxTriMesh& mesh, const std::vector<uint32_t>& labels,
                 uint32_t partCount) {
    if (partCount < 2) {
        parts.emplace_back(&mesh);
        return;
    }
    const kx::kxVertexBuffer* source = mesh.getVBuffer();
    const kx::kxIndexBuffer* triangles = mesh.getIBuffer();
    const uint32_t n = uint32_t(source->GetVertexQuantity());
    std::vector<uint32_t> vertexCount(partCount, 0), triangleCount(partCount, 0);
    for (uint32_t v = 0; v < n; ++v) ++vertexCount[labels[v] - 1];
    const uint32_t T = uint32_t(triangles->GetIndexQuantity()) / 3;
    const uint32_t* index = triangles->GetData();
    // A triangle belongs to the part of its first corner; the sorting loop further down must use
    // the same rule or the counts would not match.
    for (uint32_t t = 0; t < T; ++t) ++triangleCount[labels[index[3 * t]] - 1];
    // Each part's vertices and triangles in source order, the parts one after the other; a vertex's
    // place in its part is its number there.
    std::vector<uint32_t> vertexStart(size_t(partCount) + 1, 0), triangleStart(size_t(partCount) + 1, 0);
    for (uint32_t p = 0; p < partCount; ++p) {
        vertexStart[p + 1] = vertexStart[p] + vertexCount[p];
        triangleStart[p + 1] = triangleStart[p] + triangleCount[p];
    }
    std::vector<uint32_t> local(n), vertexOrder(n), triangleOrder(T);
    std::vector<uint32_t> next(vertexStart.begin(), vertexStart.end() - 1);
    // Sorts the vertices by part in one pass. Labels {1,2,1} give vertexStart {0,2,3}, vertexOrder
    // {0,2,1} and local {0,0,1}.
    for (uint32_t v = 0; v < n; ++v) {
        const uint32_t place = next[labels[v] - 1]++;
        local[v] = place - vertexStart[labels[v] - 1];
        vertexOrder[place] = v;
    }
    next.assign(triangleStart.begin(), triangleStart.end() - 1);
    for (uint32_t t = 0; t < T; ++t) triangleOrder[next[labels[index[3 * t]] - 1]++] = t;
    const size_t stride = size_t(source->GetVertexSize());
    for (uint32_t p = 0; p < partCount; ++p) {
        // A part without triangles, such as one made of unreferenced vertices, is dropped, so the
        // list can be shorter than partCount.
        if (vertexCount[p] == 0 || triangleCount[p] == 0) continue;
        kx::kxPointer<kx::kxVertexBuffer> vb(
            new kx::kxVertexBuffer(source->GetAttributes(), int(vertexCount[p])));
        for (uint32_t k = vertexStart[p]; k < vertexStart[p + 1]; ++k) {
            const uint32_t v = vertexOrder[k];
            // The whole vertex is copied as bytes, so the material and running number stored in
            // the user channels come along.
            std::memcpy(vb->GetData() + size_t(local[v]) * stride, source->GetData() + size_t(v) * stride,
                        stride);
        }
        kx::kxPointer<kx::kxIndexBuffer> ib(new kx::kxIndexBuffer(int(triangleCount[p]) * 3));
        size_t cursor = 0;
        for (uint32_t k = triangleStart[p]; k < triangleStart[p + 1]; ++k) {
            const uint32_t t = triangleOrder[k];
            // A corner in another part (possible only through welding) is mapped to the part's own
            // vertex numbering only when it belongs to it; otherwise the triangle takes its first corner.
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = index[3 * t + c];
                ib->GetData()[cursor++] = labels[v] - 1 == p ? local[v] : local[index[3 * t]];
            }
        }
        kx::kxPointer<kx::kxTriMesh> part(new kx::kxTriMesh(vb.get(), ib.get()));
        part->UpdateMS(true, false, -2);
        part->UpdateMS(false, false, -2);
        part->Local = mesh.Local;
        part->UpdateWorldData();
        parts.push_back(part);
    }
}

// Treats the parts as graph nodes and the detected contacts as edges, then merges each connected
// set. Contact carries over: if A touches B and B touches C, all three form one group even when A
// and C are apart. It returns false, with error set, when the hierarchies cannot be built.
bool groupTouchingParts(const MeshList& parts, MeshList& groups, float threshold, std::string& error) {
    // One part touches nothing: no hierarchy needed (a model too large for one fails its save first).
    if (parts.size() == 1 && parts.front()) {
        groups.push_back(parts.front());
        return true;
    }
    std::list<kxMeshAndBVH> list;
    if (!kxContactFaces::InitializeBVHList(parts, list)) {
        error = "fail to build the part hierarchies";
        return false;
    }
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    kxContactFaces::DetectCollisions(list, pairs, threshold);
    // The pairs are all that is needed from here on, so the hierarchies are released before the
    // merging allocates new meshes.
    list.clear();
    Graph graph;
    graph.build(uint32_t(parts.size()), pairs);
    std::vector<uint32_t> component;
    const uint32_t count = graph.components(component);
    std::vector<MeshList> members(count);
    for (size_t i = 0; i < parts.size(); ++i) members[component[i]].push_back(parts[i]);
    for (MeshList& group : members) {
        // A part that touches no other is passed on as it is, without a merge.
        if (group.size() == 1) {
            groups.push_back(group.front());
            continue;
        }
        kx::kxPointer<kx::kxTriMesh> baked(kx::kxMeshUtils::BakeAndMergeMeshes<kx::kxTriMesh>(group));
        if (!baked) continue;  // nothing to voxelise
        baked->UpdateMS(false, false, -2);
        baked->UpdateWorldData();
        groups.push_back(baked);
    }
    return true;
}

// Fills voxelGroups with one entry per group that has indices and, when the dynamic form is
// allowed, connexity with one record at the same position. staticLd stays null when no group
// qualifies. On failure message is set, staticLd is null, and the two lists may hold the groups
// finished before the failing one.
bool computeConnexityAndVoxels(kx::kxNode& merged, const std::vector<uint32_t>& geometryMaterials,
                               const GeometrySettings& settings, kx::kxPointer<kx::kxTriMesh>& staticLd,
                               tq::server::VoxelGroupHolder& holder,
                               std::vector<std::vector<uint8_t>>& voxelGroups,
                               std::vector<std::vector<uint8_t>>& connexity, std::string& message,
                               kx::kxVariant::kxVariantMapImpl& statistics) {
    voxelGroups.clear();
    connexity.clear();
    staticLd.reset();
    int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    kx::kxPointer<kx::kxTriMesh> connexityMesh(buildConnexityMesh(merged, geometryMaterials));
    if (!connexityMesh) {
        message = "no connexity mesh";
        return false;
    }
    std::vector<uint32_t> labels;
    uint32_t partCount = 0;
    if (!computeVertexParts(*connexityMesh, false, labels, partCount, settings.connexitythreshold)) {
        message = "fail to compute the vertex parts";
        return false;
    }
    MeshList parts;
    splitByPart(parts, *connexityMesh, labels, partCount);
    connexityMesh.reset();
    MeshList groups;
    if (!groupTouchingParts(parts, groups, settings.connexitythreshold, message)) return false;
    parts.clear();
    addTime(statistics, "6-a connexity computation (ms)", kx::kxSystemUtils::GetTimeBaseMs() - start);

    MeshAnalyser analyser;
    kx::kxPointer<kx::kxNode> staticNode(new kx::kxNode());
    int64_t visibilityTime = 0, dynamicTime = 0;
    const bool dynamicAllowed = settings.allowdynamiclowdef;
    // With equal steps a single voxelisation yields both the voxels and the record, and its time
    // is booked as dynamic. With different steps the group is voxelised twice, the second time for
    // the record alone.
    const bool sameStep = settings.visibilityvoxelizationstep == settings.dynamiclowdefvoxelizationstep;
    for (const kx::kxPointer<kx::kxTriMesh>& group : groups) {
        if (group->getIBuffer() == nullptr || group->getIBuffer()->GetIndexQuantity() == 0) continue;
        group->UpdateWorldData();
        DynamicLowDef::ConnexityData record;
        std::vector<uint8_t> voxels;
        bool done = true;
        const char* failure = "Fail to compute voxel group";
        int64_t t0 = kx::kxSystemUtils::GetTimeBaseMs();
        if (!dynamicAllowed) {
            done = holder.addGeometry(*group, &voxels, nullptr, settings.visibilityvoxelizationstep);
            visibilityTime += kx::kxSystemUtils::GetTimeBaseMs() - t0;
        } else if (sameStep) {
            done = holder.addGeometry(*group, &voxels, &record, settings.dynamiclowdefvoxelizationstep);
            dynamicTime += kx::kxSystemUtils::GetTimeBaseMs() - t0;
        } else {
            done = holder.addGeometry(*group, &voxels, nullptr, settings.visibilityvoxelizationstep);
            visibilityTime += kx::kxSystemUtils::GetTimeBaseMs() - t0;
            if (done) {
                t0 = kx::kxSystemUtils::GetTimeBaseMs();
                done = holder.addGeometry(*group, nullptr, &record, settings.dynamiclowdefvoxelizationstep);
                dynamicTime += kx::kxSystemUtils::GetTimeBaseMs() - t0;
                failure = "Fail to compute voxel group (heuristic)";
            }
        }
        if (!done) {
            message = std::string(failure) + (holder.hasOverflowed() ? " (overflow)" : "");
            return false;
        }
        uint32_t material = 0;
        if (!analyser.determineIdealMaterial(*group, uint32_t(geometryMaterials.size()), material)) {
            message = "Failed to determine the ideal material for the mesh";
            return false;
        }
        voxelGroups.push_back(std::move(voxels));
        if (dynamicAllowed) {
            // The record's material number has 16 bits, so larger ones are held at 65535 instead
            // of wrapping round to another material.
            record.materialId = uint16_t(std::min<uint32_t>(material, 0xFFFF));
            connexity.emplace_back();
            record.toByteArray(connexity.back());
        }
        if (settings.allowstaticlowdef) {
            const float* low = group->getModelBoundMin();
            const float* high = group->getModelBoundMax();
            double r2 = 0.0;
            // Sums the squared half extents, so twice the root is the diagonal of the bounding
            // box. Extents 3, 4 and 12 give r2 = 42.25, a root of 6.5 and a diagonal of 13.
            for (int c = 0; c < 3; ++c) r2 += 0.25 * (double(high[c]) - low[c]) * (double(high[c]) - low[c]);
            // The diagonal must exceed the minimum size. When the dynamic form is allowed, a group
            // whose fill ratio reaches the limit is also kept out of the static mesh; without it
            // the ratio is not read, as no record was filled.
            if (2.0 * std::sqrt(r2) > double(settings.minobjsizeforstaticlowdef) &&
                (!dynamicAllowed || record.fillRatio < settings.minheuristictoprioritizedynamiclowdef)) {
                staticNode->AttachChild(group.get());
            }
        }
    }
    addTime(statistics, "6-b visibility voxel computation (ms)", visibilityTime);
    addTime(statistics, "6-c ld voxel computation (ms)", dynamicTime);
    start = kx::kxSystemUtils::GetTimeBaseMs();
    MeshList candidates;
    kx::kxMeshUtils::GetMeshes(candidates, staticNode.get(), false);
    if (!candidates.empty()) staticLd = kx::kxMeshUtils::BakeAndMergeMeshes<kx::kxTriMesh>(candidates);
    staticNode->removeAllChildren();
    addTime(statistics, "6-d bake and merge (ms)", kx::kxSystemUtils::GetTimeBaseMs() - start);
    return true;
}

}  // namespace zq
