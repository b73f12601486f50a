#pragma once
// Generation-data blobs of fixture projects, consistent with a box-shaped source model of a given
// triangle count: the counts, the simplification weights file (evenly spread steps down to 12
// triangles, every vertex used), one material, one voxel group of one voxel, the corners as convex
// hull, the bounds and the oriented box. The high-definition model (the ".brreb" scene file) is a
// closed double cone inside the box (a ring of vertices around its middle, a pole on top and below,
// one more triangle on the ring for an odd count) with normals, its mesh named for material 0.
// publishFixtureBlob stores the blob and the model in the directory double's geometry pool the way
// the conversion stores them.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "GendataTestSupport.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqMirror.h"
#include "skimwaveCore/zqPsConverterBlob.h"
#include "skimwaveCore/zqSimplificationWeights.h"
#include "skimwaveCore/zqVoxelGroup.h"

namespace gendatatest {

struct FixtureModel {
    uint32_t index = 0;           // names the model: sourceModelId(index)
    uint32_t triangles = 12;      // at least 12
    float size = 1.0f;            // edge length of the box
    float origin[3] = {0, 0, 0};  // its lowest corner
    uint32_t steps = 8;           // simplification records
};

template <typename T>
void appendLittleEndian(std::vector<uint8_t>& bytes, T value) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// The ".weights" content of a model of triangles triangles and vertices vertices: steps records
// whose reductions add up to triangles - 12, the last one first to apply (lowest weight).
inline std::vector<uint8_t> fixtureWeights(uint32_t triangles, uint32_t vertices, uint32_t steps) {
    const uint32_t removable = triangles > 12 ? triangles - 12 : 0;
    steps = std::max<uint32_t>(1, std::min(steps, std::max<uint32_t>(1, removable)));
    std::vector<uint8_t> bytes;
    appendLittleEndian<uint64_t>(bytes, zq::SimplificationWeightsHeader::kByteSize + 8ull * steps);
    appendLittleEndian<uint32_t>(bytes, triangles);
    appendLittleEndian<uint32_t>(bytes, vertices);
    appendLittleEndian<uint32_t>(bytes, steps);
    uint32_t left = removable;
    for (uint32_t i = 0; i < steps; ++i) {
        const uint32_t reduction = i + 1 == steps ? left : removable / steps;
        left -= reduction;
        appendLittleEndian<float>(bytes, float(steps - i));  // weights fall towards the first step
        appendLittleEndian<uint32_t>(bytes, reduction);
    }
    const uint32_t words = (vertices + 63) / 64;
    appendLittleEndian<uint32_t>(bytes, words);
    for (uint32_t w = 0; w < words; ++w) {
        const uint32_t bits = std::min<uint32_t>(64, vertices - w * 64);
        appendLittleEndian<uint64_t>(bytes, bits == 64 ? ~0ull : ((1ull << bits) - 1));
    }
    return bytes;
}

// Vertices of the high-definition model of triangles triangles (at least 12).
inline uint32_t fixtureVertexCount(uint32_t triangles) {
    triangles = std::max<uint32_t>(12, triangles);
    return triangles / 2 + 2 + triangles % 2;
}

// The ".brreb" bytes of the high-definition model of model.
inline std::string fixtureHighDefData(const FixtureModel& model) {
    const uint32_t triangles = std::max<uint32_t>(12, model.triangles);
    const uint32_t ring = triangles / 2;
    const uint32_t vertexCount = fixtureVertexCount(triangles);
    const float s = model.size, h = s * 0.5f;
    const Wm4::Vector3<float> centre(model.origin[0] + h, model.origin[1] + h, model.origin[2] + h);
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    kx::kxPointer<kx::kxVertexBuffer> vertices = new kx::kxVertexBuffer(layout, int(vertexCount));
    const auto put = [&](uint32_t v, const Wm4::Vector3<float>& offset) {
        vertices->Position3(int(v)) = centre + offset;
        Wm4::Vector3<float> normal = offset;
        normal.Normalize();
        vertices->Normal3(int(v)) = normal;
    };
    for (uint32_t v = 0; v < ring; ++v) {
        const float angle = 6.2831853f * float(v) / float(ring);
        put(v, Wm4::Vector3<float>(h * std::cos(angle), h * std::sin(angle), 0.0f));
    }
    put(ring, Wm4::Vector3<float>(0, 0, h));
    put(ring + 1, Wm4::Vector3<float>(0, 0, -h));
    kx::kxPointer<kx::kxIndexBuffer> indices = new kx::kxIndexBuffer(int(3 * triangles));
    uint32_t* out = indices->GetData();
    for (uint32_t v = 0; v < ring; ++v) {
        const uint32_t next = (v + 1) % ring;
        for (uint32_t i : {v, next, ring, next, v, ring + 1}) *out++ = i;
    }
    if (triangles % 2 == 1) {  // a fin on the first ring edge
        put(ring + 2, Wm4::Vector3<float>(h, 0, h * 0.5f));
        for (uint32_t i : {0u, 1u, ring + 2}) *out++ = i;
    }
    kx::kxPointer<kx::kxTriMesh> mesh = new kx::kxTriMesh(vertices.get(), indices.get());
    mesh->SetName(zq::zqMirror::PreFixNameWithMaterialId("box", 0));
    kx::kxPointer<kx::kxNode> node = new kx::kxNode();
    node->AttachChild(mesh.get());
    node->setMetadata(new zq::SourceModelPsMetadata());
    std::string data;
    kx::kxIoDeviceByteContainer<std::string> sink(data);
    zq::GeometryDriverHelper::saveData(sink, *node);
    return data;
}

// The blob of model; highDefSize is the size of its ".brreb" file.
inline zq::PsConverterBlob fixtureBlob(const FixtureModel& model, uint32_t highDefSize) {
    zq::PsConverterBlob blob;
    blob.sourceModelId = sourceModelId(model.index);
    blob.icount = 3 * std::max<uint32_t>(12, model.triangles);
    blob.vcount = fixtureVertexCount(model.triangles);
    blob.geometryCount = 1;
    blob.highDefRawSize = highDefSize;
    blob.highDefFileSize = highDefSize;
    blob.settings.unit = 6;
    blob.preSimplificationData = fixtureWeights(blob.icount / 3, blob.vcount, model.steps);
    blob.materials = {{'m', static_cast<uint8_t>(model.index % 13)}};
    const float* o = model.origin;
    const float s = model.size;
    for (int corner = 0; corner < 8; ++corner) {
        blob.convexHull.emplace_back(o[0] + ((corner & 1) ? s : 0.0f), o[1] + ((corner & 2) ? s : 0.0f),
                                     o[2] + ((corner & 4) ? s : 0.0f));
    }
    blob.aabbMin = Wm4::Vector3<float>(o[0], o[1], o[2]);
    blob.aabbMax = Wm4::Vector3<float>(o[0] + s, o[1] + s, o[2] + s);
    blob.obb.Center = (blob.aabbMin + blob.aabbMax) * 0.5f;
    blob.obb.Axis[0] = Wm4::Vector3<float>(1, 0, 0);
    blob.obb.Axis[1] = Wm4::Vector3<float>(0, 1, 0);
    blob.obb.Axis[2] = Wm4::Vector3<float>(0, 0, 1);
    blob.obb.Extent[0] = blob.obb.Extent[1] = blob.obb.Extent[2] = s * 0.5f;
    zqVisibler::VoxelGroup group;
    for (int a = 0; a < 3; ++a) group.boxExtents[a] = s * 0.5f;
    group.voxelCentres.emplace_back(blob.obb.Center);
    blob.voxelGroups.emplace_back();
    group.toByteArray(blob.voxelGroups.back());
    return blob;
}

inline zq::PsConverterBlob fixtureBlob(const FixtureModel& model) {
    return fixtureBlob(model, uint32_t(fixtureHighDefData(model).size()));
}

// Stores the blob of model (compressed), its high-definition model and their info documents in pool
// poolId of the double whose state folder is stateDir; returns the compressed size of the blob.
inline size_t publishFixtureBlob(const std::string& stateDir, const std::string& poolId,
                                 const FixtureModel& model) {
    const std::string highDef = fixtureHighDefData(model);
    const zq::PsConverterBlob blob = fixtureBlob(model, uint32_t(highDef.size()));
    const std::string raw = blobBytes(blob);
    const std::string packed = brotli(raw);
    const std::string folder = stateDir + "/geometrypool/" + poolId + "/sourcemodels/" + blob.sourceModelId;
    const std::string info = "{\"uncompressedsize\":" + std::to_string(raw.size()) + "}";
    writeFile(folder + "/generationdata.bin", packed);
    writeFile(folder + "/sourcemodeldata.bin", highDef);
    writeFile(folder + "/info.json", info);
    writeFile(folder + "/meta.json", "{\"uncompressedsize\":" + std::to_string(raw.size()) +
                                         ",\"datauncompressedsize\":" + std::to_string(highDef.size()) + "}");
    return packed.size();
}

}  // namespace gendatatest
