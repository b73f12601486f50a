/*
 * Merges triangle meshes into a single vertex and index buffer, and repacks low-definition vertex
 * buffers into the compact format. convertMeshesToGeometry settles the result layout and the
 * normal conversion, has checkMeshes validate every mesh, and then copies mesh by mesh, shifting
 * indices by the vertices already written. On request fillEdgeRecords also lists the edges of each
 * mesh, sorted and numbered so that they can be binary searched by position. The copy loops do no
 * bounds checks of their own and depend on the validation having run first.
 */
#include "streaming/loader/zqGeometryConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "skimwaveCore/zqMirror.h"
#include "skimwaveCore/zqNormalFormatConversion.h"
#include "streaming/loader/zqGeometryFormat.h"

namespace zqLoader {

namespace {

using kx::kxAttributes;

// With 65535 vertices the highest index is 65534, so a 16-bit index never takes the value 0xffff.
constexpr uint32_t kMax16BitVertices = 65535;

// The result's normal format and material channel by geometry format; false beyond 3.
bool resultLayout(const kxAttributes& startLayout, uint32_t geometryFormat, kxAttributes& layout,
                  uint32_t& normalFormat) {
    // Unit 0 must be free because format 0 puts the material id there. It is refused for the other
    // formats as well.
    if (geometryFormat > 3 || startLayout.GetTCoordChannels(0) != 0) return false;
    layout = startLayout;
    if (geometryFormat == 0) {
        layout.SetTCoordChannels(0, 1);
    } else {
        layout.SetUserChannels(kxAttributes::UC_UINT16, 1, 1);
    }
    layout.SetPositionChannels(3);
    // Normals are declared as three floats first, because the update below is told to start from
    // NormalFloat and change the layout to the result's format.
    layout.SetNormalChannels(3);
    normalFormat = zq::NormalFormatOfGeometry(geometryFormat);
    return zq::normalformat::UpdateVertexAttribute(layout, zq::NormalFloat, normalFormat);
}

// The checks every mesh passes before anything is copied: buffers present and loaded, the first
// mesh's layout, 32-bit indices of whole triangles, each below its mesh's vertex count.
bool checkMeshes(const std::vector<kx::kxTriMesh*>& meshes, uint64_t& vertexTotal, uint64_t& indexTotal) {
    // Dereferences the first mesh without a test; the caller has already refused an empty list, a
    // null first mesh or one without a vertex buffer.
    const kxAttributes& reference = meshes.front()->getVBuffer()->GetAttributes();
    vertexTotal = indexTotal = 0;
    for (const kx::kxTriMesh* mesh : meshes) {
        const kx::kxVertexBuffer* vb = mesh != nullptr ? mesh->getVBuffer() : nullptr;
        const kx::kxIndexBuffer* ib = mesh != nullptr ? mesh->getIBuffer() : nullptr;
        // One stride and one set of offsets serve every mesh in the copy loop, so a differing
        // layout is refused.
        if (vb == nullptr || ib == nullptr || vb->GetAttributes() != reference ||
            ib->GetIndexType() != kx::kxIndexBuffer::IBT_32BIT || ib->GetIndexQuantity() % 3 != 0)
            return false;
        if ((vb->GetVertexQuantity() > 0 && vb->GetData() == nullptr) ||
            (ib->GetIndexQuantity() > 0 && ib->GetData() == nullptr))
            return false;
        const uint32_t* index = ib->GetData();
        const uint32_t count = uint32_t(vb->GetVertexQuantity());
        // An index equal to the count is already too large: with 4 vertices, 3 passes and 4 fails.
        // Edge extraction later reads positions through these indices unchecked.
        if (std::any_of(index, index + ib->GetIndexQuantity(), [count](uint32_t i) { return i >= count; }))
            return false;
        vertexTotal += uint64_t(vb->GetVertexQuantity());
        indexTotal += uint64_t(ib->GetIndexQuantity());
    }
    // The totals are summed in 64 bits and limited here because the buffer constructors take an
    // int.
    const uint64_t limit = uint64_t(std::numeric_limits<int>::max());
    return vertexTotal <= limit && indexTotal <= limit;
}

// Strict lexicographic order: equal points give false both ways, as sorting and end point ordering
// require.
bool lessPoint(const float* a, const float* b) {
    for (int k = 0; k < 3; ++k) {
        if (a[k] != b[k]) return a[k] < b[k];
    }
    return false;
}

bool samePoint(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Orders by start, end and then opposite. Records of one edge thus lie side by side, which the
// numbering and the feature line search both need, and repeated third vertices are neighbours too.
bool lessRecord(const zqEdgeRecord& a, const zqEdgeRecord& b) {
    const float* fa[3] = {a.start, a.end, a.opposite};
    const float* fb[3] = {b.start, b.end, b.opposite};
    for (int part = 0; part < 3; ++part) {
        for (int k = 0; k < 3; ++k) {
            if (fa[part][k] < fb[part][k]) return true;
            if (fb[part][k] < fa[part][k]) return false;
        }
    }
    return false;
}

// Expects an empty vector and valid indices. Edges are matched by position and not by index, so
// triangles that use separate vertices at the same place still share an edge.
void fillEdgeRecords(const kx::kxTriMesh& mesh, std::vector<zqEdgeRecord>& records) {
    const kx::kxVertexBuffer& vb = *mesh.getVBuffer();
    const kx::kxIndexBuffer& ib = *mesh.getIBuffer();
    const unsigned char* data = vb.GetData();
    const size_t stride = size_t(vb.GetVertexSize());
    const size_t position = size_t(vb.GetAttributes().GetPositionOffset());
    const auto point = [&](uint32_t i, float* out) { std::memcpy(out, data + i * stride + position, 12); };
    const uint32_t* index = ib.GetData();
    records.reserve(size_t(ib.GetIndexQuantity()));
    for (int t = 0; t + 2 < ib.GetIndexQuantity(); t += 3) {
        // Each triangle gives three records. Indices 7, 8, 9 yield edge 7-8 with opposite 9, edge
        // 8-9 with opposite 7, and edge 9-7 with opposite 8.
        for (int k = 0; k < 3; ++k) {
            records.emplace_back();
            zqEdgeRecord& r = records.back();
            point(index[t + k], r.start);
            point(index[t + (k + 1) % 3], r.end);
            point(index[t + (k + 2) % 3], r.opposite);
            // Both triangles at an edge usually run through it in opposite directions; ordering
            // the end points makes their records compare equal.
            if (!lessPoint(r.start, r.end)) {
                float swap[3];
                std::memcpy(swap, r.start, 12);
                std::memcpy(r.start, r.end, 12);
                std::memcpy(r.end, swap, 12);
            }
        }
    }
    std::sort(records.begin(), records.end(), lessRecord);
    // Needs the sorted order: the number goes up whenever the edge differs from the previous
    // record. Two triangles sharing one edge give six records numbered 1 to 5, with one number
    // used twice.
    for (size_t i = 0; i < records.size(); ++i) {
        const bool same = i > 0 && samePoint(records[i].start, records[i - 1].start) &&
                          samePoint(records[i].end, records[i - 1].end);
        records[i].edgeId = i == 0 ? 1 : records[i - 1].edgeId + (same ? 0 : 1);
    }
}

void writeMaterial(unsigned char* target, uint32_t geometryFormat, uint32_t materialId) {
    if (geometryFormat == 0) {
        // A float holds whole numbers exactly up to 16777216; larger ids may be rounded.
        const float value = float(materialId);
        std::memcpy(target, &value, 4);
    } else {
        // Ids wrap at 65536, so 70000 is stored as 4464.
        const uint16_t value = uint16_t(materialId & 0xffff);
        std::memcpy(target, &value, 2);
    }
}

}  // namespace

zqEdgeRecord::zqEdgeRecord() {
    const uint32_t ones = 0xffffffffu;
    // All bits set is a NaN pattern, so a point that was never filled in compares unequal to
    // everything, itself included.
    for (float* part : {start, end, opposite}) {
        for (int k = 0; k < 3; ++k) std::memcpy(&part[k], &ones, 4);
    }
}

bool convertMeshesToGeometry(const std::vector<kx::kxTriMesh*>& meshes,
                             const std::vector<uint32_t>& materialIds, const kx::kxAttributes& startLayout,
                             uint32_t normalFormat, uint32_t geometryFormat,
                             kx::kxPointer<kx::kxIndexBuffer>& indices,
                             kx::kxPointer<kx::kxVertexBuffer>& vertices, zqEdgeTable* edgeTable,
                             const kx::kxCancelInterfaceReadOnly& cancel) {
    indices.reset();
    vertices.reset();
    if (edgeTable != nullptr) {
        // Cleared before resizing so that each mesh starts with an empty vector and entry m
        // belongs to mesh m, even when the caller reuses a table.
        edgeTable->clear();
        edgeTable->resize(meshes.size());
    }
    if (meshes.empty() || meshes.front() == nullptr || meshes.front()->getVBuffer() == nullptr) return false;
    kxAttributes layout;
    uint32_t resultFormat = 0;
    if (!resultLayout(startLayout, geometryFormat, layout, resultFormat)) return false;
    const kxAttributes& sourceLayout = meshes.front()->getVBuffer()->GetAttributes();
    int sourceNormal = 0, targetNormal = 0;
    zq::normalformat::ConvertRoutine convertNormal = nullptr;
    // Exactly three position channels are required, because the loop copies 12 bytes per position.
    if (sourceLayout.GetPositionChannels() != 3 ||
        !zq::normalformat::GetMethodAndOffsets(sourceLayout, normalFormat, layout, resultFormat, sourceNormal,
                                               targetNormal, convertNormal))
        return false;
    uint64_t vertexTotal = 0, indexTotal = 0;
    // Nothing is allocated before this point, so refused input costs no buffers.
    if (!checkMeshes(meshes, vertexTotal, indexTotal)) return false;

    // The decision uses the merged total, not the size of single meshes: two meshes of 40000
    // vertices need 32-bit indices. Format 1 keeps 32 bits at any size.
    const bool small = geometryFormat >= 2 && vertexTotal <= kMax16BitVertices;
    indices = new kx::kxIndexBuffer(int(indexTotal),
                                    small ? kx::kxIndexBuffer::IBT_16BIT : kx::kxIndexBuffer::IBT_32BIT);
    vertices = new kx::kxVertexBuffer(layout, int(vertexTotal));
    const size_t sourceStride = size_t(sourceLayout.GetVertexSize());
    const size_t sourcePosition = size_t(sourceLayout.GetPositionOffset());
    const size_t stride = size_t(layout.GetVertexSize());
    const size_t position = size_t(layout.GetPositionOffset());
    const size_t material = size_t(geometryFormat == 0 ? layout.GetTCoordOffset(0)
                                                       : layout.GetUserOffset(kxAttributes::UC_UINT16, 1));
    unsigned char* out = vertices->GetData();
    uint32_t vertexBase = 0, indexBase = 0;
    for (size_t m = 0; m < meshes.size(); ++m) {
        // Cancellation is noticed between meshes. Buffers already allocated then stay in the
        // outputs partly filled, so a false result means they must not be drawn.
        if (cancel.shouldCancel()) return false;
        const kx::kxTriMesh& mesh = *meshes[m];
        if (edgeTable != nullptr) fillEdgeRecords(mesh, (*edgeTable)[m]);
        uint32_t materialIndex = 0;
        std::string rest;
        zq::zqMirror::ExtractMaterialIdFromName(mesh.GetName(), materialIndex, rest);
        // One material index beyond the table refuses the whole conversion, not just this mesh.
        if (materialIndex >= materialIds.size()) return false;
        const uint32_t materialId = materialIds[materialIndex];

        const kx::kxIndexBuffer& ib = *mesh.getIBuffer();
        const uint32_t* from = ib.GetData();
        const uint32_t count = uint32_t(ib.GetIndexQuantity());
        if (small) {
            uint16_t* to = static_cast<uint16_t*>(indices->GetRawData()) + indexBase;
            // If the first mesh has 100 vertices, index 5 of the second becomes 105. The sum fits
            // 16 bits because it stays below the merged total tested for small.
            for (uint32_t i = 0; i < count; ++i) to[i] = uint16_t((from[i] & 0xffff) + vertexBase);
        } else {
            uint32_t* to = indices->GetData() + indexBase;
            for (uint32_t i = 0; i < count; ++i) to[i] = from[i] + vertexBase;
        }

        const kx::kxVertexBuffer& vb = *mesh.getVBuffer();
        const unsigned char* source = vb.GetData();
        for (int v = 0; v < vb.GetVertexQuantity(); ++v) {
            const unsigned char* s = source + size_t(v) * sourceStride;
            // Widened to size_t before multiplying by the stride, since the byte offset can exceed
            // 32 bits.
            unsigned char* t = out + (size_t(vertexBase) + size_t(v)) * stride;
            std::memcpy(t + position, s + sourcePosition, 12);
            convertNormal(s + sourceNormal, t + targetNormal);
            writeMaterial(t + material, geometryFormat, materialId);
        }
        // The bases advance after both the indices and the vertices of the mesh are written, as
        // both use the old values.
        vertexBase += uint32_t(vb.GetVertexQuantity());
        indexBase += count;
    }
    return true;
}

// Compared for full equality in compactLowDefVertexBuffer, so a change here alters which buffers
// are accepted.
kx::kxAttributes lowDefVertexLayout() {
    kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    layout.SetFogChannels(1);
    layout.SetTCoordChannels(0, 1);
    return layout;
}

bool compactLowDefVertexBuffer(kx::kxVertexBuffer& source, uint32_t geometryFormat,
                               kx::kxPointer<kx::kxVertexBuffer>& out) {
    // Set before any check, so the early returns below leave out referring to the source.
    out = &source;
    const kxAttributes expected = lowDefVertexLayout();
    if (source.GetAttributes() != expected || geometryFormat > 3) return false;
    if (geometryFormat == 0) return true;
    kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    layout.SetFogChannels(1);
    layout.SetUserChannels(kxAttributes::UC_UINT16, 1, 1);
    int sourceNormal = 0, targetNormal = 0;
    zq::normalformat::ConvertRoutine convertNormal = nullptr;
    const uint32_t normalFormat = zq::NormalFormatOfGeometry(geometryFormat);
    if (!zq::normalformat::UpdateVertexAttribute(layout, zq::NormalFloat, normalFormat) ||
        !zq::normalformat::GetMethodAndOffsets(expected, zq::NormalFloat, layout, normalFormat, sourceNormal,
                                               targetNormal, convertNormal))
        return false;
    if (source.GetVertexQuantity() > 0 && source.GetData() == nullptr) return false;
    // A separate buffer is filled and the source is left unmodified; out switches to it once every
    // vertex is done.
    kx::kxPointer<kx::kxVertexBuffer> compact = new kx::kxVertexBuffer(layout, source.GetVertexQuantity());
    const size_t sourceStride = size_t(expected.GetVertexSize()), stride = size_t(layout.GetVertexSize());
    const size_t material = size_t(expected.GetTCoordOffset(0));
    const size_t target = size_t(layout.GetUserOffset(kxAttributes::UC_UINT16, 1));
    for (int v = 0; v < source.GetVertexQuantity(); ++v) {
        const unsigned char* s = source.GetData() + size_t(v) * sourceStride;
        unsigned char* t = compact->GetData() + size_t(v) * stride;
        std::memcpy(t + layout.GetPositionOffset(), s + expected.GetPositionOffset(), 12);
        convertNormal(s + sourceNormal, t + targetNormal);
        float id;
        std::memcpy(&id, s + material, 4);
        // The range is tested before the cast because converting an out-of-range floating value to
        // an integer is undefined. Negative whole numbers, values from 2^32 up and NaN become 0;
        // 70000.7 is cut to 70000 and stored as 4464.
        const double whole = std::trunc(double(id));
        const uint16_t value = whole >= 0 && whole < 4294967296.0 ? uint16_t(uint32_t(whole) & 0xffff) : 0;
        std::memcpy(t + target, &value, 2);
        std::memcpy(t + layout.GetFogOffset(), s + expected.GetFogOffset(), 4);
    }
    out = compact;
    return true;
}

}  // namespace zqLoader
