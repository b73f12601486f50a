#pragma once
// The GPU side of the streamed build: per source model (a piece of geometry many instances share)
// its triangle and feature-line buffers and the instances that show it, split into a direct and a
// mirrored set; the drawable list (ordered by cull mode, then id) and the loading-error list; the
// hide-low-definition bit (64) of the visual state table on instances whose high-definition
// geometry is drawable; GPU memory, load, unload and instance-update counters.
//
// Filled by the loader's main-thread request steps. No lock: every call runs on the thread that
// owns the GL context (but for the two formats, atomic, which the loader's scheduling thread reads).
// Source-model ids run from 1 to the build's largest id; the setters skip other ids (they come from
// build files) with one CRITICAL line per setter and build.
//
// Build set-up (setDMU) sizes the records from the build's geometric database and installs the
// static low-definition model (two geometries: culled, then not culled); the dynamic
// low-definition pair is uploaded a fragment per frame by the frame update, which also collects the
// scene's cut planes and classes the instances against them.

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxCutPlane.h"
#include "kxSceneGraph/kxGenericControllerInterface.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "rendering/kxGeometryUploader.h"
#include "skimwaveCore/zqBuildProperties.h"
#include "skimwaveCore/zqCullMode.h"
#include "wm4/Wm4Matrix4.h"
#include "wm4/Wm4Sphere3.h"

namespace kx {
class kxGLConfiguration;
class kxGLRenderer;
class kxShader;
}  // namespace kx

namespace zq {

class zqDMUInfo;
class zqGeometricDbCache;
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

    // a, b, c, d of the plane a x + b y + c z + d = 0.
    using PlaneEquation = std::array<float, 4>;

    struct InstanceSet {
        enum Variant { TRIANGLES = 0, FEATURES = 1 };
        InstanceSet() = default;
        InstanceSet(const InstanceSet&) = delete;
        InstanceSet& operator=(const InstanceSet&) = delete;
        ~InstanceSet() { releaseGPUObjects(); }

        // Builds, once, the variant's per-instance buffer (texture units 1 to 4: rows 0 to 3 of
        // each matrix, first three entries; fog: the instance id) and its vertex array object over
        // the geometry's buffers (divisor 0) and the per-instance buffer (divisor 1). Nothing for a
        // set without instances. Leaves no vertex array object bound.
        void bindInstancedVertexArray(const kx::kxPointer<kx::kxVertexBuffer>& vertexBuffer,
                                      const kx::kxPointer<kx::kxIndexBuffer>& indexBuffer,
                                      kx::kxShader* shader, kx::kxGLRenderer* renderer, bool featureVariant);
        // Deletes both vertex array objects and releases both per-instance buffers.
        void releaseGPUObjects();
        // One byte per instance: 1 when its sphere reaches a plane (distance <= radius), else 2.
        void classifyAgainstCutPlanes(const std::vector<PlaneEquation>& planes);

        InstancesOfSourceModel instances;
        // Per instance: 0 not computed, 1 the sphere reaches an enabled cut plane, 2 clear of all.
        std::vector<uint8_t> cutPlaneClasses;
        uint8_t drawnOnce = 0;          // set by the triangle passes when they draw the set
        uint8_t featuresDrawnOnce = 0;  // set by the feature pass
        kx::kxPointer<kx::kxVertexBuffer> instanceBuffers[2];  // per variant; null until first use
        uint32_t vertexArrays[2] = {0, 0};                     // per variant; 0 until first use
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

