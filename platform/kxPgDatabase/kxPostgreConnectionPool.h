#pragma once

// Open connections kept for reuse, by connection string, and the scope that borrows one.
//
//     kxPostgreConnectionLocker locker(pool, parameters, 1);
//     if (!locker.isValid()) return fail(locker.getErrorText());
//     locker->query(...);
//
// A connection given back after a failed command is closed, not kept. Thread-safe: any thread may
// borrow; a borrowed connection is used by its borrower only. The pool must outlive its lockers.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "kxPgDatabase/kxPgConnection.h"

namespace kx::pg {

class kxPostgreConnectionPool {
public:
    // `maxIdle`: connections kept open while no one borrows them.
    explicit kxPostgreConnectionPool(size_t maxIdle = 4) : mMaxIdle(maxIdle) {}
    kxPostgreConnectionPool(const kxPostgreConnectionPool&) = delete;
    kxPostgreConnectionPool& operator=(const kxPostgreConnectionPool&) = delete;

    // A connection to the database of `parameters`: an idle one of the same connection string, else
    // a new one (newConnectionPolicy 1: open a new one when none is idle; 0: idle ones only). Null with
    // `error` set when none can be had.
    std::unique_ptr<kxPgConnection> acquire(const kxPostgreConnectionParameters& parameters,
                                            int newConnectionPolicy, std::string& error);
    // Gives a connection back; kept when `healthy` and there is room, else closed.
    void release(const kxPostgreConnectionParameters& parameters, std::unique_ptr<kxPgConnection> connection,
                 bool healthy);
    // Closes every idle connection (before the database is dropped, for instance).
    void closeIdle();
    size_t idleCount() const;

private:
    size_t mMaxIdle;            // idle connections kept at most
    mutable std::mutex mMutex;  // guards mIdle
    std::list<std::pair<std::string, std::unique_ptr<kxPgConnection>>> mIdle;  // (conninfo, connection)
};

class kxPostgreConnectionLocker {
public:
    kxPostgreConnectionLocker(kxPostgreConnectionPool& pool, const kxPostgreConnectionParameters& parameters,
                              int newConnectionPolicy);
    kxPostgreConnectionLocker(const kxPostgreConnectionLocker&) = delete;
    kxPostgreConnectionLocker& operator=(const kxPostgreConnectionLocker&) = delete;
    // Gives the connection back, closed when a command on it failed since it was borrowed.
    ~kxPostgreConnectionLocker();

    bool isValid() const { return mConnection != nullptr; }
    kxPgConnection* get() const { return mConnection.get(); }
    kxPgConnection* operator->() const { return mConnection.get(); }
    kxPgConnection& operator*() const { return *mConnection; }
    // Why no connection could be had.
    const std::string& getErrorText() const { return mError; }
    // Closes the connection instead of giving it back.
    void discard() { mDiscard = true; }

private:
    kxPostgreConnectionPool& mPool;
    kxPostgreConnectionParameters mParameters;
    std::unique_ptr<kxPgConnection> mConnection;  // the borrowed connection, or null
    std::string mError;                           // failure to borrow
    bool mDiscard = false;                        // close on release
};

}  // namespace kx::pg
