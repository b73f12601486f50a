// Binary COPY values checked against a real PostgreSQL server (the "postgres" CTest fixture).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxPgDatabase/kxPgConnection.h"
#include "kxPgDatabase/kxPostgreCopyStreamWriter.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"

namespace {

using kx::pg::kxPgConnection;
using kx::pg::kxPostgreCopyStreamWriter;

std::string conninfo() { return kxtest::ClusterConnectionInfo(); }

class CopyServerTest : public ::testing::Test {
protected:
    // A fatal assertion here makes GoogleTest skip the test body, so the bodies can use the
    // connection as open.
    void SetUp() override {
        const std::string info = conninfo();
        ASSERT_FALSE(info.empty()) << "KX_PG_CONNINFO_FILE names no connection string";
        ASSERT_TRUE(connection.open(info)) << connection.getErrorText();
    }

    // id int4, values int4[] rows written by the writer, sent with client-side COPY.
    bool copyRows(const std::string& table, const std::vector<std::vector<int32_t>>& arrays,
                  bool withNullRow) {
        std::vector<char> data;
        kx::kxIoDeviceByteContainer<std::vector<char>> device(data);
        kxPostgreCopyStreamWriter writer(device);
        // Every step is chained with &&, so the first failure stops all later writes and the error
        // text printed below belongs to that failure.
        bool ok = writer.writeHeader();
        int32_t id = 1;
        for (const std::vector<int32_t>& values : arrays) {
            ok = ok && writer.startTuple(2) && writer.writeValue(id++) &&
                 writer.writeArrayValue<int32_t, kx::pg::PgInt32>(values.data(),
                                                                  static_cast<uint32_t>(values.size()));
        }
        // The null row takes the id after the last array: with four arrays it is row 5.
        if (withNullRow) {
            ok = ok && writer.startTuple(2) && writer.writeValue(id++) && writer.writeNull();
        }
        ok = ok && writer.writeFooter();
        // Non-fatal because ASSERT macros need a void function. A false result without this
        // failure therefore comes from copyIn, which is what the refusal test relies on.
        EXPECT_TRUE(ok) << writer.getErrorText();
        return ok && connection.copyIn("COPY " + table + " FROM STDIN WITH (FORMAT binary)", data.data(),
                                       data.size());
    }

    // Temp tables belong to one session, so CREATE, COPY and SELECT must all go through this
    // connection.
    kxPgConnection connection;
};

TEST_F(CopyServerTest, IntegerArraysReadBackWithSql) {
    ASSERT_TRUE(connection.execute("CREATE TEMP TABLE copy_int4 (id int4, v int4[])"))
        << connection.getErrorText();
    // Holds -500 to 499, so the sum is -500 and both ends are easy to check by subscript.
    std::vector<int32_t> many(1000);
    std::iota(many.begin(), many.end(), -500);
    // The smallest int is written as a subtraction because 2147483648 does not fit an int and
    // would narrow inside the braces.
    ASSERT_TRUE(copyRows("copy_int4", {{1, -1, 2147483647, -2147483647 - 1}, {}, {42}, many}, true))
        << connection.getErrorText();

    std::vector<kxPgConnection::Row> rows;
    // For an empty array cardinality is 0, while array_lower and sum give null. The sum of int4 is
    // a bigint, so the extremes in row 1 add up to -1 without overflow.
    ASSERT_TRUE(
        connection.query("SELECT id, v::text, cardinality(v), array_lower(v, 1), "
                         "(SELECT sum(x) FROM unnest(v) AS x) FROM copy_int4 ORDER BY id",
                         rows))
        << connection.getErrorText();
    using Row = kxPgConnection::Row;
    std::string manyText = "{";
    for (int32_t value : many) {
        manyText += (manyText.size() > 1 ? "," : "") + std::to_string(value);
    }
    manyText += "}";
    const std::vector<Row> expected = {
        {"1", "{1,-1,2147483647,-2147483648}", "4", "1", "-1"},
        {"2", "{}", "0", std::nullopt, std::nullopt},
        {"3", "{42}", "1", "1", "42"},
        {"4", manyText, "1000", "1", "-500"},
        {"5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(rows, expected);
    // The same vector is passed again without clearing, so query has to replace the earlier rows.
    ASSERT_TRUE(connection.query("SELECT v[1], v[1000] FROM copy_int4 WHERE id = 4", rows));
    EXPECT_EQ(rows, (std::vector<Row>{{"-500", "499"}}));
}

TEST_F(CopyServerTest, ServerRefusalKeepsTheSqlState) {
    // The writer labels the elements as int4, which the server refuses for an int8[] column.
    ASSERT_TRUE(connection.execute("CREATE TEMP TABLE copy_int8 (id int4, v int8[])"));
    EXPECT_FALSE(copyRows("copy_int8", {{1, 2}}, false));
    EXPECT_EQ(connection.getSqlState(), "42804");  // wrong element type
    // rfind with position 0 is a prefix test; the server's own wording after it is left open.
    EXPECT_EQ(connection.getErrorText().rfind(
                  "Fail to copy with \"COPY copy_int8 FROM STDIN WITH (FORMAT binary)\": ", 0),
              0u)
        << connection.getErrorText();
    // the connection stays usable
    std::vector<kxPgConnection::Row> rows;
    // The refused COPY must leave no row behind.
    ASSERT_TRUE(connection.query("SELECT count(*) FROM copy_int8", rows)) << connection.getErrorText();
    EXPECT_EQ(rows, (std::vector<kxPgConnection::Row>{{"0"}}));
}

TEST_F(CopyServerTest, ErrorsNameTheStatement) {
    std::vector<kxPgConnection::Row> rows;
    EXPECT_FALSE(connection.query("SELECT * FROM no_such_table", rows));
    EXPECT_EQ(connection.getSqlState(), "42P01");
    EXPECT_EQ(connection.getErrorText().rfind("Fail to query \"SELECT * FROM no_such_table\": ERROR:", 0), 0u)
        << connection.getErrorText();
    kxPgConnection closed;
    EXPECT_FALSE(closed.execute("SELECT 1"));
    EXPECT_EQ(closed.getErrorText(), "Fail to run \"SELECT 1\": not connected");
    // Port 1 is expected to have no server, and the timeout bounds the wait. The password must not
    // reach the error text.
    EXPECT_FALSE(closed.open("host=127.0.0.1 port=1 user=nobody password=secret connect_timeout=2"));
    EXPECT_EQ(closed.getErrorText().find("secret"), std::string::npos);
    EXPECT_EQ(closed.getErrorText().rfind("Fail to connect to PostgreSQL: ", 0), 0u) << closed.getErrorText();
}

}  // namespace
