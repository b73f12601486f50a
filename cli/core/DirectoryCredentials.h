#pragma once
// Directory credentials: a directory nickname of the tool's configuration file becomes an
// authenticated directory URL.
//
// Every URL made here carries the nickname's credentials (an API key as HTTP Basic credentials, or
// an OAuth2 client-credentials authenticator) and a BackendPrivateUrlAuthenticator, which signs a
// short-lived native token into the header "x-perlanth-private" of every request.
//
// Native-token key: the environment variable PERLANTH_NATIVE_TOKEN_KEY holds the key itself, else
// the file named by PERLANTH_NATIVE_TOKEN_KEY_FILE, else "native_token.key" in the tool's user
// folder ($HOME/.vorlane-perlanth-cli) holds it on its first line; it has at least 32 bytes. There
// is no built-in key. The key is never logged, and every copy is wiped when it is released.

#include <cstdint>
#include <memory>
#include <string>

#include "kxSystem/kxVariant.h"
#include "orvane/tqHttpSecurityScope.h"
#include "wendrel/HttpUrl.h"

namespace tq {

class BackendPrivateUrlAuthenticator : public kx::http::HttpAuthenticatorInterface {
public:
    // segmentOffset: the first path segment of a request URL that the token's "endpoint" covers.
    BackendPrivateUrlAuthenticator(const std::string& key, int64_t segmentOffset);
    // Overwrites the key's whole storage before releasing it.
    ~BackendPrivateUrlAuthenticator() override;
    BackendPrivateUrlAuthenticator(const BackendPrivateUrlAuthenticator&) = delete;
    BackendPrivateUrlAuthenticator& operator=(const BackendPrivateUrlAuthenticator&) = delete;

    // Another BackendPrivateUrlAuthenticator with the same key; the offset is not compared.
    bool isEqual(const kx::http::HttpAuthenticatorInterface& other) const override;
    // Adds "x-perlanth-private: <token>". A token that cannot be signed fails the request (WARNING
    // "Fail to create native token"): a directory request never goes out without it.
    bool authenticate(const kx::Url& url, kx::http::HttpHeaders& headers, std::string& error) const override;
    std::unique_ptr<kx::http::HttpAuthenticatorInterface> clone() const override;

    // Fills claims ("endpoint", "perlanth-version" "4.1", "exp" = "iat" + 120, "iat", "nbf",
    // "tokentype" "TT_Internal") and token (HS256); false with token emptied when signing fails.
    bool createNativeToken(const kx::Url& url, std::string& token,
                           kx::kxVariant::kxVariantMapImpl& claims) const;

    int64_t getSegmentOffset() const { return mSegmentOffset; }

private:
    std::string mKey;        // signing key, wiped on destruction
    int64_t mSegmentOffset;  // first path segment covered by "endpoint"
};

namespace cli {

constexpr const char* kNativeTokenKeyVariable = "PERLANTH_NATIVE_TOKEN_KEY";
constexpr const char* kNativeTokenKeyFileVariable = "PERLANTH_NATIVE_TOKEN_KEY_FILE";
constexpr const char* kNativeTokenKeyFileName = "native_token.key";

// The native-token key (see above); false with error (no key text in it) when none is set, it is
// unreadable or shorter than 32 bytes.
bool LoadNativeTokenKey(std::string& key, std::string& error);

// Fills url for the nickname from the configuration file loaded at start-up (read again at every
// call). False after a CRITICAL line saying why: the file does not load, the nickname is not
// registered (byte-wise comparison), its "url" does not parse or is plain http to another host than
// loopback, its "http_client_configuration" or "openidconnect" settings are refused, or there is no
// native-token key; also false, silently, for an entry with neither "apiKey" nor "openidconnect".
// scope begins the OAuth2 scope requested for an OpenID Connect entry.
bool LoadDirectoryCredentials(const std::string& nickname, kx::http::HttpUrl& url, HttpSecurityScope scope);

}  // namespace cli
}  // namespace tq
