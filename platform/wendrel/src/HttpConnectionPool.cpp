#include "wendrel/HttpConnectionPool.h"

#include <algorithm>

namespace kx {
namespace http {

HttpConnectionPool::~HttpConnectionPool() { releaseAllConnections(); }

void HttpConnectionPool::setDefaultConnectionParameters(const HttpConnectionParameters& parameters) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDefaults = parameters;
}

HttpConnectionParameters HttpConnectionPool::getDefaultConnectionParameters() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDefaults;
}

void HttpConnectionPool::setMaxPendingConnection(size_t count) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMaxPending = std::max<size_t>(1, count);
}

size_t HttpConnectionPool::getMaxPendingConnection() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMaxPending;
}

void HttpConnectionPool::releaseAllConnections() {
    std::map<std::string, std::vector<std::unique_ptr<HttpConnection>>> closing;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        closing.swap(mIdle);
        mIdleCount = 0;
    }
    // Closed outside the lock: closing a transport may take a while.
}

size_t HttpConnectionPool::getIdleConnectionCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mIdleCount;
}

std::string HttpConnectionPool::originKey(const kx::Url& url) {
    return url.getScheme() + "://" + url.getHost() + ":" + std::to_string(url.getEffectivePort());
}

std::unique_ptr<HttpConnection> HttpConnectionPool::acquire(const kx::Url& url) {
    std::unique_ptr<HttpConnection> connection;
    HttpConnectionParameters defaults;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        defaults = mDefaults;
        auto found = mIdle.find(originKey(url));
        if (found != mIdle.end() && !found->second.empty()) {
            // The most recently returned one: its transport is the least likely to have timed out.
            connection = std::move(found->second.back());
            found->second.pop_back();
            --mIdleCount;
            if (found->second.empty()) mIdle.erase(found);
        }
    }
    if (!connection) connection.reset(new HttpConnection(true));
    connection->editConnectionParameters() = defaults;
    connection->editCommonHeaders().clear();
    return connection;
}

void HttpConnectionPool::release(const kx::Url& url, std::unique_ptr<HttpConnection> connection) {
    if (!connection) return;
    std::lock_guard<std::mutex> lock(mMutex);
    if (mIdleCount >= mMaxPending) {
        return;  // closed when connection goes out of scope
    }
    mIdle[originKey(url)].push_back(std::move(connection));
    ++mIdleCount;
}

HttpConnectionLocker::HttpConnectionLocker(HttpConnectionPool& pool, const kx::Url& url)
    : mPool(pool), mConnection(pool.acquire(url)) {
    // Only the origin: the connection goes back under it.
    mUrl.setScheme(url.getScheme());
    mUrl.setHost(url.getHost());
    mUrl.setPort(url.getEffectivePort());
}

HttpConnectionLocker::~HttpConnectionLocker() { mPool.release(mUrl, std::move(mConnection)); }

}  // namespace http
}  // namespace kx
