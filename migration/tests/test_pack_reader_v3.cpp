// The old multi-file geometry pack: files appended field by field from the layout here, read back
// through the reader and its streams; failures by message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from33to40/GeometryPackReaderV3.h"

namespace fs = std::filesystem;
using tq::migration::ferrylock::GeometryPackReaderV3;
using tq::migration::ferrylock::GeometryPackStreamsV3;

namespace {

using Bytes = std::string;

void appendU32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct IndexEntry {
    uint32_t file, offset, size;
};

Bytes header(uint32_t version, uint32_t count, const std::vector<IndexEntry>& entries) {
    Bytes out;
    appendU32(out, version);
    appendU32(out, count);
    for (const IndexEntry& e : entries) {
        appendU32(out, e.file);
        appendU32(out, e.offset);
        appendU32(out, e.size);
    }
    return out;
}

class PackReaderV3 : public ::testing::Test {
protected:
    void write(const std::string& name, const Bytes& bytes) {
        std::ofstream out(mDir / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string folder() const { return mDir.string(); }

    kxtest::TempFolder mTmp{"packv3"};
    fs::path mDir = mTmp.path();
};

TEST_F(PackReaderV3, ReadsRecordsFromEveryFile) {
    // File 0: header of 3 entries (44 bytes), then record of key 2; file 1: padding, record of key 1.
    Bytes first = header(3, 3, {{0, 0, 0}, {1, 3, 5}, {0, 44, 4}});
    first += "REC2";
    write("high_0.bin", first);
    write("high_1.bin", Bytes("xyz") + "hello" + "tail");

    GeometryPackReaderV3 reader;
    ASSERT_TRUE(reader.open(folder(), "high"));
    EXPECT_EQ(reader.getHighestFileIndex(), 1u);
    ASSERT_EQ(reader.getEntries().size(), 3u);
    EXPECT_EQ(reader.getPackFilePath(1), (mDir / "high_1.bin").string());

    GeometryPackStreamsV3 streams;
    streams.openAll(reader);
    std::vector<char> out;
    out.reserve(64);
    const char* storage = out.data();
    ASSERT_TRUE(streams.readEntry(1, out));
    EXPECT_EQ(Bytes(out.begin(), out.end()), "hello");
    ASSERT_TRUE(streams.readEntry(2, out));
    EXPECT_EQ(Bytes(out.begin(), out.end()), "REC2");
    EXPECT_EQ(out.data(), storage) << "the buffer's storage is reused";
    EXPECT_FALSE(streams.readEntry(0, out)) << "size 0: no record";
    // Keys outside the index are refused, not read.
    EXPECT_FALSE(streams.readEntry(3, out));
    EXPECT_FALSE(streams.readEntry(-1, out));
    EXPECT_FALSE(streams.readEntry(0x7FFFFFFF, out));
    // And the streams still work after the refusals.
    ASSERT_TRUE(streams.readEntry(1, out));
    EXPECT_EQ(Bytes(out.begin(), out.end()), "hello");
    streams.closeAll();
    EXPECT_FALSE(streams.readEntry(1, out)) << "no reader after closeAll";
}

TEST_F(PackReaderV3, EmptyIndexOpensFileZero) {
    write("high_0.bin", header(3, 0, {}));
    GeometryPackReaderV3 reader;
    ASSERT_TRUE(reader.open(folder(), "high"));
    EXPECT_EQ(reader.getHighestFileIndex(), 0u);
    EXPECT_TRUE(reader.getEntries().empty());
    GeometryPackStreamsV3 streams;
    streams.openAll(reader);
    std::vector<char> out;
    EXPECT_FALSE(streams.readEntry(0, out));
}

TEST_F(PackReaderV3, RecordsPastTheirFileEndFail) {
    write("high_0.bin", header(3, 3, {{0, 44, 4}, {0, 46, 4}, {0, 0xFFFFFFF0u, 0x20}}) + "ABCD");
    GeometryPackReaderV3 reader;
    ASSERT_TRUE(reader.open(folder(), "high"));
    GeometryPackStreamsV3 streams;
    streams.openAll(reader);
    std::vector<char> out;
    ASSERT_TRUE(streams.readEntry(0, out));
    EXPECT_EQ(Bytes(out.begin(), out.end()), "ABCD");
    EXPECT_FALSE(streams.readEntry(1, out)) << "offset + size two bytes past the end";
    EXPECT_FALSE(streams.readEntry(2, out)) << "a 32-bit offset + size that wraps";
    EXPECT_LE(out.capacity(), 64u) << "no buffer sized to a record the file cannot hold";
}

TEST_F(PackReaderV3, HeaderFailures) {
    struct Case {
        const char* name;
        Bytes file0;
        std::vector<std::string> others;  // further files present
        std::string message;              // level:text, path appended
        std::string pathFile;             // file named in the message
    };
    const Case cases[] = {
        {"version 4", header(4, 0, {}), {}, "WARNING:Invalid pack file version ", "high_0.bin"},
        {"short version", Bytes("\x03\x00", 2), {}, "WARNING:Invalid pack file version ", "high_0.bin"},
        {"empty file", Bytes(), {}, "WARNING:Invalid pack file version ", "high_0.bin"},
        {"no count", header(3, 0, {}).substr(0, 6), {}, "WARNING:Fail to read entry count ", "high_0.bin"},
        {"count 2 in 8 bytes", header(3, 2, {}), {}, "WARNING:Fail to read header entries ", "high_0.bin"},
        {"huge count",
         header(3, 0xFFFFFFFFu, {{0, 0, 0}}),
         {},
         "WARNING:Fail to read header entries ",
         "high_0.bin"},
        {"one entry cut",
         header(3, 1, {{0, 0, 0}}).substr(0, 19),
         {},
         "WARNING:Fail to read header entries ",
         "high_0.bin"},
        {"file 2 missing",
         header(3, 2, {{0, 0, 0}, {3, 0, 1}}),
         {"high_1.bin", "high_3.bin"},
         "WARNING:Pack file is missing ",
         "high_2.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(mDir)) fs::remove(entry.path());
        write("high_0.bin", c.file0);
        for (const std::string& other : c.others) write(other, "x");
        kxtest::LogCapture log;
        GeometryPackReaderV3 reader;
        EXPECT_FALSE(reader.open(folder(), "high"));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], c.message + (mDir / c.pathFile).string());
        EXPECT_TRUE(reader.getEntries().empty());
        EXPECT_EQ(reader.getHighestFileIndex(), 0u);
        EXPECT_EQ(reader.getPackFilePath(0), "0.bin") << "cleared: no base path";
    }
    kxtest::LogCapture log;
    GeometryPackReaderV3 reader;
    EXPECT_FALSE(reader.open(folder(), "none"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "CRITICAL:Fail to open " + (mDir / "none_0.bin").string());
}

TEST_F(PackReaderV3, RemovesFilesHighestFirstAndGoesOnAfterAFailure) {
    // Eleven files, no zero padding: high_10.bin is named by the index.
    write("high_0.bin", header(3, 2, {{0, 0, 0}, {10, 0, 1}}));
    for (int n = 1; n <= 10; ++n) write("high_" + std::to_string(n) + ".bin", "r");
    GeometryPackReaderV3 reader;
    ASSERT_TRUE(reader.open(folder(), "high"));
    EXPECT_EQ(reader.getPackFilePath(10), (mDir / "high_10.bin").string());
    // high_5.bin becomes a non-empty folder: its removal fails, the others go.
    fs::remove(mDir / "high_5.bin");
    fs::create_directories(mDir / "high_5.bin" / "keep");
    EXPECT_FALSE(reader.removePackFiles());
    for (int n = 0; n <= 10; ++n) {
        EXPECT_EQ(fs::exists(mDir / ("high_" + std::to_string(n) + ".bin")), n == 5) << n;
    }
}

TEST_F(PackReaderV3, FileGoneAfterOpenKeepsAFailedStream) {
    write("high_0.bin", header(3, 3, {{0, 44, 2}, {1, 0, 2}, {2, 0, 2}}) + "r0");
    write("high_1.bin", "r1");
    write("high_2.bin", "r2");
    GeometryPackReaderV3 reader;
    ASSERT_TRUE(reader.open(folder(), "high"));
    fs::remove(mDir / "high_1.bin");
    GeometryPackStreamsV3 streams;
    streams.openAll(reader);
    std::vector<char> out;
    EXPECT_FALSE(streams.readEntry(1, out));
    ASSERT_TRUE(streams.readEntry(2, out)) << "the files after it still open";
    EXPECT_EQ(Bytes(out.begin(), out.end()), "r2");
    ASSERT_TRUE(streams.readEntry(0, out));
    EXPECT_EQ(Bytes(out.begin(), out.end()), "r0");
}

}  // namespace
