// The simplification input of a source model and the split of a simplified input per material.
// Every index and material id that comes from stored data is checked before it is used.

#include "generator/geometry/SimplificationInput.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqMirror.h"
#include "skimwaveCore/zqNormalFormatConversion.h"

namespace tq::server {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

kx::kxAttributes inputLayout() {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    layout.SetFogChannels(1);
    return layout;
}

// Logs text at CRITICAL and makes it the error text.
bool logged(std::string& error, const char* text) {
    KX_LOG_CRITICAL(nullptr) << text;
    error = text;
    return false;
}

// The float-to-float normal conversion written out: the normal as it is, or zero when a component is
// not finite.
inline void copyFloatNormal(const unsigned char* from, unsigned char* to) {
    float n[3];
    std::memcpy(n, from, 12);
    if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) n[0] = n[1] = n[2] = 0.0f;
    std::memcpy(to, n, 12);
}

}  // namespace

bool loadVertexBitMask(const std::string& path, std::vector<uint64_t>& mask, uint32_t& vertexCount,
                       uint32_t& triangleCount) {
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, true);
    if (!file.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open file " << path;
        return false;
    }
    uint64_t offset = 0;
    uint32_t words = 0;
    bool ok = file.readBytes(reinterpret_cast<char*>(&offset), 8) == 8 &&
              file.readBytes(reinterpret_cast<char*>(&triangleCount), 4) == 4 &&
              file.readBytes(reinterpret_cast<char*>(&vertexCount), 4) == 4 &&
              offset <= uint64_t(INT64_MAX) &&
              file.seek(int64_t(offset), kx::kxIoDeviceRandomAccess::FromBegin) &&
              file.readBytes(reinterpret_cast<char*>(&words), 4) == 4;
    // The word count is bounded by what the file still holds.
    const int64_t position = ok ? file.getCurrentPos() : 0;
    ok = ok && file.seek(0, kx::kxIoDeviceRandomAccess::FromEnd);
    const int64_t size = ok ? file.getCurrentPos() : 0;
    ok = ok && file.seek(position, kx::kxIoDeviceRandomAccess::FromBegin) && size >= position &&
         uint64_t(words) * 8 <= uint64_t(size - position);
    if (ok) {
        mask.assign(words, 0);
        ok = words == 0 ||
             file.readBytes(reinterpret_cast<char*>(mask.data()), size_t(words) * 8) == size_t(words) * 8;
    }
    if (!ok || !file.good()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to load vertex bit mask vector " << path;
        return false;
    }
    return true;
}

