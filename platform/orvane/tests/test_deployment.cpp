// The servers' databases deployed on a real PostgreSQL server (the "postgres" CTest fixture).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "kxPgDatabase/kxPgConnection.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "orvane/tqServersSwissKnife.h"

namespace {

using kx::pg::kxPgConnection;
using kx::pg::kxPostgreConnectionParameters;

kxPostgreConnectionParameters fixture(const std::string& dbname) {
    kxPostgreConnectionParameters p = kxtest::ClusterConnectionParameters();
    p.dbname = dbname + "_" + std::to_string(::getpid());
    return p;
}

std::string schemaVersion(const kxPostgreConnectionParameters& p, const std::string& component) {
    kxPgConnection connection;
    std::vector<kxPgConnection::Row> rows;
    if (!connection.open(p) ||
        !connection.query("SELECT version FROM perlanth_schema WHERE component = '" + component + "'",
                          rows) ||
        rows.size() != 1 || !rows[0][0]) {
        return "none: " + connection.getErrorText();
    }
    return *rows[0][0];
}

TEST(ServersSwissKnife, CreatesTheDirectoryDatabaseOnceAndKeepsIt) {
    kxtest::LogCapture log;
    const kxPostgreConnectionParameters p = fixture("perlanth dir\"ectory");
    ASSERT_FALSE(p.user.empty()) << "KX_PG_CONNINFO_FILE names no cluster";
    tq::deployment::ServersSwissKnife knife(nullptr);
    ASSERT_TRUE(knife.initDirectoryDb(p)) << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_EQ(schemaVersion(p, "directory"), "1");
    ASSERT_GE(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "INFO:Created database " + p.describe());
    log.clear();
    ASSERT_TRUE(knife.initDirectoryDb(p));
    EXPECT_TRUE(log.lines().empty()) << "an up-to-date database is left as it is";

    // A newer schema than this build's is refused, not downgraded.
    kxPgConnection connection;
    ASSERT_TRUE(connection.open(p));
    ASSERT_TRUE(connection.execute("UPDATE perlanth_schema SET version = 7"));
    EXPECT_FALSE(knife.initDirectoryDb(p));
    EXPECT_EQ(log.lines().back(), "CRITICAL:Database " + p.describe() +
                                      " holds the directory schema version 7, newer than this tool's 1");
    EXPECT_EQ(schemaVersion(p, "directory"), "7");
}

TEST(ServersSwissKnife, ProxyAdministrationDatabaseWithAndWithoutChanges) {
    kxtest::LogCapture log;
    const kxPostgreConnectionParameters p = fixture("perlanth_proxy");
    tq::deployment::ServersSwissKnife knife(nullptr);
    EXPECT_FALSE(knife.createProxyAdministrationDb(p, true));
    EXPECT_EQ(log.lines().back(), "CRITICAL:Database " + p.describe() + " does not exist");
    ASSERT_TRUE(knife.createProxyAdministrationDb(p, false));
    EXPECT_TRUE(knife.createProxyAdministrationDb(p, true));
    EXPECT_EQ(schemaVersion(p, "proxy_administration"), "1");

    kxPostgreConnectionParameters wrong = p;
    wrong.user = "nobody_here";
    log.clear();
    EXPECT_FALSE(knife.createProxyAdministrationDb(wrong, false));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("CRITICAL:Fail to connect to PostgreSQL", 0), 0u) << log.lines()[0];
}

}  // namespace
