// The metadata document pack rewrite, checked with the brotli command-line tool: inputs are
// compressed by it and outputs decompressed by it, and layouts are appended field by field here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kxSystem/testsupport/ChildRun.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from40to41/MetadataDocPack.h"

namespace fs = std::filesystem;
using tq::migration::ferrygate::FilterControlCharacters;
using tq::migration::ferrygate::MigrateMetadataDocPack;

namespace {

using Bytes = std::string;

// Low byte first: 0xFFFFFFF0 becomes F0 FF FF FF.
void appendU32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void appendU64(Bytes& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
// The fixed fields take 17 bytes: id size 4, type 1, time stamp 8 and data size 4. Id "b" with
// data "{}" thus makes 20 bytes. The id must not be empty, because an id size of 0 is what marks
// the end record.
void appendRecord(Bytes& out, const Bytes& id, uint8_t type, uint64_t stamp, const Bytes& data) {
    appendU32(out, static_cast<uint32_t>(id.size()));
    out += id;
    out.push_back(static_cast<char>(type));
    appendU64(out, stamp);
    appendU32(out, static_cast<uint32_t>(data.size()));
    out += data;
}
// Three 32-bit values, 12 bytes in all, which stand uncompressed before the brotli stream.
Bytes header(uint32_t format, uint32_t major, uint32_t minor) {
    Bytes out;
    appendU32(out, format);
    appendU32(out, major);
    appendU32(out, minor);
    return out;
}

// A file that cannot be opened gives an empty string.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void writeFile(const fs::path& path, const Bytes& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // command-line tool or the migration opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class MetadataDocPackTest : public ::testing::Test {
protected:
    // brotli -q 5 of plain, by the command-line tool.
    Bytes compress(const Bytes& plain) {
        // Tests call this repeatedly in one folder; the -f option lets brotli replace the output
        // of the call before.
        writeFile(dir / "plain", plain);
        EXPECT_EQ(0, std::system(("brotli -f -q 5 -o '" + (dir / "plain.br").string() + "' '" +
                                  (dir / "plain").string() + "'")
                                     .c_str()));
        return readFile(dir / "plain.br");
    }
    // brotli -d of what follows the 12-byte header of the pack at path.
    Bytes decompressBody(const fs::path& path) {
        // substr throws when the file is shorter than 12 bytes, so an output without a full header
        // fails the test here.
        writeFile(dir / "body.br", readFile(path).substr(12));
        EXPECT_EQ(0, std::system(("brotli -f -d -o '" + (dir / "body").string() + "' '" +
                                  (dir / "body.br").string() + "'")
                                     .c_str()));
        return readFile(dir / "body");
    }
    // The name is the same on every call, so a new pack replaces the one before it.
    fs::path writePack(const Bytes& head, const Bytes& records) {
        const fs::path path = dir / "metadata.docs";
        writeFile(path, head + compress(records));
        return path;
    }
    bool migrate(const fs::path& input) { return MigrateMetadataDocPack(input.string(), output().string()); }
    fs::path output() const { return dir / "metadata.docs.new"; }

    kxtest::TempFolder mTmp{"kx_docpack"};
    // Initialized from mTmp, so it has to stay declared after it.
    fs::path dir = mTmp.path();
};

TEST_F(MetadataDocPackTest, GoldenPackIsRewrittenRecordByRecord) {
    const Bytes v40 = readFile(fs::path(KX_MIGRATION_TEST_DIR) / "golden/v40/records.bin");
    const Bytes v41 = readFile(fs::path(KX_MIGRATION_TEST_DIR) / "golden/v41/records.bin");
    // An empty stream is a valid pack to the migration, so a missing golden file has to be caught
    // here.
    ASSERT_FALSE(v40.empty());
    const fs::path input = writePack(header(4, 10, 0), v40);
    const Bytes before = readFile(input);
    kxtest::LogCapture log;
    ASSERT_TRUE(migrate(input));
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    const Bytes out = readFile(output());
    EXPECT_EQ(header(4, 11, 0), out.substr(0, 12));
    // Compared after decompression, since two brotli encoders may write different bytes for the
    // same content.
    EXPECT_EQ(v41, decompressBody(output()));
    EXPECT_EQ(before, readFile(input));
}

TEST_F(MetadataDocPackTest, StreamEndsOfTheRecords) {
    Bytes one;
    // The data holds a raw 0x01 byte that the migration drops, so the data size field has to go
    // from 9 to 8 along with it.
    appendRecord(one, "a", 1, 5, "{\"x\":\"\x01\"}");
    Bytes oneOut;
    appendRecord(oneOut, "a", 1, 5, "{\"x\":\"\"}");
    Bytes end;
    appendU32(end, 0);
    Bytes extra;
    appendRecord(extra, "b", 2, 6, "{}");
    struct Case {
        const char* name;
        Bytes records;
        Bytes expected;
    };
    // Each output closes with exactly one end record, four zero bytes. Input that stops between
    // two records counts as complete, and what follows an end record is not carried over.
    const Case cases[] = {
        {"only the end record", end, end},
        {"no end record", one, oneOut + end},
        {"records after the end record", one + end + extra + end, oneOut + end},
        {"empty stream", "", end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(migrate(writePack(header(4, 10, 0), c.records)));
        EXPECT_EQ(header(4, 11, 0), readFile(output()).substr(0, 12));
        EXPECT_EQ(c.expected, decompressBody(output()));
    }
}

TEST_F(MetadataDocPackTest, HeadersOtherThanTheSourceVersionAreRefused) {
    Bytes end;
    appendU32(end, 0);
    struct Case {
        const char* name;
        Bytes head;
        std::vector<std::string> log;
    };
    // The refusals differ in what they log. With format 4, another version or a header cut after 6
    // bytes is turned down silently; another format, or too few bytes to hold one, is a logged
    // error.
    const Case cases[] = {
        {"rewritten before (11.0)", header(4, 11, 0), {}},
        {"10.1", header(4, 10, 1), {}},
        {"header cut short", header(4, 10, 0).substr(0, 6), {}},
        {"format 3", header(3, 10, 0), {"CRITICAL:Invalid metadata dump version"}},
        {"format 5", header(5, 10, 0), {"CRITICAL:Invalid metadata dump version"}},
        {"under 4 bytes", "\x04", {"CRITICAL:Invalid metadata dump version"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path input = dir / "metadata.docs";
        // A full header gets a valid body behind it, so that the header alone can be the reason
        // for the refusal.
        writeFile(input, c.head.size() >= 12 ? c.head + compress(end) : c.head);
        kxtest::LogCapture log;
        EXPECT_FALSE(migrate(input));
        EXPECT_EQ(c.log, log.lines());
    }
    kxtest::LogCapture log;
    EXPECT_FALSE(migrate(dir / "missing"));
    EXPECT_TRUE(log.lines().empty());
    // The input is still the one-byte file of the last case, yet the single line logged is about
    // the output: the output file is opened before the header is judged.
    EXPECT_FALSE(MigrateMetadataDocPack((dir / "metadata.docs").string(), (dir / "no/such/out").string()));
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("CRITICAL:Fail to open output file " + (dir / "no/such/out").string(), log.lines()[0]);
}

TEST_F(MetadataDocPackTest, RecordCutAtEveryLengthFailsNamingTheField) {
    Bytes record;
    appendRecord(record, "id", 3, 9, "{\"k\":1}");
    const Bytes intact = record;
    // Field of each cut length: id size (1..3), id (4..5), type (6), time stamp (7..14), data size
    // (15..18), data (19..25).
    auto fieldAt = [](size_t cut) -> std::string {
        if (cut < 4) return "id size";
        if (cut < 6) return "id";
        if (cut < 7) return "type";
        if (cut < 15) return "timestamp";
        if (cut < 19) return "size";
        return "data";
    };
    // The record has 26 bytes, so the cuts run from 1 to 25. Lengths 0 and 26 are left out because
    // both are valid streams, one empty and one without an end record.
    for (size_t cut = 1; cut < intact.size(); ++cut) {
        SCOPED_TRACE(cut);
        kxtest::LogCapture log;
        EXPECT_FALSE(migrate(writePack(header(4, 10, 0), intact.substr(0, cut))));
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ("CRITICAL:Failed to read document " + fieldAt(cut) + " in input stream", log.lines()[0]);
        // The output is still a whole stream closed by the end record.
        Bytes end;
        appendU32(end, 0);
        // Nothing of the cut record may reach the output, not even the fields that were read
        // whole.
        EXPECT_EQ(end, decompressBody(output()));
    }
}

TEST_F(MetadataDocPackTest, BytesAfterTheBrotliStreamFailTheFinish) {
    Bytes end;
    appendU32(end, 0);
    const fs::path input = dir / "metadata.docs";
    // The records are complete, end record included, so the failure can come only from closing the
    // decompressor with bytes left over.
    writeFile(input, header(4, 10, 0) + compress(end) + "trailing");
    kxtest::LogCapture log;
    EXPECT_FALSE(migrate(input));
    ASSERT_FALSE(log.lines().empty());
    // Only the start of the message is fixed; rfind at position 0 tests for that prefix.
    EXPECT_EQ(0u, log.lines()[0].rfind("CRITICAL:Failed to finalize decompressor ", 0)) << log.lines()[0];
}

TEST_F(MetadataDocPackTest, HugeDeclaredSizesFailWithoutTheirAllocation) {
    // A size near 4 GiB over a short stream fails at the end of the bytes, having held only them.
    Bytes hugeId;
    // 4294967280, 16 short of 4 GiB, with three bytes behind it.
    appendU32(hugeId, 0xFFFFFFF0u);
    hugeId += "abc";
    Bytes hugeData;
    // Written field by field because appendRecord would take the size from the data itself.
    appendU32(hugeData, 1);
    hugeData += "a";
    hugeData.push_back(1);
    appendU64(hugeData, 0);
    appendU32(hugeData, 0xFFFFFFF0u);
    hugeData += "{}";
    const std::pair<Bytes, const char*> cases[] = {
        {hugeId, "CRITICAL:Failed to read document id in input stream"},
        {hugeData, "CRITICAL:Failed to read document data in input stream"}};
    for (const auto& c : cases) {
        const fs::path input = writePack(header(4, 10, 0), c.first);
        const std::string out = output().string();
        const std::string expected = c.second;
        // In a child process the growth belongs to this one run, and the outcome comes back as an
        // exit code. The log is tested for being empty before its first line is used.
        const kxtest::ChildRun run = kxtest::runInChild([&]() {
            kxtest::LogCapture log;
            const bool ok = MigrateMetadataDocPack(input.string(), out);
            return !ok && !log.lines().empty() && log.lines()[0] == expected ? 0 : 1;
        });
        ASSERT_TRUE(run.ran);
        EXPECT_EQ(0, run.exitCode);
        // Two 25 MiB device buffers and the first growth step, far below the declared 4 GiB.
        EXPECT_LT(run.growthKb(), 256u * 1024u);
    }
}

TEST(ControlCharacterFilter, Cases) {
    struct Case {
        const char* name;
        // std::string rather than a plain pointer, because one input contains a NUL byte and gives
        // its length explicitly.
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"escape of 0x01 removed", "a\\u0001b", "ab"},
        {"escapes of 0x00 and 0x1F removed", "\\u0000x\\u001F\\u001f", "x"},
        {"escapes of TAB, LF, CR, blank, DEL kept", "\\u0009\\u000a\\u000D\\u0020\\u007f",
         "\\u0009\\u000a\\u000D\\u0020\\u007f"},
        {"non-hex digits remove six bytes", "a\\u00zzb\\u001gc", "abc"},
        {"sequence ending the data (six left)", "ab\\u0002", "ab"},
        {"five left: byte by byte", std::string("ab\\u00\x02", 7), "ab\\u00"},
        {"removal early keeps later sequences", "\\u0001\\u0001x\\u0041\\u0002", "x\\u0041"},
        {"raw control bytes removed, TAB LF CR kept", std::string("a\x00\x07\x1f\t\n\rb", 9), "a\t\n\rb"},
        {"DEL and multi-byte UTF-8 kept", "\x7f\xc3\xa9\xe2\x82\xac", "\x7f\xc3\xa9\xe2\x82\xac"},
        {"escaped backslash opens no sequence", "C:\\\\u0001", "C:\\\\u0001"},
        {"escape after an escaped backslash", "\\\\\\u0001x", "\\\\x"},
        {"lone backslash kept", "a\\b\\", "a\\b\\"},
        {"upper-case u is no sequence", "\\U0001", "\\U0001"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = c.in;
        // The filter works in place and returns the new length; the resize cuts off the stale
        // bytes behind it.
        data.resize(FilterControlCharacters(data.data(), data.size()));
        EXPECT_EQ(c.out, data);
    }
}

}  // namespace