bool buildSimplificationInput(const kx::kxNode& node, const std::vector<uint64_t>& mask,
                              uint32_t normalFormat, uint32_t vertexCount, uint32_t triangleCount,
                              kx::kxPointer<kx::kxTriMesh>& result, std::string& error,
                              uint32_t& maxMaterialId) {
    maxMaterialId = 0;
    uint64_t totalVertices = 0, totalTriangles = 0;
    std::vector<const kx::kxTriMesh*> meshes;
    for (int c = 0; c < node.GetQuantity(); ++c) {
        const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node.GetChild(c));
        if (mesh == nullptr || mesh->getVBuffer() == nullptr || mesh->getIBuffer() == nullptr ||
            mesh->getIBuffer()->GetData() == nullptr || mesh->getVBuffer()->GetData() == nullptr ||
            mesh->getVBuffer()->GetAttributes().GetPositionChannels() < 3) {
            error = "Invalid hd model";
            return false;
        }
        meshes.push_back(mesh);
        totalVertices += uint64_t(mesh->getVBuffer()->GetVertexQuantity());
        totalTriangles += uint64_t(mesh->GetTriangleQuantity());
    }
    if (meshes.empty()) {
        error = "Invalid hd model";
        return false;
    }
    if (uint64_t(mask.size()) != (totalVertices + 63) / 64 || totalVertices > UINT32_MAX) {
        error = "Vertex bit mask array has an unexpected size";
        return false;
    }
    const kx::kxAttributes outLayout = inputLayout();
    int sourceNormal = 0, targetNormal = 0;
    zq::normalformat::ConvertRoutine convert = nullptr;
    if (!zq::normalformat::GetMethodAndOffsets(meshes[0]->getVBuffer()->GetAttributes(), normalFormat,
                                               outLayout, 0, sourceNormal, targetNormal, convert)) {
        return logged(error, "Unexpected vertex/normal format for hd geometry");
    }
    kx::kxPointer<kx::kxVertexBuffer> vertices = new kx::kxVertexBuffer(outLayout, int(vertexCount));
    kx::kxPointer<kx::kxIndexBuffer> indices = new kx::kxIndexBuffer(int(3 * uint64_t(triangleCount)));
    if (vertices->GetVertexQuantity() != int(vertexCount) ||
        indices->GetIndexQuantity() != int(3 * uint64_t(triangleCount))) {
        return logged(error, "Found too many vertices for simplification input");
    }
    // Everything the loop reads lives in locals: its stores go through byte pointers, which could
    // otherwise alias any field read on the way.
    const size_t outStride = size_t(outLayout.GetVertexSize());
    const size_t outPosition = size_t(outLayout.GetPositionOffset());
    const size_t outFog = size_t(outLayout.GetFogOffset());
    const bool floatNormals = normalFormat == zq::NormalFloat;
    unsigned char* const outVertices = vertices->GetData();
    uint32_t* const outIndices = indices->GetData();
    const uint64_t* const maskWords = mask.data();
    uint32_t written = 0, indexCursor = 0;
    uint64_t visited = 0;
    const uint64_t indexCapacity = 3 * uint64_t(triangleCount);
    uint32_t base = 0;                  // number of the mesh's first vertex
    std::vector<uint32_t> outputIndex;  // by source vertex: its number in the input
    std::vector<uint32_t> sourceOfNew;  // by number, from the mesh's first: its source vertex
    for (const kx::kxTriMesh* mesh : meshes) {
        uint32_t materialId = 0;
        std::string rest;
        if (!zq::zqMirror::ExtractMaterialIdFromName(mesh->GetName(), materialId, rest)) {
            return logged(error, "Fail to retrieve material id");
        }
        maxMaterialId = std::max(maxMaterialId, materialId);
        const kx::kxVertexBuffer& source = *mesh->getVBuffer();
        const kx::kxAttributes& layout = source.GetAttributes();
        if (layout.GetVertexSize() < sourceNormal + 1) {
            error = "Invalid hd model";
            return false;
        }
        const uint32_t count = uint32_t(source.GetVertexQuantity());
        const unsigned char* const sourceVertices = source.GetData();
        const size_t sourceStride = size_t(layout.GetVertexSize());
        const size_t sourcePosition = size_t(layout.GetPositionOffset());
        const float fog = float(materialId);
        outputIndex.assign(count, kNone);
        uint32_t* const firstUse = outputIndex.data();
        // The corners are numbered in a first pass that records the source vertex of each new
        // number (a store at the next number whether or not it is taken, so no branch); the
        // vertices are copied after it in their numbers' order.
        const uint32_t meshFirst = written;
        sourceOfNew.resize(size_t(count) + 1);
        uint32_t* const newSource = sourceOfNew.data();
        const auto place = [&](uint32_t c) {
            const uint32_t known = firstUse[c];
            const bool isNew = known == kNone;
            newSource[written - meshFirst] = c;
            const uint32_t out = isNew ? written : known;
            written += uint32_t(isNew);
            firstUse[c] = out;
            outIndices[indexCursor++] = out;
        };
        const uint32_t* sourceIndices = mesh->getIBuffer()->GetData();
        const int triangles = mesh->GetTriangleQuantity();
        for (int t = 0; t < triangles; ++t) {
            ++visited;
            const uint32_t* corner = sourceIndices + 3 * size_t(t);
            const uint32_t c0 = corner[0], c1 = corner[1], c2 = corner[2];
            if (c0 >= count || c1 >= count || c2 >= count) {
                error = "Invalid hd model";
                KX_LOG_CRITICAL(nullptr) << "Index out of range in hd geometry";
                return false;
            }
            const uint32_t n0 = base + c0, n1 = base + c1, n2 = base + c2;
            if ((((maskWords[n0 / 64] >> (n0 % 64)) & (maskWords[n1 / 64] >> (n1 % 64)) &
                  (maskWords[n2 / 64] >> (n2 % 64))) &
                 1u) == 0) {
                continue;
            }
            if (indexCursor + 3 > indexCapacity) {
                return logged(error, "Found too many triangles for simplification input");
            }
            if (uint64_t(written) + 3 > vertexCount) {  // near the end: the corners' new vertices must fit
                const uint32_t added = uint32_t(firstUse[c0] == kNone) +
                                       uint32_t(firstUse[c1] == kNone && c1 != c0) +
                                       uint32_t(firstUse[c2] == kNone && c2 != c0 && c2 != c1);
                if (added > vertexCount - written) {
                    return logged(error, "Found too many vertices for simplification input");
                }
            }
            place(c0);
            place(c1);
            place(c2);
        }
        const uint32_t added = written - meshFirst;
        unsigned char* target = outVertices + size_t(meshFirst) * outStride;
        for (uint32_t i = 0; i < added; ++i, target += outStride) {
            const unsigned char* from = sourceVertices + size_t(newSource[i]) * sourceStride;
            std::memcpy(target + outPosition, from + sourcePosition, 12);
            if (floatNormals) {
                copyFloatNormal(from + sourceNormal, target + targetNormal);
            } else {
                convert(from + sourceNormal, target + targetNormal);
            }
            std::memcpy(target + outFog, &fog, 4);
        }
        base += count;
    }
    if (indexCursor != indexCapacity) {
        return logged(error, "fail to retrieve all triangles for simplification input");
    }
    if (written != vertexCount) {
        return logged(error, "fail to retrieve all vertices for simplification input");
    }
    if (visited != totalTriangles) {
        return logged(error, "bad hd triangle count");
    }
    result = new kx::kxTriMesh(vertices.get(), indices.get());
    return true;
}

