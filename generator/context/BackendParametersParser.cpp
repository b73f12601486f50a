#include "generator/context/BackendParametersParser.h"

#include "gravik/jsonschema/generator_input.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/kxUUID.h"
#include "skimwaveCore/zqGeometryPoolManager.h"

namespace tq::server {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

const char* const kInsecureUrl =
    "url schema is http and the host is not a local host, refusing to connect for security reasons";

const kx::kxVariant* valueAt(const Map& root, const char* path) { return root.findPath(path, '/'); }

// The string at path, else absent.
std::string textOr(const Map& root, const char* path, const std::string& absent) {
    const kx::kxVariant* value = valueAt(root, path);
    return value != nullptr && value->isString() ? *value->toStringPtr() : absent;
}

}  // namespace

BackendParametersParser::BackendParametersParser() = default;
BackendParametersParser::~BackendParametersParser() = default;

bool BackendParametersParser::ValidateGeneratorJobFile(const Map& jobFile, std::string& error) {
    std::string reason;
    if (jsonschema::generator_input::Validate(jobFile, nullptr, reason)) {
        return true;
    }
    error = "Invalid configuration file : " + reason;
    return false;
}

bool BackendParametersParser::parseParameters(const Map& jobFile, const std::string& jobFilePath,
                                              const kx::http::HttpUrl& directory,
                                              const kx::http::HttpUrl& index) {
    using kx::kxDirUtils;
    const std::string jobFolder = kxDirUtils::ExtractFolder(jobFilePath);

    buildId = kx::UUID::Create<kx::UUID::Random, kx::UUID::Braced>();

    const std::string workingFolder =
        kxDirUtils::GetAbsolutePathUtf8(jobFile.textAt("system/workingfolder"), jobFolder);
    baseWorkingFolder = kxDirUtils::JoinPath(workingFolder, buildId);
    if (!kxDirUtils::DirExistsUtf8(baseWorkingFolder) && !kxDirUtils::MkpathUtf8(baseWorkingFolder)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to create base working folder " << baseWorkingFolder;
        return false;
    }

    // An empty value means no cache (it must not resolve to the job folder).
    const std::string cache = textOr(jobFile, "generatorcachefolder",
                                     jsonschema::generator_input::impl::_generatorcachefolder_Typed);
    generatorCacheFolder = cache.empty() ? std::string() : kxDirUtils::GetAbsolutePathUtf8(cache, jobFolder);
    connectorInfo = jobFile.textAt("connectorinfo");
    if (!generatorCacheFolder.empty()) {
        kxDirUtils::MkpathUtf8(generatorCacheFolder);
        uint32_t subFolders = 0;
        if (!zq::zqGeometryPoolManager::EnsureDataSubFolderExists(generatorCacheFolder, subFolders, true)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to initialize generator cache folder " << generatorCacheFolder;
            return false;
        }
    }

    logFolder = kxDirUtils::JoinPath(baseWorkingFolder, "gen_logs");
    if (valueAt(jobFile, "log/folder") != nullptr) {
        KX_LOG_CRITICAL(nullptr) << "log/folder could not be changed";
        return false;
    }
    // The folder is cleared (or created) before the log configuration opens the build's log file in it.
    kxDirUtils::ClearFolderUtf8(logFolder, false, nullptr, nullptr);
    kxDirUtils::MkpathUtf8(logFolder);
    const kx::kxVariant* log = valueAt(jobFile, "log");
    ApplyLogConfiguration(log != nullptr && log->isMap() ? *log->toMap() : Map(), logFolder,
                          "vorlane-perlanth-build-log", &lokiLogHandler, false, jobFolder);

    directoryUrl = directory;
    if (!directoryUrl.isValid()) {
        KX_LOG_CRITICAL(nullptr) << "Invalid directory url";
        return false;
    }
    if (!directoryUrl.mayCarryCredentials()) {
        KX_LOG_CRITICAL(nullptr) << "Invalid directory url: " << kInsecureUrl;
        return false;
    }
    connectorIndexUrl = index;
    if (!connectorIndexUrl.mayCarryCredentials()) {
        KX_LOG_CRITICAL(nullptr) << "Invalid connector index url: " << kInsecureUrl;
        return false;
    }

    projectId = jobFile.textAt("build/projectid");
    geometryPoolId = jobFile.textAt("build/geometrypoolid");
    const kx::kxVariant* section = valueAt(jobFile, "build/buildparameters");
    if (!parseBuildParameters(buildParameters,
                              section != nullptr && section->isMap() ? *section->toMap() : Map())) {
        return false;
    }

    const kx::kxVariant* workers = valueAt(jobFile, "system/workercount");
    const auto requested = static_cast<int16_t>(static_cast<uint16_t>(
        workers != nullptr && workers->isInteger() ? workers->toInteger() & 0xFFFF : 0));
    const int ideal = kx::kxSystemUtils::GetIdealThreadCount();
    if (requested < 1) {
        workerCount = static_cast<int16_t>(ideal);
    } else if (requested > ideal) {
        KX_LOG_WARNING(nullptr) << "Worker count (" << requested << ") is bigger than available CPU count ("
                                << ideal << "), value was capped";
        workerCount = static_cast<int16_t>(ideal);
    } else {
        if (requested < ideal - 1) {
            KX_LOG_INFO(nullptr) << "Worker count (" << requested
                                 << ") is lower than available CPU count -1 (" << ideal - 1
                                 << ") consider increasing it to speedup generation process";
        }
        workerCount = requested;
    }

    const kx::kxVariant* ram = valueAt(jobFile, "system/maxrammb");
    const bool ramGiven = ram != nullptr && ram->isInteger();
    maxRamMB = ramGiven ? ram->toInteger() : jsonschema::generator_input::impl::_system_maxrammb_Typed;
    // Compared without forming maxRamMB x 2^20, which could wrap; a negative limit is too large.
    const uint64_t machineMB = kx::kxSystemUtils::GetRamQuantityInBytes() >> 20;
    if (maxRamMB < 0 || static_cast<uint64_t>(maxRamMB) > machineMB) {
        maxRamMB = static_cast<int64_t>(machineMB);
        if (ramGiven) {
            KX_LOG_INFO(nullptr) << "Max RAM is bigger than system memory, value was capped";
        }
    }

    printToLog();
    return true;
}

}  // namespace tq::server
