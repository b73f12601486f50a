/*
 * Turns an export job's JSON payload into image files, one output at a time. solve reads, parses
 * and checks the whole job before initializeRendering, so a malformed or oversized job ends before
 * any rendering set-up. It then runs processTask per task, which prepares the scene, calls
 * renderOutput per output and clears the context; renderOutput gets its images from
 * renderRasterOutput and writes them to result devices. Failures travel up as false, and solve
 * turns a failed task into the job error. Progress groups nest the same way: job, tasks, outputs,
 * steps of an output.
 */
#include "jobrenderer/solvers/TaskwellSolverRasterExport.h"

#include <algorithm>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "jobrenderer/kernel/ScreenshotCamera.h"
#include "jobrenderer/kernel/tqRendererKernel.h"
#include "jobrenderer/solvers/RasterBackground.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxImageOptions.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"
#include "skimwaveCore/zqGeometricDbCache.h"

namespace tq {
namespace solvers {

namespace {

// Without an image manager this returns false, which renderOutput reports like a failed write.
bool saveImage(const kx::kxImage& image, kx::kxIoDevice& device, const std::string& format, int32_t quality) {
    if (kx::kxIoManager::msInstance == nullptr) return false;
    kx::SaveImageOptions options;
    options.quality = quality;
    return kx::kxIoManager::msInstance->imageIOManager.saveImage(image, device, format, nullptr, options);
}

// The save's result is dropped, so a debug copy that cannot be written never fails the job.
void saveDebugCopy(const kx::kxImage& image, const std::string& path) {
    if (path.empty() || kx::kxIoManager::msInstance == nullptr) return;
    kx::kxIoManager::msInstance->imageIOManager.saveImage(image, path, nullptr, kx::SaveImageOptions());
}

// Near and far of the camera around the build's geometry boxes it sees; the near distance not
// below the output's "dmin" when given.
void fitToBuildDepth(const tqRendererKernel& kernel, const RasterOutputParameters& output,
                     kx::kxCamera& camera) {
    const zq::zqGeometricDbCache* db = kernel.getGeometricDbCache();
    // Without a valid cache the camera keeps the near 1 and far 10 that buildCamera gave it.
    if (db == nullptr || !db->isValid()) return;
    std::vector<ScreenshotBoxCorners> boxes;
    boxes.reserve(db->getInstanceCount());
    for (uint32_t instance = 0; instance < db->getInstanceCount(); ++instance) {
        const float* box = db->getGeometryBox(db->getGeometryIdOfInstance(instance));
        if (box == nullptr) continue;
        ScreenshotBoxCorners corners;
        for (int c = 0; c < 8; ++c) {
            // Bits 0, 1 and 2 of c choose x, y and z from the corner at box[0..2] or the opposite
            // one at box[3..5]. For c = 5 (binary 101) the corner is box[3], box[1], box[5].
            corners.corners[c] =
                Wm4::Vector3<float>(box[(c & 1) ? 3 : 0], box[(c & 2) ? 4 : 1], box[(c & 4) ? 5 : 2]);
        }
        boxes.push_back(corners);
    }
    float nearDistance = 0.0f, farDistance = 0.0f;
    visibleDepthRange(camera, boxes, nearDistance, farDistance);
    // dMin is -1 when not given; the floor is then a hundred-thousandth of the far distance, at
    // least 1e-6, which keeps it above zero. A far distance of 5000 gives 0.05; one of 0.01 would
    // give 1e-7 and is raised to 1e-6.
    const float minNear =
        output.camera.dMin > 0.0f ? output.camera.dMin : std::max(1e-6f, farDistance * 1e-5f);
    fitCameraDepthRange(camera, nearDistance, farDistance, minNear);
}

}  // namespace

TaskwellWorker::TaskwellSolverInterface* createRasterExportSolver() {
    return new TaskwellSolverRasterExport();
}

bool renderRasterOutput(tqRendererKernel& kernel, const RasterOutputParameters& output,
                        kx::kxProgressNotifierBase& progress, kx::kxPointer<kx::kxImage>& color,
                        kx::kxPointer<kx::kxImage>& ids, zq::ScreenshotStateBuffer* accumulated) {
    kx::kxPointer<kx::kxCamera> camera(new kx::kxCamera());
    buildCamera(output.camera, *camera);
    fitToBuildDepth(kernel, output, *camera);
    kx::kxPointer<kx::kxImage> rendered, kernelIds;
    ScreenshotImages images;
    images.color = &rendered;
    // The identifiers also tell the background from the geometry.
    images.id = &kernelIds;
    // A kernel that reports success but leaves either image null counts as failed too, since both
    // are dereferenced below.
    if (!kernel.renderScreenshot(*camera, int(output.width), int(output.height), int(output.supersampling),
                                 progress, images) ||
        !rendered || !kernelIds) {
        return false;
    }
    const zq::ScreenshotStateBuffer* states = kernel.getLastScreenshotStates();
    // Reached only after a successful shot, so a failed or cancelled one adds no states to
    // accumulated.
    if (accumulated != nullptr && states != nullptr) states->accumulate(*accumulated);
    ids = rgbIdentifierImage(kernelIds);
    // ids is null for an identifier format that cannot be converted; color then becomes null as
    // well and the call fails. ids is filled whether or not the output asks for an identifier
    // file.
    color = ids ? composeRasterBackground(*rendered, *ids, output) : nullptr;
    return color && ids;
}

bool TaskwellSolverRasterExport::solve(std::unique_ptr<kx::kxIoDevice> payload, uint64_t payloadLength,
                                       TaskwellWorker::SolvingStats& stats) {
    kx::kxVariant document;
    // Collects every payload problem. It is acted on only after the job information check, so a
    // job with both faults reports the missing information.
    bool readable = true;
    // A length of 0 skips reading and is no read error: the task list stays empty and the job ends
    // as an empty one.
    if (payloadLength > 0) {
        std::string text;
        // Tested before resize, which throws for a length above max_size.
        if (!payload || payloadLength > text.max_size()) {
            readable = false;
        } else {
            text.resize(size_t(payloadLength));
            size_t got = 0;
            // readBytes may deliver less than asked, so reading goes on until the text is full or
            // a read returns 0. With 10 bytes announced and reads of 6 and then 0, got stays 6 and
            // the payload is refused.
            while (got < text.size()) {
                const size_t part = payload->readBytes(&text[got], text.size() - got);
                if (part == 0) break;
                got += part;
            }
            readable = got == text.size();
        }
        std::string error;
        if (readable && !kx::json::Json2Variant::LoadFromString(text, document, error)) {
            KX_LOG_CRITICAL(nullptr) << jobLogPrefix() << "The job data is not JSON: " << error;
            readable = false;
        } else if (readable && !document.isList()) {
            KX_LOG_CRITICAL(nullptr) << jobLogPrefix() << "The job data is not a JSON array";
            readable = false;
        } else if (!readable) {
            KX_LOG_CRITICAL(nullptr) << jobLogPrefix() << "Short read of the job data (" << payloadLength
                                     << " bytes announced)";
        }
    }
    payload.reset();
    const TaskwellWorker::JobInfo& job = getJobInfo();
    if (!job.buildProperties || !job.proxyBackendUrl || !job.dataSessionBackendUrl) {
        failJob(InternalError, "Missing information to process the job");
        return false;
    }
    // A named list lets the conditional below yield a reference on both sides instead of a
    // temporary.
    static const kx::kxVariant::kxVariantListImpl noTasks;
    std::vector<RasterExportTask> tasks;
    if (!readable || !parseRasterExportTasks(tasks, document.isList() ? *document.toList() : noTasks)) {
        failJob(FailToParsePayload, "Failed to load job export parameters");
        return false;
    }
    if (tasks.empty()) {
        failJob(FailToParsePayload, "An empty export job was scheduled");
        return false;
    }
    // Megabytes to bytes: 512 becomes 536870912. A limit of 0 turns the check off. Each output is
    // measured alone, not summed, as outputs are rendered one after another.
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
    // Shares of set-up, tasks and finalization; changeCurrentStep below uses their indices 0 to 2.
    beginStepGroupWeights({0.05, 0.9, 0.05}, 1.0, &jobGroup);
    jobGroup.attach(this);
    if (!initializeRendering()) return false;
    if (memoryAndCpuWatcher != nullptr) memoryAndCpuWatcher->stampReference("Init GL export done");
    changeCurrentStep(1);
    // Two tasks of one output each also count as several. front() relies on the empty check above.
    const bool severalOutputs = tasks.size() > 1 || tasks.front().outputs.size() > 1;
    {
        // The inner block ends this group before changeCurrentStep(2), which is meant for the
        // job's group.
        kx::kxProgressNotifierGroupCloser taskGroup;
        beginStepGroupWeights(std::vector<double>(tasks.size(), 1.0), 1.0, &taskGroup);
        taskGroup.attach(this);
        for (size_t i = 0; i < tasks.size(); ++i) {
            changeCurrentStep(int(i));
            if (processTask(tasks[i], severalOutputs)) continue;
            // Cancellation also arrives as a failed task, so it is asked for first. The index in
            // the other message counts from 0: the first task is #0.
            if (shouldCancel()) {
                failJob(ProcessingError, "Canceled");
            } else {
                failJob(ProcessingError, "Failed to process task #" + std::to_string(i) + ", aborting");
            }
            return false;
        }
    }
    changeCurrentStep(2);
    if (memoryAndCpuWatcher != nullptr) memoryAndCpuWatcher->stampReference("Start GL export finalization");
    const bool done = finalizeRendering(stats);
    if (done && memoryAndCpuWatcher != nullptr)
        memoryAndCpuWatcher->stampReference("Finalize GL export done");
    return done;
}

bool TaskwellSolverRasterExport::processTask(const RasterExportTask& task, bool severalOutputs) {
    (void)severalOutputs;  // the kernel keeps no retained data between shots yet
    if (!prepareTaskScene(task.exportContext)) return false;
    // A task without outputs opens no progress group, but its scene is still prepared and cleared.
    if (!task.outputs.empty()) {
        kx::kxProgressNotifierGroupCloser outputsGroup;
        beginStepGroupWeights(std::vector<double>(task.outputs.size(), 1.0), 1.0, &outputsGroup);
        outputsGroup.attach(this);
        for (size_t k = 0; k < task.outputs.size(); ++k) {
            changeCurrentStep(int(k));
            if (!renderOutput(task.outputs[k])) return false;
        }
    }
    return clearApplicativeContext();
}

bool TaskwellSolverRasterExport::renderOutput(const RasterOutputParameters& output) {
    kx::kxProgressNotifierGroupCloser group;
    // The weights must match the steps below: step 2 exists only when the identifier image is
    // written.
    if (output.includeIdBuffer) {
        beginStepGroupWeights({0.96, 0.02, 0.02}, 1.0, &group);
    } else {
        beginStepGroupWeights({0.98, 0.02}, 1.0, &group);
    }
    group.attach(this);
    kx::kxPointer<kx::kxImage> color, idImage;
    if (!renderRasterOutput(*getRendererKernel(), output, *this, color, idImage, &editScreenshotStates())) {
        // A cancelled shot logs nothing here; solve reports it as "Canceled".
        if (!shouldCancel()) KX_LOG_CRITICAL(nullptr) << jobLogPrefix() << "Screenshot rendering failed";
        return false;
    }

    changeCurrentStep(1);
    std::shared_ptr<kx::kxIoDeviceRandomAccess> device;
    // The order matters: device is dereferenced only once getResultFileDevice has succeeded.
    if (!getResultFileDevice(device, output.colorResultFileName, kx::MimeTypeInfo::eFromName) ||
        !saveImage(*color, *device, output.format, output.formatQuality)) {
        KX_LOG_CRITICAL(nullptr) << jobLogPrefix()
                                 << "Failed to retrieve result device or write raster image";
        return false;
    }
    const bool debugCopies = getJobInfo().debugOptions.isDebugModeEnabled(RasterDumpTiles);
    if (debugCopies) saveDebugCopy(*color, nextDebugFilePath("final_color.png"));
    // Drops this reference to the colour image before the identifiers are encoded; the debug copy
    // above must come first.
    color = nullptr;
    if (output.includeIdBuffer) {
        changeCurrentStep(2);
        // Lets go of the colour file's device before the next one is requested.
        device.reset();
        // Quality is fixed at 100 rather than the output's own, because a changed channel is a
        // different identifier: 258 is red 2, green 1, and red 3 would read as 259.
        if (!getResultFileDevice(device, output.idResultFileName, kx::MimeTypeInfo::eFromName) ||
            !saveImage(*idImage, *device, output.idImageFormat, 100)) {
            KX_LOG_CRITICAL(nullptr) << jobLogPrefix()
                                     << "Failed to retrieve result device or write raster id image";
            return false;
        }
        if (debugCopies) saveDebugCopy(*idImage, nextDebugFilePath("final_ids.png"));
    }
    return true;
}

}  // namespace solvers
}  // namespace tq
