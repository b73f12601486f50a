// The pack-file commands.
#include "cli/commands/CliZelvorixCommandsImpl.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

#include "cli/core/CliConfFile.h"
#include "cli/core/DirectoryCredentials.h"
#include "gravik/kxJson2Variant.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxPgDatabase/kxPostgreConnectionParameters.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxIoDeviceKeepLastBytes.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxUUID.h"
#include "migration/shared/MetadataDocScript.h"
#include "migrationCore/PonderelManager.h"
#include "orvane/tqServiceConfiguration.h"
#include "zelvorix/tqZelvorix.h"
#include "zelvorix/tqZelvorixPackFromDirectory.h"
#include "zelvorix/tqZelvorixRestorer.h"

namespace tq {

namespace {

constexpr size_t kIntegrityStep = 1048576;

void flushLog() {
    if (kx::kxLog::msInstance != nullptr) kx::kxLog::msInstance->flush();
}

// "Failed to open <path>" and the system's reason, which the device's message ends with.
void logOpenFailure(const kx::kxIoDeviceFileStream& file, const std::string& path) {
    const std::string devicePrefix = "Fail to open file " + path + ": ";
    std::string reason = file.getDeviceErrorMsg();
    if (reason.rfind(devicePrefix, 0) == 0) reason.erase(0, devicePrefix.size());
    KX_LOG_CRITICAL(nullptr) << "Failed to open " << path << (reason.empty() ? "" : ": ") << reason;
}

}  // namespace

ProcessReturnCodes CliZelvorixCommandsImpl::ZelvorixInfoImpl(std::string& path, std::string& password,
                                                             const kx::kxCancelInterfaceReadOnly& cancel) {
    {
        // The reader cannot tell a missing file from a refused pass phrase: an unopened file is named
        // before it is taken for a protected pack.
        kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, true);
        if (!file.isOpen()) {
            logOpenFailure(file, path);
            return PRC_CannotOpenFile;
        }
    }
    std::vector<zelvorix::FileInfo> files;
    kx::kxVariant::kxVariantMapImpl properties, packInfo;
    uint32_t version = 0;
    bool accepted = false, damaged = false;
    std::string error;
    const bool read =
        zelvorix::UnPackBuildFolderUtf8(path, password, std::string(), &files, properties, &packInfo,
                                        &version, &accepted, error, cancel, &damaged);
    std::string propertiesJson, packInfoJson;
    if (!kx::json::Json2Variant::Convert(properties, propertiesJson, true) ||
        !kx::json::Json2Variant::Convert(packInfo, packInfoJson, true)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to convert zelvorix properties to json";
        return PRC_Failed;
    }
    const bool given = !password.empty();
    std::string passwordText, integrityText;
    if (!accepted && damaged) {
        // The pass phrase could not be checked: the file is no sound pack.
        passwordText = " /!\\ Unknown : corrupted pack /!\\";
        integrityText = "/!\\ Corrupted /!\\";
    } else if (!accepted) {
        passwordText = given ? " /!\\ Bad password /!\\" : " Password protected (not provided)";
        integrityText = "/!\\ Unknown : bad password /!\\";
    } else {
        passwordText = given ? " Password protected (valid)" : " No password";
        integrityText = read ? "OK" : "/!\\ Corrupted /!\\";
    }
    std::string report;
    report += "##### File name ##### : " + path + "\n";
    report += "##### File version ##### : " + std::to_string(version) + "\n";
    report += "##### Password ##### : " + passwordText + "\n";
    report += "##### Integrity ##### : " + integrityText + "\n";
    report += "##### Build Properties ##### : \n" + propertiesJson + "\n";
    if (!error.empty()) report += "##### Read error ##### : /!\\ " + error + " /!\\\n";
    if (!packInfo.empty()) report += "##### Pack Info ##### : " + packInfoJson + "\n";
    flushLog();
    std::cout << report << std::flush;
    if (!read) {
        KX_LOG_CRITICAL(nullptr) << "Read error or wrong password";
        return PRC_Failed;
    }
    return PRC_Success;
}

