// The document files of the 3.3-to-4.0 plug-in: dumps whose bodies the tools compress (Python's
// zlib, xz, brotli), packs whose bodies brotli decodes, compared with records appended here from the
// layout's table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "from33to40/MetadataDocumentFiles.h"
#include "kxSystem/kxDirUtils.h"

namespace {

using namespace tq::migration::ferrylock;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string u32(uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

std::string i64(int64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
    return out;
}

std::string folder() {
    static const std::string path = [] {
        // One per test: ctest runs the tests of this file in parallel processes.
        const std::string p = ::testing::TempDir() + "ferrylock_documents_" + std::to_string(::getpid()) +
                              "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        kx::kxDirUtils::ClearFolderUtf8(p, true, nullptr, nullptr);
        EXPECT_EQ(0, std::system(("mkdir -p '" + p + "'").c_str()));
        return p;
    }();
    return path;
}

// plain through the tool of type: 258 Python's zlib, 259 xz, 260 brotli, 257 as is.
std::string compressedBy(uint32_t type, const std::string& plain) {
    const std::string in = folder() + "/tool.in", out = folder() + "/tool.out";
    writeFile(in, plain);
    std::string command = "cp '" + in + "' '" + out + "'";
    if (type == 258) {
        command =
            "python3 -c \"import sys,zlib; "
            "sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],'rb').read()))\" '" +
            in + "' > '" + out + "'";
    } else if (type == 259) {
        command = "xz -c '" + in + "' > '" + out + "'";
    } else if (type == 260) {
        command = "brotli -f -o '" + out + "' '" + in + "'";
    }
    EXPECT_EQ(0, std::system(command.c_str()));
    return readFile(out);
}

std::string documents(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) out += u32(uint32_t(text.size())) + text;
    return out;
}

std::string dump(uint32_t type, const std::string& body, uint32_t version = 3) {
    return u32(version) + u32(type) + u32(9) + u32(1) + compressedBy(type, body);
}

TEST(FerrylockDocuments, DumpReaderAtEveryCompression) {
    const std::vector<std::string> texts = {"{\"id\":\"a\",\"type\":\"projectdocument\"}", "{}",
                                            std::string(300000, ' ') + "{\"id\":\"big\"}"};
    for (uint32_t type : {257u, 258u, 259u, 260u}) {
        const std::string path = folder() + "/data" + std::to_string(type) + ".cdb";
        writeFile(path, dump(type, documents(texts)));
        DocumentDumpReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(path, error)) << type << " " << error;
        EXPECT_EQ(9u, reader.getProjectDbMajor());
        EXPECT_EQ(1u, reader.getProjectDbMinor());
        std::vector<std::string> read;
        std::string text;
        DocumentDumpReader::Result result;
        while ((result = reader.next(text, error)) == DocumentDumpReader::Document) read.push_back(text);
        EXPECT_EQ(DocumentDumpReader::End, result) << type << " " << error;
        EXPECT_TRUE(texts == read) << type << ": " << read.size() << " documents";
        EXPECT_TRUE(reader.close(error)) << error;
    }
}

TEST(FerrylockDocuments, DumpReaderRefusals) {
    struct Case {
        const char* name;
        std::string file;
        bool opens;
        DocumentDumpReader::Result first;
        std::string error;  // start of it
    } cases[] = {
        {"empty body", dump(258, ""), true, DocumentDumpReader::End, ""},
        {"size 0", dump(258, u32(0)), true, DocumentDumpReader::Failed, "Invalid document size 0"},
        {"cut size", dump(258, std::string("\x05\0", 2)), true, DocumentDumpReader::Failed,
         "Truncated document size"},
        {"cut text", dump(258, u32(10) + "{}"), true, DocumentDumpReader::Failed,
         "Truncated document of 10 bytes"},
        {"huge size", dump(259, u32(0xFFFFFFF0) + "{}"), true, DocumentDumpReader::Failed,
         "Invalid document size"},
        {"version 2", dump(258, "", 2), false, DocumentDumpReader::Failed,
         "Unexpected document dump version 2"},
        {"unknown type", u32(3) + u32(999) + u32(9) + u32(1), false, DocumentDumpReader::Failed,
         "Fail to initialize decompressor of type 999"},
        {"short header", u32(3) + u32(258), false, DocumentDumpReader::Failed,
         "Truncated document dump header"},
    };
    for (const Case& c : cases) {
        const std::string path = folder() + "/refusal.cdb";
        writeFile(path, c.file);
        DocumentDumpReader reader;
        std::string error, text;
        EXPECT_EQ(c.opens, reader.open(path, error)) << c.name;
        if (c.opens) {
            EXPECT_EQ(c.first, reader.next(text, error)) << c.name;
        }
        EXPECT_EQ(0u, error.find(c.error)) << c.name << ": " << error;
    }
    DocumentDumpReader missing;
    std::string error;
    EXPECT_FALSE(missing.open(folder() + "/none.cdb", error));
    EXPECT_EQ(0u, error.find("Fail to open " + folder() + "/none.cdb"));
}

// The pack's body as brotli decodes it.
std::string packBody(const std::string& path) {
    const std::string pack = readFile(path);
    writeFile(path + ".body", pack.size() >= 12 ? pack.substr(12) : std::string());
    if (std::system(("brotli -d -f -o '" + path + ".plain' '" + path + ".body'").c_str()) != 0)
        return "<brotli failed>";
    return readFile(path + ".plain");
}

TEST(FerrylockDocuments, PackWriterRecords) {
    const std::string path = folder() + "/metadata.docs";
    MetadataPackWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, 10, 0, error)) << error;
    ASSERT_TRUE(writer.add("doc-1", 1, 0, "{\"a\":1}", error)) << error;
    ASSERT_TRUE(writer.add("part/7", 3, -5, "{}", error)) << error;
    ASSERT_TRUE(writer.add("\xc3\xa9", 6, INT64_MAX, "", error)) << error;
    EXPECT_FALSE(writer.add("", 1, 0, "{}", error));
    EXPECT_EQ("Document with an empty id", error);
    EXPECT_FALSE(writer.add("conf-1", 5, 0, "{}", error));
    ASSERT_TRUE(writer.finish(error)) << error;

    EXPECT_EQ(u32(4) + u32(10) + u32(0), readFile(path).substr(0, 12));
    const std::string expected = u32(5) + "doc-1" + '\x01' + i64(0) + u32(7) + "{\"a\":1}" + u32(6) +
                                 "part/7" + '\x03' + i64(-5) + u32(2) + "{}" + u32(2) + "\xc3\xa9" + '\x06' +
                                 i64(INT64_MAX) + u32(0) + u32(0);
    EXPECT_EQ(expected, packBody(path));

    // No record: the header and a stream of the end record only.
    const std::string emptyPath = folder() + "/empty.docs";
    MetadataPackWriter empty;
    ASSERT_TRUE(empty.open(emptyPath, 10, 0, error));
    ASSERT_TRUE(empty.finish(error)) << error;
    EXPECT_EQ(u32(0), packBody(emptyPath));

    MetadataPackWriter unopened;
    EXPECT_FALSE(unopened.add("x", 1, 0, "{}", error));
    EXPECT_FALSE(unopened.finish(error));
    MetadataPackWriter nowhere;
    EXPECT_FALSE(nowhere.open(folder() + "/no/such/folder/metadata.docs", 10, 0, error));
    EXPECT_EQ(0u, error.find("Fail to open file for write "));
}

}  // namespace
