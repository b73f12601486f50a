/*
 * Exercises DocIndexerStore end to end: a bulk text goes in through indexText, and the result is
 * checked through the verdict, the error text, the added count, getIndex and documentText. A bulk
 * is a sequence of rows, either a command row followed by its document row or, when the flag is
 * false, document rows alone. Destroying a store also has effects, since it writes the dump and
 * removes the swap file, so several tests put the store in an inner block and check the files
 * after it. Temporary folders and log recorders are declared before that block because they must
 * outlive the store.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <zlib.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "DocIndexTestUtils.h"
#include "kxCompress/kxCompressBuffer.h"

namespace {

using kxtest::documentText;
using kxtest::indexText;
using tq::DocIndexerParameters;
using tq::DocIndexerStore;

// One default-built proxy is handed to every store here and to the direct indexStream calls. The
// tests count on it never stopping an indexing midway, as they check exact counts and complete
// dumps.
kx::kxCancelInterfaceProxy gNoCancel;

// An entry is identified by type and id together, so "a" of type "t" and "a" of type "u" live side
// by side. The second "t" row replaces the first with its newer text and time stamp and does not
// raise the added count.
TEST(DocIndexerStore, IndexReplaceAndCount) {
    DocIndexerParameters params;
    DocIndexerStore store(params, gNoCancel);
    std::string error;
    uint64_t added = 0;
    ASSERT_TRUE(indexText(store,
                          "{\"id\":\"a\",\"ts\":4,\"type\":\"t\"}\n{\"v\":1}\n"
                          "{\"id\":\"a\",\"ts\":7,\"type\":\"t\"}\n{\"v\":22}\n"
                          "{\"id\":\"a\",\"ts\":2,\"type\":\"u\"}\n{\"v\":3}\n",
                          true, error, added))
        << error;
    EXPECT_EQ(added, 2u);  // the same type and id twice counts once
    EXPECT_EQ(documentText(store, "t", "a"), "{\"v\":22}");
    EXPECT_EQ(store.getIndex().at("t").at("a").ts, 7);
    EXPECT_EQ(documentText(store, "u", "a"), "{\"v\":3}");
    // {"v":22} takes 8 bytes and {"v":3} takes 7, giving 15. Had the replaced {"v":1} still been
    // counted, the sum would be 22.
    EXPECT_EQ(store.getInMemoryBytes(), 8u + 7u);  // the first copy was released
}

// Both commands have exactly three members, which is what lets them through; the names of the
// members are a separate matter. The first lacks ts, while the second has none of the three known
// names and so files its document under empty type and empty id.
TEST(DocIndexerStore, DefaultsOfMissingMembers) {
    DocIndexerParameters params;
    DocIndexerStore store(params, gNoCancel);
    std::string error;
    uint64_t added = 0;
    // A command without ts gives 0; without type and id the empty texts.
    ASSERT_TRUE(indexText(store,
                          "{\"id\":\"x\",\"type\":\"t\",\"other\":1}\n{}\n{\"a\":1,\"b\":2,\"c\":3}\n{}\n",
                          true, error, added))
        << error;
    EXPECT_EQ(store.getIndex().at("t").at("x").ts, 0);
    EXPECT_EQ(documentText(store, "", ""), "{}");
    // A document alone carries its own members; without ts it gets 1.
    ASSERT_TRUE(indexText(store, "{\"id\":\"d1\",\"type\":\"t\"}\n{\"id\":5,\"type\":\"t\",\"ts\":\"12\"}\n",
                          false, error, added))
        << error;
    EXPECT_EQ(store.getIndex().at("t").at("d1").ts, 1);
    // Without commands the members are read leniently: the number 5 becomes the id text "5" and
    // the text "12" becomes the time stamp 12. The same values in a command row are refused.
    EXPECT_EQ(store.getIndex().at("t").at("5").ts, 12);
}

// Numbers in the messages count from 0. Rows before the faulty one stay indexed: in the second
// case the first pair is good, so the error names #1 and added is 1. The first case fails because
// its command has two members instead of three.
TEST(DocIndexerStore, StreamErrors) {
    struct Case {
        std::string text;
        bool withCommands;
        std::string error;
        uint64_t added;
    } cases[] = {
        {"{\"id\":\"a\",\"type\":\"t\"}\n{}\n", true, "Invalid command #0", 0},
        {"{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n{}\n{\"id\":\"b\",\"ts\":1,\"type\":\"t\",\"x\":1}\n{}\n",
         true, "Invalid command #1", 1},
        {"[1,2,3]\n{}\n", true, "Invalid command #0", 0},
        {"{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n", true, "Missing document after command #0 ", 0},
        {"{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n{oops\n", false, "Not a json content #1, ", 1},
    };
    for (const Case& c : cases) {
        DocIndexerParameters params;
        DocIndexerStore store(params, gNoCancel);
        std::string error;
        // Starting from 99 shows that indexText sets the count even when it fails, since the
        // expected values are 0 or 1.
        uint64_t added = 99;
        EXPECT_FALSE(indexText(store, c.text, c.withCommands, error, added)) << c.text;
        // Only the beginning is compared, because some messages go on with details that the table
        // leaves out.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text;
        EXPECT_EQ(added, c.added) << c.text;
    }
}

// Freezing is one-way in these tests: afterwards a well-formed pair is refused with a fixed
// message and the index stays as it was, here empty.
TEST(DocIndexerStore, FrozenStoreRefusesIndexing) {
    DocIndexerParameters params;
    DocIndexerStore store(params, gNoCancel);
    store.freeze();
    std::string error;
    uint64_t added = 0;
    EXPECT_FALSE(indexText(store, "{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n{}\n", true, error, added));
    EXPECT_EQ(error, "Could not index documents after call to _search");
    EXPECT_TRUE(store.getIndex().empty());
}

// With a budget of 0 bytes no document text fits in memory, so both go to the swap file and the
// in-memory count stays 0. The loop repeats this with compression, where the swapped bytes must
// also be inflated on the way back.
TEST(DocIndexerStore, ZeroBudgetSwapsEveryNonEmptyDocument) {
    kxtest::TempFolder folder("swap");
    for (bool compress : {false, true}) {
        DocIndexerParameters params;
        params.swapFolder = folder.path("swap");
        params.memoryBudget = 0;
        params.compress = compress;
        std::string swapPath;
        {
            DocIndexerStore store(params, gNoCancel);
            swapPath = store.getSwapPath();
            ASSERT_FALSE(swapPath.empty());
            // The file name has 37 characters: the 32 that NewUuidV7Hex returns plus five more.
            EXPECT_EQ(std::filesystem::path(swapPath).filename().string().size(), 32u + 5u);
            std::string error;
            uint64_t added = 0;
            ASSERT_TRUE(
                indexText(store,
                          "{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n{\"big\":\"aaaaaaaaaaaaaaaaaaaa\"}\n"
                          "{\"id\":\"b\",\"ts\":1,\"type\":\"t\"}\n{\"v\":2}\n",
                          true, error, added))
                << error;
            EXPECT_TRUE(store.getIndex().at("t").at("a").isSwapped());
            EXPECT_TRUE(store.getIndex().at("t").at("b").isSwapped());
            EXPECT_EQ(store.getInMemoryBytes(), 0u);
            // The store is frozen before any swapped text is read back, the order the other swap
            // tests follow too. From here on it takes no more documents.
            store.freeze();
            EXPECT_EQ(documentText(store, "t", "a"), "{\"big\":\"aaaaaaaaaaaaaaaaaaaa\"}");
            EXPECT_EQ(documentText(store, "t", "b"), "{\"v\":2}");
            // The file has to exist while the store lives; otherwise the check after the block
            // would pass even if no swap file had ever been made.
            EXPECT_TRUE(std::filesystem::exists(swapPath));
        }
        EXPECT_FALSE(std::filesystem::exists(swapPath)) << "the swap file is removed with the store";
    }
}

// The budget is checked document by document. The first text is 18 bytes, over the 10 allowed, and
// goes to the swap file without using any budget; the second is 7 bytes and stays in memory, which
// gives the total of 7.
TEST(DocIndexerStore, BudgetKeepsSmallDocumentsInMemory) {
    kxtest::TempFolder folder("budget");
    DocIndexerParameters params;
    params.swapFolder = folder.path();
    params.memoryBudget = 10;
    DocIndexerStore store(params, gNoCancel);
    std::string error;
    uint64_t added = 0;
    ASSERT_TRUE(indexText(store,
                          "{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n{\"x\":\"0123456789\"}\n"
                          "{\"id\":\"b\",\"ts\":1,\"type\":\"t\"}\n{\"v\":2}\n",
                          true, error, added));
    EXPECT_TRUE(store.getIndex().at("t").at("a").isSwapped());
    EXPECT_FALSE(store.getIndex().at("t").at("b").isSwapped());  // a later smaller one still fits
    EXPECT_EQ(store.getInMemoryBytes(), 7u);
}

TEST(DocIndexerStore, FailedSwapWriteLeavesNoEntry) {
    kxtest::TempFolder folder("swapfail");
    DocIndexerParameters params;
    params.swapFolder = folder.path();
    DocIndexerStore store(params, gNoCancel);
    std::string error;
    uint64_t added = 0;
    // This first document is stored while writes still succeed, so that the end of the test can
    // show it untouched by the later failure.
    ASSERT_TRUE(indexText(store, "{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n{\"v\":1}\n", true, error, added));
    // Files of this process cannot grow past 20 bytes while the limit holds: the write is short.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // Passing the file size limit raises SIGXFSZ, whose default action ends the process. Ignoring
    // it first makes the write fail with an error instead, which is the path under test.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, because a process may raise that back up to the hard limit
    // without privileges. The document of "b" is 30 bytes, so it cannot fit under 20 wherever in
    // the file it starts.
    small.rlim_cur = 20;
    setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept in a variable and checked only after the limit is restored. The limit
    // holds for the whole process, so a failure report written to a file in the meantime could be
    // cut too.
    const bool ok =
        indexText(store,
                  "{\"id\":\"b\",\"ts\":1,\"type\":\"t\"}\n{\"v\":\"a rather long document\"}\n"
                  "{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n{\"v\":\"a replacement that fails\"}\n",
                  true, error, added);
    // The limit goes back up before the signal handler does; in the other order a write in between
    // could end the process.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.rfind("Fail to write to swap file ", 0), 0u) << error;
    EXPECT_EQ(added, 0u);
    EXPECT_EQ(store.getIndex().at("t").count("b"), 0u) << "the failed document is rolled back";
    store.freeze();
    // The document stored before the failure still reads back in full, although the failing bulk
    // also carried a replacement for it.
    EXPECT_EQ(documentText(store, "t", "a"), "{\"v\":1}");
}

// Checks the stored form as well as the text. A compressed entry is a four-byte little-endian
// length of the original text followed by a zlib stream, and the 5000 repeated letters must shrink
// to under 200 bytes.
TEST(DocIndexerStore, CompressionRoundTrip) {
    DocIndexerParameters params;
    params.compress = true;
    DocIndexerStore store(params, gNoCancel);
    std::string error;
    uint64_t added = 0;
    const std::string doc = "{\"text\":\"" + std::string(5000, 'q') + "\"}";
    ASSERT_TRUE(indexText(store,
                          "{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n" + doc + "\n" +
                              "{\"id\":\"e\",\"ts\":1,\"type\":\"t\"}\n{}\n",
                          true, error, added));
    const tq::DocIndexerEntry& entry = store.getIndex().at("t").at("a");
    EXPECT_LT(entry.storedSize(), 200u);
    // The bytes are viewed as unsigned because a plain char may be signed, and a byte of 0x80 or
    // more would then extend its sign into the higher bits. The text here is 5011 bytes, 0x1393,
    // so the first byte is 0x93 and does need this.
    const unsigned char* frame = reinterpret_cast<const unsigned char*>(entry.memoryData());
    EXPECT_EQ(frame[0] | (frame[1] << 8) | (frame[2] << 16) | (frame[3] << 24), static_cast<int>(doc.size()));
    EXPECT_EQ(frame[4], 0x78);  // zlib header
    EXPECT_EQ(documentText(store, "t", "a"), doc);

    // The output starts non-empty to show that a refused frame clears it. Three bytes are too few
    // even for the length in front.
    std::string out = "x";
    EXPECT_FALSE(DocIndexerStore::DeCompressString("abc", 3, out, 0));
    EXPECT_EQ(out, "");
    std::vector<char> packed;
    ASSERT_TRUE(DocIndexerStore::CompressString(doc.data(), doc.size(), packed, error));
    // A zlib stream ends with a four-byte checksum, so dropping three bytes can leave all the data
    // intact and only the checksum incomplete. That must still be refused.
    EXPECT_FALSE(DocIndexerStore::DeCompressString(packed.data(), packed.size() - 3, out, 0)) << "cut stream";
    // The frame itself is good; only the mode is unknown, the ones in use being 0, 1 and 2.
    EXPECT_FALSE(DocIndexerStore::DeCompressString(packed.data(), packed.size(), out, 7));
    EXPECT_TRUE(DocIndexerStore::DeCompressString(packed.data(), packed.size(), out, 0));
    EXPECT_EQ(out, doc);
}

// Reads the bytes unchanged: binary mode avoids line-end conversion, and the stream buffer
// iterator does not skip blanks. A file that cannot be opened gives an empty text instead of an
// error, which is why the next test first asserts that the document is not empty.
std::string goldenFile(const char* name) {
    std::ifstream file(std::string(KX_DOCINDEX_GOLDEN) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Frames of golden/document.json deflated by Python's zlib in each of the three forms.
TEST(DocIndexerStore, GoldenFramesOfEveryModeInflate) {
    const std::string document = goldenFile("document.json");
    ASSERT_FALSE(document.empty());
    struct Case {
        const char* file;
        int mode;
    };
    const Case cases[] = {{"frame_zlib.bin", 0}, {"frame_gzip.bin", 1}, {"frame_raw.bin", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string frame = goldenFile(c.file);
        ASSERT_GT(frame.size(), 4u);
        std::string out;
        EXPECT_TRUE(DocIndexerStore::DeCompressString(frame.data(), frame.size(), out, c.mode));
        EXPECT_EQ(out, document);
        // Each frame is also tried in the two modes it was not made for, six refusals in all. The
        // mode is thus a strict choice and the format is never detected from the data.
        for (const Case& other : cases) {
            if (other.mode == c.mode) continue;
            EXPECT_FALSE(DocIndexerStore::DeCompressString(frame.data(), frame.size(), out, other.mode))
                << "mode " << other.mode;
        }
    }
}

// The writer's frame: the length, then a stream zlib's own uncompress reads.
TEST(DocIndexerStore, WrittenFrameIsTheLengthAndAZlibStream) {
    const std::string document = goldenFile("document.json");
    std::vector<char> frame;
    std::string error;
    ASSERT_TRUE(DocIndexerStore::CompressString(document.data(), document.size(), frame, error)) << error;
    ASSERT_GT(frame.size(), 4u);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(frame.data());
    // Each byte is widened to uint32_t before the shift, so that a high byte shifted by 24 cannot
    // overflow a signed int.
    EXPECT_EQ(
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24,
        document.size());
    std::string inflated(document.size(), '\0');
    // For uncompress this variable works both ways: it goes in as the room in the buffer and comes
    // back as the number of bytes written, so the check below compares the true inflated length.
    uLongf length = inflated.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&inflated[0]), &length, bytes + 4, uLong(frame.size() - 4)),
              Z_OK);
    EXPECT_EQ(length, document.size());
    EXPECT_EQ(inflated, document);
}

// Damages one good frame in three ways: cutting it at every length, changing each stream byte, and
// altering the announced length. The rule behind all three is that DeCompressString either gives a
// text of exactly the announced length or fails and leaves the output empty.
TEST(DocIndexerStore, InflateOfEveryCutAndCorruptedFrame) {
    const std::string doc = "{\"text\":\"" + std::string(300, 'w') + "\",\"n\":12345}";
    std::vector<char> packed;
    std::string error;
    ASSERT_TRUE(DocIndexerStore::CompressString(doc.data(), doc.size(), packed, error));
    std::string out;
    // The cuts run from 0 to one byte short of the whole, so they cover frames with no length,
    // frames with a length but no stream, and streams that stop anywhere.
    for (size_t cut = 0; cut < packed.size(); ++cut) {
        EXPECT_FALSE(DocIndexerStore::DeCompressString(packed.data(), cut, out, 0)) << cut;
        EXPECT_EQ(out, "") << cut;
    }
    // Starts after the four length bytes, since a wrong length is tried separately below.
    for (size_t at = 4; at < packed.size(); ++at) {
        std::vector<char> bad = packed;
        bad[at] = static_cast<char>(bad[at] ^ 0x5A);
        if (DocIndexerStore::DeCompressString(bad.data(), bad.size(), out, 0)) {
            EXPECT_EQ(out.size(), doc.size())
                << at;  // a flip deflate cannot see still gives the announced length
        } else {
            EXPECT_EQ(out, "") << at;
        }
    }
    // A frame that announces more, or less, than the stream holds.
    for (int delta : {1, -1}) {
        std::vector<char> wrong = packed;
        // The text is 321 bytes, 0x0141, so the low byte is 0x41. Adding or taking 1 gives 322 or
        // 320 with no carry into the second byte, which makes changing this one byte enough.
        wrong[0] = static_cast<char>(wrong[0] + delta);
        EXPECT_FALSE(DocIndexerStore::DeCompressString(wrong.data(), wrong.size(), out, 0)) << delta;
        EXPECT_EQ(out, "");
    }
}

TEST(DocIndexerStore, InflateModesAndTrailingBytes) {
    const std::string doc = "{\"text\":\"" + std::string(500, 'q') + "\"}";
    const struct Mode {
        int mode;
        kx::compress::ZlibFormat format;
    } modes[] = {{0, kx::compress::ZlibFormat::Zlib},
                 {1, kx::compress::ZlibFormat::Gzip},
                 {2, kx::compress::ZlibFormat::RawDeflate}};
    for (const Mode& m : modes) {
        // The frame is built by hand because CompressString writes the zlib form alone. The text
        // is 511 bytes, so the length bytes are 0xFF and 0x01, and the upper two keep the zero
        // that the vector gives them. The compressed stream has to land behind these four bytes
        // for the frame to be readable.
        std::vector<char> frame(4);
        frame[0] = static_cast<char>(doc.size() & 0xFF);
        frame[1] = static_cast<char>(doc.size() >> 8);
        std::string error;
        ASSERT_TRUE(kx::compress::deflateBuffer(m.format, 5, doc.data(), doc.size(), frame, error)) << error;
        std::string out;
        EXPECT_TRUE(DocIndexerStore::DeCompressString(frame.data(), frame.size(), out, m.mode)) << m.mode;
        EXPECT_EQ(out, doc) << m.mode;
        // Bytes after the stream are refused, they are not silently dropped.
        frame.push_back('x');
        EXPECT_FALSE(DocIndexerStore::DeCompressString(frame.data(), frame.size(), out, m.mode)) << m.mode;
        EXPECT_EQ(out, "") << m.mode;
    }
}

// Cleanup and validation run together on rows without commands. Members outside the allowed keys
// are dropped from the stored text, and the kept ones stay in their order. An id that is a number
// is refused here, whereas a store without validation turns it into a text.
TEST(DocIndexerStore, ValidationAndCleanup) {
    DocIndexerParameters params;
    params.validate = true;
    params.cleanup = true;
    tq::DocIndexerDocumentRules rules;
    rules.allowedTopLevelKeys = {"id", "type", "ts", "name"};
    kxtest::ScopedLogRecorder log;
    DocIndexerStore store(params, gNoCancel, rules);
    std::string error;
    uint64_t added = 0;
    ASSERT_TRUE(indexText(store, "{\"id\":\"a\",\"type\":\"t\",\"name\":\"n\",\"junk\":[1],\"more\":2}\n",
                          false, error, added))
        << error;
    EXPECT_EQ(documentText(store, "t", "a"), "{\"id\":\"a\",\"type\":\"t\",\"name\":\"n\"}");
    EXPECT_FALSE(indexText(store, "{\"id\":7,\"type\":\"t\"}\n", false, error, added));
    EXPECT_EQ(error.rfind("Invalid json content #0 : ", 0), 0u) << error;
    // The message ends with the refused document on a line of its own, so that a user can find it
    // in a large input.
    EXPECT_NE(error.find("\n{\"id\":7,\"type\":\"t\"}"), std::string::npos) << error;
}

TEST(DocIndexerStore, DumpAndReload) {
    kxtest::TempFolder folder("dump");
    const std::string bulk =
        "{\"id\":\"b\",\"ts\":5,\"type\":\"zeta\"}\n{\"v\":\"b\"}\n"
        "{\"id\":\"a\",\"ts\":6,\"type\":\"zeta\"}\n{\"v\":\"a\"}\n"
        "{\"id\":\"tab\\tid\",\"ts\":-3,\"type\":\"alpha\"}\n{\"v\":\"t\"}\n";
    // The dump is sorted by type and then by id, not by arrival: "alpha" comes before "zeta" and
    // "a" before "b". The tab inside the id is written as an escape again, which keeps each
    // command on a single line.
    const std::string expected =
        "{\"id\":\"tab\\tid\",\"ts\":-3,\"type\":\"alpha\"}\n{\"v\":\"t\"}\n"
        "{\"id\":\"a\",\"ts\":6,\"type\":\"zeta\"}\n{\"v\":\"a\"}\n"
        "{\"id\":\"b\",\"ts\":5,\"type\":\"zeta\"}\n{\"v\":\"b\"}\n";
    for (bool compress : {false, true}) {
        DocIndexerParameters params;
        params.compress = compress;
        params.dumpOut = folder.path("dump.ndjson");
        {
            DocIndexerStore store(params, gNoCancel);
            std::string error;
            uint64_t added = 0;
            ASSERT_TRUE(indexText(store, bulk, true, error, added)) << error;
        }
        EXPECT_EQ(kxtest::readFile(params.dumpOut), expected) << compress;

        // Reloaded with and without compression: the same dump again.
        DocIndexerParameters reload;
        // The reload uses the opposite compression setting, so the dump must hold plain text
        // whatever form the documents had in memory.
        reload.compress = !compress;
        reload.dumpIn = params.dumpOut;
        // The second dump goes to another file, so that the one being loaded is not overwritten
        // and the two can each be compared with the same expected text.
        reload.dumpOut = folder.path("dump2.ndjson");
        {
            kxtest::ScopedLogRecorder log;
            DocIndexerStore store(reload, gNoCancel);
            // This id holds a real tab character, while the bulk above holds the two characters of
            // its JSON escape; the lookup works on the decoded id.
            EXPECT_EQ(store.getIndex().at("alpha").at("tab\tid").ts, -3);
            EXPECT_TRUE(log->contains("Doc index initialized with 3 docs in "));
        }
        EXPECT_EQ(kxtest::readFile(reload.dumpOut), expected);
    }
}

// Every document a bulk acknowledged comes back after a dump and a restart from it, in each dump
// format, with its id, type, time stamp and text.
TEST(DocIndexerStore, AcknowledgedDocumentsSurviveDumpAndRestart) {
    kxtest::TempFolder folder("roundtrip");
    // In "dataonly" format the documents carry their own id, type and ts (or none: ts 1).
    const std::string bulk =
        "{\"id\":\"b\",\"ts\":5,\"type\":\"zeta\"}\n{\"id\":\"b\",\"type\":\"zeta\",\"ts\":5,\"v\":"
        "\"\\u00e9\"}\n"
        "{\"id\":\"tab\\tid\",\"ts\":-3,\"type\":\"\"}\n{\"id\":\"tab\\tid\",\"ts\":-3,\"v\":[1,{}]}\n"
        "{\"id\":\"\\u0000x\",\"ts\":1,\"type\":\"\xe2\x82\xac\"}\n{\"id\":\"\\u0000x\",\"type\":"
        "\"\xe2\x82\xac\"}\n"
        "{\"id\":\"big\",\"ts\":9223372036854775807,\"type\":\"zeta\"}\n"
        "{ \"ts\" : 9223372036854775807 , \"id\":\"big\",\"type\":\"zeta\" }\n";
    for (int format : {0, 1}) {
        for (bool compress : {false, true}) {
            const std::string label = "format " + std::to_string(format) + (compress ? " compressed" : "");
            DocIndexerParameters params;
            params.compress = compress;
            params.dumpFormat = format;
            params.dumpOut = folder.path("dump.ndjson");
            // The contents are copied out while the first store is alive, as that store must be
            // destroyed for the dump to be written. Both lists are filled in index order, so
            // comparing them also compares the order.
            std::vector<std::tuple<std::string, std::string, int64_t, std::string>> before;
            {
                DocIndexerStore store(params, gNoCancel);
                std::string error;
                uint64_t added = 0;
                ASSERT_TRUE(indexText(store, bulk, true, error, added)) << label << " " << error;
                EXPECT_EQ(added, 4u) << label;
                for (const auto& type : store.getIndex())
                    for (const auto& doc : type.second)
                        before.emplace_back(type.first, doc.first, doc.second.ts,
                                            documentText(store, type.first, doc.first));
            }
            DocIndexerParameters reload;
            reload.dumpIn = params.dumpOut;
            reload.dumpFormat = format;
            DocIndexerStore store(reload, gNoCancel);
            std::vector<std::tuple<std::string, std::string, int64_t, std::string>> after;
            for (const auto& type : store.getIndex())
                for (const auto& doc : type.second)
                    after.emplace_back(type.first, doc.first, doc.second.ts,
                                       documentText(store, type.first, doc.first));
            EXPECT_EQ(after, before) << label;
        }
    }
}

// A bulk refuses, with the store's message, what the dump could not write back.
TEST(DocIndexerStore, BulkRefusesWhatTheDumpCannotWriteBack) {
    // The cases fall into two groups. With dump format 0 the command itself has a value of the
    // wrong kind: 18446744073709551615, for one, fits only an unsigned 64-bit integer. With format
    // 1 only documents are dumped, so a document that does not repeat its command's id, type and
    // ts would come back changed.
    struct Case {
        const char* name;
        int dumpFormat;
        std::string bulk;
        std::string message;
    } cases[] = {
        {"id not a text", 0, "{\"id\":5,\"ts\":1,\"type\":\"t\"}\n{}\n",
         "Invalid command #1, \"id\" is not a text"},
        {"type not a text", 0, "{\"id\":\"a\",\"ts\":1,\"type\":null}\n{}\n",
         "Invalid command #1, \"type\" is not a text"},
        {"ts too large", 0, "{\"id\":\"a\",\"ts\":18446744073709551615,\"type\":\"t\"}\n{}\n",
         "Invalid command #1, \"ts\" is not a 64-bit integer"},
        {"ts a real", 0, "{\"id\":\"a\",\"ts\":1.5,\"type\":\"t\"}\n{}\n",
         "Invalid command #1, \"ts\" is not a 64-bit integer"},
        {"ts a text", 0, "{\"id\":\"a\",\"ts\":\"1\",\"type\":\"t\"}\n{}\n",
         "Invalid command #1, \"ts\" is not a 64-bit integer"},
        {"id not UTF-8", 0, "{\"id\":\"\xff\",\"ts\":1,\"type\":\"t\"}\n{}\n", "Invalid command #1"},
        {"id a lone surrogate", 0, "{\"id\":\"\\udc00\",\"ts\":1,\"type\":\"t\"}\n{}\n",
         "Invalid command #1"},
        {"dataonly: id differs", 1, "{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n{\"id\":\"b\",\"type\":\"t\"}\n",
         "Document #1 cannot be kept by the dataonly dump: its \"id\", \"type\" or \"ts\" differs from its "
         "command"},
        {"dataonly: no ts in the document", 1,
         "{\"id\":\"a\",\"ts\":7,\"type\":\"t\"}\n{\"id\":\"a\",\"type\":\"t\"}\n",
         "Document #1 cannot be kept by the dataonly dump: its \"id\", \"type\" or \"ts\" differs from its "
         "command"},
        {"dataonly: no type", 1, "{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n{\"id\":\"a\"}\n",
         "Document #1 cannot be kept by the dataonly dump: its \"id\", \"type\" or \"ts\" differs from its "
         "command"},
    };
    kxtest::TempFolder folder("refusals");
    for (const Case& c : cases) {
        DocIndexerParameters params;
        params.dumpFormat = c.dumpFormat;
        params.dumpOut = folder.path("dump.ndjson");
        DocIndexerStore store(params, gNoCancel);
        std::string error;
        uint64_t added = 0;
        // Every case follows one good pair, whose document repeats its command and so passes in
        // both dump formats. That is why the messages say #1 and one document remains. In the case
        // without a ts, the document would come back with 1 while the command says 7.
        EXPECT_FALSE(indexText(
            store,
            "{\"id\":\"ok\",\"ts\":1,\"type\":\"t\"}\n{\"id\":\"ok\",\"ts\":1,\"type\":\"t\"}\n" + c.bulk,
            true, error, added))
            << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        EXPECT_EQ(store.getIndex().at("t").size(), 1u) << c.name << ": only the earlier document stays";
    }
}

// Command lines in the dump's compact form and every near variant: each indexes its document under
// the id, type and time stamp that rapidjson reads from the line, or is refused when rapidjson's
// reading refuses it (not one object of three members, "id" or "type" not a text, "ts" not a 64-bit
// integer).
TEST(DocIndexerStore, CommandLinesReadAsTheJsonReaderReadsThem) {
    // The lines cover both ends of the 64-bit range, numbers written as reals or with a leading
    // zero, escapes, blanks around the object, repeated or foreign members, and rows cut short.
    // The expected result is not written down; it is worked out for each line by rapidjson below.
    const std::string lines[] = {
        "{\"id\":\"a\",\"ts\":4,\"type\":\"t\"}",
        "{\"type\":\"t\",\"id\":\"a\",\"ts\":4}",
        "{\"ts\":-17,\"type\":\"t\",\"id\":\"doc00000001\"}",
        "{\"id\":\"\",\"ts\":0,\"type\":\"\"}",
        "{\"id\":\"a\",\"ts\":123456789012345678,\"type\":\"t\"}",
        "{\"id\":\"a\",\"ts\":1234567890123456789,\"type\":\"t\"}",
        "{\"id\":\"a\",\"ts\":-9223372036854775808,\"type\":\"t\"}",
        "{\"id\":\"a\",\"ts\":92233720368547758070,\"type\":\"t\"}",
        "{\"id\":\"a\",\"ts\":-0,\"type\":\"t\"}",
        "{\"id\":\"a\",\"ts\":04,\"type\":\"t\"}",
        "{\"id\":\"a\",\"ts\":4.0,\"type\":\"t\"}",
        "{\"id\":\"a\",\"ts\":4e2,\"type\":\"t\"}",
        "{\"id\":\"a\",\"ts\":\"4\",\"type\":\"t\"}",
        "{\"id\":\"a\",\"ts\":-,\"type\":\"t\"}",
        "{\"id\":\"a\\\"b\",\"ts\":4,\"type\":\"t\"}",
        "{\"id\":\"\\u0041\",\"ts\":4,\"type\":\"t\"}",
        "{\"id\":\"\xc3\xa9\",\"ts\":4,\"type\":\"t\"}",
        "{\"id\":\"a\x7f\",\"ts\":4,\"type\":\"t\"}",
        "{\"id\":\"a\tb\",\"ts\":4,\"type\":\"t\"}",
        "{ \"id\":\"a\",\"ts\":4,\"type\":\"t\"}",
        "{\"id\":\"a\",\"ts\":4,\"type\":\"t\"} ",
        "{\"id\":\"a\",\"ts\":4,\"type\":\"t\"}x",
        "{\"id\":\"a\",\"id\":\"b\",\"ts\":4}",
        "{\"id\":\"a\",\"ts\":4,\"ts\":5}",
        "{\"id\":\"a\",\"ts\":4}",
        "{\"id\":\"a\",\"ts\":4,\"type\":\"t\",\"x\":1}",
        "{\"id\":\"a\",\"ts\":4,\"other\":\"t\"}",
        "{\"id\":5,\"ts\":4,\"type\":\"t\"}",
        "{\"id\":\"a\",\"ts\":4,\"type\":null}",
        "{\"id\":\"a\",\"ts\":4,\"type\":\"t\"",
        "{\"id\":\"a\",\"ts\":4,\"type\":\"t",
        "{\"id\":\"a\",\"ts\":4,",
        "[\"id\",\"a\"]",
    };
    for (const std::string& line : lines) {
        rapidjson::Document peer;
        peer.Parse<rapidjson::kParseValidateEncodingFlag>(line.data(), line.size());
        // Repeated names count as separate members, so {"id":"a","id":"b","ts":4} has three and
        // passes this test. FindMember then returns the first match, which gives id "a", ts 4 and,
        // with no type present, the empty type.
        bool peerTakes = !peer.HasParseError() && peer.IsObject() && peer.MemberCount() == 3;
        std::string id, type;
        int64_t ts = 0;
        if (peerTakes) {
            auto i = peer.FindMember("id"), t = peer.FindMember("type"), s = peer.FindMember("ts");
            // A member that is absent is no reason to refuse; it leaves the empty text or 0 in
            // place. Only a member that is present with the wrong kind of value does.
            if (i != peer.MemberEnd()) {
                peerTakes = peerTakes && i->value.IsString();
                if (i->value.IsString()) id.assign(i->value.GetString(), i->value.GetStringLength());
            }
            if (t != peer.MemberEnd()) {
                peerTakes = peerTakes && t->value.IsString();
                if (t->value.IsString()) type.assign(t->value.GetString(), t->value.GetStringLength());
            }
            if (s != peer.MemberEnd()) {
                // A number with a fraction or exponent is held as a real even when its value is
                // whole, so 4.0 and 4e2 are refused, as is an integer beyond the signed 64-bit
                // range.
                peerTakes = peerTakes && s->value.IsInt64();
                if (s->value.IsInt64()) ts = s->value.GetInt64();
            }
        }
        DocIndexerParameters params;
        DocIndexerStore store(params, gNoCancel);
        std::string error;
        uint64_t added = 0;
        const bool taken = indexText(store, line + "\n{\"v\":1}\n", true, error, added);
        EXPECT_EQ(taken, peerTakes) << line << ": " << error;
        if (!taken || !peerTakes) {
            // 18 is the length of "Invalid command #0". Only that much is compared, because some
            // refusals add a reason after it.
            EXPECT_EQ(error.compare(0, 18, "Invalid command #0"), 0) << line << ": " << error;
            continue;
        }
        EXPECT_EQ(added, 1u) << line;
        EXPECT_EQ(documentText(store, type, id), "{\"v\":1}") << line;
        ASSERT_EQ(store.getIndex().count(type), 1u) << line;
        ASSERT_EQ(store.getIndex().at(type).count(id), 1u) << line;
        EXPECT_EQ(store.getIndex().at(type).at(id).ts, ts) << line;
    }
}

// Ids in any order, replaced, interleaved over types: each lookup finds the entry the map holds.
TEST(DocIndexerStore, IdsInAnyOrderFindTheirEntries) {
    DocIndexerParameters params;
    DocIndexerStore store(params, gNoCancel);
    std::string bulk;
    std::map<std::pair<std::string, std::string>, int> expected;  // (type, id) -> last ts
    // The sequence has rising runs, steps back and repeats, including 11 twice in a row. Type "u"
    // skips multiples of 3, so the two types hold different ids. This makes 22 rows for 19
    // distinct entries: 12 in "t" and 7 in "u".
    const int order[] = {5, 6, 7, 9, 8, 1, 9, 10, 2, 11, 11, 0, 12, 3};
    int ts = 0;
    for (int n : order) {
        for (const char* type : {"t", "u"}) {
            if (std::string(type) == "u" && n % 3 == 0) continue;
            const std::string id = "doc" + std::to_string(n);
            ++ts;
            bulk += "{\"id\":\"" + id + "\",\"ts\":" + std::to_string(ts) + ",\"type\":\"" + type +
                    "\"}\n{\"n\":" + std::to_string(ts) + "}\n";
            // A later row overwrites the value, as the store should. Id "doc9" in "t", for
            // example, is sent with time stamps 6 and 11, and 11 is expected.
            expected[{type, id}] = ts;
        }
    }
    std::string error;
    uint64_t added = 0;
    ASSERT_TRUE(indexText(store, bulk, true, error, added)) << error;
    EXPECT_EQ(added, expected.size());
    size_t held = 0;
    for (const auto& type : store.getIndex()) held += type.second.size();
    EXPECT_EQ(held, expected.size());
    for (const auto& entry : expected) {
        const std::string& type = entry.first.first;
        const std::string& id = entry.first.second;
        EXPECT_EQ(store.getIndex().at(type).at(id).ts, entry.second) << type << " " << id;
        EXPECT_EQ(documentText(store, type, id), "{\"n\":" + std::to_string(entry.second) + "}") << id;
    }
}

// More ids than one block of index nodes holds, short and long ones (past the text's inline buffer),
// in three types and a shuffled order, some replaced: the index walks them in byte order and each
// finds its entry.
TEST(DocIndexerStore, IdsFillingManyNodeBlocksKeepTheirOrder) {
    DocIndexerParameters params;
    DocIndexerStore store(params, gNoCancel);
    std::vector<int> numbers(180000);
    // 7919 shares no factor with 180000, so the products modulo the size visit every number from 0
    // to 179999 exactly once, in a scattered order that is the same on each run: 0, 7919, 15838
    // and so on.
    for (size_t n = 0; n < numbers.size(); ++n) numbers[n] = static_cast<int>((n * 7919) % numbers.size());
    std::map<std::string, std::map<std::string, int>> expected;  // type -> id -> last ts
    std::string bulk;
    int ts = 0;
    for (int number : numbers) {
        const std::string type = number % 3 == 0 ? "t" : number % 3 == 1 ? "u" : "v";
        const std::string id = number % 5 == 0 ? "a-long-identifier-of-number-" + std::to_string(number)
                                               : std::to_string(number);
        // Multiples of 11 are sent twice in a row, the second time with a higher time stamp. The
        // bulk therefore has more pairs than ids, while added must still equal the 180000 distinct
        // ids.
        for (int copy = 0; copy < (number % 11 == 0 ? 2 : 1); ++copy) {
            ++ts;
            bulk +=
                "{\"id\":\"" + id + "\",\"ts\":" + std::to_string(ts) + ",\"type\":\"" + type + "\"}\n{}\n";
            expected[type][id] = ts;
        }
    }
    std::string error;
    uint64_t added = 0;
    ASSERT_TRUE(indexText(store, bulk, true, error, added)) << error;
    EXPECT_EQ(added, numbers.size());
    ASSERT_EQ(store.getIndex().size(), expected.size());
    // Both indexes are walked side by side. The sizes are asserted before each walk, so the
    // iterators over the expected maps cannot run past their end.
    auto type = expected.begin();
    for (const auto& held : store.getIndex()) {
        ASSERT_EQ(held.first, type->first);
        ASSERT_EQ(held.second.size(), type->second.size()) << held.first;
        auto id = type->second.begin();
        for (const auto& entry : held.second) {
            ASSERT_EQ(entry.first, id->first) << held.first;
            ASSERT_EQ(entry.second.ts, id->second) << held.first << " " << entry.first;
            ++id;
        }
        ++type;
    }
    // Number 10 leaves a remainder of 1 when divided by 3 and is a multiple of 5, hence type "u"
    // and the long id. Number 99 below is in "t" with a short id and, as a multiple of 11, holds
    // its second time stamp.
    EXPECT_EQ(documentText(store, "u", "a-long-identifier-of-number-10"), "{}");
    EXPECT_EQ(store.getIndex().at("t").at("99").ts, expected["t"]["99"]);
}

// Streams of more rows than a window of checks made ahead, with a faulty document, command or row at
// places around the window edges: indexed from memory, they give what the same bytes read from a
// device give (verdict, message, row error, added count and every stored document).
TEST(DocIndexerStore, InMemoryStreamsIndexAsStreamedOnes) {
    // Builds a bulk of count pairs and puts the fault in place of one command or one document; -1
    // means no fault. The padding makes row lengths vary from 0 to 69 extra characters, and every
    // 997th pair is followed by blank lines, one holding just a carriage return.
    const auto pairs = [](int count, int faultAt, const std::string& fault, bool faultIsCommand) {
        std::string text;
        for (int n = 0; n < count; ++n) {
            const std::string id = "d" + std::to_string(n);
            std::string command = "{\"id\":\"" + id + "\",\"ts\":" + std::to_string(n) + ",\"type\":\"t\"}";
            std::string document =
                "{\"n\":" + std::to_string(n) + ",\"p\":\"" + std::string(n % 70, 'x') + "\"}";
            if (n == faultAt) (faultIsCommand ? command : document) = fault;
            text += command + "\n" + document + (n % 997 == 0 ? "\n\r\n\n" : "\n");
        }
        return text;
    };
    struct Case {
        std::string name;
        std::string text;
        size_t maxRow;
    };
    const size_t none = kx::json::XNDJsonIterator::kDefaultMaxRowSize;
    // Where the row limit is 200, the ordinary rows stay well below it and only the 300 or 500
    // character row exceeds it. When that row comes after a bad document, the two streams must
    // agree on which of the faults is reported, even if rows were looked at ahead.
    std::vector<Case> cases = {
        {"valid", pairs(17000, -1, "", false), none},
        {"few rows", pairs(7, -1, "", false), none},
        {"spaced command", pairs(17000, 9000, "{ \"id\": \"s\", \"ts\": 3, \"type\": \"t\" }", true), none},
        {"bad command", pairs(17000, 12000, "{\"id\":1}", true), none},
        {"missing last document", pairs(17000, -1, "", false) + "{\"id\":\"z\",\"ts\":1,\"type\":\"t\"}\n",
         none},
        {"long row after a bad document",
         pairs(17000, 8000, "[1]", false) + "{\"id\":\"z\",\"ts\":1,\"type\":\"t\"}\n" +
             std::string(500, ' '),
         200},
        {"long row after a bad document in the same window",
         pairs(17000, 16990, "[1]", false) + "{\"id\":\"z\",\"ts\":1,\"type\":\"t\"}\n" +
             std::string(500, ' '),
         200},
        {"long row", pairs(17000, 8000, "{\"p\":\"" + std::string(300, 'y') + "\"}", false), 200},
    };
    // These are pair numbers, and a pair takes two rows, so pair 4095 ends near row 8192 and pair
    // 8191 near row 16384. 0 and 16999 are the first and last of the 17000 pairs.
    for (int at : {0, 4095, 8191, 8192, 8193, 16383, 16999}) {
        for (const std::string& fault :
             {std::string("{\"p\":\"x"), std::string("{\"p\":\"\xff\"}"), std::string("[]"),
              std::string("{\"a\":1}{}"), std::string("{\"a\":1e999}")}) {
            cases.push_back(
                {"fault " + fault + " at " + std::to_string(at), pairs(17000, at, fault, false), none});
        }
    }
    for (const Case& c : cases) {
        DocIndexerParameters params;
        DocIndexerStore streamed(params, gNoCancel);
        DocIndexerStore inMemory(params, gNoCancel);
        // The device and the in-memory iterator are given the same bytes and the same row limit,
        // so any difference below comes from the way of reading.
        kx::kxIoDeviceByteContainerReadOnly device(c.text.data(), c.text.size());
        kx::json::XNDJsonIterator deviceRows(device, nullptr, c.maxRow);
        kx::json::XNDJsonIterator memoryRows(c.text.data(), c.text.size(), c.maxRow);
        std::string streamedError, inMemoryError;
        uint64_t streamedAdded = 0, inMemoryAdded = 0;
        const bool streamedOk =
            streamed.indexStream(deviceRows, streamedError, gNoCancel, true, streamedAdded);
        const bool inMemoryOk =
            inMemory.indexStream(memoryRows, inMemoryError, gNoCancel, true, inMemoryAdded);
        // The two results are compared with each other and not with fixed values, so a case says
        // nothing about which verdict is right, only that both ways reach the same one.
        EXPECT_EQ(inMemoryOk, streamedOk) << c.name;
        EXPECT_EQ(inMemoryError, streamedError) << c.name;
        EXPECT_EQ(memoryRows.isRowTooLong(), deviceRows.isRowTooLong()) << c.name;
        EXPECT_EQ(memoryRows.getLastError(), deviceRows.getLastError()) << c.name;
        EXPECT_EQ(memoryRows.getRowCount(), deviceRows.getRowCount()) << c.name;
        EXPECT_EQ(inMemoryAdded, streamedAdded) << c.name;
        ASSERT_EQ(inMemory.getIndex().size(), streamed.getIndex().size()) << c.name;
        // With equal sizes, finding every streamed entry in the other store is enough to show that
        // both hold the same set.
        for (const auto& type : streamed.getIndex()) {
            ASSERT_EQ(inMemory.getIndex().at(type.first).size(), type.second.size()) << c.name;
            for (const auto& entry : type.second) {
                ASSERT_EQ(inMemory.getIndex().at(type.first).at(entry.first).ts, entry.second.ts) << c.name;
                ASSERT_EQ(documentText(inMemory, type.first, entry.first),
                          documentText(streamed, type.first, entry.first))
                    << c.name;
            }
        }
    }
}

// Tens of MiB of documents of every size, small ones filling block after block and a few larger than
// a quarter block among them, in several bulks: each reads back as it was sent, replaced ones too.
TEST(DocIndexerStore, DocumentsFillingManyBlocksReadBack) {
    DocIndexerParameters params;
    DocIndexerStore store(params, gNoCancel);
    std::map<std::string, std::string> expected;  // id -> document text
    uint64_t bytes = 0;
    for (int bulkNumber = 0; bulkNumber < 4; ++bulkNumber) {
        std::string bulk;
        for (int n = 0; n < 4000; ++n) {
            // Each bulk starts 3000 numbers after the one before and holds 4000, so bulk 1 covers
            // 3000 to 6999 and sends 3000 to 3999 again. In total there are 13000 distinct ids.
            const int number = bulkNumber * 3000 + n;  // a quarter of each bulk replaces the one before
            // Multiples of 1009 get a little over 3 MiB. There are 13 of them below 13000, about
            // 39 MiB, which by itself passes the 32 MiB asserted further down. The others range
            // from 0 to 4098 bytes of padding.
            const size_t padding = number % 1009 == 0 ? (size_t(3) << 20) + number : size_t(number % 4099);
            const std::string id = "d" + std::to_string(number);
            const std::string document = "{\"n\":" + std::to_string(number) + ",\"p\":\"" +
                                         std::string(padding, static_cast<char>('a' + number % 26)) + "\"}";
            bulk += "{\"id\":\"" + id + "\",\"ts\":1,\"type\":\"t\"}\n" + document + "\n";
            expected[id] = document;
        }
        std::string error;
        uint64_t added = 0;
        ASSERT_TRUE(indexText(store, bulk, true, error, added)) << error;
    }
    for (const auto& entry : expected) bytes += entry.second.size();
    ASSERT_GT(bytes, uint64_t(32) << 20);
    // The sum is taken over distinct ids, so it matches only if the bytes of replaced documents
    // are no longer counted.
    EXPECT_EQ(store.getInMemoryBytes(), bytes);
    EXPECT_EQ(store.getIndex().at("t").size(), expected.size());
    for (const auto& entry : expected) {
        ASSERT_EQ(documentText(store, "t", entry.first), entry.second) << entry.first;
    }
}

// Document lines are stored as received and pasted into answers: only exactly one JSON object in
// valid UTF-8 is acknowledged.
TEST(DocIndexerStore, BulkTakesOnlySingleJsonObjectsInUtf8) {
    // Besides plain syntax errors, the table has texts that would break an answer they are pasted
    // into, such as one that closes its object early and opens another. The NUL case gives its
    // length of 8 explicitly, as the string would otherwise end before that byte. The outer object
    // counts as a level, so 511 arrays inside it make the 512 that are still taken.
    struct Case {
        const char* name;
        std::string document;
        bool taken;
    } cases[] = {
        {"object", "{\"a\":1}", true},
        {"blanks around", " \t{\"a\":[1,2]} ", true},
        {"escaped control and non-ASCII", "{\"a\":\"\\u0001\xc3\xa9\\ud83d\\ude00\"}", true},
        {"closes early and adds a hit", "{\"a\":1}},{\"_id\":\"X\",\"_source\":{}", false},
        {"two objects", "{}{}", false},
        {"not an object", "[1]", false},
        {"a text", "\"x\"", false},
        {"not JSON", "{nope}", false},
        {"invalid UTF-8", "{\"a\":\"\xc3\"}", false},
        {"overlong form", "{\"a\":\"\xc0\xaf\"}", false},
        {"encoded surrogate", "{\"a\":\"\xed\xa0\x80\"}", false},
        {"lone escaped surrogate", "{\"a\":\"\\udc00\"}", false},
        {"raw control character", "{\"a\":\"\x01\"}", false},
        {"NUL byte", std::string("{\"a\":1}\0", 8), false},
        {"cut", "{\"a\":", false},
        {"nested 513 levels", "{\"a\":" + std::string(512, '[') + std::string(512, ']') + "}", false},
        {"nested 512 levels", "{\"a\":" + std::string(511, '[') + std::string(511, ']') + "}", true},
    };
    for (const Case& c : cases) {
        DocIndexerStore store(DocIndexerParameters(), gNoCancel);
        std::string error;
        uint64_t added = 0;
        const bool ok = indexText(store, "{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n" + c.document + "\n", true,
                                  error, added);
        EXPECT_EQ(ok, c.taken) << c.name << " " << error;
        if (!c.taken) {
            EXPECT_EQ(error.rfind("Not a json content #0, ", 0), 0u) << c.name << " " << error;
            // The whole index must be empty, so a refused document may not even leave its type
            // behind.
            EXPECT_TRUE(store.getIndex().empty()) << c.name;
        }
    }
}

TEST(DocIndexerStore, DumpSkipsUnreadableDocumentsWithoutOrphanLines) {
    kxtest::TempFolder folder("dumpskip");
    DocIndexerParameters params;
    params.swapFolder = folder.path("swap");
    // Document "a" takes 7 of the 16 bytes, "b" is 19 bytes and goes to the swap file, and "c"
    // brings the memory total to 14. Only the middle document can thus be lost, with readable ones
    // on both sides of it.
    params.memoryBudget = 16;
    params.dumpOut = folder.path("dump.ndjson");
    kxtest::ScopedLogRecorder log;
    {
        DocIndexerStore store(params, gNoCancel);
        std::string error;
        uint64_t added = 0;
        ASSERT_TRUE(indexText(store,
                              "{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n{\"v\":1}\n"
                              "{\"id\":\"b\",\"ts\":1,\"type\":\"t\"}\n{\"v\":\"swapped one\"}\n"
                              "{\"id\":\"c\",\"ts\":1,\"type\":\"t\"}\n{\"v\":3}\n",
                              true, error, added));
        store.freeze();
        // Lose the swapped bytes.
        std::filesystem::resize_file(store.getSwapPath(), 0);
    }
    EXPECT_EQ(kxtest::readFile(params.dumpOut),
              "{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n{\"v\":1}\n{\"id\":\"c\",\"ts\":1,\"type\":\"t\"}\n{"
              "\"v\":3}\n");
    EXPECT_TRUE(log->contains("Fail to read from swap file "));
    EXPECT_TRUE(log->contains("Dump doc index skipped 1 documents"));
}

TEST(DocIndexerStore, DumpEdgeCases) {
    kxtest::TempFolder folder("dumpedge");
    kxtest::ScopedLogRecorder log;
    {
        DocIndexerParameters params;
        params.dumpOut = folder.path("empty.ndjson");
        DocIndexerStore store(params, gNoCancel);
    }
    // An empty index leaves no file at all, not an empty one, and says so in the log.
    EXPECT_FALSE(std::filesystem::exists(folder.path("empty.ndjson")));
    EXPECT_TRUE(log->contains("Skip index dump, it is empty"));
    EXPECT_FALSE(log->contains("Doc index initialized with "));

    // Folder format: input only, no dump even with dumpOut; multi-line files become one line.
    std::filesystem::create_directories(folder.path("docs/sub"));
    kxtest::writeFile(folder.path("docs/one.json"), "{\"id\":\"1\",\"type\":\"t\",\"ts\":3}");
    // This file is in a subfolder, spans several lines and has no ts, so it shows that folders are
    // read in depth, that line breaks inside a document are accepted, and that the time stamp
    // falls back to 1.
    kxtest::writeFile(folder.path("docs/sub/two.json"), "{\n  \"id\": \"2\",\n  \"type\": \"t\"\n}\n");
    kxtest::writeFile(folder.path("docs/bad.json"), "{nope");
    DocIndexerParameters fromFolder;
    fromFolder.dumpIn = folder.path("docs");
    fromFolder.dumpFormat = 2;
    fromFolder.dumpOut = folder.path("never.ndjson");
    {
        DocIndexerStore store(fromFolder, gNoCancel);
        // The unreadable bad.json is logged with its path and skipped; it does not stop the other
        // two from loading.
        EXPECT_EQ(store.getIndex().at("t").size(), 2u);
        EXPECT_EQ(store.getIndex().at("t").at("2").ts, 1);
    }
    EXPECT_FALSE(std::filesystem::exists(fromFolder.dumpOut));
    EXPECT_TRUE(log->contains("Not a json content " + folder.path("docs/bad.json")));

    DocIndexerParameters missing;
    missing.dumpIn = folder.path("missing.ndjson");
    { DocIndexerStore store(missing, gNoCancel); }
    EXPECT_TRUE(log->contains("Fail to open dump file " + missing.dumpIn));
}

TEST(DocIndexerStore, UuidV7Name) {
    const std::string a = DocIndexerStore::NewUuidV7Hex();
    ASSERT_EQ(a.size(), 32u);
    // In a version 7 UUID written without hyphens, the digit at index 12 is the version and the
    // one at index 16 starts with the variant bits 10, which leaves 8, 9, a or b.
    EXPECT_EQ(a[12], '7');
    EXPECT_NE(std::string("89ab").find(a[16]), std::string::npos);
    EXPECT_NE(a, DocIndexerStore::NewUuidV7Hex());
}

}  // namespace
