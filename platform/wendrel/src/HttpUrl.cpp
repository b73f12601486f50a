#include "wendrel/HttpUrl.h"

namespace kx {
namespace http {

HttpUrl::HttpUrl(const HttpUrl& other) : kx::Url(other), mPolicies(other.mPolicies) {
    addAuthenticatorsFrom(other);
}

HttpUrl& HttpUrl::operator=(const HttpUrl& other) {
    if (this != &other) {
        kx::Url::operator=(other);
        mAuthenticators.clear();
        addAuthenticatorsFrom(other);
        mPolicies = other.mPolicies;
        mOwnPolicies.reset();
    }
    return *this;
}

HttpUrl::~HttpUrl() = default;

bool HttpUrl::isValid() const {
    return (getScheme() == "http" || getScheme() == "https") && !getHost().empty();
}

void HttpUrl::addAuthenticator(std::unique_ptr<HttpAuthenticatorInterface> authenticator) {
    if (authenticator) {
        mAuthenticators.push_back(std::move(authenticator));
    }
}

void HttpUrl::addAuthenticatorsFrom(const HttpUrl& other) {
    for (const auto& authenticator : other.mAuthenticators) {
        addAuthenticator(authenticator->clone());
    }
}

bool HttpUrl::authenticate(HttpHeaders& headers, std::string& error) const {
    for (const auto& authenticator : mAuthenticators) {
        std::string reason;
        if (!authenticator->authenticate(*this, headers, reason)) {
            error = reason.empty() ? std::string("an authenticator refused the request") : reason;
            return false;
        }
    }
    return true;
}

HttpPolicies& HttpUrl::editPolicies() {
    // mOwnPolicies and mPolicies are this URL's two references; more means a copy shares them.
    if (!mOwnPolicies || mOwnPolicies != mPolicies || mOwnPolicies.use_count() > 2) {
        mOwnPolicies = std::make_shared<HttpPolicies>(mPolicies ? *mPolicies : HttpPolicies());
        mPolicies = mOwnPolicies;
    }
    return *mOwnPolicies;
}

}  // namespace http
}  // namespace kx
