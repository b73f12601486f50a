// Binary parameters and results, and requests whose COPY statements read devices, against the real
// server: values are checked against the server's own text output of the same data.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxPgDatabase/kxPostgreBinaryQuery.h"
#include "kxPgDatabase/kxPostgreCopyStreamWriter.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"

namespace {

using kx::pg::kxPostgreCopyCommandHelper;
using kx::pg::kxPostgreSynchronousBinaryQuery;

// Each test gets a database of its own, so tables such as t or one cannot collide. ASSERT in SetUp
// keeps the test body from running without a connection.
class BinaryQueryServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db.create("binaryquery")); }
    kxtest::ScratchDatabase db;
};

// Each value is sent as a binary parameter and cast to text by the server, so the comparison does
// not depend on the client's own decoding of numbers or arrays.
TEST_F(BinaryQueryServerTest, ParametersReachTheServerAsTheirTypes) {
    kxPostgreSynchronousBinaryQuery query(db.connection());
    query.addParameter(int16_t(-7));
    query.addParameter(int32_t(123456789));
    query.addTextParameter("it's \"quoted\"; DROP TABLE x");
    // The length is given because the first byte is NUL and would otherwise end the string at
    // once.
    const std::string bytes("\0\1\2\xff", 4);
    query.addByteaParameter(bytes.data(), bytes.size());
    query.addParameter(std::vector<int32_t>{3, -1, 0x7fffffff});
    // Covers an empty element, which the server prints as "" inside the braces, and two-byte UTF-8
    // text.
    query.addParameter(std::vector<std::string>{"a", "", "Z\xC3\xBCrich"});
    query.addJsonParameter("{\"k\": [1, 2]}");
    // Unlike json, which keeps its text, jsonb is stored parsed; the keys come back as a before b.
    query.addJsonbParameter("{\"b\": 1, \"a\": 2}");
    query.addNullParameter(kx::pg::PgInt32);
    query.addParameter(std::vector<int32_t>{});
    ASSERT_TRUE(query.exec(
        "SELECT $1::int2::text, $2::int4::text, $3::text, encode($4::bytea, 'hex'), $5::int4[]::text, "
        "$6::text[]::text, $7::json::text, $8::jsonb::text, $9::int4 IS NULL, $10::int4[]::text"))
        << query.getLastErrorMsg();
    ASSERT_EQ(query.getRowCount(), 1);
    const std::vector<std::string> expected = {"-7",
                                               "123456789",
                                               "it's \"quoted\"; DROP TABLE x",
                                               "000102ff",
                                               "{3,-1,2147483647}",
                                               "{a,\"\",Z\xC3\xBCrich}",
                                               "{\"k\": [1, 2]}",
                                               "{\"a\": 2, \"b\": 1}",
                                               "",
                                               "{}"};
    for (int c = 0; c < 10; ++c) {
        // Column 8 is the IS NULL test, a boolean. Its empty entry in expected only keeps the
        // indexes of the others aligned.
        if (c == 8) {
            EXPECT_TRUE(query.getBool(0, c));
            continue;
        }
        EXPECT_EQ(query.getText(0, c), expected[c]) << "column " << c;
    }
}

// The opposite direction: the values are written as SQL literals and read back through the binary
// getters.
TEST_F(BinaryQueryServerTest, ResultsReadAsTheirBinaryValues) {
    ASSERT_TRUE(db.connection().execute(
        "CREATE TABLE t (a int2, b int4, c int8, d text, e bytea, f int4[], g text[], "
        "h json, i jsonb, j boolean);"
        "INSERT INTO t VALUES (-2, 70000, 5000000000, 'x', '\\x00ff', '{1,2,3}', "
        "'{p,NULL,q}', '[1]', '{\"z\": 1}', true), "
        "(NULL, NULL, NULL, NULL, NULL, '{}', '{}', NULL, NULL, false)"))
        << db.connection().getErrorText();
    kxPostgreSynchronousBinaryQuery query(db.connection());
    // NULLS LAST fixes the order: row 0 holds the values, row 1 the NULLs.
    ASSERT_TRUE(query.exec("SELECT * FROM t ORDER BY b NULLS LAST")) << query.getLastErrorMsg();
    ASSERT_EQ(query.getRowCount(), 2);
    ASSERT_EQ(query.getColumnCount(), 10);
    EXPECT_EQ(query.getInt16(0, 0), -2);
    EXPECT_EQ(query.getInt32(0, 1), 70000);
    EXPECT_EQ(query.getInt64(0, 2), 5000000000);
    EXPECT_EQ(query.getText(0, 3), "x");
    // A bytea comes back as its raw bytes, here two including a NUL, not as the \x text form.
    EXPECT_EQ(query.getText(0, 4), std::string("\0\xff", 2));
    EXPECT_EQ(query.getInt32Array(0, 5), (std::vector<int32_t>{1, 2, 3}));
    // A NULL element reads as an empty string, so the two cannot be told apart in this array.
    EXPECT_EQ(query.getTextArray(0, 6), (std::vector<std::string>{"p", "", "q"}));
    EXPECT_EQ(query.getText(0, 7), "[1]");
    EXPECT_EQ(query.getText(0, 8), "{\"z\": 1}");
    EXPECT_TRUE(query.getBool(0, 9));
    for (int c = 0; c < 5; ++c) EXPECT_TRUE(query.isNull(1, c)) << c;
    // This is an empty array, not a NULL one.
    EXPECT_TRUE(query.getInt32Array(1, 5).empty());
    EXPECT_FALSE(query.getBool(1, 9));
    EXPECT_TRUE(query.isNull(5, 0));  // out of range
    EXPECT_EQ(query.getColumnType(1), 23u);

    // Reuses the object that still holds two rows; after the failure it must report none of them.
    EXPECT_FALSE(query.exec("SELECT * FROM missing_table"));
    EXPECT_NE(query.getLastErrorMsg().find("missing_table"), std::string::npos);
    EXPECT_EQ(query.getRowCount(), 0);
}

