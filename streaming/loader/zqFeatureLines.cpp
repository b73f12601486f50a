/*
 * Turns the feature segments of meshes into line geometry by matching each segment, by position,
 * to the sorted edge records of its mesh. buildFeatureLineGeometry runs walkSegments twice over
 * the same input: the first pass counts lines so the buffers can be sized exactly, the second
 * fills them. walkSegments asks findTriangleSegmentInfo for the records of each segment and uses
 * their edgeId to let an edge through once per mesh. The edge table must come from the same meshes
 * in the same order, since mesh m is looked up in edgeTable[m].
 */
#include "streaming/loader/zqFeatureLines.h"

#include <algorithm>
#include <cstring>

#include "kxSceneGraph/kxFeatureMetadata.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

namespace zqLoader {

namespace {

using kx::kxAttributes;

// (start, end) of a against the pair, six floats in order.
bool pairLess(const zqEdgeRecord& r, const float* start, const float* end) {
    // Compares the first six of the nine floats that lessRecord sorted by. As these form a prefix
    // of that sort key, a binary search with this predicate is valid on the records.
    const float* a[2] = {r.start, r.end};
    const float* b[2] = {start, end};
    for (int part = 0; part < 2; ++part) {
        for (int k = 0; k < 3; ++k) {
            if (a[part][k] < b[part][k]) return true;
            if (b[part][k] < a[part][k]) return false;
        }
    }
    return false;
}

// Exact comparison without tolerance: both sides are copies of the same vertex positions, so equal
// points match exactly.
bool samePoint(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Walks every kept segment of the meshes with feature metadata, calling emit(mesh, segment flag,
// found records, count) once per new edge of its mesh. False on an empty flag array or a segment
// naming a vertex beyond its mesh, or when emit returns false.
template <class Emit>
bool walkSegments(const std::vector<kx::kxTriMesh*>& meshes, const zqEdgeTable& edgeTable, bool onlyFlagged,
                  const kx::kxCancelInterfaceReadOnly* cancel, Emit emit) {
    // The highest edgeId over the whole table sizes one flag vector that fits every mesh. Ids
    // start at 1, hence the size largest + 1 further down.
    uint32_t largest = 0;
    for (const std::vector<zqEdgeRecord>& records : edgeTable) {
        for (const zqEdgeRecord& r : records) largest = std::max(largest, r.edgeId);
    }
    std::vector<bool> emitted;
    for (size_t m = 0; m < meshes.size() && m < edgeTable.size(); ++m) {
        // The counting pass hands in null and so cannot be cancelled here; the writing pass checks
        // once per mesh.
        if (cancel != nullptr && cancel->shouldCancel()) return false;
        const kx::kxTriMesh* mesh = meshes[m];
        const kx::kxFeatureMetadata* features =
            mesh != nullptr ? mesh->getMetadata<kx::kxFeatureMetadata>() : nullptr;
        const kx::kxVertexBuffer* vb = mesh != nullptr ? mesh->getVBuffer() : nullptr;
        if (features == nullptr || vb == nullptr || vb->GetData() == nullptr) continue;
        // Edge ids restart at 1 in each mesh, so the marks are wiped per mesh. Without this, edge
        // 1 of the second mesh would count as already emitted.
        emitted.assign(size_t(largest) + 1, false);
        const kx::kxPointer<kx::kxIndexBuffer> segments = features->getSegmentIBuffer();
        const uint32_t* pairs = segments && segments->GetData() != nullptr ? segments->GetData() : nullptr;
        const uint32_t segmentCount = pairs != nullptr ? uint32_t(segments->GetIndexQuantity() / 2) : 0;
        const std::vector<uint8_t>& flags = features->getEdgeData();
        const unsigned char* first = vb->GetData() + vb->GetAttributes().GetPositionOffset();
        const size_t stride = size_t(vb->GetVertexSize());
        const uint32_t vertexCount = uint32_t(vb->GetVertexQuantity());
        for (uint32_t type = 0; type < 3; ++type) {
            for (kx::kxFeatureMetadata::Iterator it = features->getIterator(type); !it.atEnd();
                 it.nextPrimitive()) {
                // Tested inside the iteration, so a mesh that has metadata but no primitives
                // passes with an empty flag array.
                if (flags.empty()) {
                    KX_LOG_CRITICAL(nullptr) << "Segments flags array is empty :(";
                    return false;
                }
                for (uint32_t s = it.firstSegment(); s < it.endSegment() && s < segmentCount; ++s) {
                    // A segment past the end of the flags counts as flag 0: it is kept in general
                    // but dropped when onlyFlagged is set.
                    const uint8_t flag = s < flags.size() ? flags[s] : 0;
                    if (onlyFlagged && (flag & 1) == 0) continue;
                    const uint32_t a = pairs[2 * s], b = pairs[2 * s + 1];
                    if (a >= vertexCount || b >= vertexCount) return false;
                    const zqEdgeRecord* found[4];
                    // A segment that lies on no triangle edge is skipped and does not fail the
                    // walk.
                    if (!findTriangleSegmentInfo(a, b, first, stride, edgeTable[m], found)) continue;
                    // The first kept segment of an edge supplies its flag byte; later ones are
                    // dropped. Unflagged segments were skipped above before being marked, so with
                    // onlyFlagged a flagged duplicate still yields its line.
                    if (found[0]->edgeId >= emitted.size() || emitted[found[0]->edgeId]) continue;
                    emitted[found[0]->edgeId] = true;
                    int count = 0;
                    while (count < 4 && found[count] != nullptr) ++count;
                    if (!emit(flag, found, count)) return false;
                }
            }
        }
    }
    return true;
}

// A negative offset stands for an absent channel and writes nothing. The 12 bytes are three
// floats, copied bytewise so the target needs no float alignment.
void putPoint(unsigned char* vertex, int offset, const float* point) {
    if (offset >= 0) std::memcpy(vertex + offset, point, 12);
}

}  // namespace

kx::kxAttributes featureLineLayout() {
    kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetUserChannels(kxAttributes::UC_UINT8, 0, 1);
    layout.SetUserChannels(kxAttributes::UC_UINT8, 1, 1);
    // Units 7 to 10 must stay consecutive, because the writer addresses the opposite points as 7 +
    // t with t up to 3.
    for (int unit = 5; unit <= 10; ++unit) layout.SetTCoordChannels(unit, 3);
    return layout;
}

bool findTriangleSegmentInfo(uint32_t a, uint32_t b, const unsigned char* firstPosition, size_t stride,
                             const std::vector<zqEdgeRecord>& records, const zqEdgeRecord* found[4]) {
    // Unused slots stay null, and walkSegments counts the found records by stopping at the first
    // null.
    std::fill(found, found + 4, nullptr);
    float start[3], end[3];
    std::memcpy(start, firstPosition + size_t(a) * stride, 12);
    std::memcpy(end, firstPosition + size_t(b) * stride, 12);
    if (samePoint(start, end)) {
        KX_LOG_WARNING(nullptr) << "findTriangleSegmentInfo find degenerated segment";
        return false;
    }
    // Puts the end points in the order fillEdgeRecords stored them; the first differing coordinate
    // decides. For start (1,5,0) and end (1,2,9) x ties and 2 < 5 in y, so they are swapped.
    // Without this, segments running the other way would find nothing.
    bool swap = false;
    for (int k = 0; k < 3 && !swap; ++k) {
        if (start[k] != end[k]) {
            swap = end[k] < start[k];
            break;
        }
    }
    if (swap) {
        float t[3];
        std::memcpy(t, start, 12);
        std::memcpy(start, end, 12);
        std::memcpy(end, t, 12);
    }
    // The predicate captures the wanted pair itself, so the searched value 0 is a dummy. The
    // result is the first record of the edge, if there is one.
    auto it = std::lower_bound(records.begin(), records.end(), 0,
                               [&](const zqEdgeRecord& r, int) { return pairLess(r, start, end); });
    int taken = 0;
    for (; it != records.end() && taken < 4 && samePoint(it->start, start) && samePoint(it->end, end); ++it) {
        bool distinct = true;
        // Triangles that repeat a third vertex, such as a face stored twice, take one slot.
        // Opposite points 5, 5, 8 along x give two records.
        for (int i = 0; i < taken && distinct; ++i) distinct = !samePoint(found[i]->opposite, it->opposite);
        if (taken == 0 || distinct) found[taken++] = &*it;
    }
    if (taken > 0) return true;
    KX_LOG_WARNING(nullptr) << "findTriangleSegmentInfo fail to locate triangles of a segment";
    return false;
}

bool buildFeatureLineGeometry(const std::vector<kx::kxTriMesh*>& meshes, const zqEdgeTable& edgeTable,
                              kx::kxPointer<kx::kxVertexBuffer>& vertices,
                              kx::kxPointer<kx::kxIndexBuffer>& indices, bool onlyFlagged,
                              const kx::kxCancelInterfaceReadOnly& cancel) {
    if (edgeTable.empty()) return true;
    uint32_t lines = 0;
    // This pass must accept exactly the edges the second one accepts, so both get the same meshes,
    // table and onlyFlagged.
    if (!walkSegments(meshes, edgeTable, onlyFlagged, nullptr, [&lines](uint8_t, const zqEdgeRecord**, int) {
            ++lines;
            return true;
        }))
        return false;
    if (lines == 0) return true;
    if (cancel.shouldCancel()) return false;

    const kxAttributes layout = featureLineLayout();
    kx::kxPointer<kx::kxVertexBuffer> vb = new kx::kxVertexBuffer(layout, int(2 * lines));
    kx::kxPointer<kx::kxIndexBuffer> ib = new kx::kxIndexBuffer(int(2 * lines));
    const size_t stride = size_t(layout.GetVertexSize());
    uint32_t written = 0;
    const bool walked = walkSegments(
        meshes, edgeTable, onlyFlagged, &cancel, [&](uint8_t flag, const zqEdgeRecord** found, int count) {
            // Stops before writing past buffers sized for the counted lines.
            if (written == lines) return false;
            for (int end = 0; end < 2; ++end) {
                const uint32_t n = 2 * written + uint32_t(end);
                unsigned char* v = vb->GetData() + size_t(n) * stride;
                putPoint(v, layout.GetPositionOffset(), end == 0 ? found[0]->start : found[0]->end);
                v[layout.GetUserOffset(kxAttributes::UC_UINT8, 0)] = flag;
                v[layout.GetUserOffset(kxAttributes::UC_UINT8, 1)] = uint8_t(count);
                putPoint(v, layout.GetTCoordOffset(5), found[0]->start);
                putPoint(v, layout.GetTCoordOffset(6), found[0]->end);
                // Units beyond count are not written, so a reader has to consult the count in user
                // unit 1 before using them.
                for (int t = 0; t < count; ++t)
                    putPoint(v, layout.GetTCoordOffset(7 + t), found[t]->opposite);
                ib->GetData()[n] = n;
            }
            ++written;
            return true;
        });
    // The outputs are assigned after this test, which keeps the caller's pointers untouched on
    // failure or cancellation.
    if (!walked || written != lines) return false;
    indices = ib;
    vertices = vb;
    return true;
}

}  // namespace zqLoader
