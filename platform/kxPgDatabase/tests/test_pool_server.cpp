// The connection pool against the test cluster: reuse by connection string, closing of connections
// left inside a transaction, borrowing from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "kxPgDatabase/kxPostgreConnectionPool.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"

namespace {

using kx::pg::kxPostgreConnectionLocker;
using kx::pg::kxPostgreConnectionPool;

// Exercises the connection pool on a scratch database, telling connections apart by the process id
// of their server backend: the same id means that the same connection was handed out again.
// Lockers borrow in their constructor and give back when their scope ends, so the idle count is
// checked after the closing brace. A second test lets several threads borrow at once and counts
// failures.
std::string backendPid(kx::pg::kxPgConnection& connection) {
    std::vector<kx::pg::kxPgConnection::Row> rows;
    EXPECT_TRUE(connection.query("SELECT pg_backend_pid()::text", rows)) << connection.getErrorText();
    return rows.empty() ? std::string() : rows[0][0].value_or("");
}

kx::pg::kxPostgreConnectionParameters scratchParameters(const kxtest::ScratchDatabase& db) {
    kx::pg::kxPostgreConnectionParameters parameters = kxtest::ClusterConnectionParameters();
    parameters.dbname = db.name();
    return parameters;
}

}  // namespace

TEST(PostgreConnectionPool, ReusesHealthyConnectionsOnly) {
    // Declared before the pool and therefore destroyed after it, so the pool is gone when the
    // database is dropped.
    kxtest::ScratchDatabase db;
    ASSERT_TRUE(db.create("pool_reuse"));
    const auto parameters = scratchParameters(db);
    kxPostgreConnectionPool pool(2);
    std::string first;
    {
        kxPostgreConnectionLocker locker(pool, parameters, 1);
        ASSERT_TRUE(locker.isValid()) << locker.getErrorText();
        first = backendPid(*locker);
    }
    EXPECT_EQ(pool.idleCount(), 1u);
    {
        // With 0 as the last argument the locker is served from idle connections only; getting the
        // first pid again proves the reuse.
        kxPostgreConnectionLocker locker(pool, parameters, 0);
        ASSERT_TRUE(locker.isValid());
        EXPECT_EQ(backendPid(*locker), first);
        ASSERT_TRUE(locker->execute("BEGIN"));  // given back inside a transaction: closed
    }
    EXPECT_EQ(pool.idleCount(), 0u);
    {
        // The connection left in a transaction was not kept, so a request with 0 has nothing to
        // take, while the one with 1 below opens a new connection.
        kxPostgreConnectionLocker none(pool, parameters, 0);
        EXPECT_FALSE(none.isValid());
        EXPECT_NE(none.getErrorText().find("none is idle"), std::string::npos);
        kxPostgreConnectionLocker other(pool, parameters, 1);
        ASSERT_TRUE(other.isValid());
        EXPECT_NE(backendPid(*other), first);
        // A discarded connection does not go back to the pool although it is healthy, hence the
        // idle count of 0 after the block.
        other.discard();
    }
    EXPECT_EQ(pool.idleCount(), 0u);
    auto wrong = parameters;
    wrong.dbname = db.name() + "_missing";
    kxPostgreConnectionLocker missing(pool, wrong, 1);
    EXPECT_FALSE(missing.isValid());
    EXPECT_NE(missing.getErrorText().find("Fail to connect"), std::string::npos) << missing.getErrorText();
}

TEST(PostgreConnectionPool, ThreadsBorrowDistinctConnections) {
    kxtest::ScratchDatabase db;
    ASSERT_TRUE(db.create("pool_threads"));
    const auto parameters = scratchParameters(db);
    kxPostgreConnectionPool pool(3);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Four threads against a pool of 3, ten rounds each: all 40 borrowings must deliver a working
    // connection.
    for (int t = 0; t < 4; ++t) {
        // The lambda captures by reference; that holds because the threads are joined before pool,
        // parameters and failures go out of scope. The locker and rows belong to one round of one
        // thread.
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                kxPostgreConnectionLocker locker(pool, parameters, 1);
                std::vector<kx::pg::kxPgConnection::Row> rows;
                // The order matters: the locker is used only after isValid() has confirmed that it
                // holds a connection.
                if (!locker.isValid() || !locker->query("SELECT 1", rows) || rows.size() != 1) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // After the joins no locker is left, so the count is final. It may be below 3 when fewer
    // connections were open at the same time.
    EXPECT_LE(pool.idleCount(), 3u);
    // PostgreSQL does not drop a database that still has sessions, so the idle ones are closed
    // before db goes.
    pool.closeIdle();
    EXPECT_EQ(pool.idleCount(), 0u);
}
