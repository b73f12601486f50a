#pragma once
// The geometric database of a build, read-only once loaded: geometry instances (placement, box,
// source model), source models (key, vertex and index counts, materials) and the build's material
// records. Loaded from the static files a job fetches ("<name>.bin" in its cache folder) and written
// from the rows of the build's tables "Skimwave"."Geometries", "SourceModels", "Materials" and
// "SourceModelsMaterials".
//
// Layouts, little-endian, u32 unless told, f32 IEEE-754 single precision; each file starts with a
// 4-byte magic and the version 1:
//
//   "materials"          "ZQMA", version, material count M,
//                        M x (material build id, record length n, n bytes: zqMirror's record) in
//                        ascending build id (readers take them in any order and sort them),
//                        material id table length T, T x material build id (the source models'
//                        lists one after the other, in source-model order)
//   "sourcemodels"       "ZQSM", version, slot count S (largest source-model build id + 1),
//                        S x (vertex count, index count, material count, material offset into the
//                        table of "materials", 0 for an empty list, u8 key length k, k key
//                        bytes); slot 0 and ids without a row are zeros with an empty key
//   "geometryinstances"  "ZQGI", version, record count G, G x 80 bytes in ascending geometry id:
//                        geometry id (from 1, each once), source-model build id (1 to S - 1),
//                        placement 12 f32 (translation, then the 3 x 3 matrix row by row), box 6 f32
//                        (minimum x, y, z, then maximum x, y, z)
//
// Readers refuse another magic or version, a count larger than the bytes left, bytes after the
// layout, a material build id 0 or repeated, a material list outside the table, geometry ids out of
// order, a geometry id of 2^24 or more or beyond MaxGeometryIdFor(G), an instance of a source model
// outside S and a placement or box float that is not finite (NaN, infinity); the error names the
// file (and the geometry). Geometry ids are dense in a build (a few gaps are taken): the loader's and
// the export jobs' tables, sized by the largest id, stay within a few entries per geometry. Instances
// are indexed in source-model order, then geometry id.
//
// Working-set transformations change the placements and boxes in memory only (applyTransform), until
// resetAllTransforms brings back the loaded ones; they are not thread-safe: no reader may run
// meanwhile.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kxByteArrayLowFootprint.h"
#include "skimwaveCore/zqSourceModelInfoCache.h"
#include "wm4/kxGenericTransformation.h"

namespace zq {

// The rows of the build's four tables, as the writer takes them.
struct zqGeometricDbTables {
    struct Geometry {
        uint32_t geomId = 0;
        uint32_t sourceModelBuildId = 0;
        float xform[12] = {};
        float aabb[6] = {};
    };
    struct SourceModel {
        uint32_t buildId = 0;
        std::string key;  // the decoded key, at most 255 bytes
        uint32_t indexCount = 0;
        uint32_t vertexCount = 0;
    };
    struct Material {
        uint32_t buildId = 0;
        std::string record;
    };
    struct SourceModelMaterials {
        uint32_t buildId = 0;
        std::vector<uint32_t> materials;
    };
    std::vector<Geometry> geometries;
    std::vector<SourceModel> sourceModels;
    std::vector<Material> materials;
    std::vector<SourceModelMaterials> sourceModelsMaterials;
};

class zqGeometricDbCache {
public:
    static constexpr const char* kMaterials = "materials";
    static constexpr const char* kSourceModels = "sourcemodels";
    static constexpr const char* kGeometryInstances = "geometryinstances";
    static constexpr size_t kGeometryRecordSize = 80;
    // Geometry ids travel in float channels: every one is below 2^24.
    static constexpr uint32_t kMaxGeometryIdLimit = uint32_t(1) << 24;
    // The largest geometry id a file of count records may hold.
    static constexpr uint32_t MaxGeometryIdFor(uint32_t count) {
        return uint64_t(count) * 4 + 4096 < kMaxGeometryIdLimit ? count * 4 + 4096 : kMaxGeometryIdLimit - 1;
    }

    struct SourceModelRecord {
        uint32_t vertexCount = 0;
        uint32_t indexCount = 0;
        uint32_t materialCount = 0;
        uint32_t materialOffset = 0;
    };
    struct GeometryRecord {
        uint32_t sourceModelBuildId = 0;
        float xform[12] = {};
        float aabb[6] = {};
    };
    struct MaterialRecord {
        uint32_t buildId = 0;
        std::string record;
    };

    // Writes "materials", "sourcemodels" and "geometryinstances" with extension appended (".bin" for
    // a job's cache folder) into folder. Rows of build id 0, a key over 255 bytes, a repeated id or
    // a placement or box that is not finite fail with error; materials are written by build id.
    static bool writeGeometricDbFiles(const zqGeometricDbTables& tables, const std::string& folderUtf8,
                                      const std::string& extension, std::string& error);

    zqGeometricDbCache() = default;

