// A brotli-compressed dump restored by psql into a fresh database of the test cluster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxPgDatabase/kxPgConnection.h"
#include "kxPgDatabase/kxPostgreDump.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace {

using kx::pg::kxPgConnection;
using kx::pg::kxPostgreDump;
using kx::pg::pgStreamNull;
using kx::pg::pgStreamTupleBegin;
using kx::pg::pgStreamTupleEnd;
using Row = kxPgConnection::Row;

// Decompresses a brotli file into a plain file.
bool unbrotli(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    kx::kxIoDeviceByteContainerReadOnly source(packed);
    auto br =
        kx::kxIoDeviceCompressFactory::CreateDeCompressor(kx::kxIoDeviceDelegable::Brotli, 0, UINT64_MAX);
    if (!br->beginDelegation(&source, kx::kxIoDevice::Read)) return false;
    std::ofstream out(to, std::ios::binary);
    std::vector<char> block(1 << 16);
    // Reads in blocks because the unpacked size is not known beforehand. A read of 0 bytes ends
    // the loop even if the end was not reached, so a stream that stops yielding data cannot spin
    // forever; the result then comes from endDelegation.
    while (!br->atEnd()) {
        const size_t got = br->readBytes(block.data(), block.size());
        out.write(block.data(), static_cast<std::streamsize>(got));
        if (got == 0) break;
    }
    // The output stream is closed by its destructor on return, so the plain file is complete
    // before psql opens it.
    return br->endDelegation();
}

class DumpRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is asked for after create has succeeded, and a failure here keeps the test
        // body from running. The dump files and psql.log are kept in that folder.
        ASSERT_TRUE(db.create("dumprestore"));
        folder = db.folder();
    }

    bool restore(const std::string& script) { return db.restore(script); }
    std::vector<Row> query(const std::string& sql) { return db.query(sql); }

    kxtest::ScratchDatabase db;
    std::string folder;
};