ProcessReturnCodes CliZelvorixCommandsImpl::ZelvorixCheckintegrityImpl(std::string& path) {
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, true);
    if (!file.isOpen()) {
        logOpenFailure(file, path);
        return PRC_CannotOpenFile;
    }
    kx::kxIoDeviceKeepLastBytes keep(file, 16);
    kx::kxIoDeviceHash hash(kx::kxIoDeviceHash::Md5);
    if (!hash.beginDelegation(&keep, kx::kxIoDevice::Read)) {
        KX_LOG_CRITICAL(nullptr) << "Initialization of hashing failed: " << hash.getDeviceErrorMsg();
        return PRC_ConfigurationFailed;
    }
    ProcessReturnCodes result = PRC_Failed;
    kx::kxVariant::kxVariantMapImpl properties, packInfo;
    uint32_t version = 0;
    std::string error, propertiesJson, packInfoJson;
    if (!zelvorix::ReadHeader(hash, properties, version, &packInfo, error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to read zelvorix header: " << error;
    } else if (version <= 3) {
        KX_LOG_CRITICAL(nullptr) << "Zelvorix is too old to check integrity without password";
    } else if (!kx::json::Json2Variant::Convert(properties, propertiesJson, true) ||
               !kx::json::Json2Variant::Convert(packInfo, packInfoJson, true)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to convert zelvorix properties to json";
    } else {
        {
            kx::kxLogObject line(kx::kxLogInfo, nullptr, kx::kxLog::msInstance, nullptr, false);
            line << "Zelvorix file (version " << std::to_string(version) << "):\n##### Build Properties #####"
                 << propertiesJson;
            if (!packInfo.empty()) line << "\n##### Pack Info #####" << packInfoJson;
        }
        // The loop also ends on a device error: the devices report their end then.
        std::vector<char> step(kIntegrityStep);
        while (!hash.atEnd() && hash.good()) {
            if (hash.readBytes(step.data(), step.size()) == 0) break;
        }
        if (!hash.endDelegation()) {
            KX_LOG_CRITICAL(nullptr) << "Termination of hashing failed: " << hash.getDeviceErrorMsg();
            result = PRC_IntegrityMismatch;
        } else if (hash.hasDeviceError() || hash.getDigest().size() != 16) {
            KX_LOG_CRITICAL(nullptr) << "Failed to compute zelvorix integrity hash: "
                                     << hash.getDeviceErrorMsg();
        } else if (keep.hasDeviceError() || keep.getTerminalByteCount() != 16) {
            KX_LOG_CRITICAL(nullptr) << "Zelvorix is malformed";
        } else if (std::equal(hash.getDigest().begin(), hash.getDigest().end(),
                              reinterpret_cast<const unsigned char*>(keep.getTerminalBytes().data()))) {
            KX_LOG_INFO(nullptr) << "Zelvorix integrity check: OK";
            return PRC_Success;
        } else {
            KX_LOG_CRITICAL(nullptr) << "Zelvorix integrity hash mismatch";
            result = PRC_IntegrityMismatch;
        }
    }
    if (hash.isDelegating() && !hash.endDelegation()) {
        KX_LOG_CRITICAL(nullptr) << "Termination of hashing failed: " << hash.getDeviceErrorMsg();
    }
    KX_LOG_INFO(nullptr) << "Zelvorix integrity check: INVALID";
    return result;
}

ProcessReturnCodes CliZelvorixCommandsImpl::ZelvorixRestoreImpl(std::string& path, std::string& passphrase,
                                                                std::string& directoryNickname,
                                                                int64_t& workerCount,
                                                                const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::http::HttpUrl url;
    if (!cli::LoadDirectoryCredentials(directoryNickname, url, HSS_Backend)) return PRC_NoCredentials;
    ZelvorixRestorer restorer(url, workerCount);
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, true);
    if (!file.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open zelvorix stream: " << file.getDeviceErrorMsg();
        return PRC_Failed;
    }
    if (!restorer.openZelvorixStream(file, cancel)) return PRC_Failed;
    if (!restorer.restoreZelvorix(passphrase, cancel, false)) return PRC_Failed;
    return PRC_Success;
}

ProcessReturnCodes CliZelvorixCommandsImpl::ZelvorixDumpImpl(
    std::string& destinationPath, std::string& passphrase, std::string& directoryNickname,
    std::string& buildId, int64_t& workerCount, std::string& checksumFile, bool& noGenerationStats,
    const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::http::HttpUrl url;
    if (!cli::LoadDirectoryCredentials(directoryNickname, url, HSS_Backend)) return PRC_NoCredentials;
    ZelvorixPackFromDirectory packer(url, buildId, static_cast<uint32_t>(workerCount), noGenerationStats);
    return packer.packZelvorix(destinationPath, passphrase, checksumFile, cancel) ? PRC_Success : PRC_Failed;
}

