#pragma once
// Steps 4 to 7 of a geometric export output, on the source-model table of the instantiation:
//   retrieve3dData   every source model's geometry through the retriever (memory cache, disk cache,
//                    pool download) with the materials its meshes keep, its source form rebuilt
//                    when it carries one, appended to the temporary stream file
//   simplifyGeometry every source model's meshes reduced once, in place, so that together they keep
//                    the output's ratio of their triangles, those of a source model with many
//                    instances keeping more (the instance counts weigh the errors)
//   attachGeomToPs   each geometry leaf gets its copy of its source model's geometry (no
//                    product-structure format), or one file per source model and definition and the
//                    leaves' references to it (with one)
//   saveGeometryFile one scene object into one result file through the save driver of an extension
// and the tree helpers they use. Log lines are CRITICAL, "[job <id>] " first. One thread.

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "base/kxIoDevice.h"
#include "jobrenderer/geomexport/ExportParameters.h"
#include "jobrenderer/geomexport/SourceModelGeometryRetriever.h"
#include "jobrenderer/geomexport/SourceModelMaterials.h"
#include "jobrenderer/geomexport/SourceModelTable.h"
#include "jobs/TaskwellWorker.h"
#include "kxSceneGraph/kxFileStreamMeshDriver.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxMetadataInterface.h"

namespace geomexport {

// What the steps need of the running job; GeometryStepSolverHost adapts the job's solver.
class GeometryStepHost {
public:
    virtual ~GeometryStepHost() = default;
    virtual kx::kxProgressNotifierInterface& progress() = 0;
    // "[job <id>] "
    virtual std::string logPrefix() const = 0;
    // The cancellation of the job (its internal or external flag or its cancel interface).
    virtual bool cancelled() const = 0;
    virtual bool resultFileFolder(std::string& folder) = 0;
    virtual bool resultFileDevice(std::shared_ptr<kx::kxIoDeviceRandomAccess>& device,
                                  const std::string& name) = 0;
    virtual bool tmpWorkingFolder(std::string& folder) = 0;
    // The job's CPU count.
    virtual uint32_t maxCpu() const = 0;
};

class GeometryStepSolverHost : public GeometryStepHost {
public:
    explicit GeometryStepSolverHost(tq::TaskwellWorker::TaskwellSolverInterface& solver) : mSolver(solver) {}
    kx::kxProgressNotifierInterface& progress() override { return mSolver; }
    std::string logPrefix() const override { return "[job " + mSolver.getJobInfo().jobId + "] "; }
    bool cancelled() const override { return mSolver.shouldCancel(); }
    bool resultFileFolder(std::string& folder) override { return mSolver.getResultFileFolder(folder); }
    bool resultFileDevice(std::shared_ptr<kx::kxIoDeviceRandomAccess>& device,
                          const std::string& name) override {
        return mSolver.getResultFileDevice(device, name, kx::MimeTypeInfo::eFromName);
    }
    bool tmpWorkingFolder(std::string& folder) override { return mSolver.getTmpWorkingFolder(folder); }
    uint32_t maxCpu() const override { return uint32_t(std::max<uint64_t>(1, mSolver.getMaxCpu())); }

private:
    tq::TaskwellWorker::TaskwellSolverInterface& mSolver;
};

// The job-wide state of the steps, owned by the export context: the retriever is made on the first
// run of step 4 and kept, so that its counters add up over the tasks.
struct GeometryStepEnvironment {
    GeometryStepHost* host = nullptr;
    tq::TaskwellWorker::SolvingStats* stats = nullptr;  // may be null
    kx::http::HttpConnectionPool* connectionPool = nullptr;
    kx::http::HttpUrl sessionUrl;
    zqLoader::GeometricDataCache* geometricDataCache = nullptr;
    const zq::zqGeometricDbCache* geometricDb = nullptr;  // the source models' materials; may be null
    std::string geometryPoolId;
    zq::NormalFormat normalFormat = zq::NormalFloat;
    std::string tempStreamPath;            // <tmp>/temp.reb
    std::string simplificationStreamPath;  // <tmp>/simplif.reb
    std::unique_ptr<SourceModelGeometryRetriever> geometryRetriever;
    std::unique_ptr<SourceModelMaterials> sourceMaterials;  // made with the retriever
};

class ExportGeometryStreamer {
public:
    explicit ExportGeometryStreamer(GeometryStepEnvironment& environment) : mEnv(environment) {}

    // Step 4. True when done, when the output has no 3D format or when cancelled (the remaining
    // entries then have no geometry).
    bool retrieve3dData(SourceModelTable& sourceModels, const ExportOutputRecord& output);
    // Step 6; files go to <outputFolder>/<resultName>/ below the result folder with a
    // product-structure format.
    bool attachGeomToPs(SourceModelTable& sourceModels, const ExportOutputRecord& output,
                        const std::string& outputFolder, const std::string& resultName);

private:
    void fail(const std::string& message) const;

    GeometryStepEnvironment& mEnv;
    kx::kxFileStreamMeshDriver mStreamDriver;
};

// Step 5: nothing to do (true) without 3D format or without a ratio above 0 (a NaN included). The
// source models' geometries go under a temporary root with their instance counts, the working folder
// <tmp>/simplif is made, and all meshes are simplified in one run on the job's CPUs, the simplified
// meshes streamed into the simplification buffer file.
bool simplifyGeometry(GeometryStepEnvironment& environment, SourceModelTable& sourceModels,
                      const ExportOutputRecord& output);

// object into <subFolder>/<fileName> through the save driver of extension: the job's next result
// device when asked and the driver writes devices, else a file below the result folder.
bool saveGeometryFile(GeometryStepEnvironment& environment, const kx::kxPointer<kx::kxObject>& object,
                      const std::string& fileName, const std::string& subFolder, const std::string& extension,
                      const kx::SaveMeshOptions& options, bool useResultDevice);

// ---- tree helpers ----
void setMetadataRecursive(kx::kxSpatial* spatial, kx::kxMetadataInterface* metadata,
                          const kx::kxCancelInterfaceReadOnly* cancel);
// Unnamed spatials take the nearest named ancestor's name, else defaultName; each gets instance
// metadata (a new one without definition when it has none), whose empty definition map takes a copy
// of source's definition map; the same below.
void propagateNameAndInstanceMetadata(kx::kxSpatial* spatial, const std::string& defaultName,
                                      const kx::kxInstanceMetaData* source,
                                      const kx::kxCancelInterfaceReadOnly* cancel);
// A copy of node's structure sharing its geometries' buffers and instance metadata, the geometries
// taking material (or keeping theirs when null); null for a null node.
kx::kxPointer<kx::kxNode> cloneHierarchySharingGeometry(const kx::kxNode* node,
                                                        kx::kxMaterialState* material);
// Drops the CPU copies of the buffers below node that can be read again from their resource file.
void releaseGeometryCpuData(kx::kxNode* node);

}  // namespace geomexport
