#pragma once
// An HTTP(S) URL with what requests through it need: authenticators, credentials and policies.
//
// Requests through a URL send its credentials (Url::setCredentials) as HTTP Basic authentication and
// let each authenticator, in the order added, add its headers. Copies clone the authenticators and
// share the policies. The displayable form is Url's: no credentials, no secret query values, nothing
// of the authenticators.
//
// Thread safety: a URL object is used by one thread at a time; authenticators must accept
// authenticate calls from several threads at once (copies of one URL on several connections).

#include <memory>
#include <string>
#include <vector>

#include "wendrel/HttpHeaders.h"
#include "wendrel/HttpPolicies.h"
#include "wendrel/kxUrl.h"

namespace kx {
namespace http {

class HttpAuthenticatorInterface {
public:
    virtual ~HttpAuthenticatorInterface() = default;
    // True when other authenticates requests the same way.
    virtual bool isEqual(const HttpAuthenticatorInterface& other) const = 0;
    // Adds what authenticates a request to url to headers. False fails the request with error, which
    // must not carry a secret.
    virtual bool authenticate(const kx::Url& url, HttpHeaders& headers, std::string& error) const = 0;
    virtual std::unique_ptr<HttpAuthenticatorInterface> clone() const = 0;
};

class HttpUrl : public kx::Url {
public:
    HttpUrl() = default;
    explicit HttpUrl(const std::string& encodedText) : kx::Url(encodedText) {}
    explicit HttpUrl(const kx::Url& url) : kx::Url(url) {}
    HttpUrl(const HttpUrl& other);
    HttpUrl& operator=(const HttpUrl& other);
    HttpUrl(HttpUrl&&) = default;
    HttpUrl& operator=(HttpUrl&&) = default;
    ~HttpUrl() override;

    // Scheme http or https and a host.
    bool isValid() const override;

    // Takes ownership; a null authenticator is ignored.
    void addAuthenticator(std::unique_ptr<HttpAuthenticatorInterface> authenticator);
    // Adds clones of every authenticator of other.
    void addAuthenticatorsFrom(const HttpUrl& other);
    // Removes every authenticator of dynamic type T (or derived from it); returns how many.
    template <class T>
    size_t removeAuthenticatorsOfType();
    void clearAuthenticators() { mAuthenticators.clear(); }
    const std::vector<std::unique_ptr<HttpAuthenticatorInterface>>& getAuthenticators() const {
        return mAuthenticators;
    }
    // Runs every authenticator over headers for a request to this URL; stops at the first refusal.
    bool authenticate(HttpHeaders& headers, std::string& error) const;

    // Null: the process default policies.
    const std::shared_ptr<const HttpPolicies>& getPolicies() const { return mPolicies; }
    void setPolicies(std::shared_ptr<const HttpPolicies> policies) { mPolicies = std::move(policies); }
    // The URL's own policies to change: a private copy (of the current ones, or unset ones).
    HttpPolicies& editPolicies();

private:
    std::vector<std::unique_ptr<HttpAuthenticatorInterface>> mAuthenticators;  // in order of addition
    std::shared_ptr<const HttpPolicies> mPolicies;                             // null: process default
    std::shared_ptr<HttpPolicies> mOwnPolicies;  // mPolicies when this URL holds the only writable copy
};

template <class T>
size_t HttpUrl::removeAuthenticatorsOfType() {
    size_t removed = 0;
    for (auto it = mAuthenticators.begin(); it != mAuthenticators.end();) {
        if (dynamic_cast<const T*>(it->get()) != nullptr) {
            it = mAuthenticators.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

}  // namespace http
}  // namespace kx
