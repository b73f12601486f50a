/*
 * Prepares what a build's stages share, namely two folders under the base working folder, the
 * start time and the worker pool, and keeps the progress text and the progress updater on the same
 * step.
 */
#include "generator/build/GenerationUtils.h"

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq::server {

GenerationUtils::GenerationUtils(const BackendParametersParser& parserIn)
    : parser(&parserIn),
      tempFolder(kx::kxDirUtils::JoinPath(parserIn.baseWorkingFolder, "gen_tmp")),
      genFilesFolder(kx::kxDirUtils::JoinPath(parserIn.baseWorkingFolder, "gen_files")),
      startTimeMs(kx::kxSystemUtils::GetMSecElapsedSinceEpoch()) {
    // Folder problems are reported by the stages that use them.
    kx::kxDirUtils::MkpathUtf8(tempFolder);
    kx::kxDirUtils::MkpathUtf8(genFilesFolder);
    concurrentPool = std::make_unique<kx::ConcurrentPool>(parserIn.workerCount);
}

// Ends the updater before any other member is destroyed, whatever the order of declaration.
GenerationUtils::~GenerationUtils() { progressUpdater.reset(); }

// The text is stored even when there is no updater to tell.
void GenerationUtils::setProgressStep(BuildProgressSteps step) {
    progressMessage = BuildProgressStepsHelper(step).getText();
    if (progressUpdater) progressUpdater->changeCurrentStep(int(step));
}

}  // namespace tq::server
