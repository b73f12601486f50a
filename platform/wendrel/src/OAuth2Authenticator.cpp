#include "wendrel/OAuth2Authenticator.h"

#include <chrono>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxStringUtils.h"
#include "wendrel/HttpHelpers.h"

namespace kx {
namespace http {

namespace {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

OAuth2TokenCache::OAuth2TokenCache(const HttpUrl& endpointUrl, const std::string& clientId,
                                   const std::string& clientSecret, const std::string& scope,
                                   HttpConnectionPool* pool)
    : mEndpoint(endpointUrl), mClientId(clientId), mSecret(clientSecret), mScope(scope), mPool(pool) {}

OAuth2TokenCache::~OAuth2TokenCache() {
    kx::kxStringUtils::wipe(mSecret);
    kx::kxStringUtils::wipe(mToken);
}

void OAuth2TokenCache::invalidate() {
    std::lock_guard<std::mutex> lock(mMutex);
    kx::kxStringUtils::wipe(mToken);
    mExpiresAtMs = 0;
}

bool OAuth2TokenCache::getToken(std::string& token, std::string& error) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mToken.empty() || nowMs() >= mExpiresAtMs) {
        kx::kxStringUtils::wipe(mToken);
        if (!requestToken(error)) return false;
    }
    token = mToken;
    return true;
}

bool OAuth2TokenCache::requestToken(std::string& error) {
    const std::string what = "Fail to obtain an OAuth2 token from " + mEndpoint.toDisplayableUrl() + " : ";
    HttpUrl url(mEndpoint);
    // Client authentication (RFC 6749 section 2.3.1): form-encoded identifier and secret, HTTP Basic.
    url.setCredentials(kx::Url::PercentEncode(mClientId, false), kx::Url::PercentEncode(mSecret, false));
    std::string body = "grant_type=client_credentials";
    if (!mScope.empty()) body += "&scope=" + kx::Url::PercentEncode(mScope, false);
    HttpHeaders headers;
    headers.setHeaderValue("Content-Type", "application/x-www-form-urlencoded");
    headers.setHeaderValue("Accept", "application/json");
    HttpResult result;
    std::unique_ptr<HttpConnectionLocker> locker;
    HttpConnection* connection = nullptr;
    if (mPool != nullptr) {
        locker.reset(new HttpConnectionLocker(*mPool, url));
        connection = &locker->get();
    } else {
        if (!mOwnConnection) mOwnConnection.reset(new HttpConnection(true));
        connection = mOwnConnection.get();
    }
    const int64_t askedAtMs = nowMs();
    if (!HttpHelpers::HttpPost(*connection, url, body, 200, &result, nullptr, &headers)) {
        error = what + connection->getLastErrorMsg();
        // The provider's own reason, when it gave one ("invalid_client", ...).
        kx::kxVariant answer;
        std::string ignored;
        if (kx::json::Json2Variant::LoadFromString(result.getResponseText(), answer, ignored) &&
            answer.toMap()) {
            const kx::kxVariant* reason = answer.toMap()->findPath("error");
            if (reason != nullptr && reason->isString()) error += " (" + reason->toString() + ")";
        }
        return false;
    }
    kx::kxVariant answer;
    std::string parseError;
    if (!kx::json::Json2Variant::LoadFromString(result.getResponseText(), answer, parseError) ||
        answer.toMap() == nullptr) {
        error = what + "the answer is not a JSON object";
        return false;
    }
    const kx::kxVariant::kxVariantMapImpl& map = *answer.toMap();
    const kx::kxVariant* token = map.findPath("access_token");
    const kx::kxVariant* type = map.findPath("token_type");
    const kx::kxVariant* lifetime = map.findPath("expires_in");
    if (token == nullptr || !token->isString() || token->toString().empty()) {
        error = what + "the answer has no access_token";
        return false;
    }
    if (type == nullptr || lower(type->toString()) != "bearer") {
        error = what + "the token type is not Bearer";
        return false;
    }
    const int64_t seconds =
        lifetime != nullptr && lifetime->isNumber() ? lifetime->toInteger() : kDefaultLifetimeSec;
    mToken = token->toString();
    mExpiresAtMs = askedAtMs + (seconds - kRenewMarginSec) * 1000;
    return true;
}

OAuth2Authenticator::OAuth2Authenticator(std::shared_ptr<OAuth2TokenCache> cache)
    : mCache(std::move(cache)) {}

bool OAuth2Authenticator::isEqual(const HttpAuthenticatorInterface& other) const {
    auto* same = dynamic_cast<const OAuth2Authenticator*>(&other);
    if (same == nullptr || !mCache || !same->mCache) return false;
    if (same->mCache == mCache) return true;
    return same->mCache->getEndpointUrl() == mCache->getEndpointUrl() &&
           same->mCache->getClientId() == mCache->getClientId() &&
           same->mCache->getScope() == mCache->getScope();
}

bool OAuth2Authenticator::authenticate(const kx::Url&, HttpHeaders& headers, std::string& error) const {
    if (!mCache) {
        error = "no OAuth2 token cache";
        return false;
    }
    std::string token;
    if (!mCache->getToken(token, error)) return false;
    headers.setHeaderValue("Authorization", "Bearer " + token);
    kx::kxStringUtils::wipe(token);
    return true;
}

std::unique_ptr<HttpAuthenticatorInterface> OAuth2Authenticator::clone() const {
    return std::unique_ptr<HttpAuthenticatorInterface>(new OAuth2Authenticator(mCache));
}

}  // namespace http
}  // namespace kx
