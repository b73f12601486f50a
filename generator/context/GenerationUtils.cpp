#include "generator/context/GenerationUtils.h"

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"
#include "wendrel/HttpHelpers.h"

namespace tq::server {

GenerationUtils::GenerationUtils(const BackendParametersParser& parserIn)
    : parser(&parserIn),
      tempFolder(kx::kxDirUtils::JoinPath(parserIn.baseWorkingFolder, "gen_tmp")),
      genFilesFolder(kx::kxDirUtils::JoinPath(parserIn.baseWorkingFolder, "gen_files")),
      startTimeMs(kx::kxSystemUtils::GetMSecElapsedSinceEpoch()) {
    // Folder problems are reported by clearWorkingFolders.
    kx::kxDirUtils::MkpathUtf8(tempFolder);
    kx::kxDirUtils::MkpathUtf8(genFilesFolder);
    kx::http::HttpConnectionParameters parameters;
    parameters.connectTimeoutSec = 60;
    parameters.lowSpeedLimitBytesPerSec = 1;
    parameters.requestTimeoutSec = 120;
    connectionPool.setDefaultConnectionParameters(parameters);
    concurrentPool = std::make_unique<kx::ConcurrentPool>(parserIn.workerCount);
}

GenerationUtils::~GenerationUtils() {
    directoryUpdater = nullptr;
    progressUpdater.reset();
}

void GenerationUtils::setProgressStep(BuildProgressSteps step) {
    progressMessage = BuildProgressStepsHelper(step).getText();
    if (directoryUpdater != nullptr) directoryUpdater->setProgressMessage(progressMessage);
    if (progressUpdater) {
        progressUpdater->setCurrentStepMaxProgress(1.0);
        progressUpdater->changeCurrentStep(int(step));
    }
}

bool GenerationUtils::clearWorkingFolders(bool removeFolders) {
    bool ok = true;
    for (const std::string* folder : {&genFilesFolder, &tempFolder}) {
        std::string error;
        if (!kx::kxDirUtils::ClearFolderUtf8(*folder, removeFolders, &error, progressUpdater.get())) {
            KX_LOG_WARNING(nullptr) << "Fail to clear folder " << *folder << " " << error;
            ok = false;
        }
    }
    return ok;
}

bool GenerationUtils::downloadProjectProperties() {
    kx::http::HttpUrl url(parser->directoryUrl);
    url.pushEncodedPath("/api/manage/projects");
    url.pushNonEncodedPath(parser->projectId);
    kx::http::HttpResult result;
    {
        kx::http::HttpConnectionLocker connection(connectionPool, url);
        if (!kx::http::HttpHelpers::HttpGet(connection, url, &result)) {
            KX_LOG_CRITICAL(nullptr) << "Failed to retrieve project properties : "
                                     << connection->getLastErrorMsg();
            return false;
        }
    }
    const std::string& body = result.getResponseText();
    kx::kxVariant document;
    std::string error;
    if (body.empty() || !kx::json::Json2Variant::LoadFromString(body, document, error) || !document.isMap()) {
        KX_LOG_CRITICAL(nullptr) << "Failed to download project properties, failed to parse json : " << body;
        return false;
    }
    const kx::kxVariant* comment = document.toMap()->findPath("properties/projectcomment");
    if (comment == nullptr || !comment->isString()) {
        KX_LOG_CRITICAL(nullptr)
            << "Failed to download project properties, failed to find projectcomment in json : " << body;
        return false;
    }
    projectComment = *comment->toStringPtr();
    return true;
}

bool GenerationUtils::makeBuildPropertiesLight(kx::kxVariant::kxVariantMapImpl& document) {
    kx::kxVariant::kxVariantMapImpl light;
    light["buildid"] = parser->buildId;
    light["projectid"] = parser->projectId;
    light["geometrypoolid"] = parser->geometryPoolId;
    light["buildcomment"] = parser->buildParameters.buildComment;
    light["buildversion"] = "11.0";
    light["generationdate"] = parser->buildParameters.generationDate;
    light["projectcomment"] = projectComment;
    kx::kxVariant::kxVariantListImpl tags;
    for (const std::string& tag : parser->buildParameters.tags) tags.emplace_back(tag);
    light["tags"] = tags;
    document.swap(light);
    return true;
}

bool GenerationUtils::registerBuild(const kx::kxCancelInterfaceReadOnly& cancel) {
    auto updater = std::make_unique<tq::directory::BuildStatusProgressUpdater>(
        connectionPool, parser->directoryUrl, true, &cancel);
    directoryUpdater = updater.get();
    progressUpdater = std::move(updater);
    kx::kxVariant::kxVariantMapImpl light;
    makeBuildPropertiesLight(light);
    return directoryUpdater->beginProcessing(light, false);
}

}  // namespace tq::server
