#pragma once
// The vector export solver (job type "exportvector"): for every output of every task, one view of
// the build rendered by the kernel into colour, identifier and edge buffers, traced into edge-layer
// and area-layer paths, laid out on a millimetre page and written as an SVG, compressed SVG or PDF
// result file. With the worker's debug flag VectoDump the buffers, drawings and tracing stages go
// below <dump folder>/vecto.
//
// Job errors: "Missing information to process the job" (InternalError); "Failed to load job export
// parameters" (FailToParsePayload: a short read, text that is not a JSON array, a refused value, a
// page whose buffers pass the job's memory limit); "An empty export job was scheduled"; the set-up's
// errors; "Canceled" or "Failed to process task #<i>, aborting" (ProcessingError), the cause logged
// before.
//
// Solver thread only; OpenCV's thread count is set to the job's CPU count (process-wide).

#include <memory>

#include "jobrenderer/solvers/OpenGLCommonImplementation.h"
#include "jobrenderer/solvers/VectorExportParameters.h"

namespace tq {
namespace solvers {

class TaskwellSolverVectorialExport : public OpenGLCommonImplementation {
public:
    TaskwellSolverVectorialExport() = default;
    ~TaskwellSolverVectorialExport() override = default;

    bool solve(std::unique_ptr<kx::kxIoDevice> payload, uint64_t payloadLength,
               TaskwellWorker::SolvingStats& stats) override;
    // The task's scene, its outputs in order (the first failure ends the task), the scene's reset.
    bool processTask(const VectorialExportTask& task, bool severalOutputs);

private:
    bool renderOutput(const VectorialExportOutput& output, bool severalOutputs);
    void stamp(const char* reference);
};

// A new vector export solver, owned by the caller.
TaskwellWorker::TaskwellSolverInterface* createVectorialExportSolver();

}  // namespace solvers
}  // namespace tq
