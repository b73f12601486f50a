// The simplification input of a source model and the split of a simplified input per material.
// Every index and material id that comes from stored data is checked before it is used.

#include "generator/geometry/SimplificationInput.h"

#include <algorithm>
#include <climits>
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

// Counts the input's buffers can hold (their sizes are ints).
bool countsFit(uint32_t vertexCount, uint32_t triangleCount) {
    return vertexCount <= uint32_t(INT32_MAX) && 3 * uint64_t(triangleCount) <= uint64_t(INT32_MAX);
}

// The node's meshes with their buffers and three position channels, and the mask sized to their
// vertices; false with the error text otherwise.
bool collectMeshes(const kx::kxNode& node, const std::vector<uint64_t>& mask,
                   std::vector<const kx::kxTriMesh*>& meshes, uint64_t& totalVertices,
                   uint64_t& totalTriangles, std::string& error) {
    totalVertices = totalTriangles = 0;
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
    return true;
}

// Where numberCorners writes, and its scratch (by source vertex of a mesh, and by new number).
struct Numbering {
    uint32_t* indices = nullptr;  // room for min(3 triangleCount, 3 totalTriangles)
    std::vector<uint32_t>* firstUse = nullptr;
    std::vector<uint32_t>* newSource = nullptr;
};

// True when the count bits of mask from bit first on are all set.
bool allMarked(const uint64_t* mask, uint32_t first, uint32_t count) {
    uint64_t bit = first;
    const uint64_t end = uint64_t(first) + count;
    for (; bit < end && bit % 64 != 0; ++bit) {
        if (((mask[bit / 64] >> (bit % 64)) & 1u) == 0) return false;
    }
    for (; bit + 64 <= end; bit += 64) {
        if (mask[bit / 64] != ~uint64_t(0)) return false;
    }
    for (; bit < end; ++bit) {
        if (((mask[bit / 64] >> (bit % 64)) & 1u) == 0) return false;
    }
    return true;
}

// One mesh's part of numberCorners, kept apart so that its loop holds its values in registers: the
// triangles from corner to end of a mesh of count vertices whose first is bit base of mask (all set
// when kAllMarked). next and out advance over the numbers and indices given; numbers from first on
// are new to this mesh and newSource[number - first] receives their source vertex.
template <bool kAllMarked>
bool numberMesh(const uint32_t* corner, const uint32_t* const end, const uint32_t count,
                const uint64_t* const mask, const uint32_t base, uint32_t* __restrict const firstUse,
                uint32_t* __restrict const newSource, const uint32_t first, const uint32_t vertexCount,
                uint32_t& nextNumber, uint32_t* __restrict& out, const uint32_t* const outEnd,
                std::string& error) {
    uint32_t next = nextNumber;
    uint32_t* written = out;
    // Kept triangles that surely fit (each takes three indices and at most three new vertices): the
    // exact checks run only once they are used up.
    const auto room = [&]() {
        return std::min<size_t>(size_t(outEnd - written), size_t(vertexCount - next)) / 3;
    };
    size_t sure = room();
    const auto place = [&](uint32_t c) {
        const uint32_t known = firstUse[c];
        const bool isNew = known == kNone;
        newSource[next - first] = c;
        const uint32_t number = isNew ? next : known;
        next += uint32_t(isNew);
        firstUse[c] = number;
        return number;
    };
    for (; corner != end; corner += 3) {
        const uint32_t c0 = corner[0], c1 = corner[1], c2 = corner[2];
        if (std::max(c0, std::max(c1, c2)) >= count) {
            error = "Invalid hd model";
            KX_LOG_CRITICAL(nullptr) << "Index out of range in hd geometry";
            return false;
        }
        if (!kAllMarked) {
            const uint32_t n0 = base + c0, n1 = base + c1, n2 = base + c2;
            if ((((mask[n0 / 64] >> (n0 % 64)) & (mask[n1 / 64] >> (n1 % 64)) &
                  (mask[n2 / 64] >> (n2 % 64))) &
                 1u) == 0) {
                continue;
            }
        }
        if (sure == 0) sure = room();
        if (sure != 0) {
            --sure;
        } else {
            if (outEnd - written < 3) {
                return logged(error, "Found too many triangles for simplification input");
            }
            if (vertexCount - next < 3) {  // near the end: the corners' new vertices must fit
                const uint32_t added = uint32_t(firstUse[c0] == kNone) +
                                       uint32_t(firstUse[c1] == kNone && c1 != c0) +
                                       uint32_t(firstUse[c2] == kNone && c2 != c0 && c2 != c1);
                if (added > vertexCount - next) {
                    return logged(error, "Found too many vertices for simplification input");
                }
            }
        }
        const uint32_t o0 = place(c0);
        const uint32_t o1 = place(c1);
        const uint32_t o2 = place(c2);
        written[0] = o0;
        written[1] = o1;
        written[2] = o2;
        written += 3;
    }
    nextNumber = next;
    out = written;
    return true;
}

