#pragma once
// A pool of HTTP connections kept open between requests, one set per origin (scheme, host, port),
// and the scoped borrow of one of them.
//
//     kx::http::HttpConnectionLocker connection(pool, url);
//     kx::http::HttpHelpers::HttpGet(connection, url, &result);
//
// A borrowed connection starts with the pool's default connection parameters and no common headers;
// what the borrower changes is undone when it is lent again. The pool keeps at most
// getMaxPendingConnection idle connections; one returned beyond that is closed.
//
// Thread-safe: any number of threads borrow and return connections at once. A borrowed connection
// is used by its borrower's thread only. The pool must outlive its lockers.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wendrel/HttpConnection.h"
#include "wendrel/HttpConnectionParameters.h"
#include "wendrel/kxUrl.h"

namespace kx {
namespace http {

class HttpConnectionPool {
public:
    static constexpr size_t kDefaultMaxPendingConnection = 64;

    HttpConnectionPool() = default;
    ~HttpConnectionPool();
    HttpConnectionPool(const HttpConnectionPool&) = delete;
    HttpConnectionPool& operator=(const HttpConnectionPool&) = delete;

    void setDefaultConnectionParameters(const HttpConnectionParameters& parameters);
    HttpConnectionParameters getDefaultConnectionParameters() const;
    // Most idle connections kept (at least 1).
    void setMaxPendingConnection(size_t count);
    size_t getMaxPendingConnection() const;

    // Closes every idle connection; borrowed ones come back normally.
    void releaseAllConnections();
    size_t getIdleConnectionCount() const;

    // Lends a connection for url's origin: an idle one when there is one, else a new one. Prefer
    // HttpConnectionLocker.
    std::unique_ptr<HttpConnection> acquire(const kx::Url& url);
    void release(const kx::Url& url, std::unique_ptr<HttpConnection> connection);

private:
    static std::string originKey(const kx::Url& url);

    mutable std::mutex mMutex;  // guards every member below
    std::map<std::string, std::vector<std::unique_ptr<HttpConnection>>>
        mIdle;                                          // by origin, last returned last
    size_t mIdleCount = 0;                              // connections in mIdle
    size_t mMaxPending = kDefaultMaxPendingConnection;  // idle connections kept
    HttpConnectionParameters mDefaults;                 // given to each lent connection
};

class HttpConnectionLocker {
public:
    HttpConnectionLocker(HttpConnectionPool& pool, const kx::Url& url);
    ~HttpConnectionLocker();
    HttpConnectionLocker(const HttpConnectionLocker&) = delete;
    HttpConnectionLocker& operator=(const HttpConnectionLocker&) = delete;

    HttpConnection& get() { return *mConnection; }
    operator HttpConnection&() { return *mConnection; }
    HttpConnection* operator->() { return mConnection.get(); }

private:
    HttpConnectionPool& mPool;
    kx::Url mUrl;                                 // origin (scheme, host, port) it goes back under
    std::unique_ptr<HttpConnection> mConnection;  // borrowed until destruction
};

}  // namespace http
}  // namespace kx