    // Drops the build: static low-definition models, records, lists, cut planes, running total,
    // build properties; cut planes are collected afresh at the next frame. The dynamic models,
    // counters, formats, flags and the visual state table stay.
    void clear();
    // Binds a build: clear, the descriptor's build properties, records 0 .. the database's largest
    // source-model id, and lowDefNode's two children (culled, then not culled) when it has exactly
    // two, each one installed when it is a geometry and uploaded at once. False, cleared, for an
    // invalid database or one without source model. GL thread.
    bool setDMU(const zqGeometricDbCache& cache, const zqDMUInfo& dmu, kx::kxPointer<kx::kxNode> lowDefNode);
    // The same with the node read from "<build local cache folder>/ld_static_baked.bin". A missing or
    // unreadable file: false, the manager untouched, one CRITICAL line when logOnFailure.
    bool setDMU(const zqGeometricDbCache& cache, const zqDMUInfo& dmu, bool logOnFailure);
    // Replaces the static low-definition models by the node's (as setDMU installs them; another shape
    // leaves none), the records kept: a build whose placements moved gets its occluders again.
    void setStaticLowDefModel(kx::kxPointer<kx::kxNode> lowDefNode);
    // Empties the drawable list; its records go to status 0 with buffers and instances kept. The
    // loading-error list stays. Called by the loader client under its lock.
    void discardMatrices();
    // A new dynamic low-definition pair: a given geometry is uploaded over the next frames and then
    // replaces the model in force; a null one releases that slot's model at once.
    void updateDynamicLowDef(kx::kxPointer<kx::kxGeometry> occluder,
                             kx::kxPointer<kx::kxGeometry> nonOccluder);
    void updateDynamicLowDefStats(uint64_t occluderTriangles, uint64_t nonOccluderTriangles,
                                  uint64_t totalTriangles, uint64_t recordCount);
    kx::kxGeometry* getLowDefModel(LowDefMeshCulling culling) const;
    kx::kxGeometry* getDynamicLowDefModel(bool occluder) const;
    // The uploader of a dynamic slot (its geometry is the one being uploaded).
    const kx::GeometryUploader& getDynamicLowDefUploader(bool occluder) const {
        return mDynamicUploaders[occluder ? 0 : 1];
    }
    static constexpr uint64_t kDynamicUploadBudget = 10485760;  // bytes a frame, both uploaders
    static constexpr uint32_t kCutPlanesChangedFlag = kx::kxScene::UPDATE_CUT_PLANES;  // 16384, root flags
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
    uint32_t getGeometryFormat() const { return mGeometryFormat.load(); }
    void setGeometryFormat(uint32_t format) { mGeometryFormat.store(format); }
    uint32_t getFeatureFormat() const { return mFeatureFormat.load(); }
    void setFeatureFormat(uint32_t format) { mFeatureFormat.store(format); }
    uint8_t getGeometryUpdateFlags() const { return mGeometryUpdateFlags; }
    void setGeometryUpdateFlagsConsumed() { mGeometryUpdateFlags = 0; }
    bool isIncrementalHDRendering() const { return mIncrementalHDRendering; }
    void setIncrementalHDRendering(bool on) { mIncrementalHDRendering = on; }
    bool isDrawSourceModelOnlyOnce() const { return mDrawSourceModelOnlyOnce; }
    // Stores the mode and clears every set's draw marks.
    void setDrawSourceModelOnlyOnce(bool on);
    void resetDrawSourceModelOnlyOnceFlags();
    // Stores the flag, then rebuilds bit 64 from scratch: cleared on every id, set on the instances
    // of the drawable records; raises the three geometry update flags.
    void setIncrementalHDRenderingAndResyncHideLowDefState(bool incremental);
    bool hasChanged() const { return mChanged; }

    // The instancing probe: the vertex array object, instanced draw and instanced array extensions,
    // GL 3.0 or later and the four entry points.
    static bool IsHardwareInstancingSupported(const kx::kxGLConfiguration& configuration);
    bool isHardwareInstancingSupported() const { return mHardwareInstancingSupported; }
    bool isHardwareInstancingEnabled() const { return mHardwareInstancingEnabled; }
    // Enabled only when supported; a change is logged.
    void setHardwareInstancingEnabled(bool enabled);

