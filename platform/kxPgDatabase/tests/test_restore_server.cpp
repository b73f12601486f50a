// Restore without psql and the dump of a live database, checked against psql restoring the same
// script into a second database.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxPgDatabase/kxPostgreDump.h"
#include "kxPgDatabase/kxPostgreRestore.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"

namespace {

using kx::pg::kxPostgreDump;
using kx::pg::PgInt32;
using kx::pg::PgText;

// A build-like dump with a parent and a child table, escapes and arrays, brotli-compressed.
std::vector<char> writeDump() {
    // Receives the compressed script through device. It is complete only after dumpFromMemoryEnd,
    // so nothing reads it earlier.
    std::vector<char> bytes;
    kx::kxIoDeviceByteContainer device(bytes, false, kx::kxIoDevice::Write);
    kxPostgreDump dump;
    EXPECT_TRUE(dump.dumpFromMemoryBegin(kx::kxIoDeviceDelegable::Brotli, 5, &device));
    // Row 1 has a tab, a backslash and quotes, which COPY text must escape where needed; row 2 has
    // a null name.
    auto* parent =
        dump.dumpFromMemoryTableBegin("build", "docs", {{"id", PgInt32}, {"name", PgText}}, "", "");
    *parent << kx::pg::pgStreamTupleBegin << int32_t(1) << "tab\there\\ and \"quotes\""
            << kx::pg::pgStreamTupleEnd;
    *parent << kx::pg::pgStreamTupleBegin << int32_t(2) << kx::pg::pgStreamNull << kx::pg::pgStreamTupleEnd;
    EXPECT_TRUE(dump.dumpFromMemoryTableEnd(parent));
    // Only the two added columns are declared here, but each row starts with the inherited ones: 3
    // and "line\nbreak" fill id and name of the parent, then json and ids follow.
    auto* child = dump.dumpFromMemoryTableBegin(
        "build", "docs_1", {{"json", kx::pg::PgJsonb}, {"ids", kx::pg::PgInt32Array}}, "build", "docs");
    *child << kx::pg::pgStreamTupleBegin << int32_t(3) << "line\nbreak" << std::string("{\"a\": [1, null]}")
           << std::vector<int32_t>{1, -2} << kx::pg::pgStreamTupleEnd;
    EXPECT_TRUE(dump.dumpFromMemoryTableEnd(child));
    // A table without rows must still be created by the restore.
    auto* empty = dump.dumpFromMemoryTableBegin("other", "empty", {{"v", kx::pg::PgBytea}}, "", "");
    EXPECT_TRUE(dump.dumpFromMemoryTableEnd(empty));
    EXPECT_TRUE(dump.dumpFromMemoryEnd()) << dump.getErrorText();
    return bytes;
}

// Restores a script from memory over an open connection, which takes the place of a recording
// sink. Pass 0 as type for an uncompressed script.
bool restoreInProcess(const std::vector<char>& bytes, kx::pg::kxPgConnection& connection, std::string& error,
                      int type = kx::kxIoDeviceDelegable::Brotli) {
    kx::kxIoDeviceByteContainerReadOnly source(bytes);
    return kx::pg::RestoreDumpScript(source, type, 1u << 30, connection, nullptr, error);
}

}  // namespace

TEST(DumpRestoreInProcess, RestoresAsPsqlDoesAndDumpsBackTheSameRows) {
    // The same script goes into "ours" by this library and into "peer" by psql, which serves as
    // the reference; "again" takes the dump made from "ours".
    kxtest::ScratchDatabase ours, peer, again;
    ASSERT_TRUE(ours.create("restore_ours"));
    ASSERT_TRUE(peer.create("restore_peer"));
    ASSERT_TRUE(again.create("restore_again"));
    const std::vector<char> script = writeDump();
    const std::string path = peer.folder() + "/data.pg";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before brotli reads it.
    std::ofstream(path, std::ios::binary).write(script.data(), static_cast<std::streamsize>(script.size()));
    ASSERT_TRUE(peer.restoreBrotli(path));

    std::string error;
    ASSERT_TRUE(restoreInProcess(script, ours.connection(), error)) << error;
    const std::string expected = peer.tableContents();
    // Two empty databases would also compare equal, so this first proves that the rows arrived.
    // COPY text shows the tab as \t and the backslash doubled.
    EXPECT_NE(expected.find("tab\\there\\\\ and"), std::string::npos) << expected;
    EXPECT_EQ(ours.tableContents(), expected);

    // The live database dumped back and restored again holds the same rows.
    std::vector<char> back;
    {
        // The device and the dump end with this block, before the restore below reads the buffer
        // they wrote.
        kx::kxIoDeviceByteContainer device(back, false, kx::kxIoDevice::Write);
        kxPostgreDump dump;
        ASSERT_TRUE(dump.dumpFromMemoryBegin(kx::kxIoDeviceDelegable::Brotli, 5, &device));
        ASSERT_TRUE(kx::pg::DumpDatabase(ours.connection(), dump, nullptr, error)) << error;
        ASSERT_TRUE(dump.dumpFromMemoryEnd()) << dump.getErrorText();
    }
    ASSERT_TRUE(restoreInProcess(back, again.connection(), error)) << error;
    // tableContents() sorts tables and rows, so the order in which they were dumped or restored
    // does not matter.
    EXPECT_EQ(again.tableContents(), expected);
}

