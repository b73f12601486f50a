// The configuration side of the tool's own group: search path, start-up loading and the
// cli/conf commands.
#include "cli/commands/CliCliCommandsImpl.h"
#include "cli/core/CliConfFile.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "orvane/tqServiceConfiguration.h"

namespace tq {

CliCliCommandsImpl::CliCliCommandsImpl(CommandLineParser& parser) : CliCliCommands(parser), mParser(parser) {
    for (const char* location : {".", "userscope", "systemscope"}) {
        std::string path;
        if (cli::GetConfFilePathFromLocation(location, path)) mSearchPath.push_back(path);
    }
}

CliCliCommandsImpl::~CliCliCommandsImpl() {
    mHttpLogHandler.reset();
    mSearchPath.clear();
}

bool CliCliCommandsImpl::loadCliConfiguration() {
    cli::Configuration configuration;
    for (const std::string& entry : mSearchPath) {
        if (!kx::kxDirUtils::FileExistsUtf8(entry)) continue;
        const std::string absolute = kx::kxDirUtils::GetAbsolutePathUtf8(entry, std::string());
        if (!configuration.loadFromFile(absolute, ServiceConfigurationBase::LoadMode_AcceptMissing)) {
            KX_LOG_WARNING(nullptr) << "Fail to load conf file " << entry;
            return false;
        }
        cli::SetLoadedConfFilePath(absolute);
        break;
    }
    const kx::kxVariant::kxVariantMapImpl& content = configuration.getConfReader();
    auto objectOrEmpty = [&content](const char* key) {
        auto found = content.find(key);
        return found != content.end() && found->second.isMap() ? *found->second.toMap()
                                                               : kx::kxVariant::kxVariantMapImpl();
    };
    std::string error;
    if (!http::LoadAndApplyBaseHttpPolicies(objectOrEmpty("http_client_configuration"), error)) {
        KX_LOG_CRITICAL(nullptr) << "Invalid http client configuration : " << error;
        return false;
    }
    ApplyLogConfiguration(objectOrEmpty("log"), cli::GetDefaultLogFolder(), cli::kAppFolderName,
                          &mHttpLogHandler, true,
                          kx::kxDirUtils::ExtractFolder(cli::GetLoadedConfFilePath()));
    return true;
}

namespace {

ProcessReturnCodes initOrConsolidate(const std::string& location, bool consolidate) {
    std::string path;
    if (!cli::GetConfFilePathFromLocation(location, path)) return PRC_Failed;
    cli::Configuration configuration;
    const auto mode = consolidate ? ServiceConfigurationBase::LoadMode_Consolidate
                                  : ServiceConfigurationBase::LoadMode_AcceptMissing;
    if (!configuration.loadFromFile(path, mode)) return PRC_ConfNotLoaded;
    if (!configuration.saveToFile(path, true, !consolidate)) return PRC_ConfNotSaved;
    KX_LOG_INFO(nullptr) << "Conf file '" << path
                         << (consolidate ? "' was consolidated" : "' was initialized");
    return PRC_Success;
}

}  // namespace

ProcessReturnCodes CliCliCommandsImpl::CliConfInitImpl(std::string& location) {
    return initOrConsolidate(location, false);
}

ProcessReturnCodes CliCliCommandsImpl::CliConfConsolidateImpl(std::string& location) {
    return initOrConsolidate(location, true);
}

ProcessReturnCodes CliCliCommandsImpl::CliConfSearchpathImpl() {
    std::string text = "Cli conf file search path :";
    for (const std::string& entry : mSearchPath) {
        text += "\n  ";
        text += entry == cli::GetLoadedConfFilePath() ? "[x] " : "[ ] ";
        text += entry;
    }
    KX_LOG_INFO(nullptr) << text;
    return PRC_Success;
}

}  // namespace tq
