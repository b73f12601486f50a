// Directory build data: the writer's file decoded by libbrotli itself and compared with the bytes
// laid out by hand from the header's table; hand-laid bytes, compressed by libbrotli, read back.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/zqDirectoryBuildData.h"

namespace {

// Decodes in 4096-byte blocks for as long as the decoder asks for more output room. A truncated
// stream ends the loop with a request for more input, which the expectation below then reports as
// a failure.
std::string brotliDecode(const std::string& packed) {
    std::string plain;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    size_t availIn = packed.size();
    const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(packed.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t block[4096];
        size_t availOut = sizeof block;
        uint8_t* nextOut = block;
        result = BrotliDecoderDecompressStream(state, &availIn, &nextIn, &availOut, &nextOut, nullptr);
        // availOut is what the decoder left unused, so the last, partly filled block adds just its
        // decoded bytes.
        plain.append(reinterpret_cast<char*>(block), sizeof block - availOut);
    }
    BrotliDecoderDestroyInstance(state);
    EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
    return plain;
}

std::string brotliEncode(const std::string& plain) {
    std::string packed(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    // On entry size is the room in the buffer, on return the length of the stream; the resize
    // below cuts the string to it.
    size_t size = packed.size();
    EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<uint8_t*>(&packed[0])));
    packed.resize(size);
    return packed;
}

// Little-endian bytes of the low `width` bytes of value.
std::string le(uint64_t value, int width) {
    std::string bytes;
    // Lowest byte first: le(2, 4) gives 02 00 00 00, and le(uint64_t(-1), 8) gives eight FF bytes.
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
}
// A text is its length in four bytes, then its characters without a terminator; the empty text is
// four zero bytes.
std::string str(const std::string& text) { return le(text.size(), 4) + text; }

