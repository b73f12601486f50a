#include "orvane/tqPerlanthUrlAuthenticator.h"

#include "wendrel/HttpHeaders.h"

namespace tq {

PerlanthUrlAuthenticator::PerlanthUrlAuthenticator(const kx::kxMultithreadTemplateHolder<std::string>& holder)
    : mHolder(holder) {}

bool PerlanthUrlAuthenticator::isEqual(const kx::http::HttpAuthenticatorInterface& other) const {
    return dynamic_cast<const PerlanthUrlAuthenticator*>(&other) != nullptr;
}

bool PerlanthUrlAuthenticator::authenticate(const kx::Url&, kx::http::HttpHeaders& headers,
                                            std::string&) const {
    std::string token;
    {
        kx::kxMutexLocker lock(mMutex);
        token = mHolder.get();
    }
    if (!token.empty()) headers.setHeaderValue(kHeaderName, token);
    return true;
}

std::unique_ptr<kx::http::HttpAuthenticatorInterface> PerlanthUrlAuthenticator::clone() const {
    kx::kxMutexLocker lock(mMutex);
    return std::unique_ptr<kx::http::HttpAuthenticatorInterface>(new PerlanthUrlAuthenticator(mHolder));
}

}  // namespace tq
