#pragma once
// Generation-data blobs of fixture projects, consistent with a box-shaped source model of a given
// triangle count: the counts, the simplification weights file (evenly spread steps down to 12
// triangles, every vertex used), one material, one voxel group of one voxel, the corners as convex
// hull, the bounds and the oriented box. publishFixtureBlob stores one in the directory double's geometry
// pool the way the conversion stores it.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "GendataTestSupport.h"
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

inline zq::PsConverterBlob fixtureBlob(const FixtureModel& model) {
    zq::PsConverterBlob blob;
    blob.sourceModelId = sourceModelId(model.index);
    blob.icount = 3 * std::max<uint32_t>(12, model.triangles);
    blob.vcount = std::max<uint32_t>(8, model.triangles / 2 + 2);
    blob.geometryCount = 1;
    blob.highDefRawSize = blob.icount * 4 + blob.vcount * 12;
    blob.highDefFileSize = blob.highDefRawSize / 2;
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

// Stores the blob of model (compressed) with its info documents in pool poolId of the double whose
// state folder is stateDir; returns the compressed size.
inline size_t publishFixtureBlob(const std::string& stateDir, const std::string& poolId,
                                 const FixtureModel& model) {
    const zq::PsConverterBlob blob = fixtureBlob(model);
    const std::string raw = blobBytes(blob);
    const std::string packed = brotli(raw);
    const std::string folder = stateDir + "/geometrypool/" + poolId + "/sourcemodels/" + blob.sourceModelId;
    const std::string info = "{\"uncompressedsize\":" + std::to_string(raw.size()) + "}";
    writeFile(folder + "/generationdata.bin", packed);
    writeFile(folder + "/info.json", info);
    writeFile(folder + "/meta.json", info);
    return packed.size();
}

}  // namespace gendatatest
