#pragma once
// The GPU side of the streamed build: per source model (a piece of geometry many instances share)
// its triangle and feature-line buffers and the instances that show it, split into a direct and a
// mirrored set; the drawable list (ordered by cull mode, then id) and the loading-error list; the
// hide-low-definition bit (64) of the visual state table on instances whose high-definition
// geometry is drawable; GPU memory, load, unload and instance-update counters.
//
// Filled by the loader's main-thread request steps. No lock: every call runs on the thread that
// owns the GL context. Source-model ids run from 1 to the build's largest id; the setters skip other
// ids (they come from build files) with one CRITICAL line per setter and build.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxGenericControllerInterface.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "skimwaveCore/zqBuildProperties.h"
#include "skimwaveCore/zqCullMode.h"
#include "wm4/Wm4Matrix4.h"
#include "wm4/Wm4Sphere3.h"

namespace zq {

class zqVisualStateTable;

class zqGeometryManager : public kx::kxGenericControllerInterface {
public:
    enum GeometryUpdateFlags : uint8_t {
        GF_InstancesChanged = 1,
        GF_GeometryAdded = 2,
        GF_GeometryRemoved = 4
    };
    enum LowDefMeshCulling { LD_CULLED = 0, LD_NOT_CULLED = 1 };

    // The instances of one set: ids, matrices and bounding spheres, in owned arrays of one count.
    class InstancesOfSourceModel {
    public:
        InstancesOfSourceModel() = default;
        // Copies the three vectors only when they have the same length; otherwise stays empty.
        InstancesOfSourceModel(const std::vector<Wm4::Matrix4<float>>& matrices, const std::vector<int>& ids,
                               const std::vector<Wm4::Sphere3<float>>& spheres);
        void swap(InstancesOfSourceModel& other);
        void clear();
        uint32_t getCount() const { return mCount; }
        const int* getIds() const { return mIds.get(); }
        const Wm4::Matrix4<float>* getMatrices() const { return mMatrices.get(); }
        const Wm4::Sphere3<float>* getSpheres() const { return mSpheres.get(); }

    private:
        std::unique_ptr<int[]> mIds;
        std::unique_ptr<Wm4::Matrix4<float>[]> mMatrices;
        std::unique_ptr<Wm4::Sphere3<float>[]> mSpheres;
        uint32_t mCount = 0;
    };

    struct InstanceSet {
        InstancesOfSourceModel instances;
        // Per instance: 0 not computed, 1 the sphere reaches an enabled cut plane, 2 clear of all.
        std::vector<uint8_t> cutPlaneClasses;
        uint8_t drawnOnce = 0;          // set by the triangle passes when they draw the set
        uint8_t featuresDrawnOnce = 0;  // set by the feature pass
    };

    struct SourceModelGeometry {
        enum Status : uint8_t { ST_NONE = 0, ST_DRAWABLE = 1, ST_LOADING_ERROR = 2 };
        std::unique_ptr<InstanceSet> directInstances;    // null without direct instances
        std::unique_ptr<InstanceSet> mirroredInstances;  // negative-determinant matrices; null when none
        kx::kxPointer<kx::kxVertexBuffer> vertexBuffer;
        kx::kxPointer<kx::kxIndexBuffer> indexBuffer;
        kx::kxPointer<kx::kxVertexBuffer> featureVertexBuffer;  // null when features are not loaded
        kx::kxPointer<kx::kxIndexBuffer> featureIndexBuffer;
        bool inList = false;                                     // listPosition is valid
        std::list<SourceModelGeometry*>::iterator listPosition;  // node in the drawable or error list
        uint8_t status = ST_NONE;
        uint8_t cutPlaneClassesOutdated = 0;
        uint8_t loadingError = 0;
        uint8_t cullMode = CullNone;
        uint8_t getCullMode() const { return cullMode; }
        bool hasInstanceSet() const { return directInstances || mirroredInstances; }
    };

    struct UpdateCountStats {
        uint64_t loadCount = 0;          // geometry set with a vertex buffer
        uint64_t unloadCount = 0;        // geometry set without one
        uint64_t matrixUpdateCount = 0;  // instance sets replaced
        UpdateCountStats& operator+=(const UpdateCountStats& other);
    };

    struct ResourceStatistics {
        uint64_t vertexBufferBytes = 0;
        uint64_t indexBufferBytes = 0;
        uint64_t instancedVertexBufferBytes = 0;
        uint64_t instancedIndexBufferBytes = 0;
        uint64_t instanceCount = 0;
        uint64_t sourceModelCount = 0;
        uint64_t instancedSourceModelCount = 0;
        uint64_t triangleCount = 0;
        uint64_t instancedSourceModelTriangleCount = 0;
        uint64_t instancedTriangleCount = 0;
        uint64_t dynamicLowDefStats[4] = {0, 0, 0, 0};
        void clear() { *this = ResourceStatistics(); }
    };

    // The table is not owned and must outlive the manager.
    zqGeometryManager(zqVisualStateTable& table, uint32_t geometryFormat);
    ~zqGeometryManager() override;
    zqGeometryManager(const zqGeometryManager&) = delete;
    zqGeometryManager& operator=(const zqGeometryManager&) = delete;

