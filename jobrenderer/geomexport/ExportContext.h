#pragma once
// tq::solvers::ExportContext: what the steps of a geometric export share for one solve, and the run
// of one task through them: the hierarchy and metadata once per task, then per output the product
// structure, its geometry (fetched, simplified, attached) and the saved geometry file and bill of
// materials. Steps 4 to 7 go through the context's ExportGeometrySteps.
//
// Result names: <outputFolder>[/output_<k> when the task has several outputs]/<resultName>.<format>,
// and <resultName>[_bom].<metadataFormat>. Every value the task's outputs share (hierarchy, part and
// instance tables) is read-only for the outputs: each output works on its own part table.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jobrenderer/geomexport/DataSessionRequests.h"
#include "jobrenderer/geomexport/ExportParameters.h"
#include "jobrenderer/geomexport/ProductStructure.h"
#include "jobs/TaskwellWorker.h"
#include "kxSceneGraph/kxMeshOptions.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxVariant.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpUrl.h"

namespace zq {
class zqGeometricDbCache;
class zqBuildProperties;
}  // namespace zq
namespace zqLoader {
class GeometricDataCache;
}

namespace tq {
namespace solvers {

class MaterialStateCustomizer;
class ExportContext;

// Steps 4 to 7 of one output, run on the context that owns them.
class ExportGeometrySteps {
public:
    virtual ~ExportGeometrySteps() = default;
    virtual bool retrieve3dData(geomexport::SourceModelTable& sourceModels,
                                const geomexport::ExportOutputRecord& output) = 0;
    virtual bool simplifyGeometry(geomexport::SourceModelTable& sourceModels,
                                  const geomexport::ExportOutputRecord& output) = 0;
    virtual bool attachGeomToPs(geomexport::SourceModelTable& sourceModels,
                                const geomexport::ExportOutputRecord& output, const std::string& outputPath,
                                const std::string& resultName) = 0;
    // Saves root as outputPath/fileName through the mesh driver of format; logs its own failure.
    virtual bool saveGeometryFile(kx::kxNode* root, const std::string& fileName,
                                  const std::string& outputPath, const std::string& format,
                                  const kx::SaveMeshOptions& options, bool useResultDevice) = 0;
    // Source models fetched: network, memory-cache and disk-cache count and bytes. False when no
    // source model was ever asked for.
    virtual bool getFetchStatistics(uint64_t counters[6]) const = 0;
};

class ExportContext {
public:
    struct Settings {
        kx::http::HttpConnectionPool* connectionPool = nullptr;
        kx::http::HttpUrl sessionUrl;  // data-session endpoint: geometry pool downloads
        kx::http::HttpUrl backendUrl;  // proxy back-end: data-session requests
        std::string dataSessionId;
        const zq::zqBuildProperties* buildProperties = nullptr;
        TaskwellWorker::TaskwellSolverInterface* solver = nullptr;  // job information, result files
        kx::kxProgressNotifierInterface* progress = nullptr;        // progress and cancellation
        const MaterialStateCustomizer* customizer = nullptr;
        const zq::zqGeometricDbCache* geometricDb = nullptr;
        zqLoader::GeometricDataCache* geometricDataCache = nullptr;
        TaskwellWorker::SolvingStats* stats = nullptr;
        std::string jobId;
        std::string buildId;
        std::string tmpWorkingFolder;
    };
    using StepsFactory = std::unique_ptr<ExportGeometrySteps> (*)(ExportContext& context);

    // steps makes the context's geometry steps (null: outputs asking for any file fail).
    ExportContext(Settings settings, StepsFactory steps);
    virtual ~ExportContext();
    ExportContext(const ExportContext&) = delete;
    ExportContext& operator=(const ExportContext&) = delete;

    // Steps 1 to 7 for task; statistics is emptied first. True when every step of every output
    // succeeded.
    bool runExport(const geomexport::ExportTask& task, const std::string& outputFolder,
                   kx::kxVariant::kxVariantMapImpl& statistics, const zq::TransformManager* transforms,
                   kx::kxProgressNotifierInterface& progress);

    const Settings& getSettings() const { return mSettings; }
    const std::string& getTempStreamPath() const { return mTempStreamPath; }
    const std::string& getSimplificationStreamPath() const { return mSimplificationStreamPath; }
    ExportGeometrySteps* getGeometrySteps() const { return mSteps.get(); }
    // "[job <id>] ".
    std::string logPrefix() const { return "[job " + mSettings.jobId + "] "; }

private:
    bool failStep(const char* step, kx::kxProgressNotifierInterface& progress) const;
    bool runOutput(const geomexport::ExportTask& task, size_t index, const std::string& outputFolder,
                   const std::vector<HierarchyExportResult>& hierarchy,
                   const geomexport::ExportPartMap& parts, geomexport::ExportInstanceMap& instances,
                   kx::kxVariant::kxVariantMapImpl& durations, const zq::TransformManager* transforms,
                   kx::kxProgressNotifierInterface& progress);

    Settings mSettings;
    std::string mTempStreamPath;            // <tmp working folder>/temp.reb
    std::string mSimplificationStreamPath;  // <tmp working folder>/simplif.reb
    std::unique_ptr<ExportGeometrySteps> mSteps;
};

// Per output: the five progress weights of steps 3 to 7.
std::vector<double> outputStepWeights(const geomexport::ExportOutputRecord& output);

}  // namespace solvers
}  // namespace tq