// A path in the test program's temporary folder, removed at its exit.
std::string tempPath(const std::string& name) {
    static const kxtest::TempFolder folder("kx_directorybuilddata");
    return folder.path(name);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Holds the edge cases of the record: a tag set without tags, an id of unprintable bytes, an empty
// document name and a negative time. Both ids are 3 bytes long because they have to match
// sourceModelIdSize.
zq::DirectoryBuildData sample() {
    zq::DirectoryBuildData data;
    data.tagGroups = {{1, {{}}}, {2, {{"a", "bc"}, {"d"}}}};
    data.sourceModelIdSize = 3;
    data.sourceModels = {{"\x01\x02\x03", 1, 1}, {"xyz", 2, 2}};
    data.documents = {{"doc1", 3, 1234567890123, 1}, {"", 6, -1, 2}};
    return data;
}

// The bytes of sample(), field by field: version, tag groups (id in 2 bytes, then counted sets of
// counted tags), model count and id size, models, document count, documents. Source model ids
// carry no length of their own, as the id size stands once before them. A change to sample() needs
// the same change here.
std::string sampleBytes() {
    return le(1, 4) + le(2, 4) + le(1, 2) + le(1, 4) + le(0, 4) + le(2, 2) + le(2, 4) + le(2, 4) + str("a") +
           str("bc") + le(1, 4) + str("d") + le(2, 4) + le(3, 4) + "\x01\x02\x03" + le(1, 4) + le(1, 2) +
           "xyz" + le(2, 4) + le(2, 2) + le(2, 4) + str("doc1") + le(3, 1) + le(1234567890123, 8) + le(1, 2) +
           str("") + le(6, 1) + le(uint64_t(-1), 8) + le(2, 2);
}

bool sameRecords(const zq::DirectoryBuildData& a, const zq::DirectoryBuildData& b) {
    // The sizes are compared first because the loops below index b with the positions of a.
    if (a.tagGroups.size() != b.tagGroups.size() || a.sourceModels.size() != b.sourceModels.size() ||
        a.documents.size() != b.documents.size() || a.sourceModelIdSize != b.sourceModelIdSize)
        return false;
    for (size_t i = 0; i < a.tagGroups.size(); ++i)
        if (a.tagGroups[i].id != b.tagGroups[i].id || a.tagGroups[i].tagSets != b.tagGroups[i].tagSets)
            return false;
    for (size_t i = 0; i < a.sourceModels.size(); ++i)
        if (a.sourceModels[i].id != b.sourceModels[i].id ||
            a.sourceModels[i].buildId != b.sourceModels[i].buildId ||
            a.sourceModels[i].tagGroup != b.sourceModels[i].tagGroup)
            return false;
    for (size_t i = 0; i < a.documents.size(); ++i)
        if (a.documents[i].name != b.documents[i].name || a.documents[i].kind != b.documents[i].kind ||
            a.documents[i].ts != b.documents[i].ts || a.documents[i].tagGroup != b.documents[i].tagGroup)
            return false;
    return true;
}

TEST(DirectoryBuildData, WriterLaysOutTheRecordAndReaderReadsHandBytes) {
    const std::string path = tempPath("written.br");
    std::string error;
    ASSERT_TRUE(zq::saveDirectoryBuildData(path, sample(), 9, error)) << error;
    // Writer and reader are each held against the hand-made bytes and not against each other, so
    // an error shared by both would still show.
    EXPECT_EQ(brotliDecode(readFile(path)), sampleBytes());

    // The temporary stream closes at the end of the statement, so the file is complete before the
    // load opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << brotliEncode(sampleBytes());
    zq::DirectoryBuildData read;
    ASSERT_TRUE(zq::loadDirectoryBuildData(path, read, error)) << error;
    EXPECT_TRUE(sameRecords(read, sample()));
}

// Parts written as they come give the record of the whole-data writer; the first failure is the
// one finish reports, and the file stays as far as it got.
TEST(DirectoryBuildData, WriterTakesThePartsInTurn) {
    const zq::DirectoryBuildData data = sample();
    const std::string path = tempPath("parts.br");
    std::string error;
    {
        zq::DirectoryBuildDataWriter writer;
        ASSERT_TRUE(writer.open(path, 9, error)) << error;
        // The calls follow the order of the record, and each count goes ahead of its rows with the
        // number of rows to come.
        writer.writeTagGroups(data.tagGroups);
        writer.writeSourceModelCount(static_cast<uint32_t>(data.sourceModels.size()), data.sourceModelIdSize);
        for (const auto& model : data.sourceModels) writer.writeSourceModel(model);
        writer.writeDocumentCount(static_cast<uint32_t>(data.documents.size()));
        for (const auto& document : data.documents) writer.writeDocument(document);
        ASSERT_TRUE(writer.finish(error)) << error;
    }
    EXPECT_EQ(brotliDecode(readFile(path)), sampleBytes());

    zq::DirectoryBuildDataWriter writer;
    ASSERT_TRUE(writer.open(path, 9, error)) << error;
    writer.writeTagGroups(data.tagGroups);
    // The id size is declared as 5, so both ids below are wrong, with 3 and 8 bytes. The message
    // expected from finish is that of build id 1, the first, although writing went on after it.
    writer.writeSourceModelCount(1, 5);
    writer.writeSourceModel({"abc", 1, 1});
    writer.writeSourceModel({"abcdefgh", 2, 1});
    writer.writeDocumentCount(0);
    EXPECT_FALSE(writer.finish(error));
    EXPECT_EQ(error, "Source model id of build id 1 has 3 bytes instead of 5");
    EXPECT_TRUE(std::ifstream(path).good());
    std::remove(path.c_str());

    zq::DirectoryBuildDataWriter unopened;
    EXPECT_FALSE(unopened.open("/nonexistent-folder/directorybuilddata.bin.br", 9, error));
    // rfind with position 0 tests the start of the message, which gives the file name without its
    // folder.
    EXPECT_EQ(error.rfind("Fail to open directorybuilddata.bin.br ", 0), 0u) << error;
    EXPECT_FALSE(unopened.finish(error));
}

TEST(DirectoryBuildData, EmptyBuildKeepsItsIdSize) {
    zq::DirectoryBuildData data;
    data.tagGroups = {{1, {{}}}};
    data.sourceModelIdSize = 22;
    const std::string path = tempPath("empty.br");
    std::string error;
    ASSERT_TRUE(zq::saveDirectoryBuildData(path, data, 9, error)) << error;
    // Version 1, one group with id 1 holding one set of no tags, no models, id size 22, no
    // documents: the id size is written even when no id follows.
    EXPECT_EQ(brotliDecode(readFile(path)),
              le(1, 4) + le(1, 4) + le(1, 2) + le(1, 4) + le(0, 4) + le(0, 4) + le(22, 4) + le(0, 4));
}

TEST(DirectoryBuildData, RefusalsLeaveNoFileAndBadBytesFail) {
    zq::DirectoryBuildData data = sample();
    // This id has 7 bytes where 3 are declared. It is the second model, so the first one is in
    // order when the refusal comes.
    data.sourceModels[1].id = "toolong";
    const std::string path = tempPath("refused.br");
    std::string error;
    EXPECT_FALSE(zq::saveDirectoryBuildData(path, data, 9, error));
    EXPECT_NE(error.find("bytes instead of 3"), std::string::npos) << error;
    // Unlike the writer used part by part, the whole-data call leaves no file behind after a
    // refusal.
    EXPECT_FALSE(std::ifstream(path).good());
    EXPECT_FALSE(
        zq::saveDirectoryBuildData(tempPath("missing/directorybuilddata.bin.br"), sample(), 9, error));
    EXPECT_EQ(error.rfind("Fail to open directorybuilddata.bin.br ", 0), 0u) << error;

    const std::string bytes = sampleBytes();
    struct Case {
        std::string bytes;
        const char* message;
    };
    // The fourth case keeps the version and the group count, then gives a group that claims
    // 0xFFFFFFFF tag sets with no bytes behind them. The last one declares an id size of 2^30 and
    // must be refused for that size, not as truncated.
    const Case cases[] = {
        {bytes.substr(0, bytes.size() - 1), "Truncated"},
        {bytes + "!", "Unexpected bytes"},
        {le(2, 4) + bytes.substr(4), "Unexpected directory build data version 2"},
        {bytes.substr(0, 8) + le(0xFFFFFFFFu, 2) + le(0xFFFFFFFFu, 4), "Truncated"},
        {le(1, 4) + le(0, 4) + le(1, 4) + le(1u << 30, 4), "Unexpected source model id size"},
    };
    for (const Case& c : cases) {
        zq::DirectoryBuildData read;
        EXPECT_FALSE(zq::parseDirectoryBuildData(c.bytes.data(), c.bytes.size(), read, error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