TEST_F(DumpRestoreTest, BuildTablesRestoreAsWritten) {
    const std::string path = folder + "/data.pg";
    {
        // The inner block ends the life of both the dump and the file before the result is read
        // back. The file is declared first, so it is destroyed after the dump that writes to it.
        kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Write, true);
        ASSERT_TRUE(file.isOpen());
        kxPostgreDump dump;
        ASSERT_TRUE(dump.dumpFromMemoryBegin(kx::kxIoDeviceDelegable::Brotli, 5, &file));

        // The parent is declared and ended before any thread starts, because job 0 inherits from
        // it and would be refused if it came first.
        auto* docs = dump.dumpFromMemoryTableBegin("Metadata", "JsonDocuments",
                                                   {{"docid", kx::pg::PgInt32},
                                                    {"docname", kx::pg::PgText},
                                                    {"ts", kx::pg::PgInt64},
                                                    {"doctypeid", kx::pg::PgInt16},
                                                    {"taggroupid", kx::pg::PgInt16},
                                                    {"restrictiongroupid", kx::pg::PgInt16}},
                                                   "", "");
        ASSERT_NE(docs, nullptr);
        ASSERT_TRUE(dump.dumpFromMemoryTableEnd(docs));

        // Tables filled by several threads at once, one of them large enough to leave memory.
        std::vector<std::thread> jobs;
        std::vector<int> ok(4, 0);  // one slot per job thread (std::vector<bool> would share words)
        // The jobs share one dump but each streams into tables it began itself. A job whose table
        // cannot be opened returns early, leaves its slot at 0 and is reported after the join.
        for (int j = 0; j < 4; ++j) {
            // j is captured by copy because the loop changes it while earlier threads are still
            // running.
            jobs.emplace_back([&, j] {
                if (j == 0) {
                    // One column is declared here, yet each row carries seven values: the six
                    // inherited from JsonDocuments come first, then the range array.
                    auto* md = dump.dumpFromMemoryTableBegin("Metadata", "JsonMetadataDocuments",
                                                             {{"subleavesmixedrange", kx::pg::PgInt32Array}},
                                                             "Metadata", "JsonDocuments");
                    if (md == nullptr) return;
                    // Row 8 is checked later: 8 % 7 is 1, and the range is -2147483648 + 8 =
                    // -2147483640 and 8 + 5 = 13. Adding i to the smallest int moves upwards, so
                    // it cannot overflow.
                    for (int32_t i = 0; i < 3000; ++i) {
                        *md << pgStreamTupleBegin << i << "doc " + std::to_string(i) << int64_t(1)
                            << int16_t(3) << int16_t(-1) << int16_t(i % 7)
                            << std::vector<int32_t>{int32_t(0x80000000u) + i, i + 5} << pgStreamTupleEnd;
                    }
                    ok[0] = dump.dumpFromMemoryTableEnd(md);
                } else if (j == 1) {
                    auto* geometries =
                        dump.dumpFromMemoryTableBegin("Skimwave", "Geometries",
                                                      {{"geom_id", kx::pg::PgInt32},
                                                       {"source_model_build_id", kx::pg::PgInt32},
                                                       {"xform", kx::pg::PgBytea}},
                                                      "", "");
                    if (geometries == nullptr) return;
                    // Holds each byte value once, so zero bytes, tabs, newlines and backslashes
                    // all have to survive the text format.
                    std::vector<uint8_t> all(256);
                    for (int b = 0; b < 256; ++b) all[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
                    for (uint32_t i = 0; i < 2000; ++i) {
                        *geometries << pgStreamTupleBegin << i << uint32_t(0x1000000u + i) << all
                                    << pgStreamTupleEnd;
                    }
                    ok[1] = dump.dumpFromMemoryTableEnd(geometries);
                } else if (j == 2) {
                    // This table stays open while the same thread opens and fills a second one.
                    // The values are picked to clash with array syntax: commas, quotes,
                    // backslashes, braces, an empty string, a tab and a character outside ASCII.
                    auto* tags = dump.dumpFromMemoryTableBegin(
                        "Metadata", "TagGroups",
                        {{"taggroupid", kx::pg::PgInt16}, {"tags", kx::pg::PgTextArray}}, "", "");
                    if (tags == nullptr) return;
                    *tags << pgStreamTupleBegin << int16_t(1) << std::vector<std::string>{}
                          << pgStreamTupleEnd;
                    *tags << pgStreamTupleBegin << int16_t(2)
                          << std::vector<std::string>{"x,y", "q\"\\", "", "{}", "tab\there", "é"}
                          << pgStreamTupleEnd;
                    // The name in row 1 holds a line break and a literal \N, which is the null
                    // mark of COPY text. It has to come back as text, while the real nulls in row
                    // 2 come back as null.
                    auto* conf = dump.dumpFromMemoryTableBegin("Metadata", "Configurations",
                                                               {{"confid", kx::pg::PgInt32},
                                                                {"name", kx::pg::PgText},
                                                                {"effectivity", kx::pg::PgJson}},
                                                               "", "");
                    if (conf == nullptr) return;
                    *conf << pgStreamTupleBegin << int32_t(1) << "line\nbreak \\N"
                          << "{\"a\": [1, 2]}" << pgStreamTupleEnd;
                    *conf << pgStreamTupleBegin << int32_t(2) << pgStreamNull << pgStreamNull
                          << pgStreamTupleEnd;
                    // Ended in the opposite order to their opening, so tables need not close in
                    // the order they were begun.
                    ok[2] = dump.dumpFromMemoryTableEnd(conf) && dump.dumpFromMemoryTableEnd(tags);
                } else {
                    auto* big = dump.dumpFromMemoryTableBegin(
                        "Big", "Rows", {{"id", kx::pg::PgInt32}, {"text", kx::pg::PgText}}, "", "");
                    if (big == nullptr) return;
                    // 18000 rows of 1000 characters make 18000000, the sum checked after the
                    // restore; a lost or cut row would change it.
                    const std::string filler(1000, 'z');
                    for (int32_t i = 0; i < 18000; ++i)
                        *big << pgStreamTupleBegin << i << filler << pgStreamTupleEnd;
                    ok[3] = dump.dumpFromMemoryTableEnd(big);
                }
            });
        }
        // All jobs must be joined before their slots are read and before the dump is ended, since
        // a table still open would make the end fail.
        for (auto& job : jobs) job.join();
        for (int j = 0; j < 4; ++j)
            EXPECT_TRUE(ok[static_cast<size_t>(j)]) << "job " << j << ": " << dump.getErrorText();

        // A table can still be added from the main thread after the parallel part. The values test
        // number text: a float that has no exact binary form, exponents near the limit of a
        // double, and a negative zero whose sign must stay.
        auto* scalars = dump.dumpFromMemoryTableBegin("Test", "Scalars",
                                                      {{"b", kx::pg::PgBool},
                                                       {"r", kx::pg::PgFloat32},
                                                       {"d", kx::pg::PgFloat64},
                                                       {"j", kx::pg::PgJsonb}},
                                                      "", "");
        *scalars << pgStreamTupleBegin << true << 0.1f << -2.5e-300 << "{\"k\": true}" << pgStreamTupleEnd;
        *scalars << pgStreamTupleBegin << false << -0.0f << 1e300 << "[]" << pgStreamTupleEnd;
        ASSERT_TRUE(dump.dumpFromMemoryTableEnd(scalars)) << dump.getErrorText();
        // A table without rows still has to exist after the restore.
        auto* empty = dump.dumpFromMemoryTableBegin("Test", "Empty", {{"a", kx::pg::PgInt32}}, "", "");
        ASSERT_TRUE(dump.dumpFromMemoryTableEnd(empty));
        // The end call comes before the file is closed because the dump still has output to
        // finish, including the final COMMIT.
        ASSERT_TRUE(dump.dumpFromMemoryEnd()) << dump.getErrorText();
        file.close();
    }
    const std::string script = folder + "/data.sql";
    ASSERT_TRUE(unbrotli(path, script));
    ASSERT_TRUE(restore(script)) << "see " << folder << "/psql.log";

    // The parent table sees its child's rows.
    EXPECT_EQ(query("SELECT count(*) FROM \"Metadata\".\"JsonDocuments\""), (std::vector<Row>{{"3000"}}));
    EXPECT_EQ(
        query("SELECT docid, docname, ts, doctypeid, taggroupid, restrictiongroupid, subleavesmixedrange "
              "FROM \"Metadata\".\"JsonMetadataDocuments\" WHERE docid = 8"),
        (std::vector<Row>{{"8", "doc 8", "1", "3", "-1", "1", "{-2147483640,13}"}}));
    // The largest build id is 16777216 + 1999 = 16779215, from the last row.
    EXPECT_EQ(
        query("SELECT count(*), min(geom_id), max(source_model_build_id) FROM \"Skimwave\".\"Geometries\""),
        (std::vector<Row>{{"2000", "0", std::to_string(0x1000000 + 1999)}}));
    std::string hex;
    // Builds the digits 00 to ff with the high half of each byte first, the form encode returns.
    // One distinct value that equals this string proves that all rows hold the same correct bytes.
    for (int b = 0; b < 256; ++b) {
        const char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    EXPECT_EQ(query("SELECT count(DISTINCT xform), bool_and(encode(xform, 'hex') = '" + hex +
                    "') FROM \"Skimwave\".\"Geometries\""),
              (std::vector<Row>{{"1", "t"}}));
    // Subscripts into the empty array give null, while the empty string in tags[3] must stay an
    // empty string.
    EXPECT_EQ(
        query("SELECT taggroupid, cardinality(tags), tags[1], tags[2], tags[3], tags[4], tags[5], tags[6] "
              "FROM \"Metadata\".\"TagGroups\" ORDER BY taggroupid"),
        (std::vector<Row>{
            {"1", "0", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
            {"2", "6", "x,y", "q\"\\", "", "{}", "tab\there", "é"}}));
    // JSON array positions start at 0, so ->>1 takes the second element, 2. SQL array subscripts
    // as in tags[1] start at 1.
    EXPECT_EQ(
        query("SELECT confid, name, effectivity->'a'->>1 FROM \"Metadata\".\"Configurations\" ORDER BY 1"),
        (std::vector<Row>{{"1", "line\nbreak \\N", "2"}, {"2", std::nullopt, std::nullopt}}));
    EXPECT_EQ(query("SELECT count(*), sum(length(text)) FROM \"Big\".\"Rows\""),
              (std::vector<Row>{{"18000", "18000000"}}));
    // True sorts above false, so DESC puts the first row first. The second document is an array
    // without a key k, which gives null.
    EXPECT_EQ(query("SELECT b, r, d, j->>'k' FROM \"Test\".\"Scalars\" ORDER BY b DESC"),
              (std::vector<Row>{{"t", "0.1", "-2.5e-300", "true"}, {"f", "-0", "1e+300", std::nullopt}}));
    EXPECT_EQ(query("SELECT count(*) FROM \"Test\".\"Empty\""), (std::vector<Row>{{"0"}}));
}

TEST_F(DumpRestoreTest, AnUnendedDumpRestoresNothing) {
    const std::string path = folder + "/unended.sql";
    {
        kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Write, true);
        ASSERT_TRUE(file.isOpen());
        kxPostgreDump dump;
        ASSERT_TRUE(dump.dumpFromMemoryBegin(0, 0, &file));
        auto* t = dump.dumpFromMemoryTableBegin("Test", "Partial", {{"a", kx::pg::PgInt32}}, "", "");
        *t << pgStreamTupleBegin << int32_t(1) << pgStreamTupleEnd;
        // The table itself is complete, so the one thing missing is the end of the dump.
        ASSERT_TRUE(dump.dumpFromMemoryTableEnd(t));
        // No dumpFromMemoryEnd: the build failed.
    }
    // The result is ignored on purpose: psql may accept a script without its COMMIT, and what
    // counts is the state of the database.
    restore(path);
    // Without a COMMIT the server rolls back whatever the script did when the session closes, so a
    // new query must find no table in the schema.
    EXPECT_EQ(query("SELECT count(*) FROM pg_tables WHERE schemaname = 'Test'"), (std::vector<Row>{{"0"}}));
}

}  // namespace
