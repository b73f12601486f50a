#pragma once
// A small build on disk for the loader client's tests: its geometric database (written with the
// streaming core's own writer), a local geometry pool holding one triangle mesh per source model,
// and the build descriptor that points at them.
//
//   <root>/db/{materials,sourcemodels,geometryinstances}.bin
//   <root>/builds/b1                      repository folder of the build
//   <root>/sourcemodels/prj/data/..       the pool (the local-pool retriever's layout)
//   <root>/cache                          local cache folder ("ld_dynamic.bin")

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxDirUtils.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "skimwaveCore/zqMirror.h"
#include "streaming/cache/GeometricDataRetrieverPoolImplementation.h"
#include "streaming/cache/tests/CacheTestFolder.h"
#include "streaming/cache/zqDMUInfo.h"

namespace kxtest {

struct BuildInstance {
    uint32_t geometryId;
    float xform[12];  // translation, then the 3 x 3 matrix row by row
    float box[6];     // minimum x, y, z, maximum x, y, z
};

struct BuildSourceModel {
    uint32_t id;
    uint32_t triangles;  // of its one mesh (3 vertices per triangle)
    std::vector<BuildInstance> instances;
    std::vector<uint32_t> materials;  // build-wide material ids
};

// An instance placed at (x, y, z) with the identity matrix (or a mirror along x) and a box of edge
// `edge` around it.
inline BuildInstance placedInstance(uint32_t geometryId, float x, float y, float z, float edge,
                                    bool mirrored = false) {
    BuildInstance instance{geometryId, {x, y, z, mirrored ? -1.0f : 1.0f, 0, 0, 0, 1, 0, 0, 0, 1}, {}};
    const float h = edge * 0.5f;
    const float box[6] = {x - h, y - h, z - h, x + h, y + h, z + h};
    std::copy(box, box + 6, instance.box);
    return instance;
}

class LoaderTestBuild {
public:
    explicit LoaderTestBuild(const std::vector<BuildSourceModel>& models) : mModels(models) { write(); }

    const std::string& root() const { return mFolder.path(); }
    std::string dbFolder() const { return root() + "/db"; }
    std::string cacheFolder() const { return root() + "/cache"; }
    zq::zqGeometricDbCache& db() { return mDb; }
    const std::vector<BuildSourceModel>& models() const { return mModels; }

    // The build descriptor: local pool, normals as floats, no per-build sub-folder.
    zq::zqDMUInfo dmu() const {
        kx::kxVariant::kxVariantMapImpl map;
        map["buildid"] = kx::kxVariant(std::string("b1"));
        map["projectid"] = kx::kxVariant(std::string("prj"));
        map["normalformat"] = kx::kxVariant(std::string("float"));
        zq::zqBuildProperties properties;
        properties.initFromMap(map);
        return zq::zqDMUInfo(zq::zqDMUInfo::LocalGeometryPool, kx::http::HttpUrl(), "", properties,
                             root() + "/builds/b1", cacheFolder(), "", false);
    }

    // Writes bytes as "ld_dynamic.bin" of the cache folder.
    void writeDynamicLowDef(const std::vector<uint8_t>& bytes) const {
        std::ofstream(cacheFolder() + "/ld_dynamic.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // One mesh of `triangles` triangles, float normals, named with material index 0.
    static std::vector<uint8_t> sceneBytes(uint32_t triangles) {
        kx::kxAttributes layout;
        layout.SetPositionChannels(3);
        layout.SetNormalChannels(3);
        const int count = int(triangles * 3);
        kx::kxVertexBuffer* vertices = new kx::kxVertexBuffer(layout, count);
        kx::kxIndexBuffer* indices = new kx::kxIndexBuffer(count, kx::kxIndexBuffer::IBT_32BIT);
        for (int v = 0; v < count; ++v) {
            vertices->Position3(v) = Wm4::Vector3<float>(float(v % 3), float(v / 3), float(v % 2));
            vertices->Normal3(v) = Wm4::Vector3<float>(0.0f, 0.0f, 1.0f);
            indices->GetData()[v] = uint32_t(v);
        }
        kx::kxTriMesh* mesh = new kx::kxTriMesh(vertices, indices);
        mesh->SetName(zq::zqMirror::PreFixNameWithMaterialId("mesh", 0));
        kx::kxPointer<kx::kxNode> root(new kx::kxNode());
        root->AttachChild(mesh);
        std::vector<char> bytes;
        kx::kxIoDeviceByteContainer<std::vector<char>> device(bytes);
        zq::GeometryDriverHelper helper;
        EXPECT_TRUE(helper.saveData(device, kx::kxPointer<kx::kxObject>(root.get()), nullptr, true));
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

private:
    static std::string keyOf(uint32_t id) {
        return std::string("k") + char('A' + id % 26) + std::to_string(id);
    }

    void write() {
        zq::zqGeometricDbTables tables;
        for (const BuildSourceModel& model : mModels) {
            tables.sourceModels.push_back(
                {model.id, keyOf(model.id), model.triangles * 3, model.triangles * 3});
            for (const BuildInstance& instance : model.instances) {
                zq::zqGeometricDbTables::Geometry geometry;
                geometry.geomId = instance.geometryId;
                geometry.sourceModelBuildId = model.id;
                std::copy(instance.xform, instance.xform + 12, geometry.xform);
                std::copy(instance.box, instance.box + 6, geometry.aabb);
                tables.geometries.push_back(geometry);
            }
            if (!model.materials.empty()) {
                tables.sourceModelsMaterials.push_back({model.id, model.materials});
                for (uint32_t material : model.materials) {
                    bool known = false;
                    for (const auto& m : tables.materials) known = known || m.buildId == material;
                    if (!known) tables.materials.push_back({material, "m"});
                }
            }
        }
        std::sort(tables.geometries.begin(), tables.geometries.end(),
                  [](const auto& a, const auto& b) { return a.geomId < b.geomId; });
        std::string error;
        kx::kxDirUtils::MkpathUtf8(dbFolder());
        kx::kxDirUtils::MkpathUtf8(cacheFolder());
        kx::kxDirUtils::MkpathUtf8(root() + "/builds/b1");
        ASSERT_TRUE(zq::zqGeometricDbCache::writeGeometricDbFiles(tables, dbFolder(), ".bin", error))
            << error;
        ASSERT_TRUE(mDb.loadGeometricDbCache(dbFolder())) << mDb.getLastError();
        const std::string data = root() + "/sourcemodels/prj/data";
        for (const BuildSourceModel& model : mModels) {
            const std::string key = keyOf(model.id);
            const std::string path = zqLoader::GeometricDataRetrieverPoolImplementation::SourceModelFilePath(
                data, kx::kxByteArrayLowFootprint(reinterpret_cast<const uint8_t*>(key.data()),
                                                  uint32_t(key.size())));
            kx::kxDirUtils::MkpathUtf8(path.substr(0, path.rfind('/')));
            const std::vector<uint8_t> bytes = sceneBytes(model.triangles);
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }

    TempFolder mFolder;
    std::vector<BuildSourceModel> mModels;
    zq::zqGeometricDbCache mDb;
};

}  // namespace kxtest
