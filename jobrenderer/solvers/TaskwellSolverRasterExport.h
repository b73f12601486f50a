#pragma once
// The raster export solver (job type "exportraster"): for every output of every task, one image of
// the build rendered by the kernel and written as a result file in PNG, JPEG or WebP, with, when
// asked, the image of the geometry identifiers seen in each pixel (24 bits over red, green, blue,
// low byte in red; PNG unless the output is PNG or WebP).
//
// Job errors: "Missing information to process the job" (InternalError); "Failed to load job export
// parameters" (FailToParsePayload: a short read, text that is not a JSON array, a refused value,
// final images beyond the job's memory limit); "An empty export job was scheduled"; the set-up's
// errors; "Canceled" or "Failed to process task #<i>, aborting" (ProcessingError) unless the task
// already said why.

#include <cstdint>
#include <memory>
#include <string>

#include "jobrenderer/solvers/OpenGLCommonImplementation.h"
#include "jobrenderer/solvers/RasterExportParameters.h"
#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/kxProgressNotifier.h"

namespace tq {
namespace solvers {

class TaskwellSolverRasterExport : public OpenGLCommonImplementation {
public:
    TaskwellSolverRasterExport() = default;
    ~TaskwellSolverRasterExport() override = default;

    bool solve(std::unique_ptr<kx::kxIoDevice> payload, uint64_t payloadLength,
               TaskwellWorker::SolvingStats& stats) override;
    bool processTask(const RasterExportTask& task, bool severalOutputs);

private:
    bool renderOutput(const RasterOutputParameters& output, bool severalOutputs);
};

// What a job gives every shot of its outputs: the folder of the final buffers' swap files, its memory
// limit in MB, and the disk cache the retriever keeps between shots (1 << 23 bytes when the job
// renders several outputs, else 0).
struct RasterShotResources {
    std::string swapFolder;
    uint64_t maxMemoryMB = 0;
    uint64_t retainedBytes = 0;
};

// One output through the kernel: its camera, its background, the shot. color is RGB8, or RGBA8 with a
// transparent background; ids is RGB8 when the output includes the identifier image, else null.
// accumulated (may be null) receives the shot's instance states. False when the kernel fails or is
// cancelled.
bool renderRasterOutput(tqRendererKernel& kernel, const RasterOutputParameters& output,
                        const RasterShotResources& resources, kx::kxProgressNotifierBase& progress,
                        kx::kxPointer<kx::kxImage>& color, kx::kxPointer<kx::kxImage>& ids,
                        zq::ScreenshotStateBuffer* accumulated);

// A new raster export solver, owned by the caller.
TaskwellWorker::TaskwellSolverInterface* createRasterExportSolver();

}  // namespace solvers
}  // namespace tq
