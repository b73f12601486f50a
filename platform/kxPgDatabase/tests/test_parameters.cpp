// Connection strings made of connection parameters, and the wait for a server that is not there.
#include <gtest/gtest.h>

#include <chrono>

#include "kxPgDatabase/kxPgConnection.h"
#include "kxPgDatabase/kxPostgreConnectionParameters.h"
#include "wendrel/kxUrl.h"

namespace {

using kx::pg::kxPostgreConnectionParameters;

// Checks, without any server, how connection parameters turn into libpq connection strings and log
// texts, how they are read from a URL, and how the wait for a server fails. The tests fill a
// parameters object and compare the resulting string or error in full, so a change of wording or
// key order shows up here. In this test, values holding a space, a quote or a backslash must come
// out quoted and escaped, and describe() must show user, host, port and database but no password.
TEST(PostgreConnectionParameters, QuotesEveryValueAndKeepsThePasswordOutOfMessages) {
    kxPostgreConnectionParameters p;
    p.host = "db.example";
    p.port = 6543;
    p.user = "o'neil";
    p.password = "a b\\c'";
    p.dbname = "perlanth directory";
    p.sslmode = "require";
    p.connectTimeoutSec = 3;
    p.applicationName = "Cli";
    EXPECT_EQ(
        p.toConnInfo(),
        "host='db.example' port='6543' user='o\\'neil' password='a b\\\\c\\'' dbname='perlanth directory' "
        "sslmode='require' connect_timeout='3' application_name='Cli'");
    // The argument replaces the database of the object for this one string; describe() on the next
    // line still shows the object's own dbname.
    EXPECT_EQ(p.toConnInfo("postgres").find("dbname='postgres'") != std::string::npos, true);
    EXPECT_EQ(p.describe(), "o'neil@db.example:6543/perlanth directory");

    // Unset text fields and a timeout of 0 leave their keys out altogether, so only the default
    // host and port remain.
    kxPostgreConnectionParameters bare;
    bare.connectTimeoutSec = 0;
    EXPECT_EQ(bare.toConnInfo(), "host='127.0.0.1' port='5432'");
    bare = p;
    EXPECT_EQ(bare.password, p.password);
}

// Nothing listens on the discard port of loopback: the wait gives up after its limit.
TEST(PostgreConnectionParameters, WaitGivesUpAfterItsLimit) {
    kxPostgreConnectionParameters p;
    p.port = 9;
    p.user = "postgres";
    p.password = "never-shown";
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    // The limit is 1 s. The lower bound of 0.7 s below shows that the wait does not end at the
    // first refused connection, and the upper bound leaves room for a slow machine.
    EXPECT_FALSE(kx::pg::kxPostgreConnection::WaitForPingResponse(p, 1, nullptr, error));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.7);
    EXPECT_LT(seconds, 4.0);
    // The text ends in "9/" because no dbname is set; the full comparison also proves that the
    // password is not in it.
    EXPECT_EQ(error, "PostgreSQL server postgres@127.0.0.1:9/ did not answer within 1 s (no response)");

    // Asks to stop from the first call on, so the wait below must report the cancellation instead
    // of using up its 30 s limit.
    struct Cancelled : kx::kxCancelInterfaceReadOnly {
        bool shouldCancel() const override { return true; }
    } cancel;
    EXPECT_FALSE(kx::pg::kxPostgreConnection::WaitForPingResponse(p, 30, &cancel, error));
    EXPECT_EQ(error, "Wait for PostgreSQL server postgres@127.0.0.1:9/ cancelled");

    // An sslmode that libpq does not know cannot be cured by waiting, so it has an error text of
    // its own, distinct from "no response".
    p.sslmode = "not-a-mode";
    EXPECT_FALSE(kx::pg::kxPostgreConnection::WaitForPingResponse(p, 30, nullptr, error));
    EXPECT_EQ(
        error,
        "Fail to ping PostgreSQL server postgres@127.0.0.1:9/: the connection parameters are not usable");
}

TEST(PostgreConnectionParameters, FromUrlTakesTheServerAndCredentials) {
    // One URL and what it must give. Rows with ok false are compared by error only; their host to
    // sslmode fields are not read.
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* user;
        const char* password;
        const char* dbname;
        const char* sslmode;
        const char* error;
    };
    // "s%40cret" must arrive decoded as "s@cret", and a URL without a port, as in the third row,
    // gives 5432.
    const Case cases[] = {
        {"pg://alice:s%40cret@db.example:5400", true, "db.example", 5400, "alice", "s@cret", "", "", ""},
        {"postgres://127.0.0.1:5432/builds", true, "127.0.0.1", 5432, "", "", "builds", "", ""},
        {"postgresql://bob@h?sslmode=require", true, "h", 5432, "bob", "", "", "require", ""},
        {"http://h:80", false, "", 0, "", "", "", "", "the scheme 'http' is not pg, postgres or postgresql"},
        {"pg://h:5432/a/b", false, "", 0, "", "", "", "", "the path names more than one database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        kx::Url url;
        std::string error;
        ASSERT_TRUE(url.fromEncodedUtf8String(c.url, &error, false, 4096)) << error;
        kx::pg::kxPostgreConnectionParameters p;
        // None of the URLs names a timeout, so the 60 set here must survive fromUrl whether it
        // succeeds or fails.
        p.connectTimeoutSec = 60;
        ASSERT_EQ(p.fromUrl(url, error), c.ok) << error;
        EXPECT_EQ(p.connectTimeoutSec, 60);
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(p.host, "127.0.0.1");  // unchanged
            continue;
        }
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.port, c.port);
        EXPECT_EQ(p.user, c.user);
        EXPECT_EQ(p.password, c.password);
        EXPECT_EQ(p.dbname, c.dbname);
        EXPECT_EQ(p.sslmode, c.sslmode);
        // find("") would match at position 0, so a row without a password searches for a byte that
        // the description does not contain.
        EXPECT_EQ(p.describe().find(c.password[0] != '\0' ? c.password : "\x01"), std::string::npos);
    }
}

}  // namespace
