// The --script step over metadata document packs: inputs appended field by field and compressed by
// the brotli command-line tool, outputs decompressed by it and read back with RapidJSON directly.
// Crafted scripts that would run for ever, print without end or write an endless result end within
// their bounds, each in a child process whose exit, peak memory and wall clock are looked at.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kxSystem/testsupport/ChildRun.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migration/shared/MetadataDocScript.h"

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
    void SetUp() override { EXPECT_TRUE(writeInput(kDocs)); }
    // The input file of docs: the header, then the records compressed; false when brotli failed.
    bool writeInput(const std::vector<Doc>& docs) {
        writeFile(dir / "plain", records(docs));
        if (std::system(
                ("brotli -f -o '" + (dir / "plain.br").string() + "' '" + (dir / "plain").string() + "'")
                    .c_str()) != 0)
            return false;
        std::string header;
        appendU32(header, 4);
        appendU32(header, 11);
        appendU32(header, 0);
        writeFile(input(), header + readFile(dir / "plain.br"));
        return true;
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
        // The text lives within the memory cap: here it reaches the cap before its own.
        {"shared subtables",
         "return function(d) local t = {'x'} for i = 1, 40 do t = {t, t} end d.t = t return d end",
         onDoc1 + "memory cap of 33554432 bytes reached", small},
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

// The result cap bounds the JSON text as it is written, escapes and closing brackets included, and
// the text counts in the memory cap beside the state. Results that fit are read back by RapidJSON.
TEST_F(MetadataDocScriptTest, ResultCapBoundsTheTextAsWritten) {
    constexpr size_t kCap = 256u << 10;
    MetadataDocScriptLimits limits;
    limits.resultCapBytes = kCap;
    limits.memoryCapBytes = 32u << 20;
    MetadataDocScriptLimits tight = limits;  // the state holds 768 KiB (twice while it is made)
    tight.resultCapBytes = 64u << 20;
    tight.memoryCapBytes = 2u << 20;
    MetadataDocScriptLimits roomy = tight;
    roomy.memoryCapBytes = 4u << 20;
    // {"s":"..."}: 8 bytes around the string's own text.
    const auto field = [](const std::string& piece, size_t count) {
        return "return function(d) return {s = ('" + piece + "'):rep(" + std::to_string(count) + ")} end";
    };
    struct Case {
        const char* name;
        std::string script;
        MetadataDocScriptLimits limits;
        std::string expected;  // part of the error; empty: every result is `size` bytes
        size_t size;
    };
    const std::string tooLong = "the result is longer than 262144 bytes";
    const Case cases[] = {
        {"string filling the cap", field("x", kCap - 8), limits, "", kCap},
        {"string one byte over, seen at the closing brace", field("x", kCap - 7), limits, tooLong, 0},
        {"string of twice the cap", field("x", 2 * kCap), limits, tooLong, 0},
        {"two-byte escapes filling the cap", field("\\n", (kCap - 8) / 2), limits, "", kCap},
        {"two-byte escapes one over", field("\\n", (kCap - 7) / 2 + 1), limits, tooLong, 0},
        {"six-byte escapes up to the cap", field("\\1", (kCap - 8) / 6), limits, "", (kCap - 8) / 6 * 6 + 8},
        {"six-byte escapes one over", field("\\1", (kCap - 8) / 6 + 1), limits, tooLong, 0},
        {"six-byte escapes of half the cap", field("\\1", kCap / 2), limits, tooLong, 0},
        {"quotes and backslashes", field("\"\\\\", kCap / 4), limits, tooLong, 0},
        {"key of twice the cap",
         "return function(d) return {[('k'):rep(" + std::to_string(2 * kCap) + ")] = 1} end", limits, tooLong,
         0},
        {"numbers past the cap",
         "return function(d) local t = {} for i = 1, 50000 do t[i] = 1000000 + i end return {t = t} end",
         limits, tooLong, 0},
        {"text beside a state that fills the memory cap", field("x", 768u << 10), tight,
         "memory cap of 2097152 bytes reached", 0},
        {"text beside the state within the memory cap", field("x", 768u << 10), roomy, "", (768u << 10) + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(output());
        std::string error;
        const bool ok = run(c.script, error, c.limits);
        if (!c.expected.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ("Fail to run the migration script on document doc-1: " + c.expected, error);
            continue;
        }
        ASSERT_TRUE(ok) << error;
        const std::vector<Doc> out = outputDocs();
        ASSERT_EQ(kDocs.size(), out.size());
        for (const Doc& d : out) {
            EXPECT_EQ(c.size, d.json.size());
            rapidjson::Document read;
            read.Parse(d.json.data(), d.json.size());
            ASSERT_FALSE(read.HasParseError());
            ASSERT_TRUE(read.IsObject() && read.HasMember("s") && read["s"].IsString());
        }
    }
}

TEST_F(MetadataDocScriptTest, LaterDocumentFailureNamesIt) {
    std::string error;
    EXPECT_FALSE(run("return function(d, id) if id == 'doc-3' then return 'no' end return d end", error));
    EXPECT_EQ("Fail to run the migration script on document doc-3: the result is not one JSON object", error);
    // A document that is no JSON object.
    ASSERT_TRUE(writeInput({{"x1", 1, 0, "[1]"}}));
    EXPECT_FALSE(run("return function(d) return d end", error));
    EXPECT_EQ("Fail to run the migration script on document x1: the document is not a JSON object", error);
}

// Peak resident memory of a child that allocates and writes mb MiB: what that much memory costs in
// this tree, a sanitizer's shadow memory and the child's start included (ThreadSanitizer's shadow
// takes several times the bytes it shadows), the bound of a script run in a child that may use as
// much. Peaks of children forked from the same test process compare; their growth over the test
// process's resident size does not (a fork does not map every page the parent holds).
uint64_t peerPeakKb(uint64_t mb) {
    const kxtest::ChildRun child = kxtest::runInChild([mb] {
        std::vector<char> block(static_cast<size_t>(mb << 20), '\1');
        return std::count(block.begin(), block.end(), '\1') == static_cast<std::ptrdiff_t>(block.size()) ? 0
                                                                                                         : 1;
    });
    EXPECT_EQ(0, child.exitCode);
    return child.peakKb;
}

// Each case in a child of its own, killed when it outlives its limit: its error, exit, peak memory
// (against a peer child that writes as much memory as the case may use) and wall clock.
TEST_F(MetadataDocScriptTest, CraftedScriptsEndWithinTheirBounds) {
    struct Case {
        const char* name;
        std::string script;
        std::string expected;  // part of the error; empty: the run succeeds
        MetadataDocScriptLimits limits;
        double seconds;     // most wall clock
        uint64_t growthMb;  // most memory the run may use: its peak stays below a peer's of as much
    };
    MetadataDocScriptLimits quick;  // budget and wall clock a test can wait for
    quick.instructionBudget = 10000000;
    quick.callMilliseconds = 1000;
    // A state of at most 16 MiB, results of at most 1 MiB: small enough for the sanitizers' trees,
    // where each byte written costs many times its normal time. Such a run may use twice the state's
    // cap: the state with its text, and the blocks the allocator keeps after they are freed
    // (AddressSanitizer's quarantine).
    MetadataDocScriptLimits bounded;
    bounded.memoryCapBytes = 16u << 20;
    bounded.resultCapBytes = 1u << 20;
    MetadataDocScriptLimits wide = bounded;  // a result cap past the memory cap
    wide.memoryCapBytes = 8u << 20;
    wide.resultCapBytes = 64u << 20;
    const std::string onDoc1 = "Fail to run the migration script on document doc-1: ";
    const std::string onChunk = "Fail to load the migration script: ";
    const std::string budget = "instruction budget of 10000000 exceeded";
    const std::string clock = "the call took longer than 1000 ms";
    const std::string backtracking = "string.find(('a'):rep(40), ('a*'):rep(40) .. 'b')";
    const Case cases[] = {
        {"pcall swallowing the budget",
         "return function(d) while true do pcall(function() while true do end end) end end", onDoc1 + budget,
         quick, 10, 64},
        {"xpcall swallowing the budget",
         "return function(d) while true do xpcall(function() while true do end end, function(e) return e "
         "end) end "
         "end",
         onDoc1 + budget, quick, 10, 64},
        {"xpcall handler that loops",
         "return function(d) xpcall(function() while true do end end, function() while true do end end) end",
         onDoc1 + budget, quick, 10, 64},
        {"to-be-closed variable that loops",
         "return function(d) local x <close> = setmetatable({}, {__close = function() while true do end "
         "end}) "
         "while true do end end",
         onDoc1 + budget, quick, 10, 64},
        {"pcall in the chunk", "while true do pcall(function() while true do end end) end", onChunk + budget,
         quick, 10, 64},
        {"backtracking pattern", "return function(d) " + backtracking + " return d end", onDoc1 + clock,
         quick, 10, 64},
        {"backtracking pattern in the chunk", backtracking + " return function(d) return d end",
         onChunk + "the chunk took longer than 1000 ms", quick, 10, 64},
        {"costly C calls in a loop",
         "local s = ('x'):rep(1 << 22) return function(d) while true do s:find('y', 1, true) end end",
         onDoc1 + clock, quick, 10, 64},
        {"finalizer that loops",
         "setmetatable({}, {__gc = function() while true do end end}) return function(d) return d end",
         onChunk + "script:1: a metatable with __gc is refused", quick, 10, 64},
        {"finalizer put in place later",
         "local mt = {__gc = false} setmetatable({}, mt) mt.__gc = function() while true do end end",
         onChunk + "script:1: a metatable with __gc is refused", quick, 10, 64},
        {"finalizer field added afterwards, never run",
         "local mt = {} local t = setmetatable({}, mt) mt.__gc = function() while true do end end t = nil "
         "collectgarbage() return function(d) collectgarbage() return d end",
         "", quick, 10, 64},
        {"array mark out of reach",
         "return function(d) getmetatable(json.array({})).__gc = function() while true do end end return d "
         "end",
         onDoc1 + "script:1: attempt to index a string value", quick, 10, 64},
        {"array mark kept", "return function(d) setmetatable(json.array({}), {}) return d end",
         onDoc1 + "cannot change a protected metatable", quick, 10, 64},
        {"long error message", "return function(d) error(('x'):rep(1 << 20), 0) end",
         onDoc1 + std::string(1024, 'x') + "...", quick, 10, 64},
        {"string result of six times the cap",
         "local s = ('x'):rep(6 << 20) return function(d) d.s = s return d end",
         onDoc1 + "the result is longer than 1048576 bytes", bounded, 10, 32},
        {"escapes of four times the cap",
         "local s = ('\\1'):rep(700 << 10) return function(d) d.s = s return d end",
         onDoc1 + "the result is longer than 1048576 bytes", bounded, 10, 32},
        {"escaped text past the memory cap",
         "local s = ('\\1'):rep(3 << 20) return function(d) d.s = s return d end",
         onDoc1 + "memory cap of 8388608 bytes reached", wide, 10, 32},
        {"shared subtables 40 levels deep",
         "return function(d) local t = {'x'} for i = 1, 40 do t = {t, t} end d.t = t return d end",
         onDoc1 + "the result is longer than 1048576 bytes", bounded, 10, 32},
    };
    std::map<uint64_t, uint64_t> peers;  // peerPeakKb by size, measured once
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(output());
        const fs::path errorFile = dir / "error";
        fs::remove(errorFile);
        const kxtest::ChildRun child = kxtest::runInChild(
            [&] {
                std::string error;
                const bool ok = run(c.script, error, c.limits);
                writeFile(errorFile, error);
                return ok ? 0 : 1;
            },
            3 * c.seconds);
        const std::string error = readFile(errorFile);
        EXPECT_FALSE(child.killed);
        EXPECT_EQ(c.expected.empty() ? 0 : 1, child.exitCode) << error;
        if (!c.expected.empty()) {
            EXPECT_NE(std::string::npos, error.find(c.expected)) << error.substr(0, 300);
        }
        if (c.expected.size() > 1024) {
            EXPECT_EQ(c.expected.size(), error.size());
        }
        EXPECT_LT(child.seconds, c.seconds);
        if (peers.count(c.growthMb) == 0) peers[c.growthMb] = peerPeakKb(c.growthMb);
        const uint64_t peerKb = peers[c.growthMb];
        EXPECT_LT(child.peakKb, peerKb) << c.growthMb << " MiB";
    }
}

// print goes to the log, at most printCapBytes of it over the run and then one line saying so; warn
// and the standard streams get nothing.
TEST_F(MetadataDocScriptTest, PrintIsBoundedIntoTheLog) {
    const fs::path outFile = dir / "stdout", errFile = dir / "stderr", linesFile = dir / "lines";
    const kxtest::ChildRun child = kxtest::runInChild(
        [&] {
            if (std::freopen(outFile.c_str(), "w", stdout) == nullptr) return 3;
            if (std::freopen(errFile.c_str(), "w", stderr) == nullptr) return 3;
            kxtest::LogCapture log;
            std::string error;
            const bool ok =
                run("local mib = ('p'):rep(1 << 20) return function(d, id) warn('@on') warn(mib) for i = 1, "
                    "100 do "
                    "print(id, i, mib) end return d end",
                    error);
            std::string lines;
            for (const std::string& line : log.lines())
                lines += line.substr(0, 80) + " " + std::to_string(line.size()) + "\n";
            writeFile(linesFile, lines);
            return ok ? 0 : 1;
        },
        60);
    EXPECT_EQ(0, child.exitCode);
    EXPECT_EQ(0u, fs::file_size(outFile));
    EXPECT_EQ(0u, fs::file_size(errFile));
    EXPECT_LT(child.peakKb, peerPeakKb(64));
    // One line for the first print of doc-1, cut at the cap, then the notice; nothing for the others.
    const std::string lines = readFile(linesFile);
    const std::string prefix = "INFO:script print doc-1: doc-1\t1\t";
    const std::string first = prefix + std::string(80 - prefix.size(), 'p') + " ";
    EXPECT_EQ(0u, lines.find(first)) << lines.substr(0, 400);
    // The line is cut where it would take the log past the cap, with the 64 bytes of the log's own.
    const size_t firstSize = std::strtoull(lines.c_str() + first.size(), nullptr, 10);
    EXPECT_EQ(std::string("INFO:").size() + (1u << 20) - 64, firstSize) << lines.substr(0, 400);
    EXPECT_NE(std::string::npos,
              lines.find("INFO:script print doc-1: (further output dropped: the script printed "
                         "its limit)"))
        << lines.substr(0, 400);
    EXPECT_EQ(2, std::count(lines.begin(), lines.end(), '\n')) << lines.substr(0, 400);
}

// What print puts in a real log file, its lines' prefixes included, stays within printCapBytes (and
// the one line saying the rest was dropped): many short lines, a long document id (cut in the
// prefix), and prints that fit, which reach the log whole.
TEST_F(MetadataDocScriptTest, PrintCapBoundsTheLogFile) {
    constexpr size_t kCap = 1u << 20;
    const std::string longId(64u << 10, 'i');
    const std::string cutId = "script print " + longId.substr(0, 64) + "...: ";
    const std::string dropped = "(further output dropped: the script printed its limit)";
    struct Case {
        const char* name;
        std::vector<Doc> docs;
        std::string script;
        bool cut;                       // the allowance is spent: the last line says so
        std::vector<std::string> ends;  // what some log lines end with, in order
    };
    const Case cases[] = {
        {"a mebibyte of newlines",
         kDocs,
         "return function(d) print(('\\n'):rep(1 << 20)) return d end",
         true,
         {"script print doc-1: ", "script print doc-1: " + dropped}},
        {"4 KiB of newlines under a long id",
         {{longId, 1, 0, "{}"}},
         "return function(d) print(('\\n'):rep(4095)) return d end",
         false,
         {cutId, cutId}},
        {"many lines under a long id",
         {{longId, 1, 0, "{}"}},
         "return function(d) for i = 1, 16384 do print(i) end return d end",
         true,
         {cutId + "1", cutId + "2", cutId + dropped}},
        {"prints that fit",
         kDocs,
         "print('loaded') return function(d, id) print(id, 'a\\nb') return d end",
         false,
         {"script print chunk: loaded", "script print doc-1: doc-1\ta", "script print doc-1: b",
          "script print doc-3: b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeInput(c.docs));
        const fs::path logFile = dir / "script.log";
        fs::remove(logFile);
        const kxtest::ChildRun child = kxtest::runInChild(
            [&] {
                kx::kxLog* log = kx::kxLog::createInstance(false);
                log->setEchoToConsole(false);
                if (!log->installFileHandlerUtf8(logFile.string())) return 3;
                std::string error;
                const bool ok = run(c.script, error);
                log->flush();
                writeFile(dir / "error", error);
                return ok ? 0 : 1;
            },
            60);
        ASSERT_EQ(0, child.exitCode) << readFile(dir / "error").substr(0, 300);
        const std::string text = readFile(logFile);
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            ASSERT_NE(std::string::npos, end);
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_LE(text.size() - (c.cut ? lines.back().size() + 1 : 0), kCap);
        EXPECT_EQ(c.cut ? 1 : 0, std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                      return line.find(dropped) != std::string::npos;
                  }));
        for (const std::string& line : lines) {
            EXPECT_NE(std::string::npos, line.find(" INFO     [migration] script print "))
                << line.substr(0, 200);
            EXPECT_LT(line.size(), 192u) << line.substr(0, 200);
        }
        size_t at = 0;
        for (const std::string& end : c.ends) {
            while (at < lines.size() &&
                   (lines[at].size() < end.size() ||
                    lines[at].compare(lines[at].size() - end.size(), end.size(), end) != 0))
                ++at;
            EXPECT_LT(at, lines.size()) << "no line ends with " << end;
            ++at;
        }
    }
}

}  // namespace
