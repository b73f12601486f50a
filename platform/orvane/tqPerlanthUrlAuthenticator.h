#pragma once
// The data-session token authenticator: adds the job's current data-session token to every request
// as "x-perlanth-datasession-token: <token>". The token is read anew from its holder for each
// request, so that a renewal published by another thread takes effect on the next request. An empty
// token adds nothing. The token never reaches a log line or a displayable URL.

#include <memory>
#include <string>

#include "kxSystem/kxMultithreadTemplateHolder.h"
#include "kxSystem/kxThread.h"
#include "wendrel/HttpUrl.h"

namespace tq {

class PerlanthUrlAuthenticator : public kx::http::HttpAuthenticatorInterface {
public:
    static constexpr const char* kHeaderName = "x-perlanth-datasession-token";

    // A copy of holder: it shares the holder's published value.
    explicit PerlanthUrlAuthenticator(const kx::kxMultithreadTemplateHolder<std::string>& holder);

    bool isEqual(const kx::http::HttpAuthenticatorInterface& other) const override;
    bool authenticate(const kx::Url& url, kx::http::HttpHeaders& headers, std::string& error) const override;
    std::unique_ptr<kx::http::HttpAuthenticatorInterface> clone() const override;

private:
    // Requests of several threads read through this one object: each read takes the lock.
    mutable kx::kxMutex mMutex;
    mutable kx::kxMultithreadTemplateHolder<std::string> mHolder;  // reader of the shared token
};

}  // namespace tq
