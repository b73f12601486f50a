#include "jobrenderer/geomexport/ExportContext.h"

#include <cstdint>
#include <limits>
#include <sstream>
#include <utility>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq {
namespace solvers {

namespace {

using geomexport::ExportOutputRecord;
using Map = kx::kxVariant::kxVariantMapImpl;

int64_t since(int64_t start) {
    if (start == std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::max();
    return kx::kxSystemUtils::GetTimeBaseMs() - start;
}

}  // namespace

std::vector<double> outputStepWeights(const ExportOutputRecord& output) {
    const bool simplified = output.simplification > 0.0f;
    if (output.threeDFormat.empty()) return {0.1, 0, 0, 0, 0.3};
    if (!output.psFormat.empty()) return {0.2, 0.8, simplified ? 1.5 : 0.0, 1.5, 0.3};
    if (simplified) return {0.2, 0.8, 1.5, 0.1, 0.8};
    return {0.1, 0.8, 0, 0.1, 0.8};
}

ExportContext::ExportContext(Settings settings, StepsFactory steps) : mSettings(std::move(settings)) {
    mTempStreamPath = kx::kxDirUtils::JoinPath(mSettings.tmpWorkingFolder, "temp.reb");
    mSimplificationStreamPath = kx::kxDirUtils::JoinPath(mSettings.tmpWorkingFolder, "simplif.reb");
    if (steps != nullptr) mSteps = steps(*this);
}

ExportContext::~ExportContext() = default;

bool ExportContext::failStep(const char* step, kx::kxProgressNotifierInterface& progress) const {
    if (!progress.shouldCancel()) KX_LOG_CRITICAL(nullptr) << logPrefix() << "Export error in " << step;
    return false;
}

bool ExportContext::runExport(const geomexport::ExportTask& task, const std::string& outputFolder,
                              Map& statistics, const zq::TransformManager* transforms,
                              kx::kxProgressNotifierInterface& progress) {
    statistics.clear();
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    std::vector<int64_t> workingSetIds;
    std::ostringstream ids;
    ids.imbue(kx::kxStringUtils::msCplusLocale);
    for (const auto& workingSet : task.taskContext.workingSets) {
        if (!workingSetIds.empty()) ids << ", ";
        ids << workingSet.workingSetId;
        workingSetIds.push_back(workingSet.workingSetId);
    }
    KX_LOG_INFO(nullptr) << logPrefix() << "Starting export, working set ids [" << ids.str() << "]";

    kx::kxProgressNotifierGroupCloser closer;
    progress.beginStepGroupWeights({0.1, 0.5, 2.0 * double(task.outputs.size())}, 1.0, &closer);

    std::string error;
    std::vector<HierarchyExportResult> hierarchy;
    int64_t stepStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (mSettings.connectionPool == nullptr ||
        !geomexport::retrieveHierarchy(*mSettings.connectionPool, mSettings.backendUrl,
                                       mSettings.dataSessionId, workingSetIds, hierarchy, error, &progress)) {
        if (!progress.shouldCancel() && !error.empty()) KX_LOG_CRITICAL(nullptr) << logPrefix() << error;
        return failStep("retrieveHierarchy", progress);
    }
    statistics["1-retrieveHierarchy"] = kx::kxVariant(since(stepStart));
    statistics["hierarchy count"] = kx::kxVariant(int64_t(hierarchy.size()));

    progress.changeCurrentStep(1);
    geomexport::ExportPartMap parts;
    geomexport::ExportInstanceMap instances;
    stepStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (!geomexport::retrievePartMetadata(*mSettings.connectionPool, mSettings.backendUrl,
                                          mSettings.dataSessionId, hierarchy, parts, &instances, error,
                                          &progress)) {
        if (!progress.shouldCancel() && !error.empty()) KX_LOG_CRITICAL(nullptr) << logPrefix() << error;
        return failStep("retrievePartMetadata", progress);
    }
    statistics["2-retrievePartMetadata"] = kx::kxVariant(since(stepStart));
    statistics["part count"] = kx::kxVariant(int64_t(parts.size()));

    progress.changeCurrentStep(2);
    if (!task.outputs.empty()) {
        kx::kxProgressNotifierGroupCloser outputsCloser;
        progress.beginStepGroupWeights(std::vector<double>(task.outputs.size(), 1.0), 1.0, &outputsCloser);
        for (size_t k = 0; k < task.outputs.size(); ++k) {
            if (k > 0) progress.changeCurrentStep(int(k));
            kx::kxVariant& outputs = statistics["outputs"];
            if (!outputs.isMap()) outputs = kx::kxVariant(Map());
            if (!runOutput(task, k, outputFolder, hierarchy, parts, instances, *outputs.editMap(), transforms,
                           progress))
                return false;
        }
    }
    KX_LOG_INFO(nullptr) << logPrefix() << "Export finished successfully in "
                         << kx::kxStringUtils::humanizeDuration(since(start), 1, true);
    return true;
}

bool ExportContext::runOutput(const geomexport::ExportTask& task, size_t index,
                              const std::string& outputFolder,
                              const std::vector<HierarchyExportResult>& hierarchy,
                              const geomexport::ExportPartMap& parts,
                              geomexport::ExportInstanceMap& instances, Map& durations,
                              const zq::TransformManager* transforms,
                              kx::kxProgressNotifierInterface& progress) {
    const ExportOutputRecord& output = task.outputs[index];
    kx::kxProgressNotifierGroupCloser closer;
    progress.beginStepGroupWeights(outputStepWeights(output), 1.0, &closer);
    std::string outputPath = outputFolder;
    if (task.outputs.size() > 1)
        outputPath = kx::kxDirUtils::JoinPath(outputFolder, "output_" + std::to_string(index + 1));

    // The output's own part table: its field list and naming reach no other output.
    geomexport::ExportPartMap outputParts = geomexport::copyPartTableForOutput(parts);
    kx::kxPointer<kx::kxNode> root;
    geomexport::SourceModelTable sourceModels;

    geomexport::InstantiationContext instantiation;
    instantiation.jobId = mSettings.jobId;
    instantiation.buildId = mSettings.buildId;
    instantiation.customizer = mSettings.customizer;
    instantiation.geometricDb = mSettings.geometricDb;
    instantiation.transforms = transforms;
    instantiation.progress = &progress;
    int64_t stepStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (!geomexport::instanciatePs(instantiation, hierarchy, outputParts, &instances, root, sourceModels,
                                   task.colorBufferId, output))
        return failStep("instanciatePs", progress);
    durations["3-instanciatePs"] = kx::kxVariant(since(stepStart));

    ExportGeometrySteps* steps = mSteps.get();
    if (steps == nullptr) {
        KX_LOG_CRITICAL(nullptr) << logPrefix() << "No geometry steps in this export";
        return false;
    }
    progress.changeCurrentStep(1);
    stepStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (!steps->retrieve3dData(sourceModels, output)) return failStep("retrieve3dData", progress);
    durations["4-retrieve3dData"] = kx::kxVariant(since(stepStart));

    progress.changeCurrentStep(2);
    stepStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (!steps->simplifyGeometry(sourceModels, output)) return failStep("simplifyGeometry", progress);
    durations["5-simplifyGeometry"] = kx::kxVariant(since(stepStart));

    progress.changeCurrentStep(3);
    stepStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (!steps->attachGeomToPs(sourceModels, output, outputPath, task.resultName))
        return failStep("attachGeomToPs", progress);
    root->UpdateWorldData();
    durations["6-attachGeomToPs"] = kx::kxVariant(since(stepStart));

    progress.changeCurrentStep(4);
    kx::kxProgressNotifierGroupCloser saveCloser;
    progress.beginStepGroupWeights({1.0, 1.0}, 1.0, &saveCloser);
    const bool structureFile = !output.psFormat.empty();
    const std::string& format = structureFile ? output.psFormat : output.threeDFormat;
    stepStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (!format.empty() &&
        !steps->saveGeometryFile(root.get(), task.resultName + "." + format, outputPath, format,
                                 structureFile ? output.psSaveOptions : output.threeDSaveOptions, true))
        return false;
    durations["7-saveGeometry"] = kx::kxVariant(since(stepStart));

    progress.changeCurrentStep(1);
    stepStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (!output.metadataFormat.empty()) {
        const bool clash =
            output.metadataFormat == output.psFormat || output.metadataFormat == output.threeDFormat;
        const std::string fileName = task.resultName + (clash ? "_bom" : "") + "." + output.metadataFormat;
        if (!steps->saveGeometryFile(root.get(), fileName, outputPath, output.metadataFormat,
                                     output.metadataSaveOptions, true))
            return false;
    }
    durations["7-saveBom"] = kx::kxVariant(since(stepStart));
    // The tree points into the tables: it goes first.
    root = nullptr;
    sourceModels.clear();
    return true;
}

}  // namespace solvers
}  // namespace tq
