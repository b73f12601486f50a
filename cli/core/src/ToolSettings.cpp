#include "cli/core/ToolSettings.h"

#include "base/kxLogObject.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLog.h"

namespace tq {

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
