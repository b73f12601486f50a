// The dump script checker without a server: what reaches the sink, what is refused unsent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxPgDatabase/kxPostgreRestore.h"

namespace {

// Feeds dump scripts from memory to the restore checker and records what it passes on, so that no
// server is needed. The sink appends each statement, row and end of a COPY to one list in the
// order of arrival, and notes an abort in a separate flag, so the last list entry stays the last
// thing sent. The tests build their scripts from a common head and table part plus a tail, then
// compare the list, the flag and the error text.
class RecordingSink : public kx::pg::kxPostgreRestoreSink {
public:
    bool execute(const std::string& sql, std::string&) override {
        sent.push_back(sql);
        return true;
    }
    bool copyBegin(const std::string& sql, std::string&) override {
        sent.push_back(sql);
        return true;
    }
    bool copyRow(const char* data, size_t size, std::string&) override {
        // The prefix tells data from statements in the list; the row keeps its own line end.
        sent.push_back("row " + std::string(data, size));
        return true;
    }
    bool copyEnd(std::string&) override {
        sent.push_back("end");
        return true;
    }
    void abort() override { aborted = true; }
    std::vector<std::string> sent;
    bool aborted = false;
};

// Runs script through the checker as plain, uncompressed text (type 0) and without a cancel
// object. The result is that of RestoreDumpScript, with the reason for a refusal in error.
bool check(const std::string& script, RecordingSink& sink, std::string& error) {
    std::vector<char> bytes(script.begin(), script.end());
    kx::kxIoDeviceByteContainerReadOnly device(bytes);
    return kx::pg::RestoreDumpScript(device, 0, 0, sink, nullptr, error);
}

const std::string kHead =
    "-- build database dump\nSET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\nBEGIN;\n";
// Covers a quoted name with a doubled quote, an inherited table and a COPY. The row has four
// fields, the three inherited columns and then "j"; its JSON holds the text of a DROP statement,
// which must pass as data.
const std::string kTables =
    "CREATE SCHEMA IF NOT EXISTS \"s\";\n"
    "CREATE TABLE \"s\".\"p\" (\"id\" integer, \"tags\" text[], \"a\"\"b\" double precision);\n"
    "CREATE TABLE \"s\".\"c\" (\"j\" jsonb) INHERITS (\"s\".\"p\");\n"
    "COPY \"s\".\"c\" FROM stdin;\n1\t{x}\t2.5\t{\"k\": \"DROP TABLE x;\"}\n\\.\n";

}  // namespace

TEST(DumpScriptChecker, TheWritersStatementsPassRebuilt) {
    RecordingSink sink;
    std::string error;
    ASSERT_TRUE(check(kHead + kTables + "COMMIT;\n", sink, error)) << error;
    // The COPY arrives as "FROM STDIN" without its semicolon although the script has "FROM
    // stdin;": the sink gets a statement put together anew, not the script's text.
    const std::vector<std::string> expected = {
        "SET client_encoding = 'UTF8';",
        "SET standard_conforming_strings = on;",
        "BEGIN;",
        "CREATE SCHEMA IF NOT EXISTS \"s\";",
        "CREATE TABLE \"s\".\"p\" (\"id\" integer, \"tags\" text[], \"a\"\"b\" double precision);",
        "CREATE TABLE \"s\".\"c\" (\"j\" jsonb) INHERITS (\"s\".\"p\");",
        "COPY \"s\".\"c\" FROM STDIN",
        "row 1\t{x}\t2.5\t{\"k\": \"DROP TABLE x;\"}\n",
        "end",
        "COMMIT;"};
    EXPECT_EQ(sink.sent, expected);
    EXPECT_FALSE(sink.aborted);
}

