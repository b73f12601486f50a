/*
 * Solves a raster export job from its payload to the saved images. solve reads and checks the
 * whole job before it starts the renderer, then gives each task to processTask, which prepares the
 * scene and has renderOutput handle the outputs. renderOutput renders through renderRasterOutput,
 * then saves the colour image and, when asked for, the identifier image. The outputs share the
 * solver's kernel and screenshot states, so the scene frame is set again before each shot. A false
 * from any of these steps ends the job.
 */
#include "jobrenderer/solvers/TaskwellSolverRasterExport.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "jobrenderer/kernel/tqRendererKernel.h"
#include "jobrenderer/solvers/ExportSchemaDefaults.h"
#include "jobrenderer/solvers/RasterCamera.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxImageOptions.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"

namespace tq {
namespace solvers {

// The parser checks a job against the schema's limit only, so a larger limit there would let
// through values the kernel does not take.
static_assert(schemadefaults::kMaxSupersampling == tqRendererKernel::kMaxSupersampling,
              "a job takes the supersampling the kernel renders");

namespace {

bool saveImage(const kx::kxImage& image, kx::kxIoDevice& device, const std::string& format, int32_t quality) {
    if (kx::kxIoManager::msInstance == nullptr) return false;
    kx::SaveImageOptions options;
    options.quality = quality;
    return kx::kxIoManager::msInstance->imageIOManager.saveImage(image, device, format, nullptr, options);
}

// Debug copies are best effort: an empty path is skipped and the result of the save is dropped, so
// a failed copy does not fail the output.
void saveDebugCopy(const kx::kxImage& image, const std::string& path) {
    if (path.empty() || kx::kxIoManager::msInstance == nullptr) return;
    kx::kxIoManager::msInstance->imageIOManager.saveImage(image, path, nullptr, kx::SaveImageOptions());
}

}  // namespace

TaskwellWorker::TaskwellSolverInterface* createRasterExportSolver() {
    return new TaskwellSolverRasterExport();
}

// color and ids are written on success only, and ids comes back null when the output has no
// identifier buffer. The scene frame is not set here: the caller gives it to the kernel
// beforehand.
bool renderRasterOutput(tqRendererKernel& kernel, const RasterOutputParameters& output,
                        const RasterShotResources& resources, kx::kxProgressNotifierBase& progress,
                        kx::kxPointer<kx::kxImage>& color, kx::kxPointer<kx::kxImage>& ids,
                        zq::ScreenshotStateBuffer* accumulated) {
    kx::kxPointer<kx::kxCamera> camera(new kx::kxCamera());
    buildCamera(output.camera, *camera);
    // The kernel composes the background under the supersampled picture: the checker ground plane,
    // or the plain colour, opaque unless the output is transparent.
    Wm4::ColorRGBA background = output.backgroundColor;
    // A parsed "#336699" carries alpha 0; for a jpeg output, which is never transparent, this
    // turns it into alpha 1.
    if (!output.transparentBackground) background.A() = 1.0f;
    kx::kxPointer<kx::kxImage> rendered, kernelIds;
    // The kernel fits near and far to the visiblers the view sees, near not below "dmin" when given
    // (-1 otherwise).
    if (!kernel.renderScreenshot(*camera, output.width, output.height, output.supersampling,
                                 output.checkerBackground, background, output.transparentBackground,
                                 output.flatShading, output.edgeDetectMode, resources.swapFolder,
                                 resources.maxMemoryMB, resources.retainedBytes, rendered,
                                 output.includeIdBuffer ? &kernelIds : nullptr, nullptr, nullptr, progress,
                                 accumulated, output.camera.dMin > 0.0f ? output.camera.dMin : -1.0f, 1.0f) ||
        !rendered || (output.includeIdBuffer && !kernelIds)) {
        // Also reached when the kernel reports success but a requested image is missing, so after
        // a true result callers use color, and ids if requested, without a null test.
        return false;
    }
    color = rendered;
    ids = kernelIds;
    return true;
}

bool TaskwellSolverRasterExport::solve(std::unique_ptr<kx::kxIoDevice> payload, uint64_t payloadLength,
                                       TaskwellWorker::SolvingStats& stats) {
    kx::kxVariant::kxVariantListImpl items;
    if (!readJob(std::move(payload), payloadLength, items)) return false;
    std::vector<RasterExportTask> tasks;
    if (!parseRasterExportTasks(tasks, items)) {
        failJob(FailToParsePayload, "Failed to load job export parameters");
        return false;
    }
    if (tasks.empty()) {
        failJob(FailToParsePayload, "An empty export job was scheduled");
        return false;
    }
    // Megabytes to bytes, where 0 means no limit. With 512 MB the limit is 536870912 bytes, so a
    // transparent 10000 x 10000 output with identifiers, 700000000 bytes, is refused. Each output
    // is measured alone, and before initializeRendering, so an oversized one costs no rendering.
    const uint64_t limit = getMaxMemoryMB() << 20;
    for (const RasterExportTask& task : tasks) {
        for (const RasterOutputParameters& output : task.outputs) {
            if (limit != 0 && output.finalImageBytes() > limit) {
                KX_LOG_CRITICAL(nullptr)
                    << jobLogPrefix() << "Received an incorrect job: the final images of '" << output.name
                    << "' (" << output.finalImageBytes() << " bytes) pass the job's memory limit of "
                    << getMaxMemoryMB() << " MB ('resolution')";
                failJob(FailToParsePayload, "Failed to load job export parameters");
                return false;
            }
        }
    }

    kx::kxProgressNotifierGroupCloser jobGroup;
    // One weight for each step: initialisation, the tasks, finalisation. The changeCurrentStep
    // indices below count from 0 and must match them.
    beginStepGroupWeights({0.05, 0.9, 0.05}, 1.0, &jobGroup);
    jobGroup.attach(this);
    if (!initializeRendering()) return false;
    if (memoryAndCpuWatcher != nullptr) memoryAndCpuWatcher->stampReference("Init GL export done");
    changeCurrentStep(1);
    // front() relies on the empty-job test above. Two tasks count as several even with one output
    // each.
    const bool severalOutputs = tasks.size() > 1 || tasks.front().outputs.size() > 1;
    if (!runTasks(tasks.size(), [&](size_t i) { return processTask(tasks[i], severalOutputs); }))
        return false;
    changeCurrentStep(2);
    if (memoryAndCpuWatcher != nullptr) memoryAndCpuWatcher->stampReference("Start GL export finalization");
    const bool done = finalizeRendering(stats);
    if (done && memoryAndCpuWatcher != nullptr)
        memoryAndCpuWatcher->stampReference("Finalize GL export done");
    return done;
}

// The scene is prepared once and serves all outputs of the task. The context is cleared only after
// they have succeeded; a failure returns before that.
bool TaskwellSolverRasterExport::processTask(const RasterExportTask& task, bool severalOutputs) {
    if (!prepareTaskScene(task.exportContext)) return false;
    if (!runEqualSteps(task.outputs.size(),
                       [&](size_t k) { return renderOutput(task.outputs[k], severalOutputs); }))
        return false;
    return clearApplicativeContext();
}

bool TaskwellSolverRasterExport::renderOutput(const RasterOutputParameters& output, bool severalOutputs) {
    kx::kxProgressNotifierGroupCloser group;
    // The number of weights follows the steps taken: changeCurrentStep(2) is reached only with an
    // identifier image.
    if (output.includeIdBuffer) {
        beginStepGroupWeights({0.96, 0.02, 0.02}, 1.0, &group);
    } else {
        beginStepGroupWeights({0.98, 0.02}, 1.0, &group);
    }
    group.attach(this);
    // The scene frame of the output places the checker ground plane.
    Wm4::Vector3<float> front, up, right;
    sceneFrameOf(output.sceneFrame, *getJobInfo().buildProperties, front, up, right);
    getRendererKernel()->setSceneFrame(front, up, right);
    kx::kxPointer<kx::kxImage> color, idImage;
    RasterShotResources resources;
    resources.swapFolder = getTemporaryWorkingFolder();
    resources.maxMemoryMB = getMaxMemoryMB();
    // A disk cache between the shots of a job that renders several.
    resources.retainedBytes = severalOutputs ? uint64_t(1) << 23 : 0;
    if (!renderRasterOutput(*getRendererKernel(), output, resources, *this, color, idImage,
                            &editScreenshotStates())) {
        // A cancelled job also lands here, and is not logged as a failure.
        if (!shouldCancel()) KX_LOG_CRITICAL(nullptr) << jobLogPrefix() << "Screenshot rendering failed";
        return false;
    }

    changeCurrentStep(1);
    std::shared_ptr<kx::kxIoDeviceRandomAccess> device;
    if (!getResultFileDevice(device, output.colorResultFileName, kx::MimeTypeInfo::eFromName) ||
        !saveImage(*color, *device, output.format, output.formatQuality)) {
        KX_LOG_CRITICAL(nullptr) << jobLogPrefix()
                                 << "Failed to retrieve result device or write raster image";
        return false;
    }
    const tqRendererKernel& kernel = *getRendererKernel();
    const bool debugCopies = kernel.getDebugOptions().isDebugModeEnabled(KernelDebugOptions::DumpTiles);
    if (debugCopies) saveDebugCopy(*color, kernel.getDebugFilePath("final_color.png"));
    // The result and any debug copy are written, so this reference to the pixels is dropped before
    // the identifier image is saved.
    color = nullptr;
    if (output.includeIdBuffer) {
        changeCurrentStep(2);
        // Lets go of the colour file's device before the pointer is filled for the second file.
        device.reset();
        // Identifiers are saved at quality 100 whatever the job's formatquality, in the format
        // picked by assignRasterResultFileNames.
        if (!getResultFileDevice(device, output.idResultFileName, kx::MimeTypeInfo::eFromName) ||
            !saveImage(*idImage, *device, output.idImageFormat, 100)) {
            KX_LOG_CRITICAL(nullptr) << jobLogPrefix()
                                     << "Failed to retrieve result device or write raster id image";
            return false;
        }
        if (debugCopies) saveDebugCopy(*idImage, kernel.getDebugFilePath("final_ids.png"));
    }
    return true;
}

}  // namespace solvers
}  // namespace tq
