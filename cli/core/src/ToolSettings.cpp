#include "cli/core/ToolSettings.h"

#include "base/kxLogObject.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLog.h"

namespace tq {

bool ApplyLogConfiguration(const kx::kxVariant::kxVariantMapImpl& log, const std::string& defaultFolder,
                           const std::string& appName, std::unique_ptr<LokiHttpLogHandler>* handlerSlot, bool,
                           const std::string& confFolder) {
    if (handlerSlot != nullptr) handlerSlot->reset();
    kx::kxLog* processLog = kx::kxLog::msInstance;
    if (auto level = log.find("level"); level != log.end()) {
        if (!level->second.isString()) return false;
        const std::string text = level->second.toString();
        kx::kxLogType minimum = kx::kxLogInfo;
        if (text == "debug")
            minimum = kx::kxLogDebug;
        else if (text == "warning")
            minimum = kx::kxLogWarning;
        else if (text == "critical")
            minimum = kx::kxLogCritical;
        if (processLog != nullptr) processLog->setMinimumLevel(minimum);
    }
    auto toFile = log.find("tofile");
    if (toFile == log.end() || !toFile->second.toBool()) return true;
    std::string folder = defaultFolder;
    if (auto configured = log.find("folder"); configured != log.end() && configured->second.isString()) {
        folder = configured->second.toString();
    }
    if (!folder.empty() && folder[0] != '/' && !confFolder.empty()) {
        folder = kx::kxDirUtils::JoinPath(confFolder, folder);
    }
    if (processLog == nullptr) return true;
    std::string error;
    if (!kx::kxDirUtils::MkpathUtf8(folder, 0750) ||
        !processLog->installFileHandlerUtf8(kx::kxDirUtils::JoinPath(folder, appName + ".log"), &error)) {
        KX_LOG_WARNING(nullptr) << "Fail to open log file in " << folder << (error.empty() ? "" : " : ")
                                << error;
    }
    return true;
}

namespace http {

namespace {

// Written by start-up only, before any request.
BaseHttpPolicies& policies() {
    static BaseHttpPolicies sPolicies;
    return sPolicies;
}

}  // namespace

bool LoadAndApplyBaseHttpPolicies(const kx::kxVariant::kxVariantMapImpl& map, std::string& error) {
    BaseHttpPolicies loaded;
    if (auto verify = map.find("verify_ssl_peer"); verify != map.end()) {
        if (!verify->second.isBool()) {
            error = "verify_ssl_peer must be a boolean";
            return false;
        }
        loaded.verifySslPeer = verify->second.toBool();
    }
    if (auto proxy = map.find("http_proxy"); proxy != map.end()) {
        if (!proxy->second.isString()) {
            error = "http_proxy must be a text";
            return false;
        }
        loaded.httpProxy = proxy->second.toString();
    }
    if (auto certificate = map.find("client_certificate"); certificate != map.end()) {
        const kx::kxVariant& c = certificate->second;
        if (c.isMap()) {
            auto p12 = c.toMap()->find("p12");
            if (p12 == c.toMap()->end() || !p12->second.isString()) {
                error = "client_certificate/p12 must be a text";
                return false;
            }
            loaded.clientCertificateP12 = p12->second.toString();
        } else if (!(c.isBool() && !c.toBool())) {
            error = "client_certificate must be an object or false";
            return false;
        }
    }
    if (!loaded.verifySslPeer) {
        KX_LOG_WARNING(nullptr) << "TLS peer verification is switched off for every HTTP request";
    }
    policies() = loaded;
    return true;
}

const BaseHttpPolicies& GetBaseHttpPolicies() { return policies(); }

}  // namespace http
}  // namespace tq