    // Cut planes of the last collection (enabled or not), held until the next one.
    const std::vector<kx::kxCutPlane*>& getCutPlaneList() const { return mCutPlanes; }
    // The enabled planes' equations the instances' classes refer to.
    const std::vector<PlaneEquation>& getCutPlaneEquations() const { return mEquationsInForce; }
    bool hasEnabledCutPlane() const { return mHasEnabledCutPlane; }
    bool hasGroupedCutPlane() const { return mHasGroupedCutPlane; }
    bool isDrawCutPlaneEdges() const { return mDrawCutPlaneEdges; }
    void setDrawCutPlaneEdges(bool on) { mDrawCutPlaneEdges = on; }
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

    // The frame update: cut planes, cut-plane classes, the dynamic upload, the scene's change flag.
    // Does nothing unless renderingContext is a kx::kxOpenGLPassRenderingContext with a scene.
    void updateController(void* renderingContext) override;
    void clearController() override {}

    static uint64_t BufferBytes(const kx::kxVertexBuffer* vb);
    static uint64_t BufferBytes(const kx::kxIndexBuffer* ib);

private:
    void setHideLowDef(const SourceModelGeometry& record, bool on);
    void installStaticLowDef(const kx::kxPointer<kx::kxNode>& lowDefNode);
    // The record of a setter's id; null, with the setter's one log line, out of range.
    SourceModelGeometry* recordForSetter(int id, const char* setter, bool& logged);
    void unlink(SourceModelGeometry& record, std::list<SourceModelGeometry*>& list);
    // Runs the resource's GPU load request to its end on the calling thread (CPU data kept unless its
    // type is under the dynamic-loading policy); false when no request can be made or it fails.
    static bool UploadNow(kx::kxDynamicLoadingResource* resource);
    void probeHardwareInstancing();
    void updateCutPlanes(kx::kxScene& root);
    void uploadDynamicLowDef();

    std::vector<SourceModelGeometry> mSourceModels;  // index = source-model id; record 0 unused
    uint64_t mGpuBytes = 0;                          // running total of the records' buffer bytes
    std::list<SourceModelGeometry*> mDrawable;       // by cull mode, then id
    std::list<SourceModelGeometry*> mLoadingErrors;  // in order of failure
    zqBuildProperties mBuildProperties;
    UpdateCountStats mUpdateCounts;
    std::atomic<uint32_t> mGeometryFormat;
    std::atomic<uint32_t> mFeatureFormat{0};
    zqVisualStateTable& mTable;
    uint32_t mMaxInstancePerSourceModel = 0;
    bool mChanged = true;
    bool mDrawSourceModelOnlyOnce = false;
    bool mIncrementalHDRendering = false;
    uint64_t mDynamicLowDefStats[4] = {0, 0, 0, 0};
    uint8_t mGeometryUpdateFlags = 0;
    bool mBadGeometryIdLogged = false;   // an out-of-range id was logged by setSourceModelGeometry
    bool mBadInstancesIdLogged = false;  // by setSourceModelGeometryInstances

    kx::kxPointer<kx::kxGeometry> mLowDef[2];         // static, by LowDefMeshCulling
    kx::kxPointer<kx::kxGeometry> mDynamicLowDef[2];  // in force: occluder, non-occluder
    kx::GeometryUploader mDynamicUploaders[2];        // the geometries being uploaded, same order
    std::vector<kx::kxCutPlane*> mCutPlanes;          // collected
    // One reference per collected plane: a plane the scene drops without flagging the change
    // stays valid until the next collection.
    std::vector<kx::kxPointer<kx::kxCutPlane>> mCutPlaneReferences;
    std::vector<PlaneEquation> mEnabledEquations;  // of this frame
    std::vector<PlaneEquation> mEquationsInForce;  // as of their last change
    bool mHasEnabledCutPlane = false;
    bool mHasGroupedCutPlane = false;
    bool mCutPlanesDirty = true;
    bool mDrawCutPlaneEdges = false;
    bool mHardwareInstancingSupported = false;
    bool mHardwareInstancingEnabled = false;
};

}  // namespace zq