    // Drops the build: records, lists, running total, build properties. Counters, formats, flags
    // and the visual state table stay.
    void clear();
    // Records for source-model ids 0 .. largestId, all at status 0, after a clear; false (cleared,
    // no records) for 0. The build set-up calls it with the geometric database's largest id.
    bool allocateSourceModels(uint32_t largestSourceModelId, uint32_t maxInstancePerSourceModel);
    uint32_t getSourceModelCount() const { return uint32_t(mSourceModels.size()); }
    const SourceModelGeometry* getSourceModel(int id) const;

    // A load passes its converted buffers (features null when not loaded); an unload four nulls,
    // cull mode 3 and false. The manager takes its own references.
    void setSourceModelGeometry(int id, kx::kxVertexBuffer* vb, kx::kxIndexBuffer* ib,
                                kx::kxVertexBuffer* featureVb, kx::kxIndexBuffer* featureIb,
                                CullMode cullMode, bool loadingError);
    // Exchanges the record's sets with the given ones (null removes that set): afterwards the
    // caller's pointers hold the previous instances.
    void setSourceModelGeometryInstances(int id, std::unique_ptr<InstancesOfSourceModel>& direct,
                                         std::unique_ptr<InstancesOfSourceModel>& mirrored);
    // Status and list membership from the record's content.
    void updateSourceModel(SourceModelGeometry& record);

    const std::list<SourceModelGeometry*>& getDrawableSourceModelGeometries() const { return mDrawable; }
    const std::list<SourceModelGeometry*>& getLoadingErrorSourceModelGeometries() const {
        return mLoadingErrors;
    }
    const zqBuildProperties& getBuildProperties() const { return mBuildProperties; }
    void setBuildProperties(const zqBuildProperties& properties) { mBuildProperties = properties; }
    uint32_t getMaxInstancePerSourceModel() const { return mMaxInstancePerSourceModel; }
    uint32_t getGeometryFormat() const { return mGeometryFormat; }
    void setGeometryFormat(uint32_t format) { mGeometryFormat = format; }
    uint32_t getFeatureFormat() const { return mFeatureFormat; }
    void setFeatureFormat(uint32_t format) { mFeatureFormat = format; }
    uint8_t getGeometryUpdateFlags() const { return mGeometryUpdateFlags; }
    void setGeometryUpdateFlagsConsumed() { mGeometryUpdateFlags = 0; }
    bool isIncrementalHDRendering() const { return mIncrementalHDRendering; }
    void setIncrementalHDRendering(bool on) { mIncrementalHDRendering = on; }
    bool isDrawSourceModelOnlyOnce() const { return mDrawSourceModelOnlyOnce; }
    void setDrawSourceModelOnlyOnce(bool on) { mDrawSourceModelOnlyOnce = on; }
    bool hasChanged() const { return mChanged; }
    void setDynamicLowDefStats(const uint64_t stats[4]);

    void getUpdateCountStats(UpdateCountStats& out, bool reset);
    static uint64_t estimateInstanceMemoryUsage(uint64_t instanceCount) { return 85 * instanceCount; }
    // 64 bytes per source-model record.
    uint64_t computeMemoryUsage() const { return 64 * uint64_t(mSourceModels.size()); }
    uint64_t getSourceModelMemoryConsumption() const { return mGpuBytes; }
    // Triangle vertex and index bytes of one source model (features not included); 0 out of range.
    uint64_t getSourceModelMemoryConsumption(int id) const;
    ResourceStatistics getStatistics() const;
    // hasVertexBuffer: whether the record has triangle vertices; ids: direct then mirrored, sorted.
    void debugGetSourceModelInfo(int id, bool& hasVertexBuffer, std::vector<int>& ids) const;
    void onLoaderInitialized();

    void updateController(void* renderingContext) override;
    void clearController() override {}

    static uint64_t BufferBytes(const kx::kxVertexBuffer* vb);
    static uint64_t BufferBytes(const kx::kxIndexBuffer* ib);

private:
    void setHideLowDef(const SourceModelGeometry& record, bool on);
    // The record of a setter's id; null, with the setter's one log line, out of range.
    SourceModelGeometry* recordForSetter(int id, const char* setter, bool& logged);
    void unlink(SourceModelGeometry& record, std::list<SourceModelGeometry*>& list);

    std::vector<SourceModelGeometry> mSourceModels;  // index = source-model id; record 0 unused
    uint64_t mGpuBytes = 0;                          // running total of the records' buffer bytes
    std::list<SourceModelGeometry*> mDrawable;       // by cull mode, then id
    std::list<SourceModelGeometry*> mLoadingErrors;  // in order of failure
    zqBuildProperties mBuildProperties;
    UpdateCountStats mUpdateCounts;
    uint32_t mGeometryFormat;
    uint32_t mFeatureFormat = 0;
    zqVisualStateTable& mTable;
    uint32_t mMaxInstancePerSourceModel = 0;
    bool mChanged = true;
    bool mDrawSourceModelOnlyOnce = false;
    bool mIncrementalHDRendering = false;
    uint64_t mDynamicLowDefStats[4] = {0, 0, 0, 0};
    uint8_t mGeometryUpdateFlags = 0;
    bool mBadGeometryIdLogged = false;   // an out-of-range id was logged by setSourceModelGeometry
    bool mBadInstancesIdLogged = false;  // by setSourceModelGeometryInstances
};

}  // namespace zq