// The kept triangles of meshes (their three vertices marked) into out.indices, their corners numbered
// at first use, mesh by mesh; after each mesh, vertices(m, materialId, first, added, sources) receives
// its new vertices: number first + i is vertex sources[i] of meshes[m]. The counts must come out as
// vertexCount and triangleCount. Indices of the stored data are checked against their mesh.
template <class Vertices>
bool numberCorners(const std::vector<const kx::kxTriMesh*>& meshes, const std::vector<uint64_t>& mask,
                   int sourceNormal, uint32_t vertexCount, uint32_t triangleCount, uint64_t totalTriangles,
                   const Numbering& out, std::string& error, uint32_t& maxMaterialId, Vertices&& vertices) {
    // The indices never pass 3 totalTriangles: a capacity beyond it is never reached.
    const uint64_t indexCapacity = 3 * uint64_t(triangleCount);
    uint32_t* const outIndices = out.indices;
    const uint32_t* const outEnd = outIndices + std::min(indexCapacity, 3 * totalTriangles);
    uint32_t* written = outIndices;
    uint32_t next = 0;
    uint64_t visited = 0;
    uint32_t base = 0;  // number of the mesh's first vertex
    for (size_t m = 0; m < meshes.size(); ++m) {
        const kx::kxTriMesh* mesh = meshes[m];
        uint32_t materialId = 0;
        std::string rest;
        if (!zq::zqMirror::ExtractMaterialIdFromName(mesh->GetName(), materialId, rest)) {
            return logged(error, "Fail to retrieve material id");
        }
        maxMaterialId = std::max(maxMaterialId, materialId);
        const kx::kxVertexBuffer& source = *mesh->getVBuffer();
        if (source.GetAttributes().GetVertexSize() < sourceNormal + 1) {
            error = "Invalid hd model";
            return false;
        }
        const uint32_t count = uint32_t(source.GetVertexQuantity());
        out.firstUse->assign(count, kNone);
        // The corners are numbered in a first pass that records the source vertex of each new
        // number (a store at the next number whether or not it is taken, so no branch); the
        // vertices are copied after it in their numbers' order.
        const uint32_t meshFirst = next;
        if (out.newSource->size() < size_t(count) + 1) out.newSource->resize(size_t(count) + 1);
        const int triangles = std::max(0, mesh->GetTriangleQuantity());
        const uint32_t* corners = mesh->getIBuffer()->GetData();
        const uint32_t* cornersEnd = corners + 3 * size_t(triangles);
        const bool numbered = allMarked(mask.data(), base, count)
                                  ? numberMesh<true>(corners, cornersEnd, count, mask.data(), base,
                                                     out.firstUse->data(), out.newSource->data(), meshFirst,
                                                     vertexCount, next, written, outEnd, error)
                                  : numberMesh<false>(corners, cornersEnd, count, mask.data(), base,
                                                      out.firstUse->data(), out.newSource->data(), meshFirst,
                                                      vertexCount, next, written, outEnd, error);
        if (!numbered) return false;
        visited += uint64_t(triangles);
        vertices(m, materialId, meshFirst, next - meshFirst,
                 static_cast<const uint32_t*>(out.newSource->data()));
        base += count;
    }
    if (uint64_t(written - outIndices) != indexCapacity) {
        return logged(error, "fail to retrieve all triangles for simplification input");
    }
    if (next != vertexCount) {
        return logged(error, "fail to retrieve all vertices for simplification input");
    }
    if (visited != totalTriangles) {
        return logged(error, "bad hd triangle count");
    }
    return true;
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
    if (!collectMeshes(node, mask, meshes, totalVertices, totalTriangles, error)) return false;
    const kx::kxAttributes outLayout = inputLayout();
    int sourceNormal = 0, targetNormal = 0;
    zq::normalformat::ConvertRoutine convert = nullptr;
    if (!zq::normalformat::GetMethodAndOffsets(meshes[0]->getVBuffer()->GetAttributes(), normalFormat,
                                               outLayout, 0, sourceNormal, targetNormal, convert)) {
        return logged(error, "Unexpected vertex/normal format for hd geometry");
    }
    if (!countsFit(vertexCount, triangleCount)) {
        return logged(error, "Found too many vertices for simplification input");
    }
    // Counts beyond the node's cannot be reached: the buffers are never made larger than it.
    kx::kxPointer<kx::kxVertexBuffer> vertices =
        new kx::kxVertexBuffer(outLayout, int(std::min<uint64_t>(vertexCount, totalVertices)));
    kx::kxPointer<kx::kxIndexBuffer> indices =
        new kx::kxIndexBuffer(int(std::min<uint64_t>(3 * uint64_t(triangleCount), 3 * totalTriangles)));
    const size_t outStride = size_t(outLayout.GetVertexSize());
    const size_t outPosition = size_t(outLayout.GetPositionOffset());
    const size_t outFog = size_t(outLayout.GetFogOffset());
    const bool floatNormals = normalFormat == zq::NormalFloat;
    unsigned char* const outVertices = vertices->GetData();
    std::vector<uint32_t> firstUse, newSource;
    const auto copy = [&](size_t m, uint32_t materialId, uint32_t first, uint32_t added,
                          const uint32_t* sources) {
        const kx::kxVertexBuffer& source = *meshes[m]->getVBuffer();
        const unsigned char* const sourceVertices = source.GetData();
        const size_t sourceStride = size_t(source.GetAttributes().GetVertexSize());
        const size_t sourcePosition = size_t(source.GetAttributes().GetPositionOffset());
        const float fog = float(materialId);
        unsigned char* target = outVertices + size_t(first) * outStride;
        for (uint32_t i = 0; i < added; ++i, target += outStride) {
            const unsigned char* from = sourceVertices + size_t(sources[i]) * sourceStride;
            std::memcpy(target + outPosition, from + sourcePosition, 12);
            if (floatNormals) {
                copyFloatNormal(from + sourceNormal, target + targetNormal);
            } else {
                convert(from + sourceNormal, target + targetNormal);
            }
            std::memcpy(target + outFog, &fog, 4);
        }
    };
    if (!numberCorners(meshes, mask, sourceNormal, vertexCount, triangleCount, totalTriangles,
                       Numbering{indices->GetData(), &firstUse, &newSource}, error, maxMaterialId, copy)) {
        return false;
    }
    result = new kx::kxTriMesh(vertices.get(), indices.get());
    return true;
}