TEST(DumpRestoreInProcess, RefusedStatementsLeaveTheDatabaseEmpty) {
    kxtest::ScratchDatabase db;
    ASSERT_TRUE(db.create("restore_refused"));
    // A table from outside the script, committed on its own; its one row must outlive every
    // refused restore.
    ASSERT_TRUE(db.connection().execute("CREATE TABLE keep (v integer)"));
    ASSERT_TRUE(db.connection().execute("INSERT INTO keep VALUES (7)"));
    // A valid beginning that creates schema "s" and loads one row, so each refusal comes when the
    // transaction already has changes to undo.
    const std::string head =
        "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\nBEGIN;\n"
        "CREATE SCHEMA IF NOT EXISTS \"s\";\nCREATE TABLE \"s\".\"t\" (\"v\" integer);\n"
        "COPY \"s\".\"t\" FROM stdin;\n1\n\\.\n";
    // The last tail is well formed and passes as a script; it is the server that rejects "not a
    // number" for an integer column. That failure must be undone like the refusals by the checker.
    for (const std::string tail :
         {"DROP TABLE \"public\".\"keep\";\nCOMMIT;\n", "COPY \"s\".\"t\" TO PROGRAM 'true';\nCOMMIT;\n",
          "COMMIT;\nCOMMIT;\n", "COPY \"s\".\"t\" FROM stdin;\nnot a number\n\\.\nCOMMIT;\n"}) {
        SCOPED_TRACE(tail);
        const std::vector<char> script(head.begin(), head.end());
        std::vector<char> bytes = script;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        std::string error;
        const bool ok = restoreInProcess(bytes, db.connection(), error, 0);
        if (tail == "COMMIT;\nCOMMIT;\n") {
            // The first COMMIT is the script's own: its tables stay; the second line is refused.
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find("after COMMIT"), std::string::npos) << error;
            // Removes what this case committed. Otherwise the next case would fail at CREATE TABLE
            // "s"."t", because the table would exist already, and not at its own tail.
            ASSERT_TRUE(db.connection().execute("DROP SCHEMA s CASCADE"));
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_FALSE(error.empty());
        // CREATE SCHEMA is transactional in PostgreSQL, so a rollback removes "s". The query runs
        // on the connection of the restore and would itself fail if that were still in an aborted
        // transaction.
        EXPECT_TRUE(db.query("SELECT 1 FROM pg_namespace WHERE nspname = 's'").empty());
        EXPECT_EQ(db.query("SELECT v FROM keep").size(), 1u);
        // The next case uses this connection again, so a failed restore must leave it usable.
        EXPECT_TRUE(db.connection().isHealthy());
    }
}

TEST(DumpRestoreInProcess, DumpFailsOnAColumnOfAnotherType) {
    kxtest::ScratchDatabase db;
    ASSERT_TRUE(db.create("restore_types"));
    ASSERT_TRUE(db.connection().execute("CREATE TABLE fine (v integer)"));
    // The checker refuses numeric columns when restoring, so the dump has to fail here instead of
    // writing a script that could not be read back.
    ASSERT_TRUE(db.connection().execute("CREATE TABLE money_table (id integer, amount numeric)"));
    std::vector<char> bytes;
    kx::kxIoDeviceByteContainer device(bytes, false, kx::kxIoDevice::Write);
    kxPostgreDump dump;
    ASSERT_TRUE(dump.dumpFromMemoryBegin(0, 0, &device));
    std::string error;
    EXPECT_FALSE(kx::pg::DumpDatabase(db.connection(), dump, nullptr, error));
    // The error names both column and type, so that the offending column can be found in a large
    // database.
    EXPECT_NE(error.find("column amount has the type numeric"), std::string::npos) << error;
}
