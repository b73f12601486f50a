/*
 * Keeps idle connections for reuse, listed under their full connection string. acquire moves a
 * connection out of the list or opens a new one, so it has one owner at a time, and release moves
 * it back if it is healthy. The locker ties both calls to a scope.
 */
#include "kxPgDatabase/kxPostgreConnectionPool.h"

namespace kx::pg {

std::unique_ptr<kxPgConnection> kxPostgreConnectionPool::acquire(
    const kxPostgreConnectionParameters& parameters, int newConnectionPolicy, std::string& error) {
    const std::string conninfo = parameters.toConnInfo();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto it = mIdle.begin(); it != mIdle.end(); ++it) {
            if (it->first == conninfo) {
                std::unique_ptr<kxPgConnection> connection = std::move(it->second);
                mIdle.erase(it);
                return connection;
            }
        }
    }
    // Policy 0 takes an idle connection or fails. Other values open a new one, outside the lock so
    // that a slow connect does not hold up other threads.
    if (newConnectionPolicy == 0) {
        error = "Fail to borrow a connection to " + parameters.describe() + ": none is idle";
        return nullptr;
    }
    auto connection = std::make_unique<kxPgConnection>();
    if (!connection->open(parameters)) {
        error = connection->getErrorText();
        return nullptr;
    }
    return connection;
}

void kxPostgreConnectionPool::release(const kxPostgreConnectionParameters& parameters,
                                      std::unique_ptr<kxPgConnection> connection, bool healthy) {
    if (!connection || !healthy || !connection->isHealthy()) return;
    std::lock_guard<std::mutex> lock(mMutex);
    // mMaxIdle counts the connections of all parameter sets together; one over the limit is
    // destroyed with the argument.
    if (mIdle.size() < mMaxIdle) mIdle.emplace_back(parameters.toConnInfo(), std::move(connection));
}

void kxPostgreConnectionPool::closeIdle() {
    // Declared ahead of the lock, so the connections are destroyed after the mutex is released.
    std::list<std::pair<std::string, std::unique_ptr<kxPgConnection>>> closing;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        closing.swap(mIdle);
    }
}

size_t kxPostgreConnectionPool::idleCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mIdle.size();
}

// When acquire fails, mConnection stays null and mError holds the reason.
kxPostgreConnectionLocker::kxPostgreConnectionLocker(kxPostgreConnectionPool& pool,
                                                     const kxPostgreConnectionParameters& parameters,
                                                     int newConnectionPolicy)
    : mPool(pool), mParameters(parameters) {
    mConnection = mPool.acquire(mParameters, newConnectionPolicy, mError);
}

kxPostgreConnectionLocker::~kxPostgreConnectionLocker() {
    if (mConnection) mPool.release(mParameters, std::move(mConnection), !mDiscard);
}

}  // namespace kx::pg
