/*
 * Loads OpenID Connect client-credentials settings and finds out the provider's token endpoint.
 * The map is checked first, then the provider's configuration document is fetched with a blocking
 * HTTP request, and its token_endpoint goes through the same URL checks as the configured address.
 * Refusals all pass through fail, which keeps and logs the message.
 */
#include "orvane/tqOidcAuthParameters.h"

#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "wendrel/HttpConnection.h"
#include "wendrel/HttpHelpers.h"

namespace tq {
namespace oidc {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

// A non-empty text at path, or false with error.
bool readText(const Map& map, const char* path, bool required, std::string& value, std::string& error) {
    const kx::kxVariant* found = map.findPath(path);
    if (found == nullptr) {
        if (!required) return true;
        error = std::string(path) + " is missing";
        return false;
    }
    // An optional entry may be absent or empty, but if present it must be a text. When it is
    // absent, value keeps what it held.
    if (!found->isString() || (required && found->toString().empty())) {
        error = std::string(path) + " must be a non-empty text";
        return false;
    }
    value = found->toString();
    return true;
}

// https, or http to the local machine only.
bool readUrl(const std::string& text, const char* what, kx::http::HttpUrl& url, std::string& error) {
    std::string reason;
    if (!url.fromEncodedUtf8String(text, &reason, false, 4096) || !url.isValid()) {
        error = std::string(what) + " is not a valid http(s) url" + (reason.empty() ? "" : " : " + reason);
        return false;
    }
    // This also covers the token endpoint, which comes from the provider's answer and not from the
    // local settings.
    if (!url.mayCarryCredentials()) {
        error = std::string(what) + " must use https : " + url.toDisplayableUrl();
        return false;
    }
    return true;
}

}  // namespace

AuthParameters::AuthParameters(int configurationType) : mType(configurationType) {}

// Overwrites the secret, since a string's own destructor frees its memory without clearing it.
AuthParameters::~AuthParameters() { kx::kxStringUtils::wipe(mClientSecret); }

// Returns false so that callers can refuse and leave in one statement.
bool AuthParameters::fail(const std::string& error) {
    mError = error;
    KX_LOG_WARNING(nullptr) << "OpenID Connect settings refused : " << error;
    return false;
}

// Members are filled along the way, so after a false return some may hold new values and others
// old ones; use them only after true.
bool AuthParameters::loadFromVariantMap(const Map& map) {
    mError.clear();
    if (mType != ConfigurationType_ClientCredentials) {
        return fail("configuration type " + std::to_string(mType) + " is not supported");
    }
    std::string error, endpoint, scope;
    if (!readText(map, "common/configuration_endpoint", true, endpoint, error) ||
        !readText(map, "m2m_auth/client_id", true, mClientId, error) ||
        !readText(map, "m2m_auth/client_secret", true, mClientSecret, error) ||
        !readText(map, "m2m_auth/scope", false, scope, error)) {
        return fail(error);
    }
    // Stored with a leading space so that it can follow another scope directly: "api" becomes "
    // api", and an empty scope adds nothing.
    mScope = scope.empty() ? std::string() : " " + scope;
    bool useProxy = true;
    // Here http_proxy is a boolean that switches the proxy on or off, unlike the text
    // ParseHttpClientConfiguration expects. Absent means on.
    if (const kx::kxVariant* proxy = map.findPath("common/http_client_configuration/http_proxy")) {
        if (!proxy->isBool()) return fail("common/http_client_configuration/http_proxy must be a boolean");
        useProxy = proxy->toBool();
    }
    if (!readUrl(endpoint, "common/configuration_endpoint", mConfigurationUrl, error)) return fail(error);
    // Must come before the fetch, so that the discovery request also goes without a proxy.
    if (!useProxy) mConfigurationUrl.editPolicies().proxyUrl = "none";

    kx::http::HttpConnection connection(true);
    kx::kxVariant document;
    if (!kx::http::HttpHelpers::HttpGetJson(connection, mConfigurationUrl, document)) {
        return fail("Fail to fetch the OpenID provider configuration : " + connection.getLastErrorMsg());
    }
    // Anything but a JSON object becomes null here and gets the same refusal as a missing
    // token_endpoint.
    const kx::kxVariant* token = document.isMap() ? document.toMap()->findPath("token_endpoint") : nullptr;
    if (token == nullptr || !token->isString()) {
        return fail("the OpenID provider configuration " + mConfigurationUrl.toDisplayableUrl() +
                    " has no token_endpoint");
    }
    if (!readUrl(token->toString(), "token_endpoint", mTokenEndpoint, error)) return fail(error);
    // Gives the token endpoint the same policies, including the proxy choice, as the configuration
    // URL.
    mTokenEndpoint.setPolicies(mConfigurationUrl.getPolicies());
    return true;
}

}  // namespace oidc
}  // namespace tq