bool buildPackedSimplificationInput(const kx::kxNode& node, const std::vector<uint64_t>& mask,
                                    uint32_t normalFormat, uint32_t vertexCount, uint32_t triangleCount,
                                    PackedSimplificationInput& input, std::string& error) {
    input.vertexCount = input.indexCount = 0;
    input.maxMaterialId = 0;
    input.materials.clear();
    uint64_t totalVertices = 0, totalTriangles = 0;
    std::vector<const kx::kxTriMesh*> meshes;
    if (!collectMeshes(node, mask, meshes, totalVertices, totalTriangles, error)) return false;
    int targetNormal = 0;
    if (!zq::normalformat::GetMethodAndOffsets(meshes[0]->getVBuffer()->GetAttributes(), normalFormat,
                                               inputLayout(), 0, input.sourceNormal, targetNormal,
                                               input.toFloat)) {
        return logged(error, "Unexpected vertex/normal format for hd geometry");
    }
    input.normalFormat = normalFormat;
    if (!countsFit(vertexCount, triangleCount)) {
        return logged(error, "Found too many vertices for simplification input");
    }
    const size_t vertices = size_t(std::min<uint64_t>(vertexCount, totalVertices));
    const size_t indices = size_t(std::min<uint64_t>(3 * uint64_t(triangleCount), 3 * totalTriangles));
    if (input.positions.size() < 3 * vertices) input.positions.resize(3 * vertices);
    if (input.sources.size() < vertices) input.sources.resize(vertices);
    if (input.groupOf.size() < vertices) input.groupOf.resize(vertices);
    if (input.indices.size() < indices) input.indices.resize(indices);
    std::vector<uint32_t> materialOfMesh(meshes.size()), firstOfMesh(meshes.size()),
        addedOfMesh(meshes.size());
    float* const positions = input.positions.data();
    const unsigned char** const sources = input.sources.data();
    const auto copy = [&](size_t m, uint32_t materialId, uint32_t first, uint32_t added,
                          const uint32_t* numbered) {
        const kx::kxVertexBuffer& source = *meshes[m]->getVBuffer();
        const unsigned char* const sourceVertices = source.GetData();
        const size_t sourceStride = size_t(source.GetAttributes().GetVertexSize());
        const size_t sourcePosition = size_t(source.GetAttributes().GetPositionOffset());
        // The material as the fog channel of the input gives it back.
        materialOfMesh[m] = uint32_t(float(materialId));
        firstOfMesh[m] = first;
        addedOfMesh[m] = added;
        for (uint32_t i = 0; i < added; ++i) {
            const unsigned char* from = sourceVertices + size_t(numbered[i]) * sourceStride;
            std::memcpy(positions + 3 * size_t(first + i), from + sourcePosition, 12);
            sources[first + i] = from;
        }
    };
    uint32_t maxMaterialId = 0;
    if (!numberCorners(meshes, mask, input.sourceNormal, vertexCount, triangleCount, totalTriangles,
                       Numbering{input.indices.data(), &input.firstUse, &input.newSource}, error,
                       maxMaterialId, copy)) {
        return false;
    }
    input.maxMaterialId = maxMaterialId;
    input.vertexCount = vertexCount;
    input.indexCount = 3 * triangleCount;
    input.materials = materialOfMesh;
    std::sort(input.materials.begin(), input.materials.end());
    input.materials.erase(std::unique(input.materials.begin(), input.materials.end()), input.materials.end());
    for (size_t m = 0; m < meshes.size(); ++m) {
        const uint32_t rank =
            uint32_t(std::lower_bound(input.materials.begin(), input.materials.end(), materialOfMesh[m]) -
                     input.materials.begin());
        std::fill_n(input.groupOf.begin() + firstOfMesh[m], addedOfMesh[m], rank);
    }
    return true;
}

