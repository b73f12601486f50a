#pragma once
// OAuth2 client-credentials flow (RFC 6749 section 4.4) and the bearer-token authenticator that
// puts its token on requests.
//
// The token cache asks the provider's token endpoint for an access token (POST of
// "grant_type=client_credentials&scope=<scope>", the client identifier and secret as HTTP Basic
// authentication) and keeps it until kRenewMarginSec seconds before it expires; the next request
// after that asks again. The answer must be JSON with "access_token" and "token_type" "Bearer";
// "expires_in" defaults to kDefaultLifetimeSec.
//
// The secret and the token never reach a message or a log line; both are wiped when the cache is
// destroyed. Thread-safe: concurrent requests wait for one token request.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "wendrel/HttpConnection.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpUrl.h"

namespace kx {
namespace http {

class OAuth2TokenCache {
public:
    static constexpr int64_t kRenewMarginSec = 30;
    static constexpr int64_t kDefaultLifetimeSec = 300;

    // endpointUrl: the provider's token endpoint. pool: where token requests borrow connections; null
    // for a connection of the cache's own. The pool must outlive the cache.
    OAuth2TokenCache(const HttpUrl& endpointUrl, const std::string& clientId, const std::string& clientSecret,
                     const std::string& scope, HttpConnectionPool* pool);
    ~OAuth2TokenCache();
    OAuth2TokenCache(const OAuth2TokenCache&) = delete;
    OAuth2TokenCache& operator=(const OAuth2TokenCache&) = delete;

    // A valid access token; false with the reason in error.
    bool getToken(std::string& token, std::string& error);
    // Forgets the cached token (after the peer refused it).
    void invalidate();

    const HttpUrl& getEndpointUrl() const { return mEndpoint; }
    const std::string& getClientId() const { return mClientId; }
    const std::string& getScope() const { return mScope; }

private:
    bool requestToken(std::string& error);

    std::mutex mMutex;                               // guards the token state and the own connection
    const HttpUrl mEndpoint;                         // token endpoint
    const std::string mClientId;                     // client identifier
    std::string mSecret;                             // client secret, wiped on destruction
    const std::string mScope;                        // requested scope, may be empty
    HttpConnectionPool* mPool;                       // may be null
    std::unique_ptr<HttpConnection> mOwnConnection;  // used when there is no pool
    std::string mToken;                              // cached access token, empty when none
    int64_t mExpiresAtMs = 0;                        // steady-clock time the token stops being used
};

class OAuth2Authenticator : public HttpAuthenticatorInterface {
public:
    explicit OAuth2Authenticator(std::shared_ptr<OAuth2TokenCache> cache);

    // Same cache, or caches for the same endpoint, client and scope.
    bool isEqual(const HttpAuthenticatorInterface& other) const override;
    // Sets "Authorization: Bearer <token>".
    bool authenticate(const kx::Url& url, HttpHeaders& headers, std::string& error) const override;
    // Shares the cache.
    std::unique_ptr<HttpAuthenticatorInterface> clone() const override;

    const std::shared_ptr<OAuth2TokenCache>& getCache() const { return mCache; }

private:
    std::shared_ptr<OAuth2TokenCache> mCache;  // never null
};

}  // namespace http
}  // namespace kx
