#pragma once
// OpenID Connect settings of a client (the "openidconnect" map of a directory nickname's entry).
//
// Map keys read:
//   "common/configuration_endpoint"               the provider's configuration document URL
//                                                 (OpenID Connect Discovery 1.0, section 4)
//   "common/http_client_configuration/http_proxy" boolean, default true: false sends the requests to
//                                                 the provider without a proxy
//   "m2m_auth/client_id", "m2m_auth/client_secret" client credentials (non-empty texts)
//   "m2m_auth/scope"                              optional text added to the requested scope
// Loading fetches the configuration document and takes its "token_endpoint". Both URLs must be
// https, or http to a loopback host. The client secret never reaches a message and is wiped when
// the parameters are destroyed.

#include <string>

#include "kxSystem/kxVariant.h"
#include "wendrel/HttpUrl.h"

namespace tq {
namespace oidc {

class AuthParameters {
public:
    enum ConfigurationType : int {
        ConfigurationType_ClientCredentials = 2,  // machine-to-machine: OAuth2 client credentials
    };

    explicit AuthParameters(int configurationType);
    ~AuthParameters();
    AuthParameters(const AuthParameters&) = delete;
    AuthParameters& operator=(const AuthParameters&) = delete;

    // False with getLastError() filled (also logged as a WARNING) when a key is missing or of the
    // wrong type, a URL is refused, or the configuration document cannot be fetched or read.
    bool loadFromVariantMap(const kx::kxVariant::kxVariantMapImpl& map);

    // The token endpoint, with the proxy policy of the settings.
    const kx::http::HttpUrl& getEndpointUrl() const { return mTokenEndpoint; }
    const kx::http::HttpUrl& getConfigurationUrl() const { return mConfigurationUrl; }
    const std::string& getClientId() const { return mClientId; }
    const std::string& getClientSecret() const { return mClientSecret; }
    // " " followed by "m2m_auth/scope" when it is set, else empty: it follows a security scope text.
    const std::string& getScope() const { return mScope; }
    const std::string& getLastError() const { return mError; }

private:
    bool fail(const std::string& error);

    int mType;                            // configuration type
    kx::http::HttpUrl mConfigurationUrl;  // configuration document
    kx::http::HttpUrl mTokenEndpoint;     // from the configuration document
    std::string mClientId;                // client identifier
    std::string mClientSecret;            // client secret, wiped on destruction
    std::string mScope;                   // scope suffix, see getScope
    std::string mError;                   // last failure
};

}  // namespace oidc
}  // namespace tq
