#include "kxSimplification/SingleMeshSimplification.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <memory>

namespace SingleMeshSimplification {

namespace {

// Each collapse pass of the decimation sequence aims at this share of the triangles it starts with.
constexpr float kStepRatio = 0.75f;

struct MeshView {
    const float* positions = nullptr;
    size_t stride = 0;
    size_t vertexCount = 0;
    const uint32_t* indices = nullptr;
    size_t indexCount = 0;
};

bool viewMesh(const kx::kxTriMesh& mesh, MeshView& view) {
    const kx::kxVertexBuffer* vertices = mesh.getVBuffer();
    const kx::kxIndexBuffer* indices = mesh.getIBuffer();
    if (vertices == nullptr || indices == nullptr ||
        indices->GetIndexType() != kx::kxIndexBuffer::IBT_32BIT) {
        return false;
    }
    const kx::kxAttributes& layout = vertices->GetAttributes();
    if (layout.GetPositionChannels() < 3 || vertices->GetData() == nullptr) {
        return false;
    }
    view.vertexCount = size_t(vertices->GetVertexQuantity());
    view.stride = size_t(vertices->GetVertexSize());
    view.positions = reinterpret_cast<const float*>(vertices->GetData() + layout.GetPositionOffset());
    view.indexCount = size_t(indices->GetIndexQuantity()) / 3 * 3;
    view.indices = indices->GetData();
    if (view.indexCount != 0 && view.indices == nullptr) {
        return false;
    }
    // The largest index, over eight independent lanes without an early exit.
    uint32_t lanes[8] = {};
    size_t i = 0;
    for (; i + 8 <= view.indexCount; i += 8) {
        for (int k = 0; k < 8; ++k) lanes[k] = std::max(lanes[k], view.indices[i + size_t(k)]);
    }
    for (; i < view.indexCount; ++i) lanes[0] = std::max(lanes[0], view.indices[i]);
    const uint32_t largest = *std::max_element(lanes, lanes + 8);
    return view.indexCount == 0 || size_t(largest) < view.vertexCount;
}

// Scratch of one thread's calls, kept between calls so that a run does not allocate per mesh: the
// positions packed three floats apart (the simplifier reads nothing else), the collapse output and
// the simplifier's own arrays (Arena). A call on a mesh larger than kKeptScratchBytes frees it again
// when it ends: pool threads live long and should not hold the buffers of their largest mesh.
constexpr size_t kKeptScratchBytes = size_t(16) << 20;

// The memory meshoptimizer asks for during one thread's SimplifyMesh: bump-allocated, and all free
// again once every array of a simplifier call is released. It is sized to the largest call seen so
// far (at most kKeptScratchBytes / 2); what does not fit comes from ::operator new.
struct Arena {
    std::unique_ptr<unsigned char[]> storage;
    size_t capacity = 0;  // bytes of storage
    size_t top = 0;       // bytes handed out since the arena was last empty
    size_t live = 0;      // arrays of storage not yet released
    size_t asked = 0;     // bytes asked for since the arena was last empty, fitting or not
    size_t peak = 0;      // largest asked so far

    bool owns(const void* p) const {
        const unsigned char* byte = static_cast<const unsigned char*>(p);
        return capacity != 0 && byte >= storage.get() && byte < storage.get() + capacity;
    }
    // Before a call: room for the largest call seen.
    void prepare() {
        const size_t wanted = std::min(peak, kKeptScratchBytes / 2);
        if (live == 0 && wanted > capacity) {
            storage.reset(new unsigned char[wanted]);
            capacity = wanted;
        }
        top = 0;
        asked = 0;
    }
};

struct Scratch {
    std::vector<float> positions;
    std::vector<uint32_t> collapsed;
    std::vector<uint32_t> clustered;
    Arena arena;

