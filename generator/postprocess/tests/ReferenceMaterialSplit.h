// The split per material of a simplified input mesh as the static low definition made it before it
// simplified a packed input: the reference the packed path is compared with, byte for byte.

#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "skimwaveCore/zqMirror.h"
#include "skimwaveCore/zqNormalFormatConversion.h"

namespace lowdeftest {

// The bytes pass through a local array, so neither pointer has to be aligned for float. One
// component that is NaN or infinite clears the whole normal: (0, NaN, 1) is written as (0, 0, 0).
inline void copyFloatNormal(const unsigned char* from, unsigned char* to) {
    float n[3];
    std::memcpy(n, from, 12);
    if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) n[0] = n[1] = n[2] = 0.0f;
    std::memcpy(to, n, 12);
}

// One mesh per material id of a simplified input under outputNode, in increasing id, normals in
// targetFormat. A material id that is negative, not finite, above maxMaterialId or not the same on
// the three corners of a triangle is refused.
inline bool splitSimplifiedMeshPerMaterial(const kx::kxTriMesh& mesh, kx::kxNode& outputNode,
                                           uint32_t maxMaterialId, uint32_t targetFormat,
                                           std::string& error) {
    // Output vertices carry a position and a normal only; the material id is not copied into them,
    // it decides the mesh they go to. The layout is final only after UpdateVertexAttribute has
    // adapted it to targetFormat, so its stride and offsets are read further down.
    kx::kxAttributes outLayout;
    outLayout.SetPositionChannels(3);
    outLayout.SetNormalChannels(3);
    const kx::kxVertexBuffer* vertices = mesh.getVBuffer();
    const kx::kxIndexBuffer* indices = mesh.getIBuffer();
    if (vertices == nullptr || indices == nullptr || indices->GetData() == nullptr ||
        vertices->GetData() == nullptr) {
        error = "no triangle were extracted";
        return false;
    }
    const kx::kxAttributes& layout = vertices->GetAttributes();
    int sourceNormal = 0, targetNormal = 0;
    zq::normalformat::ConvertRoutine convert = nullptr;
    // The single fog channel holds the material id, hence exactly one is required. The order of
    // the conditions matters: GetMethodAndOffsets takes outLayout as UpdateVertexAttribute leaves
    // it. A refusal here returns without setting error.
    if (layout.GetFogChannels() != 1 || layout.GetPositionChannels() < 3 ||
        !zq::normalformat::UpdateVertexAttribute(outLayout, 0, targetFormat) ||
        !zq::normalformat::GetMethodAndOffsets(layout, 0, outLayout, targetFormat, sourceNormal, targetNormal,
                                               convert)) {
        return false;
    }
    const uint32_t vertexCount = uint32_t(vertices->GetVertexQuantity());
    const size_t stride = size_t(layout.GetVertexSize());
    // Material of each vertex, checked once: finite, whole, within 0..maxMaterialId.
    std::vector<uint32_t> material(vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v) {
        float fog = 0.0f;
        std::memcpy(&fog, vertices->GetData() + size_t(v) * stride + layout.GetFogOffset(), 4);
        // The range is checked before the cast below, because converting a float outside the range
        // of uint32_t is undefined. With maxMaterialId 5, 5.0 passes while 5.5, 6.0 and -1.0 are
        // refused.
        if (!std::isfinite(fog) || fog < 0.0f || fog > float(maxMaterialId) || fog != std::floor(fog)) {
            error = "invalid material id in simplified mesh";
            return false;
        }
        material[v] = uint32_t(fog);
    }
    struct MaterialGroup {
        uint32_t indexCount = 0;
        uint32_t vertexCount = 0;
    };
    // Indexed directly by material id, 0 to maxMaterialId inclusive. An id without triangles keeps
    // an index count of zero and gets no mesh.
    std::vector<MaterialGroup> groups(size_t(maxMaterialId) + 1);
    // Rounds down to whole triangles: 8 indices are treated as 6.
    const uint32_t indexCount = uint32_t(indices->GetIndexQuantity()) / 3 * 3;
    const uint32_t* index = indices->GetData();
    // Slot of each input vertex in its output mesh, UINT32_MAX until a triangle uses it. One table
    // serves all materials because a vertex has a single material id.
    std::vector<uint32_t> remap(vertexCount, UINT32_MAX);
    // The first pass validates and counts. A refusal in it comes before any buffer is created, so
    // outputNode is still untouched.
    for (uint32_t i = 0; i < indexCount; i += 3) {
        for (int k = 0; k < 3; ++k) {
            // Has to come before the material lookups below, which use these indices unchecked.
            if (index[i + k] >= vertexCount) {
                error = "index out of range in simplified mesh";
                return false;
            }
        }
        const uint32_t m = material[index[i]];
        if (material[index[i + 1]] != m || material[index[i + 2]] != m) {
            error = "inconsistent material across a triangle";
            return false;
        }
        groups[m].indexCount += 3;
        for (int k = 0; k < 3; ++k) {
            // Slots are given in order of first use within the material. For triangles 4 2 7 and 2
            // 4 9 of one material the slots are 0 1 2 and 1 0 3, and its vertex count ends at 4.
            // Changing this order would change the output bytes.
            if (remap[index[i + k]] == UINT32_MAX) remap[index[i + k]] = groups[m].vertexCount++;
        }
    }
    // One output mesh per material that has triangles, filled in one pass over the triangles.
    struct MaterialOutput {
        kx::kxPointer<kx::kxVertexBuffer> vertices;
        kx::kxPointer<kx::kxIndexBuffer> indices;
        // Number of indices already written to this part.
        uint32_t cursor = 0;
    };
    std::vector<MaterialOutput> parts(groups.size());
    bool any = false;
    for (uint32_t m = 0; m <= maxMaterialId; ++m) {
        if (groups[m].indexCount == 0) continue;
        // The counts of the first pass give the exact sizes, so the second pass fills the buffers
        // without growing them.
        parts[m].vertices = new kx::kxVertexBuffer(outLayout, int(groups[m].vertexCount));
        parts[m].indices = new kx::kxIndexBuffer(int(groups[m].indexCount));
        any = true;
    }
    const size_t outStride = size_t(outLayout.GetVertexSize());
    const size_t outPosition = size_t(outLayout.GetPositionOffset());
    const size_t inPosition = size_t(layout.GetPositionOffset());
    const bool floatNormals = targetFormat == zq::NormalFloat;
    const unsigned char* const inVertices = vertices->GetData();
    std::vector<uint8_t> placed(vertexCount, 0);  // by input vertex: each belongs to one material
    for (uint32_t i = 0; i < indexCount; i += 3) {
        MaterialOutput& part = parts[material[index[i]]];
        uint32_t* written = part.indices->GetData() + part.cursor;
        unsigned char* const outVertices = part.vertices->GetData();
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = index[i + k];
            const uint32_t slot = remap[v];
            // A vertex shared by several triangles is copied and its normal converted once; later
            // corners only write its slot.
            if (placed[v] == 0) {
                unsigned char* out = outVertices + size_t(slot) * outStride;
                const unsigned char* in = inVertices + size_t(v) * stride;
                // Three floats, even when the input position has more than three channels.
                std::memcpy(out + outPosition, in + inPosition, 12);
                if (floatNormals) {
                    copyFloatNormal(in + sourceNormal, out + targetNormal);
                } else {
                    convert(in + sourceNormal, out + targetNormal);
                }
                placed[v] = 1;
            }
            written[k] = slot;
        }
        part.cursor += 3;
    }
    // Attaching in a separate loop over the ids gives children in increasing id, whatever order
    // the triangles came in.
    for (uint32_t m = 0; m <= maxMaterialId; ++m) {
        if (!parts[m].vertices) continue;
        kx::kxPointer<kx::kxTriMesh> part =
            new kx::kxTriMesh(parts[m].vertices.get(), parts[m].indices.get());
        part->SetName(zq::zqMirror::PreFixNameWithMaterialId("", m));
        outputNode.AttachChild(part.get());
    }
    if (!any) {
        error = "no triangle were extracted";
        return false;
    }
    return true;
}

}  // namespace lowdeftest