    // The three files "<name>.bin" of folder; on failure the database is empty and getLastError says
    // which file and why.
    bool loadGeometricDbCache(const std::string& folderUtf8);
    // The same from the three files' bytes; errors name the files with prefix in front.
    bool loadGeometricDbCacheFromData(const std::string& materials, const std::string& sourceModels,
                                      const std::string& geometryInstances, const std::string& prefix);
    void clear();
    const std::string& getLastError() const { return mLastError; }

    bool isValid() const { return mValid; }
    uint32_t getMaxGeometryId() const { return mGeometryIds.empty() ? 0 : mGeometryIds.back(); }
    // Geometries held (ids with a record).
    uint32_t getGeometryCount() const { return uint32_t(mGeometryIds.size()); }
    uint32_t getMaxSourceModelId() const {
        return mSourceModels.empty() ? 0 : uint32_t(mSourceModels.size() - 1);
    }
    // Slots of source models, 0 included.
    uint32_t getSourceModelCount() const { return uint32_t(mSourceModels.size()); }
    uint32_t getMaxInstanceCountPerSourceModel() const { return mMaxInstances; }

    // Null for an id without geometry.
    const GeometryRecord* getGeometry(uint32_t geomId) const;
    // The 48-byte placement record and the box; null for an id without geometry.
    const float* getGeometryTransformation(uint32_t geomId) const;
    const float* getGeometryBox(uint32_t geomId) const;
    // The union of every geometry's box; false (lo 1e30, hi -1e30) when there is none.
    bool getGeometryBounds(float lo[3], float hi[3]) const;

    uint32_t getInstanceCount() const { return uint32_t(mInstanceGeomIds.size()); }
    uint32_t getGeometryIdOfInstance(uint32_t instanceIndex) const {
        return instanceIndex < mInstanceGeomIds.size() ? mInstanceGeomIds[instanceIndex] : 0;
    }

    // transformation after the placement of each listed geometry (world = transformation(placement(x)))
    // and, as its box, the bounds of the old box's corners so moved; an id listed twice moves twice. An
    // id without geometry, or a transformation that is not finite, refuses the whole call: nothing
    // changes and error (may be null) names the geometry or the transformation.
    bool applyTransform(const std::vector<int32_t>& geometryIds,
                        const kx::kxGenericTransformation<float>& transformation,
                        std::string* error = nullptr);
    // Every placement and box as loaded; false for an invalid database.
    bool resetAllTransforms();
    bool hasTransforms() const { return !mLoadedGeometries.empty(); }
    // Changes with every call that changed a placement (0 after a load).
    uint64_t getTransformStamp() const { return mTransformStamp; }

    // Zeros for an unknown id.
    SourceModelRecord getSourceModel(uint32_t sourceModelBuildId) const;
    // Its material build ids in stored order (empty for an unknown id).
    std::vector<uint32_t> getSourceModelMaterialTable(uint32_t sourceModelBuildId) const;
    const std::vector<uint32_t>& getMaterialIdTable() const { return mMaterialIds; }
    // In ascending build id.
    const std::vector<MaterialRecord>& getMaterials() const { return mMaterials; }
    std::shared_ptr<const SourceModelInfoCache> getSourceModelInfoCache() const { return mInfo; }

    // The source models that have instances, in build-id order, with their geometry ids.
    class SrcModelWithInstancesIterator {
    public:
        explicit SrcModelWithInstancesIterator(const zqGeometricDbCache& db);
        bool isNext() const { return mIndex < mDb.mInstanceRuns.size(); }
        uint32_t getSourceModelBuildId() const;
        const std::vector<uint32_t>& getInstances() const { return mInstances; }
        SrcModelWithInstancesIterator& operator++();

    private:
        void fill();
        const zqGeometricDbCache& mDb;
        size_t mIndex = 0;
        std::vector<uint32_t> mInstances;
    };

private:
    struct InstanceRun {
        uint32_t sourceModelBuildId;
        uint32_t first;  // into mInstanceGeomIds
        uint32_t count;
    };
    bool fail(const std::string& text);
    bool loadMaterials(const std::string& bytes, const std::string& path);
    bool loadSourceModels(const std::string& bytes, const std::string& path);
    bool loadGeometries(const std::string& bytes, const std::string& path);
    void indexInstances();

    bool mValid = false;
    std::string mLastError;
    std::vector<MaterialRecord> mMaterials;
    std::vector<uint32_t> mMaterialIds;
    std::vector<SourceModelRecord> mSourceModels;
    std::vector<uint32_t> mGeometryIds;             // ascending
    std::vector<GeometryRecord> mGeometries;        // in the order of mGeometryIds
    std::vector<GeometryRecord> mLoadedGeometries;  // as loaded, kept while transformed; else empty
    uint64_t mTransformStamp = 0;
    std::vector<uint32_t> mDenseIndex;  // id -> position + 1 (0: none), up to the largest id
    std::vector<uint32_t> mInstanceGeomIds;
    std::vector<InstanceRun> mInstanceRuns;
    uint32_t mMaxInstances = 0;
    std::shared_ptr<const SourceModelInfoCache> mInfo = std::make_shared<SourceModelInfoCache>();
};

}  // namespace zq
