// The generator group's project check and build commands.
#include <exception>

#include "cli/commands/CliGeneratorCommandsImpl.h"
#include "cli/core/DirectoryCredentials.h"
#include "generator/build/tqGenerator.h"
#include "generator/context/BackendParametersParser.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxMemoryWatchDog.h"
#include "wendrel/HttpHelpers.h"

namespace tq {

namespace {

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

bool loadGeneratorJobFile(const std::string& jobFilePath, const kx::http::HttpUrl& directoryUrl,
                          const kx::http::HttpUrl& indexUrl, server::BackendParametersParser& parser,
                          std::string& error) {
    kx::kxVariant root;
    std::string loadError;
    if (!kx::json::Json2Variant::LoadFromFile(jobFilePath, root, loadError)) {
        error = "Failed to load job file " + quoted(jobFilePath) + " " + loadError;
        return false;
    }
    if (!root.isMap()) {
        error = "Invalid job file " + quoted(jobFilePath) + ", expected a json object";
        return false;
    }
    const kx::kxVariant::kxVariantMapImpl& jobFile = *root.toMap();
    std::string reason;
    if (!server::BackendParametersParser::ValidateGeneratorJobFile(jobFile, reason)) {
        error = "Job file validation failed " + quoted(jobFilePath) + " :\n" + reason;
        return false;
    }
    const std::string absolutePath = kx::kxDirUtils::GetAbsolutePathUtf8(jobFilePath, std::string());
    if (!parser.parseParameters(jobFile, absolutePath, directoryUrl, indexUrl)) {
        error = "Failed to parse job file parameters from " + quoted(jobFilePath);
        return false;
    }
    return true;
}

ProcessReturnCodes CliGeneratorCommandsImpl::GeneratorBuildImpl(std::string& buildDescriptionFile,
                                                                kx::http::HttpUrl& indexUrl,
                                                                std::string& directoryNickname,
                                                                const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::http::HttpUrl directoryUrl;
    if (!cli::LoadDirectoryCredentials(directoryNickname, directoryUrl, HSS_Backend))
        return PRC_NoCredentials;
    try {
        std::string error;
        server::BackendParametersParser parser;
        if (!loadGeneratorJobFile(buildDescriptionFile, directoryUrl, indexUrl, parser, error)) {
            KX_LOG_CRITICAL(nullptr) << "Failed to parse parameters, " << error;
            return PRC_ParametersRejected;
        }
        int result = PRC_Failed;
        {
            kx::MemoryWatchDog watchDog("Generator", parser.maxRamMB, PRC_MemoryWatchdog);
            result = server::tqGenerator::BuildUtf8(parser, cancel);
            if (!kx::kxDirUtils::DirExistsUtf8(parser.baseWorkingFolder)) {
                KX_LOG_WARNING(nullptr)
                    << "base working folder was removed during generation " << parser.baseWorkingFolder;
            }
        }
        return static_cast<ProcessReturnCodes>(result);
    } catch (const std::exception& e) {
        KX_LOG_CRITICAL(nullptr) << "exception in server backend : " << e.what();
    } catch (...) {
        KX_LOG_CRITICAL(nullptr) << "unknown exception in server backend";
    }
    return PRC_Failed;
}

ProcessReturnCodes CliGeneratorCommandsImpl::GeneratorCanbuildImpl(
    std::string& projectId, std::string& directoryNickname, std::string& createWithName,
    const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::http::HttpUrl directoryUrl;
    if (!cli::LoadDirectoryCredentials(directoryNickname, directoryUrl, HSS_Backend))
        return PRC_NoCredentials;
    kx::http::HttpConnection connection(true);
    kx::http::HttpUrl projectUrl = directoryUrl;
    projectUrl.pushEncodedPath("/api/manage/projects");
    projectUrl.pushNonEncodedPath(projectId);
    kx::http::HttpResult result;
    if (kx::http::HttpHelpers::HttpGet(connection, projectUrl, &result, nullptr, nullptr, &cancel)) {
        return PRC_Success;
    }
    if (result.getHttpStatus() == 404 && !createWithName.empty()) {
        kx::kxVariant::kxVariantMapImpl body;
        body["projectcomment"] = kx::kxVariant(createWithName);
        std::string json;
        kx::http::HttpResult putResult;
        if (kx::json::Json2Variant::Convert(body, json, false) &&
            kx::http::HttpHelpers::HttpPutJson(json.data(), json.size(), connection, projectUrl, 201,
                                               &putResult, nullptr, nullptr, &cancel)) {
            return PRC_Success;
        }
        KX_LOG_CRITICAL(nullptr) << "Failed to create project : " << connection.getLastErrorMsg();
        return PRC_Failed;
    }
    KX_LOG_CRITICAL(nullptr) << "Failed to check if project exists : " << connection.getLastErrorMsg();
    return PRC_Failed;
}

}  // namespace tq
