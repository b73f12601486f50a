// The dump's script text and its refusals, without a server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxPgDatabase/kxPostgreDump.h"

namespace {

using kx::pg::kxPostgreDump;
using kx::pg::pgStreamNull;
using kx::pg::pgStreamTupleBegin;
using kx::pg::pgStreamTupleEnd;

// The device writes into a vector, so the script can be compared as one string. The refusal cases
// share it without clearing because they look at error text and not at output.
class DumpTest : public ::testing::Test {
protected:
    std::string script() const { return std::string(out.begin(), out.end()); }
    std::vector<char> out;
    kx::kxIoDeviceByteContainer<std::vector<char>> device{out};
};

TEST_F(DumpTest, ScriptLayout) {
    kxPostgreDump dump;
    // With compression type 0 the script arrives as plain text.
    ASSERT_TRUE(dump.dumpFromMemoryBegin(0, 0, &device));
    auto* parent = dump.dumpFromMemoryTableBegin("Metadata", "Docs", {{"docid", kx::pg::PgInt32}}, "", "");
    ASSERT_NE(parent, nullptr);
    // The parent is closed without a row, and the expected script then has its CREATE TABLE but no
    // COPY block.
    ASSERT_TRUE(dump.dumpFromMemoryTableEnd(parent));
    // Lists just the child's own column. The inherited docid comes first in a row, so each tuple
    // below carries two values. An unsigned 0xFFFFFFFF in the integer column comes out as -1.
    auto* child = dump.dumpFromMemoryTableBegin("Metadata", "Child", {{"ranges", kx::pg::PgInt32Array}},
                                                "Metadata", "Docs");
    ASSERT_NE(child, nullptr);
    *child << pgStreamTupleBegin << uint32_t(0xFFFFFFFFu) << std::vector<int32_t>{1, -2} << pgStreamTupleEnd;
    *child << pgStreamTupleBegin << int32_t(3) << pgStreamNull << pgStreamTupleEnd;
    ASSERT_TRUE(dump.dumpFromMemoryTableEnd(child)) << dump.getErrorText();
    // The quote inside the schema name must be doubled wherever the name is written.
    auto* text = dump.dumpFromMemoryTableBegin(
        "Odd \"name\"", "T",
        {{"t", kx::pg::PgText}, {"b", kx::pg::PgBytea}, {"l", kx::pg::PgTextArray}, {"j", kx::pg::PgJson}},
        "", "");
    ASSERT_NE(text, nullptr);
    const uint8_t bytes[] = {0x00, 0xAB, 0x5C};
    *text << pgStreamTupleBegin << "a\tb\\c\nd";
    // Raw data fills one whole bytea field, and streaming then goes on with the next column. The
    // value becomes hex after \x, and COPY text doubles that backslash.
    text->writeRawData(bytes, 3);
    *text << std::vector<std::string>{"x,y", "q\"\\", ""} << "{\"k\":1}" << pgStreamTupleEnd;
    ASSERT_TRUE(dump.dumpFromMemoryTableEnd(text)) << dump.getErrorText();
    ASSERT_TRUE(dump.dumpFromMemoryEnd()) << dump.getErrorText();

    EXPECT_EQ(script(),
              "-- build database dump\n"
              "SET client_encoding = 'UTF8';\n"
              "SET standard_conforming_strings = on;\n"
              "BEGIN;\n"
              "CREATE SCHEMA IF NOT EXISTS \"Metadata\";\n"
              "CREATE TABLE \"Metadata\".\"Docs\" (\"docid\" integer);\n"
              "CREATE TABLE \"Metadata\".\"Child\" (\"ranges\" integer[]) INHERITS (\"Metadata\".\"Docs\");\n"
              "COPY \"Metadata\".\"Child\" FROM stdin;\n"
              "-1\t{1,-2}\n"
              "3\t\\N\n"
              "\\.\n"
              "CREATE SCHEMA IF NOT EXISTS \"Odd \"\"name\"\"\";\n"
              "CREATE TABLE \"Odd \"\"name\"\"\".\"T\" (\"t\" text, \"b\" bytea, \"l\" text[], \"j\" json);\n"
              "COPY \"Odd \"\"name\"\"\".\"T\" FROM stdin;\n"
              "a\\tb\\\\c\\nd\t\\\\x00ab5c\t{\"x,y\",\"q\\\\\"\\\\\\\\\",\"\"}\t{\"k\":1}\n"
              "\\.\n"
              "COMMIT;\n");
}

TEST_F(DumpTest, RefusalsAreReportedAndStick) {
    {
        kxPostgreDump dump;
        EXPECT_EQ(dump.dumpFromMemoryTableBegin("s", "t", {}, "", ""), nullptr);
        EXPECT_EQ(dump.getErrorText(), "Fail to begin table s.t: the dump is not open");
    }
    {
        kxPostgreDump dump;
        ASSERT_TRUE(dump.dumpFromMemoryBegin(0, 0, &device));
        // A parent has to be declared before its child. The refused table also makes the final end
        // call fail.
        EXPECT_EQ(dump.dumpFromMemoryTableBegin("s", "child", {}, "s", "missing"), nullptr);
        EXPECT_EQ(dump.getErrorText(), "Fail to begin table s.child: parent table s.missing is not declared");
        EXPECT_FALSE(dump.dumpFromMemoryEnd());
    }
    {
        kxPostgreDump dump;
        ASSERT_TRUE(dump.dumpFromMemoryBegin(0, 0, &device));
        auto* t = dump.dumpFromMemoryTableBegin("s", "t", {{"a", kx::pg::PgInt32}}, "", "");
        ASSERT_NE(t, nullptr);
        // The name counts as taken from the begin call on, even while the first table is still
        // open.
        EXPECT_EQ(dump.dumpFromMemoryTableBegin("s", "t", {}, "", ""), nullptr);
        EXPECT_EQ(dump.getErrorText(), "Fail to begin table s.t: the table is declared already");
    }
    {
        kxPostgreDump dump;
        ASSERT_TRUE(dump.dumpFromMemoryBegin(0, 0, &device));
        // The stream operators return no status, so a value of the wrong type shows up when the
        // table is ended.
        auto* t = dump.dumpFromMemoryTableBegin("s", "t", {{"a", kx::pg::PgInt32}}, "", "");
        *t << pgStreamTupleBegin << "text in an integer column" << pgStreamTupleEnd;
        EXPECT_FALSE(dump.dumpFromMemoryTableEnd(t));
        EXPECT_EQ(dump.getErrorText(),
                  "Fail to end table \"s\".\"t\": Fail to write COPY value: column 1 holds int4, not text");
        // Ending a table gives up its pointer even when the end fails; a second call is refused.
        EXPECT_FALSE(dump.dumpFromMemoryTableEnd(t));  // released already
    }
    {
        kxPostgreDump dump;
        ASSERT_TRUE(dump.dumpFromMemoryBegin(0, 0, &device));
        auto* t =
            dump.dumpFromMemoryTableBegin("s", "t", {{"a", kx::pg::PgInt32}, {"b", kx::pg::PgInt32}}, "", "");
        *t << pgStreamTupleBegin << int32_t(1);
        // The tuple was never closed and holds one of two values, which the end call reports
        // through the writer's trailer check.
        EXPECT_FALSE(dump.dumpFromMemoryTableEnd(t));
        EXPECT_EQ(
            dump.getErrorText(),
            "Fail to end table \"s\".\"t\": Fail to write COPY trailer: the last tuple holds 1 of 2 fields");
    }
    {
        kxPostgreDump dump;
        ASSERT_TRUE(dump.dumpFromMemoryBegin(0, 0, &device));
        ASSERT_NE(dump.dumpFromMemoryTableBegin("s", "left open", {}, "", ""), nullptr);
        // A dump with open tables is refused, and the message gives their number and one name.
        EXPECT_FALSE(dump.dumpFromMemoryEnd());
        EXPECT_EQ(dump.getErrorText(),
                  "Fail to end the dump: 1 tables are still open (\"s\".\"left open\", ...)");
    }
    {
        kxPostgreDump dump;
        ASSERT_TRUE(dump.dumpFromMemoryBegin(0, 0, &device));
        auto* t = dump.dumpFromMemoryTableBegin("s", "t", {{"a", kx::pg::PgInt32}}, "", "");
        ASSERT_TRUE(dump.dumpFromMemoryTableEnd(t));
        // The table itself ended well, but abandon alone makes the end fail. The first reason is
        // kept and the second ignored.
        dump.abandon("content incomplete");
        dump.abandon("second reason");
        EXPECT_FALSE(dump.dumpFromMemoryEnd());
        EXPECT_EQ(dump.getErrorText(), "content incomplete");
    }
    {
        bool stop = true;
        // The proxy is given the address of the flag, so stop has to outlive it. Cancellation is
        // noticed when a table begins, while opening the dump still succeeds.
        kx::kxCancelInterfaceProxyReadOnly cancel(&stop);
        kxPostgreDump dump(&cancel);
        ASSERT_TRUE(dump.dumpFromMemoryBegin(0, 0, &device));
        EXPECT_EQ(dump.dumpFromMemoryTableBegin("s", "t", {}, "", ""), nullptr);
        EXPECT_EQ(dump.getErrorText(), "Fail to begin table s.t: cancelled");
    }
    {
        kxPostgreDump dump;
        // An unknown compression type is refused at the start, before any table exists.
        EXPECT_FALSE(dump.dumpFromMemoryBegin(999, 5, &device));
        EXPECT_EQ(dump.getErrorText(), "Fail to begin the dump: unknown compression type 999");
    }
}

}  // namespace