    size_t bytes() const {
        return 4 * (positions.capacity() + collapsed.capacity() + clustered.capacity()) + arena.capacity;
    }
};

// The arena of the thread's SimplifyMesh while it runs, else null.
thread_local Arena* tArena = nullptr;

// meshoptimizer's allocator is process-wide: on a thread outside SimplifyMesh, and for arrays the
// arena cannot hold, it stays ::operator new / ::operator delete. Arrays of another allocator
// (before these were set) are never in an arena and go to ::operator delete.
void* MESHOPTIMIZER_ALLOC_CALLCONV arenaAllocate(size_t bytes) {
    Arena* arena = tArena;
    if (arena != nullptr) {
        const size_t rounded = (bytes + 15) & ~size_t(15);
        arena->asked += rounded;
        arena->peak = std::max(arena->peak, arena->asked);
        if (rounded >= bytes && rounded <= arena->capacity - arena->top) {
            void* items = arena->storage.get() + arena->top;
            arena->top += rounded;
            ++arena->live;
            return items;
        }
    }
    return ::operator new(bytes);
}

void MESHOPTIMIZER_ALLOC_CALLCONV arenaDeallocate(void* items) {
    Arena* arena = tArena;
    if (arena != nullptr && arena->owns(items)) {
        if (--arena->live == 0) arena->top = arena->asked = 0;
        return;
    }
    ::operator delete(items);
}

Scratch& threadScratch() {
    static const bool installed = (meshopt_setAllocator(arenaAllocate, arenaDeallocate), true);
    (void)installed;
    thread_local Scratch scratch;
    return scratch;
}

// The thread's arena serves the simplifier from construction to destruction; the scratch is then
// trimmed.
struct ScratchUse {
    Scratch& scratch;
    explicit ScratchUse(Scratch& s) : scratch(s) {
        scratch.arena.prepare();
        tArena = &scratch.arena;
    }
    ~ScratchUse() {
        tArena = nullptr;
        if (scratch.bytes() > kKeptScratchBytes) scratch = Scratch();
    }
    ScratchUse(const ScratchUse&) = delete;
    ScratchUse& operator=(const ScratchUse&) = delete;
};

// view's positions packed into scratch.positions; view then reads them there.
void packPositions(MeshView& view, Scratch& scratch) {
    scratch.positions.resize(view.vertexCount * 3);
    const unsigned char* from = reinterpret_cast<const unsigned char*>(view.positions);
    float* to = scratch.positions.data();
    for (size_t v = 0; v < view.vertexCount; ++v, from += view.stride, to += 3) std::memcpy(to, from, 12);
    view.positions = scratch.positions.data();
    view.stride = 12;
}

// The triangles of indices reduced to at most targetIndexCount indices into destination (room for
// indexCount); returns their index count.
size_t reduceInto(const MeshView& view, const uint32_t* indices, size_t indexCount, size_t targetIndexCount,
                  Scratch& scratch, uint32_t* destination) {
    size_t count = meshopt_simplify(destination, indices, indexCount, view.positions, view.vertexCount,
                                    view.stride, targetIndexCount, FLT_MAX, 0, nullptr);
    if (count > targetIndexCount) {
        std::vector<uint32_t>& clustered = scratch.clustered;
        clustered.resize(count);
        count = meshopt_simplifySloppy(clustered.data(), destination, count, view.positions, view.vertexCount,
                                       view.stride, targetIndexCount, FLT_MAX, nullptr);
        count = std::min(count, targetIndexCount);
        std::memcpy(destination, clustered.data(), count * sizeof(uint32_t));
    }
    return count;
}

// The triangles of indices reduced to at most targetIndexCount indices.
void reduce(const MeshView& view, const uint32_t* indices, size_t indexCount, size_t targetIndexCount,
            Scratch& scratch, std::vector<uint32_t>& result) {
    std::vector<uint32_t>& collapsed = scratch.collapsed;
    collapsed.resize(indexCount);
    const size_t count = reduceInto(view, indices, indexCount, targetIndexCount, scratch, collapsed.data());
    result.assign(collapsed.data(), collapsed.data() + count);
}

bool cancelled(const kx::kxProgressNotifierInterface* notifier) {
    return notifier != nullptr && notifier->shouldCancel();
}

}  // namespace

int SimplifyMesh(const kx::kxTriMesh& mesh, const std::vector<uint32_t>& targetTriangleCounts,
                 MultiPassSimplification::kxSimplificationOutput* output,
                 std::list<tSimplificationStep>* steps, const kx::kxVertexBuffer* /*weights*/,
                 kx::kxProgressNotifierInterface* notifier) {
    MeshView view;
    if (!viewMesh(mesh, view)) {
        return SimplificationInvalidMesh;
    }
    if (cancelled(notifier)) {
        return SimplificationCancelled;
    }
    Scratch& scratch = threadScratch();
    const ScratchUse use(scratch);
    packPositions(view, scratch);
    if (output != nullptr) {
        output->indexLists.clear();
        output->indexLists.resize(targetTriangleCounts.size());
        for (size_t t = 0; t < targetTriangleCounts.size(); ++t) {
            const size_t target = size_t(targetTriangleCounts[t]) * 3;
            std::vector<uint32_t>& list = output->indexLists[t];
            if (target >= view.indexCount) {
                list.assign(view.indices, view.indices + view.indexCount);
            } else if (target != 0) {
                reduce(view, view.indices, view.indexCount, target, scratch, list);
            }
            if (cancelled(notifier)) {
                return SimplificationCancelled;
            }
        }
    }
    if (steps != nullptr && view.indexCount != 0) {
        const float scale =
            std::max(meshopt_simplifyScale(view.positions, view.vertexCount, view.stride), FLT_MIN);
        std::vector<uint32_t> current(view.indices, view.indices + view.indexCount);
        std::vector<uint32_t> next(current.size());
        float reached = 0.0f;  // largest error so far, in mesh units
        while (!current.empty()) {
            if (cancelled(notifier)) {
                return SimplificationCancelled;
            }
            const size_t triangles = current.size() / 3;
            const size_t target = std::min(triangles - 1, size_t(float(triangles) * kStepRatio)) * 3;
            float error = 0.0f;
            next.resize(current.size());
            const size_t count = meshopt_simplify(next.data(), current.data(), current.size(), view.positions,
                                                  view.vertexCount, view.stride, target, FLT_MAX, 0, &error);
            if (count >= current.size()) {
                break;
            }
            reached = std::max(reached, error * scale);
            steps->emplace_back(-reached, unsigned((current.size() - count) / 3));
            next.resize(count);
            current.swap(next);
        }
        if (!current.empty()) {
            steps->emplace_back(-std::max(reached, scale), unsigned(current.size() / 3));
        }
    }
    return SimplificationOk;
}

int SimplifyIndexedPositions(const float* positions, size_t vertexCount, const uint32_t* indices,
                             size_t indexCount, uint32_t targetTriangleCount, uint32_t* destination,
                             size_t& keptIndexCount, kx::kxProgressNotifierInterface* notifier) {
    keptIndexCount = 0;
    if (cancelled(notifier)) {
        return SimplificationCancelled;
    }
    const size_t target = size_t(targetTriangleCount) * 3;
    if (target >= indexCount) {
        if (indexCount != 0) std::memcpy(destination, indices, indexCount * sizeof(uint32_t));
        keptIndexCount = indexCount;
    } else if (target != 0) {
        MeshView view;
        view.positions = positions;
        view.stride = 12;
        view.vertexCount = vertexCount;
        Scratch& scratch = threadScratch();
        const ScratchUse use(scratch);
        keptIndexCount = reduceInto(view, indices, indexCount, target, scratch, destination);
    }
    return cancelled(notifier) ? SimplificationCancelled : SimplificationOk;
}

bool BuildMeshesFromMeshData(const kx::kxTriMesh& mesh,
                             const MultiPassSimplification::kxSimplificationOutput& output,
                             std::vector<kx::kxPointer<kx::kxTriMesh>>& meshes) {
    meshes.clear();
    const kx::kxVertexBuffer* vertices = mesh.getVBuffer();
    if (vertices == nullptr || vertices->GetData() == nullptr) {
        return false;
    }
    const size_t vertexCount = size_t(vertices->GetVertexQuantity());
    const size_t vertexSize = size_t(vertices->GetVertexSize());
    std::vector<uint32_t> remap(vertexCount);
    std::vector<uint32_t> firstUses;  // the vertices of a list in their new order
    for (const std::vector<uint32_t>& list : output.indexLists) {
        if (list.empty()) {
            meshes.emplace_back();
            continue;
        }
        std::fill(remap.begin(), remap.end(), UINT32_MAX);
        firstUses.clear();
        uint32_t used = 0;
        for (uint32_t index : list) {
            if (index >= vertexCount) {
                meshes.clear();
                return false;
            }
            if (remap[index] == UINT32_MAX) {
                remap[index] = used++;
                firstUses.push_back(index);
            }
        }
        kx::kxPointer<kx::kxVertexBuffer> outVertices =
            new kx::kxVertexBuffer(vertices->GetAttributes(), int(used));
        kx::kxPointer<kx::kxIndexBuffer> outIndices = new kx::kxIndexBuffer(int(list.size()));
        uint32_t* written = outIndices->GetData();
        for (size_t i = 0; i < list.size(); ++i) written[i] = remap[list[i]];
        unsigned char* to = outVertices->GetData();
        for (const uint32_t v : firstUses) {
            std::memcpy(to, vertices->GetData() + size_t(v) * vertexSize, vertexSize);
            to += vertexSize;
        }
        meshes.emplace_back(new kx::kxTriMesh(outVertices.get(), outIndices.get()));
    }
    return true;
}

}  // namespace SingleMeshSimplification
