// The --script step over metadata document packs: inputs appended field by field and compressed by
// the brotli command-line tool, outputs decompressed by it and read back with RapidJSON directly.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migrationShared/MetadataDocScript.h"

namespace fs = std::filesystem;
using tq::migration::shared::MetadataDocScriptLimits;
using tq::migration::shared::RunMetadataDocScript;

namespace {

struct Doc {
    std::string id;
    uint8_t type;
    uint64_t stamp;
    std::string json;
};

void appendU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
uint32_t u32At(const std::string& in, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
    return value;
}

std::string records(const std::vector<Doc>& docs) {
    std::string out;
    for (const Doc& d : docs) {
        appendU32(out, static_cast<uint32_t>(d.id.size()));
        out += d.id;
        out.push_back(static_cast<char>(d.type));
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((d.stamp >> (8 * i)) & 0xFF));
        appendU32(out, static_cast<uint32_t>(d.json.size()));
        out += d.json;
    }
    appendU32(out, 0);
    return out;
}

std::vector<Doc> parseRecords(const std::string& in) {
    std::vector<Doc> docs;
    size_t at = 0;
    while (at + 4 <= in.size()) {
        const uint32_t idSize = u32At(in, at);
        at += 4;
        if (idSize == 0) break;
        Doc d;
        d.id = in.substr(at, idSize);
        at += idSize;
        d.type = static_cast<uint8_t>(in[at++]);
        d.stamp = 0;
        for (int i = 7; i >= 0; --i) d.stamp = (d.stamp << 8) | static_cast<unsigned char>(in[at + i]);
        at += 8;
        const uint32_t size = u32At(in, at);
        at += 4;
        d.json = in.substr(at, size);
        at += size;
        docs.push_back(d);
    }
    return docs;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool sameJson(const std::string& a, const std::string& b) {
    rapidjson::Document da, db;
    da.Parse(a.data(), a.size());
    db.Parse(b.data(), b.size());
    return !da.HasParseError() && !db.HasParseError() && da == db;
}

const std::vector<Doc> kDocs = {
    {"doc-1", 1, 0x0102030405060708ull,
     "{\"a\":null,\"b\":[],\"c\":{},\"d\":[1,2.5,\"x\",null,true,false],\"e\":\"\\u00e9\\n\\\\\",\"n\":"
     "12345678901234,"
     "\"neg\":-7,\"f\":1e300}"},
    {"doc-2", 3, 42, "{\"nested\":{\"x\":[[1],[2,[3,{}]]],\"buildversion\":\"11.0\"}}"},
    {"doc-3", 4, 0, "{}"},
};

class MetadataDocScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "plain", records(kDocs));
        EXPECT_EQ(0, std::system(("brotli -f -o '" + (dir / "plain.br").string() + "' '" +
                                  (dir / "plain").string() + "'")
                                     .c_str()));
        std::string header;
        appendU32(header, 4);
        appendU32(header, 11);
        appendU32(header, 0);
        writeFile(input(), header + readFile(dir / "plain.br"));
    }
    fs::path input() const { return dir / "metadata.docs"; }
    fs::path output() const { return dir / "metadata.docs.out"; }
    bool run(const std::string& script, std::string& error, MetadataDocScriptLimits limits = {},
             bool diag = false) {
        return RunMetadataDocScript(script, input().string(), output().string(), limits, diag, error);
    }
    std::vector<Doc> outputDocs() {
        const std::string out = readFile(output());
        EXPECT_EQ(readFile(input()).substr(0, 12), out.substr(0, 12));
        writeFile(dir / "out.br", out.substr(12));
        EXPECT_EQ(0, std::system(("brotli -f -d -o '" + (dir / "out").string() + "' '" +
                                  (dir / "out.br").string() + "'")
                                     .c_str()));
        return parseRecords(readFile(dir / "out"));
    }
    kxtest::TempFolder mTmp{"kx_docscript"};
    fs::path dir = mTmp.path();
};

TEST_F(MetadataDocScriptTest, IdentityKeepsEveryDocumentEqualAsJson) {
    std::string error;
    kxtest::LogCapture log;
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, true);
    ASSERT_TRUE(run("return function(doc, id, kind) return doc end", error, {}, true)) << error;
    const std::vector<Doc> out = outputDocs();
    ASSERT_EQ(kDocs.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(kDocs[i].id);
        EXPECT_EQ(kDocs[i].id, out[i].id);
        EXPECT_EQ(kDocs[i].type, out[i].type);
        EXPECT_EQ(kDocs[i].stamp, out[i].stamp);
        EXPECT_TRUE(sameJson(kDocs[i].json, out[i].json)) << out[i].json;
    }
    // Both sides of each call at DEBUG.
    EXPECT_EQ(2 * kDocs.size(), log.lines().size());
    EXPECT_EQ("DEBUG:script input doc-1: " + kDocs[0].json, log.lines()[0]);
    EXPECT_EQ(0u, log.lines()[1].rfind("DEBUG:script output doc-1: {", 0)) << log.lines()[1];
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, false);
}

