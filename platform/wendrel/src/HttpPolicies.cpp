#include "wendrel/HttpPolicies.h"

#include <mutex>

namespace kx {
namespace http {

namespace {

std::mutex sDefaultMutex;
std::shared_ptr<const HttpPolicies> sDefault = std::make_shared<const HttpPolicies>();  // never null

}  // namespace

bool HttpPolicies::operator==(const HttpPolicies& other) const {
    return sslValidatePolicy == other.sslValidatePolicy &&
           clientCertificateP12Path == other.clientCertificateP12Path &&
           clientCertificatePassword == other.clientCertificatePassword &&
           caBundlePath == other.caBundlePath && proxyUrl == other.proxyUrl;
}

std::shared_ptr<const HttpPolicies> HttpPolicies::GetProcessDefault() {
    std::lock_guard<std::mutex> lock(sDefaultMutex);
    return sDefault;
}

void HttpPolicies::SetProcessDefault(std::shared_ptr<const HttpPolicies> policies) {
    std::lock_guard<std::mutex> lock(sDefaultMutex);
    sDefault = policies ? std::move(policies) : std::make_shared<const HttpPolicies>();
}

HttpPolicies HttpPolicies::Resolve(const HttpPolicies* policies) {
    const std::shared_ptr<const HttpPolicies> base = GetProcessDefault();
    HttpPolicies out = *base;
    if (policies != nullptr) {
        if (policies->sslValidatePolicy != SSLValidateUnset)
            out.sslValidatePolicy = policies->sslValidatePolicy;
        if (!policies->clientCertificateP12Path.empty()) {
            out.clientCertificateP12Path = policies->clientCertificateP12Path;
            out.clientCertificatePassword = policies->clientCertificatePassword;
        }
        if (!policies->caBundlePath.empty()) out.caBundlePath = policies->caBundlePath;
        if (!policies->proxyUrl.empty()) out.proxyUrl = policies->proxyUrl;
    }
    if (out.sslValidatePolicy != SSLValidateNone) out.sslValidatePolicy = SSLValidatePeerAndHost;
    return out;
}

int HttpPolicies::ResolveSSLValidatePolicy(const HttpPolicies* policies) {
    return Resolve(policies).sslValidatePolicy;
}

}  // namespace http
}  // namespace kx