// The threads share one query object without a lock, so this covers concurrent calls of the
// const-like getters after exec() has returned.
TEST_F(BinaryQueryServerTest, ThreadsReadOneResultTogether) {
    kxPostgreSynchronousBinaryQuery query(db.connection());
    ASSERT_TRUE(query.exec("SELECT g, repeat('v', g % 50) FROM generate_series(1, 4000) g ORDER BY g"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&query, &wrong, t] {
            // Thread t takes rows t, t + 4, t + 8 and so on, so the four together read each of the
            // 4000 rows once. Row r holds g = r + 1; row 49 has g = 50 and thus an empty text.
            for (int r = t; r < query.getRowCount(); r += 4) {
                const int32_t g = query.getInt32(r, 0);
                if (g != r + 1 || query.getText(r, 1) != std::string(static_cast<size_t>(g % 50), 'v'))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Mismatches are only counted in the threads and checked here after the join.
    EXPECT_EQ(wrong.load(), 0);
}

// Binary COPY data of (int4, text) rows.
std::vector<char> copyData(const std::vector<std::pair<int32_t, std::string>>& rows) {
    // The device writes into this vector, so it has to be declared before it.
    std::vector<char> data;
    kx::kxIoDeviceByteContainer<std::vector<char>> device(data);
    kx::pg::kxPostgreCopyStreamWriter writer(device);
    EXPECT_TRUE(writer.declareColumns({kx::pg::PgInt32, kx::pg::PgText}));
    EXPECT_TRUE(writer.writeHeader());
    for (const auto& [id, text] : rows) {
        // The tuple is announced with 2 fields, matching the declared columns, and && stops at the
        // first step that fails.
        EXPECT_TRUE(writer.startTuple(2) && writer.writeValue(id) && writer.writeValue(text) &&
                    writer.endTuple());
    }
    EXPECT_TRUE(writer.writeFooter());
    return data;
}

TEST_F(BinaryQueryServerTest, RequestFeedsEachCopyItsDeviceInOneTransaction) {
    const std::vector<char> first = copyData({{1, "a"}, {2, "b'c"}});
    const std::vector<char> second = copyData({{9, "z"}});
    {
        kx::kxIoDeviceByteContainerReadOnly a(first), b(second);
        kxPostgreCopyCommandHelper helper(db.connection());
        // Sources are used in the order they are added: the first COPY reads a, the second reads
        // b.
        helper.addSource(a);
        helper.addSource(b);
        ASSERT_TRUE(
            helper.execute("CREATE TABLE one (id int4, v text); COPY one FROM STDIN (FORMAT binary);"
                           "CREATE TABLE two (id int4, v text); COPY two FROM STDIN (FORMAT binary);"
                           "INSERT INTO one SELECT id + 100, v FROM two;"))
            << helper.getLastErrorMsg();
    }
    const auto rows = db.query(
        "SELECT string_agg(id || ':' || v, ',' ORDER BY id) FROM one UNION ALL "
        "SELECT string_agg(id || ':' || v, ',') FROM two");
    ASSERT_EQ(rows.size(), 2u);
    // The INSERT runs after both COPYs and turns row 9 of table two into 9 + 100 = 109.
    EXPECT_EQ(*rows[0][0], "1:a,2:b'c,109:z");
    EXPECT_EQ(*rows[1][0], "9:z");

    struct Case {
        const char* name;
        std::string request;
        int sources;
        const char* message;
    };
    // Each request creates table three and then fails at a different point: after a complete COPY,
    // at a COPY with no source, or in a DO block. If one left the table behind, the next CREATE
    // would fail with another message.
    const Case cases[] = {
        {"late failure",
         "CREATE TABLE three (id int4, v text); COPY three FROM STDIN (FORMAT binary); SELECT 1/0;", 1,
         "division by zero"},
        {"copy without data", "CREATE TABLE three (id int4, v text); COPY three FROM STDIN (FORMAT binary);",
         0, "no data source"},
        {"raised exception",
         "CREATE TABLE three (id int4); DO $$ BEGIN RAISE EXCEPTION 'Invalid input version'; END $$;", 0,
         "Invalid input version"},
    };
    for (const Case& c : cases) {
        // A new device for each case, so reading starts at the first byte again.
        kx::kxIoDeviceByteContainerReadOnly a(first);
        kxPostgreCopyCommandHelper helper(db.connection());
        if (c.sources > 0) helper.addSource(a);
        EXPECT_FALSE(helper.execute(c.request)) << c.name;
        EXPECT_NE(helper.getLastErrorMsg().find(c.message), std::string::npos) << helper.getLastErrorMsg();
        // The table must be gone although its CREATE had succeeded, which shows that the whole
        // request was rolled back.
        EXPECT_EQ(*db.query("SELECT count(*) FROM pg_tables WHERE tablename = 'three'")[0][0], "0") << c.name;
        // The connection has to stay usable, also after a COPY that got no data.
        EXPECT_TRUE(db.connection().isHealthy()) << c.name;
    }
}

}  // namespace
