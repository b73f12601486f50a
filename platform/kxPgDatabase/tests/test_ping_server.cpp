// The wait for a running server (the "postgres" CTest fixture) ends at once, whatever database the
// parameters name; quoting follows the connection's rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kxPgDatabase/kxPgConnection.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"

namespace {

// Runs the ping and the connection against the live test cluster, whose host, port and user come
// from the cluster's connection string. The ping has to succeed even for a database that does not
// exist, while opening that database fails with an error naming user, host, port and database. The
// same connection object is then opened on an existing database and used for the quoting checks.
kx::pg::kxPostgreConnectionParameters fixtureParameters() { return kxtest::ClusterConnectionParameters(); }

TEST(PostgreServerPing, AnswersAtOnceAndConnectsWithParameters) {
    kx::pg::kxPostgreConnectionParameters p = fixtureParameters();
    // Without a connection string the user stays empty; stopping here gives a clear message
    // instead of a failed ping.
    ASSERT_NE(p.user, "") << "KX_PG_CONNINFO_FILE names no cluster";
    p.dbname = "no_such_database";
    std::string error;
    EXPECT_TRUE(kx::pg::kxPostgreConnection::WaitForPingResponse(p, 10, nullptr, error)) << error;

    kx::pg::kxPgConnection connection;
    EXPECT_FALSE(connection.open(p));
    EXPECT_NE(connection.getErrorText().find("(postgres@" + p.host + ":" + std::to_string(p.port) +
                                             "/no_such_database)"),
              std::string::npos)
        << connection.getErrorText();
    p.dbname = "postgres";
    ASSERT_TRUE(connection.open(p)) << connection.getErrorText();
    std::string identifier, literal;
    // libpq quotes by the rules of an open connection, so these calls come after the successful
    // open. A quote character inside the value is doubled: a"b gives "a""b".
    ASSERT_TRUE(connection.escapeIdentifier("a\"b", identifier));
    ASSERT_TRUE(connection.escapeLiteral("it's", literal));
    EXPECT_EQ(identifier, "\"a\"\"b\"");
    EXPECT_EQ(literal, "'it''s'");
}

}  // namespace