TEST(DumpScriptChecker, EverythingElseIsRefusedUnsent) {
    // A tail with one refused construct; message is a part of the expected error, not the whole.
    struct Case {
        const char* name;
        std::string tail;  // after the head and the tables
        const char* message;
    };
    // Some tails have no COMMIT either. Their first bad statement is reported, not the missing
    // COMMIT, so checking stops at that statement.
    const Case cases[] = {
        {"drop", "DROP TABLE \"s\".\"p\";\nCOMMIT;\n", "line 11: a statement the dump writer does not write"},
        {"copy to program", "COPY \"s\".\"p\" TO PROGRAM 'touch /tmp/x';\nCOMMIT;\n",
         "not COPY ... FROM stdin"},
        {"copy from file", "COPY \"s\".\"p\" FROM '/etc/passwd';\nCOMMIT;\n", "not COPY ... FROM stdin"},
        {"second commit", "COMMIT;\nCOMMIT;\n", "line 12: a statement after COMMIT"},
        {"statement after commit", "COMMIT;\nDROP TABLE \"s\".\"p\";\n", "a statement after COMMIT"},
        {"two statements", "CREATE SCHEMA IF NOT EXISTS \"t\"; DROP TABLE \"s\".\"p\";\nCOMMIT;\n",
         "malformed CREATE SCHEMA"},
        {"unknown type", "CREATE TABLE \"s\".\"n\" (\"v\" numeric);\nCOMMIT;\n",
         "not a name and a known type"},
        {"type with a tail", "CREATE TABLE \"s\".\"n\" (\"v\" integer DEFAULT nextval('x'));\nCOMMIT;\n",
         "not a name and a known type"},
        {"unknown parent",
         "CREATE TABLE \"s\".\"n\" (\"v\" integer) INHERITS (\"pg_catalog\".\"pg_class\");\n",
         "a parent table not created before"},
        {"copy into a foreign table", "COPY \"pg_catalog\".\"pg_authid\" FROM stdin;\n\\.\n",
         "not a table of the dump"},
        {"table twice", "CREATE TABLE \"s\".\"p\" (\"v\" integer);\n", "created twice"},
        {"no commit", "", "it ends without COMMIT"},
        {"set role", "SET role = 'postgres';\nCOMMIT;\n", "does not write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        std::string error;
        EXPECT_FALSE(check(kHead + kTables + c.tail, sink, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(sink.aborted);
        // back() on an empty vector is undefined, so the test ends here if nothing was sent.
        ASSERT_GE(sink.sent.size(), 1u);
        // The last statement sent is the tables' COPY end, or the one COMMIT of the script.
        EXPECT_TRUE(sink.sent.back() == "end" || sink.sent.back() == "COMMIT;") << sink.sent.back();
        for (const std::string& sent : sink.sent) {
            // The search includes the quoted schema name because the legitimate row of kTables
            // contains "DROP TABLE x;".
            EXPECT_EQ(sent.find("DROP TABLE \"s\""), std::string::npos);
            EXPECT_EQ(sent.find("PROGRAM"), std::string::npos);
        }
    }
    RecordingSink sink;
    std::string error;
    // A bad first statement is refused before anything is sent, even though a valid head follows
    // it.
    EXPECT_FALSE(check("SET role = 'postgres';\n" + kHead, sink, error));
    EXPECT_TRUE(sink.sent.empty());
    EXPECT_FALSE(check("CREATE SCHEMA IF NOT EXISTS \"s\";\n", sink, error));
    EXPECT_NE(error.find("before BEGIN"), std::string::npos) << error;
}

TEST(DumpScriptChecker, EveryTruncationFailsWithoutCommit) {
    // Lengths run from 0, the empty script, up to size() - 2, where the text ends in "COMMIT"
    // without its semicolon. A script cut off while being written or copied must not count as
    // restored.
    const std::string script = kHead + kTables + "COMMIT;\n";
    for (size_t length = 0; length + 1 < script.size(); ++length) {
        RecordingSink sink;
        std::string error;
        const bool ok = check(script.substr(0, length), sink, error);
        // Only the cut just before the final line end still holds the whole COMMIT line.
        EXPECT_EQ(ok, length == script.size() - 1) << length << ": " << error;
    }
}
