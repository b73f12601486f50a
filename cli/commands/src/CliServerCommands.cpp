// The server configuration file commands and the database initialisation of the directory and
// proxy groups.
#include "cli/commands/CliDirectoryCommandsImpl.h"
#include "cli/commands/CliProxyCommandsImpl.h"
#include "cli/core/ServerConfFile.h"
#include "kxPgDatabase/kxPgConnection.h"
#include "kxSystem/kxLogObject.h"
#include "orvane/tqPgParameters.h"
#include "orvane/tqServerConfiguration.h"
#include "orvane/tqServersSwissKnife.h"

namespace tq {

namespace {

template <class ServerConfiguration>
ProcessReturnCodes initOrConsolidate(const std::string& path, bool consolidate) {
    ServerConfiguration configuration;
    const auto mode = consolidate ? ServiceConfigurationBase::LoadMode_Consolidate
                                  : ServiceConfigurationBase::LoadMode_AcceptMissing;
    if (!configuration.loadFromFile(path, mode)) return PRC_ConfNotLoaded;
    if (!configuration.saveToFile(path, true, !consolidate)) return PRC_ConfNotSaved;
    KX_LOG_INFO(nullptr) << "Conf file '" << path
                         << (consolidate ? "' was consolidated" : "' was initialized");
    return PRC_Success;
}

// The PostgreSQL parameters of the loaded configuration once its server answers; 249 after the
// CRITICAL line otherwise.
ProcessReturnCodes waitForDatabase(const ServiceConfigurationBase& configuration, int64_t waitLimitSec,
                                   kx::pg::kxPostgreConnectionParameters& parameters) {
    static const kx::kxVariant::kxVariantMapImpl sEmpty;
    const kx::kxVariant::kxVariantMapImpl& root = configuration.getConfReader();
    auto postgres = root.find("postgres");
    const kx::kxVariant::kxVariantMapImpl& map =
        postgres != root.end() && postgres->second.isMap() ? *postgres->second.toMap() : sEmpty;
    if (!pg::LoadPgParameters(map, "Cli", parameters)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to parse postgres parameters";
        return PRC_Failed;
    }
    std::string error;
    if (!kx::pg::kxPostgreConnection::WaitForPingResponse(parameters, waitLimitSec, nullptr, error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open connection with pg server " << error;
        return PRC_Failed;
    }
    return PRC_Success;
}

}  // namespace

ProcessReturnCodes CliDirectoryCommandsImpl::DirectoryConfInitImpl(std::string& confFile) {
    return initOrConsolidate<directory::Configuration>(cli::GetDirectoryConfFilePath(confFile), false);
}

ProcessReturnCodes CliDirectoryCommandsImpl::DirectoryConfConsolidateImpl(std::string& confFile) {
    return initOrConsolidate<directory::Configuration>(cli::GetDirectoryConfFilePath(confFile), true);
}

ProcessReturnCodes CliDirectoryCommandsImpl::DirectoryInitImpl(std::string& confFile,
                                                               int64_t& pgWaitTimeout) {
    const std::string path = cli::GetDirectoryConfFilePath(confFile);
    directory::Configuration configuration;
    if (!configuration.loadFromFile(path, ServiceConfigurationBase::LoadMode_Existing)) {
        KX_LOG_CRITICAL(nullptr) << "createDirectoryDb Failed to retrieve directory infos";
        return PRC_ConfNotLoaded;
    }
    kx::pg::kxPostgreConnectionParameters parameters;
    if (const ProcessReturnCodes waited = waitForDatabase(configuration, pgWaitTimeout, parameters);
        waited != PRC_Success) {
        return waited;
    }
    deployment::ServersSwissKnife knife(nullptr);
    return knife.initDirectoryDb(parameters) ? PRC_Success : PRC_Failed;
}

ProcessReturnCodes CliProxyCommandsImpl::ProxyConfInitImpl(std::string& confFile) {
    return initOrConsolidate<proxy::Configuration>(cli::GetProxyConfFilePath(confFile), false);
}

ProcessReturnCodes CliProxyCommandsImpl::ProxyConfConsolidateImpl(std::string& confFile) {
    return initOrConsolidate<proxy::Configuration>(cli::GetProxyConfFilePath(confFile), true);
}

ProcessReturnCodes CliProxyCommandsImpl::ProxyInitImpl(std::string& confFile, int64_t& pgWaitTimeout) {
    const std::string path = cli::GetProxyConfFilePath(confFile);
    proxy::Configuration configuration;
    if (!configuration.loadFromFile(path, ServiceConfigurationBase::LoadMode_Existing)) {
        KX_LOG_CRITICAL(nullptr) << "createProxyAdministrationDb Failed to retrieve proxy infos";
        return PRC_ConfNotLoaded;
    }
    kx::pg::kxPostgreConnectionParameters parameters;
    if (const ProcessReturnCodes waited = waitForDatabase(configuration, pgWaitTimeout, parameters);
        waited != PRC_Success) {
        return waited;
    }
    deployment::ServersSwissKnife knife(nullptr);
    return knife.createProxyAdministrationDb(parameters, false) ? PRC_Success : PRC_Failed;
}

}  // namespace tq
