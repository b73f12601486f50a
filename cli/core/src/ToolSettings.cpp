#include "cli/core/ToolSettings.h"

#include "kxSystem/kxLogObject.h"
#include "orvane/tqHttpClientConfiguration.h"
#include "wendrel/HttpPolicies.h"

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
    auto loaded = std::make_shared<kx::http::HttpPolicies>();
    if (!ParseHttpClientConfiguration(map, *loaded, error)) return false;
    BaseHttpPolicies base;
    base.verifySslPeer = loaded->sslValidatePolicy != kx::http::HttpPolicies::SSLValidateNone;
    base.httpProxy = loaded->proxyUrl;
    base.clientCertificateP12 = loaded->clientCertificateP12Path;
    if (!base.verifySslPeer) {
        KX_LOG_WARNING(nullptr) << "TLS peer verification is switched off for every HTTP request";
    }
    policies() = base;
    // Every URL without policies of its own, and every field a URL leaves unset, takes these.
    kx::http::HttpPolicies::SetProcessDefault(std::move(loaded));
    return true;
}

const BaseHttpPolicies& GetBaseHttpPolicies() { return policies(); }

}  // namespace http
}  // namespace tq
