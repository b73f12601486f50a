#pragma once
// The geometric export solver (job type "export3d"): each task of the job through the export
// context, its geometry files, bills of materials and product structures written as result files.
// No GL context.
//
// Job errors: "Missing information to process the job" (InternalError); "Failed to load job export
// parameters" (FailToParsePayload: a short read, text that is not a JSON array, a refused output);
// "An empty export job was scheduled"; "Failed to load CoreTechno interface required by the solver"
// and "Failed to prepare geometric data cache" (FailToAllocateResources); "Failed to retrieve build
// static files" (FailToRetrieveResources) and the caches' own errors; "Canceled" or "Failed to
// process task #<i>, aborting" (ProcessingError).

#include <cstdint>
#include <memory>
#include <vector>

#include "jobrenderer/geomexport/ExportContext.h"
#include "jobrenderer/geomexport/ExportParameters.h"
#include "jobrenderer/geomexport/ProductStructure.h"
#include "jobrenderer/solvers/OpenGLCommonImplementation.h"

namespace zq {
class zqGeometricDbCache;
}

namespace tq {
namespace solvers {

class BomDriver;
class JsonDriver;
class MaterialStateCustomizerDefault;

class TaskwellSolverGeometricExport : public OpenGLCommonImplementation {
public:
    // Bytes the geometric data cache may keep on disk for the job's later tasks and outputs.
    static constexpr uint64_t kGeometricCacheDiskBytes = uint64_t(1) << 30;

    TaskwellSolverGeometricExport();
    ~TaskwellSolverGeometricExport() override;

    bool solve(std::unique_ptr<kx::kxIoDevice> payload, uint64_t payloadLength,
               TaskwellWorker::SolvingStats& stats) override;

private:
    std::unique_ptr<BomDriver> bomDriver;    // registered with the I/O manager for the solver's life
    std::unique_ptr<JsonDriver> jsonDriver;  // likewise

    bool processTask(geomexport::ExportTask& task, ExportContext& context,
                     MaterialStateCustomizerDefault& customizer, const std::string& outputFolder);
};

// A new geometric export solver, owned by the caller.
TaskwellWorker::TaskwellSolverInterface* createGeometricExportSolver();

}  // namespace solvers
}  // namespace tq
