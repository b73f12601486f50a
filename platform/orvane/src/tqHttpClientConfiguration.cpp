/*
 * Reads TLS verification, proxy and client certificate settings from a variant map into
 * HttpPolicies. A key that is absent leaves its policy unchanged, and a value of the wrong type
 * stops with false and a message.
 */
#include "orvane/tqHttpClientConfiguration.h"

namespace tq {
namespace http {

// Keys are applied one after the other, so a failure can leave policies partly changed: a valid
// verify_ssl_peer is already stored when http_proxy turns out to be a number.
bool ParseHttpClientConfiguration(const kx::kxVariant::kxVariantMapImpl& map,
                                  kx::http::HttpPolicies& policies, std::string& error) {
    using kx::http::HttpPolicies;
    if (auto verify = map.find("verify_ssl_peer"); verify != map.end()) {
        if (!verify->second.isBool()) {
            error = "verify_ssl_peer must be a boolean";
            return false;
        }
        policies.sslValidatePolicy =
            verify->second.toBool() ? HttpPolicies::SSLValidatePeerAndHost : HttpPolicies::SSLValidateNone;
    }
    if (auto proxy = map.find("http_proxy"); proxy != map.end()) {
        if (!proxy->second.isString()) {
            error = "http_proxy must be a text";
            return false;
        }
        policies.proxyUrl = proxy->second.toString();
    }
    if (auto certificate = map.find("client_certificate"); certificate != map.end()) {
        const kx::kxVariant& c = certificate->second;
        if (const kx::kxVariant::kxVariantMapImpl* entry = c.toMap()) {
            auto p12 = entry->find("p12");
            if (p12 == entry->end() || !p12->second.isString()) {
                error = "client_certificate/p12 must be a text";
                return false;
            }
            auto password = entry->find("password");
            if (password != entry->end() && !password->second.isString()) {
                error = "client_certificate/password must be a text";
                return false;
            }
            policies.clientCertificateP12Path = p12->second.toString();
            // Without a password the field is emptied, so an earlier certificate's password is not
            // kept with the new file.
            policies.clientCertificatePassword = password != entry->end() ? password->second.toString() : "";
        } else if (!(c.isBool() && !c.toBool())) {
            error = "client_certificate must be an object or false";
            return false;
        }
    }
    return true;
}

bool LoadOverrideHttpPolicies(const kx::kxVariant::kxVariantMapImpl& map,
                              std::shared_ptr<kx::http::HttpPolicies>& policies, std::string& error) {
    // Parsing into a new object keeps the caller's policies intact on failure. On success they are
    // replaced, not merged: settings missing from the map get their defaults.
    auto loaded = std::make_shared<kx::http::HttpPolicies>();
    if (!ParseHttpClientConfiguration(map, *loaded, error)) return false;
    policies = std::move(loaded);
    return true;
}

}  // namespace http
}  // namespace tq