bool splitPackedSimplificationResult(PackedSimplificationInput& input, const uint32_t* indices,
                                     size_t indexCount, uint32_t targetFormat, kx::kxNode& outputNode,
                                     std::string& error) {
    kx::kxAttributes outLayout;
    outLayout.SetPositionChannels(3);
    outLayout.SetNormalChannels(3);
    int sourceNormal = 0, targetNormal = 0;
    zq::normalformat::ConvertRoutine convert = nullptr;
    if (!zq::normalformat::UpdateVertexAttribute(outLayout, 0, targetFormat) ||
        !zq::normalformat::GetMethodAndOffsets(inputLayout(), 0, outLayout, targetFormat, sourceNormal,
                                               targetNormal, convert)) {
        return false;
    }
    // Every vertex's material is one of the mesh it comes from: finite, whole and within
    // maxMaterialId. A triangle of the simplifier may still join two materials.
    const uint32_t* const groupOf = input.groupOf.data();
    const size_t groupCount = input.materials.size();
    struct Group {
        uint32_t indexCount = 0;
        uint32_t vertexCount = 0;
        kx::kxPointer<kx::kxVertexBuffer> vertices;
        kx::kxPointer<kx::kxIndexBuffer> indices;
        uint32_t cursor = 0;
    };
    std::vector<Group> groups(groupCount);
    indexCount = indexCount / 3 * 3;
    if (input.remap.size() < input.vertexCount) input.remap.resize(input.vertexCount);
    if (input.order.size() < input.vertexCount) input.order.resize(input.vertexCount);
    uint32_t* const remap = input.remap.data();
    uint32_t* const order = input.order.data();  // the used vertices in their first use
    std::fill(remap, remap + input.vertexCount, kNone);
    uint32_t used = 0;
    for (size_t i = 0; i < indexCount; i += 3) {
        for (int k = 0; k < 3; ++k) {
            if (indices[i + size_t(k)] >= input.vertexCount) {
                error = "index out of range in simplified mesh";
                return false;
            }
        }
        const uint32_t g = groupOf[indices[i]];
        if (groupOf[indices[i + 1]] != g || groupOf[indices[i + 2]] != g) {
            error = "inconsistent material across a triangle";
            return false;
        }
        Group& group = groups[g];
        group.indexCount += 3;
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = indices[i + size_t(k)];
            if (remap[v] == kNone) {
                remap[v] = group.vertexCount++;
                order[used++] = v;
            }
        }
    }
    bool any = false;
    for (Group& group : groups) {
        if (group.indexCount == 0) continue;
        group.vertices = new kx::kxVertexBuffer(outLayout, int(group.vertexCount));
        group.indices = new kx::kxIndexBuffer(int(group.indexCount));
        any = true;
    }
    // Each used vertex once: its normal to float as the input has it, then to targetFormat.
    const size_t outStride = size_t(outLayout.GetVertexSize());
    const size_t outPosition = size_t(outLayout.GetPositionOffset());
    const bool floatSource = input.normalFormat == zq::NormalFloat;
    const bool floatTarget = targetFormat == zq::NormalFloat;
    const float* const positions = input.positions.data();
    for (uint32_t u = 0; u < used; ++u) {
        const uint32_t v = order[u];
        Group& group = groups[groupOf[v]];
        unsigned char* out = group.vertices->GetData() + size_t(remap[v]) * outStride;
        std::memcpy(out + outPosition, positions + 3 * size_t(v), 12);
        // The input vertex's normal (sourceNormal is its offset in the input's layout); a float
        // normal copied once is copied again unchanged.
        const unsigned char* from = input.sources[v] + input.sourceNormal;
        if (floatSource && floatTarget) {
            copyFloatNormal(from, out + targetNormal);
            continue;
        }
        unsigned char staged[64];
        if (floatSource) {
            copyFloatNormal(from, staged + sourceNormal);
        } else {
            input.toFloat(from, staged + sourceNormal);
        }
        if (floatTarget) {
            copyFloatNormal(staged + sourceNormal, out + targetNormal);
        } else {
            convert(staged + sourceNormal, out + targetNormal);
        }
    }
    for (size_t i = 0; i < indexCount; i += 3) {
        Group& group = groups[groupOf[indices[i]]];
        uint32_t* written = group.indices->GetData() + group.cursor;
        written[0] = remap[indices[i]];
        written[1] = remap[indices[i + 1]];
        written[2] = remap[indices[i + 2]];
        group.cursor += 3;
    }
    for (size_t g = 0; g < groupCount; ++g) {
        if (!groups[g].vertices) continue;
        kx::kxPointer<kx::kxTriMesh> part =
            new kx::kxTriMesh(groups[g].vertices.get(), groups[g].indices.get());
        part->SetName(zq::zqMirror::PreFixNameWithMaterialId("", input.materials[g]));
        outputNode.AttachChild(part.get());
    }
    if (!any) {
        error = "no triangle were extracted";
        return false;
    }
    return true;
}

}  // namespace tq::server