namespace {

// The --script step: the script over every document of the build's "metadata.docs", replaced once
// the whole pack is rewritten.
bool runMetadataScript(tq::migration::MigrationContext& context, const std::string& script, bool diagnostic,
                       std::string& error) {
    const std::string path = context.parameters->buildFolder + "/metadata.docs";
    const std::string rewritten = path + ".script";
    if (!tq::migration::shared::RunMetadataDocScript(script, path, rewritten, {}, diagnostic, error,
                                                     context.cancel)) {
        std::remove(rewritten.c_str());
        return false;
    }
    if (std::rename(rewritten.c_str(), path.c_str()) != 0) {
        error = "Fail to replace " + path;
        std::remove(rewritten.c_str());
        return false;
    }
    return true;
}

// The "migration" settings of the tool's configuration: the plug-in folder, empty when not set.
std::string migrationPluginFolderSetting() {
    cli::Configuration configuration;
    if (cli::GetLoadedConfFilePath().empty() ||
        !configuration.loadFromFile(cli::GetLoadedConfFilePath(),
                                    ServiceConfigurationBase::LoadMode_AcceptMissing)) {
        return std::string();
    }
    const kx::kxVariant* section = configuration.getConfReader().findPath("migration");
    if (section == nullptr || !section->isMap()) return std::string();
    return section->toMap()->textAt("pluginfolder");
}

}  // namespace

ProcessReturnCodes CliZelvorixCommandsImpl::ZelvorixMigrateImpl(
    std::string& sourcePath, std::string& passphrase, std::string& destinationPath, kx::Url& postgresUrl,
    std::string& tmpFolder, std::string& scriptPath, bool& diagScript, int64_t& workerCount,
    const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::pg::kxPostgreConnectionParameters parameters;
    std::string error;
    if (!parameters.fromUrl(postgresUrl, error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to parse postgresurl : " << error;
        return PRC_Failed;
    }
    parameters.connectTimeoutSec = 60;
    parameters.applicationName = "zelvorix migrate";
    tq::migration::SetMigrationModuleFolder(migrationPluginFolderSetting());
    tq::migration::ModuleLoaderPointer loader;

    std::string script;
    if (!scriptPath.empty()) {
        std::ifstream in(scriptPath, std::ios::binary);
        if (!in) {
            KX_LOG_CRITICAL(nullptr) << "Fail to open script file '" << scriptPath << "'";
            return PRC_CannotOpenFile;
        }
        script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (script.empty()) KX_LOG_WARNING(nullptr) << "Script file is empty";
    }

    // Refused before its log is opened: the log beside an existing destination is that migration's.
    if (kx::kxDirUtils::FileExistsUtf8(destinationPath) || kx::kxDirUtils::DirExistsUtf8(destinationPath)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to migrate: the destination " << destinationPath
                                 << " exists already";
        return PRC_Failed;
    }
    const std::string logPath = destinationPath + ".log";
    KX_LOG_INFO(nullptr) << "Migration log will be available in " << logPath;
    if (kx::kxLog::msInstance != nullptr) kx::kxLog::msInstance->installFileHandlerUtf8(logPath);

    const std::string workingFolder =
        tmpFolder + "/migrate_zelvorix_" + kx::UUID::Create<kx::UUID::TimeOrdered, kx::UUID::Digits>();
    kx::kxDirUtils::MkpathUtf8(workingFolder);
    bool success = false;
    int code = tq::migration::PonderelManager::Failed;
    if (!loader) {
        KX_LOG_CRITICAL(nullptr) << "Fail to migrate: the migration core is not started";
    } else {
        std::unique_ptr<tq::migration::PonderelManager> manager(
            loader->createMigrationManager<tq::migration::PonderelManager>(nullptr, nullptr));
        manager->setScriptStep(runMetadataScript);
        code = manager->migrateZelvorixAndSave(sourcePath, passphrase, workingFolder, parameters, success,
                                               static_cast<uint32_t>(workerCount), destinationPath, nullptr,
                                               script, diagScript, &cancel);
    }
    kx::kxDirUtils::ClearFolderUtf8(workingFolder, true, nullptr, nullptr);
    flushLog();
    return success && (code == tq::migration::PonderelManager::Migrated ||
                       code == tq::migration::PonderelManager::AlreadyCurrent)
               ? PRC_Success
               : PRC_Failed;
}

ProcessReturnCodes CliZelvorixCommandsImpl::ZelvorixUnpackImpl(std::string&, std::string&, std::string&,
                                                               const kx::kxCancelInterfaceReadOnly&) {
    KX_LOG_CRITICAL(nullptr) << "Not implemented yet";
    return PRC_Failed;
}

}  // namespace tq
