/*
 * Solves a vectorial export job by rendering each output once as images and turning these into a
 * vector document. solve reads and checks the job, starts the renderer and runs the tasks;
 * processTask prepares one scene for all outputs of a task. renderOutput then goes through plan,
 * shot, composition and saving, each needing the result of the one before. A false from any of
 * these steps ends the job.
 */
#include "jobrenderer/solvers/TaskwellSolverVectorialExport.h"

#include <opencv2/core/utility.hpp>
#include <utility>
#include <vector>

#include "jobrenderer/kernel/tqRendererKernel.h"
#include "jobrenderer/solvers/RasterCamera.h"
#include "jobrenderer/solvers/VectorOutputDrawing.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"

namespace tq {
namespace solvers {

TaskwellWorker::TaskwellSolverInterface* createVectorialExportSolver() {
    return new TaskwellSolverVectorialExport();
}

// The watcher is optional; without one the stamps do nothing.
void TaskwellSolverVectorialExport::stamp(const char* reference) {
    if (memoryAndCpuWatcher != nullptr) memoryAndCpuWatcher->stampReference(reference);
}

bool TaskwellSolverVectorialExport::solve(std::unique_ptr<kx::kxIoDevice> payload, uint64_t payloadLength,
                                          TaskwellWorker::SolvingStats& stats) {
    // Clamped to 1 to 1024: a limit of 0 becomes 1 and 5000 becomes 1024, which also keeps the
    // conversion to int in range. The setting holds for OpenCV in the whole process, not just this
    // job.
    cv::setNumThreads(int(std::max<uint64_t>(1, std::min<uint64_t>(getMaxCpu(), 1024))));
    cv::setUseOptimized(true);
    kx::kxVariant::kxVariantListImpl items;
    if (!readJob(std::move(payload), payloadLength, items)) return false;
    std::vector<VectorialExportTask> tasks;
    // The parser takes the memory limit because it checks the rendered buffers of each output
    // itself, so solve has no size check of its own.
    if (!parseVectorialExportTasks(tasks, items, getMaxMemoryMB())) {
        failJob(FailToParsePayload, "Failed to load job export parameters");
        return false;
    }
    if (tasks.empty()) {
        failJob(FailToParsePayload, "An empty export job was scheduled");
        return false;
    }

    kx::kxProgressNotifierGroupCloser jobGroup;
    beginStepGroupWeights({0.05, 0.9, 0.05}, 1.0, &jobGroup);
    jobGroup.attach(this);
    if (!initializeRendering()) return false;
    const bool severalOutputs = tasks.size() > 1 || tasks.front().outputs.size() > 1;
    changeCurrentStep(1);
    if (!runTasks(tasks.size(), [&](size_t i) { return processTask(tasks[i], severalOutputs); }))
        return false;
    changeCurrentStep(2);
    return finalizeRendering(stats);
}

bool TaskwellSolverVectorialExport::processTask(const VectorialExportTask& task, bool severalOutputs) {
    if (!prepareTaskScene(task.taskContext)) return false;
    if (!runEqualSteps(task.outputs.size(),
                       [&](size_t k) { return renderOutput(task.outputs[k], severalOutputs); }))
        return false;
    return clearApplicativeContext();
}

bool TaskwellSolverVectorialExport::renderOutput(const VectorialExportOutput& output, bool severalOutputs) {
    kx::kxProgressNotifierGroupCloser group;
    beginStepGroupWeights({0.96f, 0.02f, 0.02f}, 1.0, &group);
    group.attach(this);
    const WorkerDebugOptions& debug = getJobInfo().debugOptions;
    const std::string dumpFolder =
        debug.isDebugModeEnabled(VectoDump) ? debug.getDumpFolder() : std::string();
    VectorOutputPlan plan;
    // The plan has to come first, as the pixel size of the shot is taken from plan.layout.
    if (!planVectorOutput(output, dumpFolder, jobLogPrefix(), plan)) return false;

    // One shot of the view in vectorisation mode on opaque white: colour, identifiers and the edge
    // buffer, edges between objects and feature lines twice the raster export's width.
    kx::kxPointer<kx::kxCamera> camera(new kx::kxCamera());
    buildCamera(output.camera, *camera);
    tqRendererKernel& kernel = *getRendererKernel();
    stamp("start renderScreenshot");
    kx::kxPointer<kx::kxImage> color, idBuffer, edges;
    // Around the white colour, the bare values mean a supersampling of 1, no checker plane, no
    // transparency, no flat shading and edge mode 2, the number the raster parser gives
    // "objectidsandfeatures".
    const bool rendered = kernel.renderScreenshot(
        *camera, uint32_t(plan.layout.pixelWidth), uint32_t(plan.layout.pixelHeight), 1, false,
        Wm4::ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f), false, false, 2, getTemporaryWorkingFolder(),
        getMaxMemoryMB(), severalOutputs ? 8388608 : 0, color, &idBuffer, &edges, nullptr, *this,
        &editScreenshotStates(), output.camera.dMin > 0.0f ? output.camera.dMin : -1.0f, 2.0f);
    // Besides a missing image, identifiers that are not 3 bytes a pixel or edges that are not 4
    // count as a failed rendering, before composeVectorDocument gets them.
    if (!rendered || !color || !idBuffer || !edges || idBuffer->GetFormat() != kx::kxImage::IT_RGB888 ||
        edges->GetFormat() != kx::kxImage::IT_RGBA8888) {
        if (!shouldCancel()) KX_LOG_CRITICAL(nullptr) << jobLogPrefix() << "Screenshot rendering failed";
        return false;
    }
    stamp("renderScreenshot done");

    changeCurrentStep(1);
    stamp("Start vectorization");
    std::shared_ptr<kx::svg::Document> document;
    if (!composeVectorDocument(output, plan, *color, *idBuffer, *edges, document)) return false;
    stamp("Generate final result");
    // Nothing below reads the images, so they are let go before the result is written.
    color = nullptr;
    idBuffer = nullptr;
    edges = nullptr;

    changeCurrentStep(2);
    {
        // The inner block ends this device reference before the debug documents are saved.
        std::shared_ptr<kx::kxIoDeviceRandomAccess> device;
        if (!getResultFileDevice(device, output.resultPath, kx::MimeTypeInfo::eFromName)) return false;
        if (!saveVectorDocument(*document, *device, output.format)) return false;
    }
    // This result is the output's result: a false here fails the output although its file is
    // already saved.
    return saveVectorDebugDocuments(*document, output, plan);
}

}  // namespace solvers
}  // namespace tq