TEST_F(MetadataDocScriptTest, EditsReachThePack) {
    std::string error;
    ASSERT_TRUE(
        run("local seen = 0\n"
            "return function(doc, id, kind)\n"
            "  seen = seen + 1\n"
            "  doc.id = id; doc.kind = kind; doc.seen = seen\n"
            "  doc.list = json.array({}); doc.pair = {10, 20}; doc.none = json.null\n"
            "  doc.upper = string.upper(id); doc.len = utf8.len('\\u{e9}x'); doc.floor = math.floor(2.7)\n"
            "  doc.a = nil\n"
            "  return doc\n"
            "end",
            error))
        << error;
    const std::vector<Doc> out = outputDocs();
    ASSERT_EQ(3u, out.size());
    EXPECT_TRUE(
        sameJson("{\"nested\":{\"x\":[[1],[2,[3,{}]]],\"buildversion\":\"11.0\"},\"id\":\"doc-2\",\"kind\":3,"
                 "\"seen\":2,\"list\":[],\"pair\":[10,20],\"none\":null,\"upper\":\"DOC-2\",\"len\":2,"
                 "\"floor\":2}",
                 out[1].json))
        << out[1].json;
    rapidjson::Document first;
    first.Parse(out[0].json.c_str());
    EXPECT_FALSE(first.HasMember("a"));
}

TEST_F(MetadataDocScriptTest, FailuresNameTheDocument) {
    struct Case {
        const char* name;
        std::string script;
        std::string expected;  // part of the error
        MetadataDocScriptLimits limits;
    };
    MetadataDocScriptLimits small;
    small.memoryCapBytes = 32u << 20;
    small.instructionBudget = 2000000000;
    const std::string onDoc1 = "Fail to run the migration script on document doc-1: ";
    const Case cases[] = {
        {"error", "return function(d) error('boom') end", onDoc1, {}},
        {"error text", "return function(d) error('boom') end", "boom", {}},
        {"budget", "return function(d) while true do end end", onDoc1 + "instruction budget of", {}},
        {"io", "return function(d) io.open('/etc/passwd') return d end", "global 'io'", {}},
        {"os", "return function(d) os.execute('true') return d end", "global 'os'", {}},
        {"load", "return function(d) load('return 1') return d end", "global 'load'", {}},
        {"dofile", "return function(d) dofile('/dev/null') return d end", "global 'dofile'", {}},
        {"require", "return function(d) require('io') return d end", "global 'require'", {}},
        {"number result",
         "return function(d) return 5 end",
         onDoc1 + "the result is not one JSON object",
         {}},
        {"array result", "return function(d) return json.array({}) end", "not one JSON object", {}},
        {"sequence result", "return function(d) return {1, 2} end", "not one JSON object", {}},
        {"null result", "return function(d) return json.null end", "not one JSON object", {}},
        {"no result", "return function(d) end", "not one JSON object", {}},
        {"function inside", "return function(d) d.f = print return d end", "function", {}},
        {"number key", "return function(d) d[7] = 1 return d end", "key that is not a string", {}},
        {"cycle", "return function(d) d.self = d return d end", "deeper than", {}},
        {"not UTF-8", "return function(d) d.s = '\\xff' return d end", "not UTF-8", {}},
        {"infinite number", "return function(d) d.x = math.huge return d end", "number", {}},
        {"huge table",
         "return function(d) local t = {} for i = 1, 1e9 do t[i] = 'x' .. i end d.t = t return d end",
         onDoc1 + "memory cap of", small},
        {"huge string", "return function(d) d.s = string.rep('x', 1 << 30) return d end", "memory cap of",
         small},
        {"shared subtables",
         "return function(d) local t = {'x'} for i = 1, 40 do t = {t, t} end d.t = t return d end",
         onDoc1 + "the result is longer than the memory cap", small},
        {"chunk without function",
         "return 1",
         "Fail to load the migration script: the script does not return",
         {}},
        {"syntax error", "return function(d", "Fail to load the migration script: ", {}},
        {"binary chunk", "\x1bLua", "Fail to load the migration script: ", {}},
        {"budget in the chunk",
         "while true do end",
         "Fail to load the migration script: instruction budget",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(output());
        std::string error;
        EXPECT_FALSE(run(c.script, error, c.limits));
        EXPECT_NE(std::string::npos, error.find(c.expected)) << error;
    }
}

TEST_F(MetadataDocScriptTest, LaterDocumentFailureNamesIt) {
    std::string error;
    EXPECT_FALSE(run("return function(d, id) if id == 'doc-3' then return 'no' end return d end", error));
    EXPECT_EQ("Fail to run the migration script on document doc-3: the result is not one JSON object", error);
    // A document that is no JSON object.
    std::string bad = records({{"x1", 1, 0, "[1]"}});
    writeFile(dir / "plain", bad);
    ASSERT_EQ(0, std::system(
                     ("brotli -f -o '" + (dir / "plain.br").string() + "' '" + (dir / "plain").string() + "'")
                         .c_str()));
    std::string header;
    appendU32(header, 4);
    appendU32(header, 11);
    appendU32(header, 0);
    writeFile(input(), header + readFile(dir / "plain.br"));
    EXPECT_FALSE(run("return function(d) return d end", error));
    EXPECT_EQ("Fail to run the migration script on document x1: the document is not a JSON object", error);
}

}  // namespace