bool splitSimplifiedMeshPerMaterial(const kx::kxTriMesh& mesh, kx::kxNode& outputNode, uint32_t maxMaterialId,
                                    uint32_t targetFormat, std::string& error) {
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
    std::vector<MaterialGroup> groups(size_t(maxMaterialId) + 1);
    const uint32_t indexCount = uint32_t(indices->GetIndexQuantity()) / 3 * 3;
    const uint32_t* index = indices->GetData();
    std::vector<uint32_t> remap(vertexCount, kNone);
    for (uint32_t i = 0; i < indexCount; i += 3) {
        for (int k = 0; k < 3; ++k) {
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
            if (remap[index[i + k]] == kNone) remap[index[i + k]] = groups[m].vertexCount++;
        }
    }
    // One output mesh per material that has triangles, filled in one pass over the triangles.
    struct MaterialOutput {
        kx::kxPointer<kx::kxVertexBuffer> vertices;
        kx::kxPointer<kx::kxIndexBuffer> indices;
        uint32_t cursor = 0;
    };
    std::vector<MaterialOutput> parts(groups.size());
    bool any = false;
    for (uint32_t m = 0; m <= maxMaterialId; ++m) {
        if (groups[m].indexCount == 0) continue;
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
            if (placed[v] == 0) {
                unsigned char* out = outVertices + size_t(slot) * outStride;
                const unsigned char* in = inVertices + size_t(v) * stride;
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

}  // namespace tq::server
