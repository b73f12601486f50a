// The metadata document step and the effectivity step. Dumps are compressed by Python's zlib from
// bodies appended here or from the golden v33/data.cdb.body; the pack's body is decoded by the brotli
// program and compared with v40/metadata.docs.body (both spelled out in golden/make_goldens_v33.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from33to40/DocumentMigration.h"

namespace fs = std::filesystem;
using namespace tq::migration::ferrylock;

namespace {

using Bytes = std::string;

// Little-endian whatever the host's byte order: 258 becomes 02 01 00 00.
void appendU32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
// One record of the dump's body: the byte count of the text, then the text. doc("[1]") is 03 00 00
// 00 followed by the three characters.
Bytes doc(const Bytes& text) {
    Bytes out;
    appendU32(out, static_cast<uint32_t>(text.size()));
    return out + text;
}
// A file that cannot be opened reads as an empty string, without an error of its own.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Replaces the former content. The stream is closed on return, so the shell programs started
// afterwards see all the bytes.
void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a parse
// error, or for JSON that is not a map, the caller goes on with an empty map.
kx::kxVariant::kxVariantMapImpl jsonMap(const std::string& text) {
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << error;
    return value.isMap() ? *value.toMap() : kx::kxVariant::kxVariantMapImpl();
}

// Each test gets a fixture of its own and with it a fresh folder; the rounds of a loop inside one
// test share that folder and write over the same files. The usual path is writeDump, migrate, then
// packBody for the result and onlyPackLeft for leftovers.
class DocumentMigration : public ::testing::Test {
protected:
    // data.cdb: the header words, then body through Python's zlib.
    void writeDump(const Bytes& body, uint32_t version = 3, uint32_t type = 258, uint32_t major = 9,
                   uint32_t minor = 1) {
        writeFile(mDir / "body", body);
        // Raw as it is, LZMA by the xz program, zip by Python's zlib.
        const std::string file = "'" + (mDir / "body").string() + "'";
        // A type other than 257 and 259 gets a zlib body, even an unknown one such as 999, so that
        // the header word alone is what the migration can object to.
        const Bytes compressed =
            type == 257   ? body
            : type == 259 ? kxtest::shellOutput("xz -c --check=crc64 " + file)
                          : kxtest::shellOutput(
                                "python3 -c \"import "
                                "sys,zlib;sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],'rb')."
                                "read()))\" " +
                                file);
        Bytes header;
        // Four words of 4 bytes make a 16-byte header, which is why the tests start at byte 17
        // (tail -c +17) to reach the compressed body.
        for (uint32_t word : {version, type, major, minor}) appendU32(header, word);
        writeFile(dumpPath(), header + compressed);
    }
    std::string dumpPath() const { return (mDir / "data.cdb").string(); }
    std::string packPath() const { return (mDir / "metadata.docs").string(); }
    // The pack's body through the brotli program.
    Bytes packBody() const { return kxtest::shellOutput("tail -c +13 '" + packPath() + "' | brotli -d -c"); }
    // The 10 and 0 passed on are the version that the golden test finds again in the pack's
    // header. A small chunkLimit forces many chunks without a large dump.
    bool migrate(DocumentMigrationState& state, uint64_t chunkLimit = kDocumentChunkLimit) {
        return migrateMetadataDocuments(dumpPath(), packPath(), 10, 0, state, chunkLimit);
    }
    // Looks for leftover files named metadata.docs_ plus a suffix. The pack itself lacks the
    // underscore and does not count, nor does this function require it to exist, so failing
    // migrations can be checked with it too.
    bool onlyPackLeft() const {
        for (const auto& entry : fs::directory_iterator(mDir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("metadata.docs_", 0) == 0) return false;
        }
        return true;
    }

    kxtest::TempFolder mTmp{"docmig"};
    // Initialised from mTmp, so it must stay declared after it.
    fs::path mDir = mTmp.path();
};

const fs::path kGolden = fs::path(KX_MIGRATION_TEST_DIR) / "golden";

// A missing path or a value that is not a list gives an empty vector. An item that is not a real
// number becomes NAN, which equals nothing, so the comparison with the expected frame fails.
std::vector<double> frameList(const DocumentMigrationState& state, const char* path) {
    std::vector<double> out;
    const kx::kxVariant* value = state.buildProperties.findPath(path);
    if (value != nullptr && value->toList() != nullptr) {
        for (const kx::kxVariant& item : *value->toList()) out.push_back(item.isReal() ? item.toReal() : NAN);
    }
    return out;
}

// The compression of the dump must not show in the result: both rounds have to give the same pack
// body as the zlib dump of the next test.
TEST_F(DocumentMigration, GoldenDumpUnderEveryLevel) {
    // The build's levels Raw and Lzma (xz -d gives the golden back); Zip below.
    for (uint32_t type : {257u, 259u}) {
        SCOPED_TRACE(type);
        writeDump(readFile(kGolden / "v33" / "data.cdb.body"), 3, type);
        if (type == 259) {
            // Checks the dump itself before the migration reads it, so a fault of the xz call is
            // not taken for one of the migration.
            EXPECT_EQ(kxtest::shellOutput("tail -c +17 '" + dumpPath() + "' | xz -dc"),
                      readFile(kGolden / "v33" / "data.cdb.body"));
        }
        // A new state for each round; records of the first round would otherwise still be there
        // when the configurations are counted.
        DocumentMigrationState state;
        ASSERT_TRUE(migrate(state));
        EXPECT_EQ(packBody(), readFile(kGolden / "v40" / "metadata.docs.body"));
        EXPECT_EQ(state.configurations.size(), 1u);
        EXPECT_TRUE(onlyPackLeft());
    }
}

TEST_F(DocumentMigration, GoldenDumpGivesGoldenPack) {
    writeDump(readFile(kGolden / "v33" / "data.cdb.body"));
    // Python's zlib gives the golden back from the dump it wrote.
    EXPECT_EQ(kxtest::shellOutput("tail -c +17 '" + dumpPath() +
                                  "' | python3 -c \"import sys,zlib;sys.stdout.buffer.write(zlib.decompress("
                                  "sys.stdin.buffer.read()))\""),
              readFile(kGolden / "v33" / "data.cdb.body"));
    DocumentMigrationState state;
    kxtest::LogCapture log;
    ASSERT_TRUE(migrate(state));
    // The streamed front() is evaluated only when the expectation fails, that is when there is a
    // line to show.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    const Bytes pack = readFile(packPath());
    ASSERT_GE(pack.size(), 12u);
    // Three little-endian words: 4, then the 10 and 0 given to migrate. The explicit length 12 is
    // needed because the literal contains zero bytes.
    EXPECT_EQ(pack.substr(0, 12), Bytes("\x04\0\0\0\x0a\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(packBody(), readFile(kGolden / "v40" / "metadata.docs.body"));
    EXPECT_TRUE(onlyPackLeft());

    // Asserted before the lookup, since at() throws when the key is missing.
    ASSERT_EQ(state.configurations.size(), 1u);
    const ConfigurationRecord& conf = state.configurations.at("c1");
    EXPECT_EQ(conf.index, 1);
    EXPECT_EQ(conf.effectivity, (EffectivityValues{{"color", {"blue"}}}));
    EXPECT_EQ(conf.exclusion, (EffectivityValues{{"size", {"L"}}}));
    EXPECT_EQ(conf.document.textAt("type"), "conf");
    ASSERT_EQ(state.linkEffectivities.size(), 1u);
    const LinkEffectivityRecord& link = state.linkEffectivities.at("l1");
    ASSERT_EQ(link.effectivities.size(), 1u) << "the empty map is dropped";
    EXPECT_EQ(link.effectivities[0], kx::kxVariant(jsonMap(R"({"color":["red","blue"]})")));
    EXPECT_EQ(frameList(state, "modelframe/front"), (std::vector<double>{0, 1, 0}));
    EXPECT_EQ(frameList(state, "modelframe/up"), (std::vector<double>{1, 0, 0}));

    ASSERT_TRUE(migrateEffectivities(state));
    // The link allows red and blue and c1 asks for blue, so they share a value. The exclusion of
    // size L does not count, because the link names no size.
    EXPECT_EQ(state.linkEffectivities.at("l1").configurationIndices, (std::set<int32_t>{1}));
}

TEST_F(DocumentMigration, EmptyDumpGivesEndRecordAndDefaultFrame) {
    writeDump("");
    DocumentMigrationState state;
    ASSERT_TRUE(migrate(state));
    // A pack record starts with the length of its id, so four zero bytes stand where the next
    // record would begin and close the pack.
    EXPECT_EQ(packBody(), Bytes(4, '\0'));
    EXPECT_EQ(frameList(state, "modelframe/front"), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(frameList(state, "modelframe/up"), (std::vector<double>{0, 0, 1}));
    EXPECT_TRUE(onlyPackLeft());
}

// The frame is taken from the settings only if they hold usable vectors; otherwise the default
// front 1,0,0 and up 0,0,1 remains.
TEST_F(DocumentMigration, FrameRules) {
    struct Case {
        const char* name;
        const char* settings;
        std::vector<double> front, up;
    };
    // The values pass through single precision, so 0.1 comes back as 0.10000000149011612. In the
    // second case up is complete with three values, yet the short dir makes both vectors fall back
    // to the default.
    const Case cases[] = {
        {"single precision",
         R"({"frameorientation":{"dir":[0.1,0,0],"up":[0,0,1]}})",
         {0.10000000149011612, 0, 0},
         {0, 0, 1}},
        {"two values keep the default",
         R"({"frameorientation":{"dir":[0,1],"up":[1,0,0]}})",
         {1, 0, 0},
         {0, 0, 1}},
        {"no map", R"({"frameorientation":7})", {1, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings text is set into a whole document, closed by the last brace.
        writeDump(
            doc(std::string(R"({"type":"projectdocument","id":"com.vorlane:defaultsettings","settings":)") +
                c.settings + "}"));
        DocumentMigrationState state;
        ASSERT_TRUE(migrate(state));
        EXPECT_EQ(frameList(state, "modelframe/front"), c.front);
        EXPECT_EQ(frameList(state, "modelframe/up"), c.up);
        const Bytes body = packBody();
        EXPECT_EQ(body.find("frameorientation"), Bytes::npos) << "removed whatever it held";
        // The settings map itself stays in the written document, emptied, even when
        // frameorientation was the number 7.
        EXPECT_NE(body.find(R"("settings":{})"), Bytes::npos);
    }
}

// The input alternates between two kinds, so the output is right only if the documents are
// regrouped by kind and keep their input order within a kind, across chunk borders.
TEST_F(DocumentMigration, SmallChunksKeepTextsWholeAndOrder) {
    // Each text passes the limit of 50 bytes: every document starts a chunk of its own.
    Bytes body;
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) {
        const std::string id = "d" + std::to_string(i);
        ids.push_back(id);
        // The shortest text, that of d1, has 83 bytes: 42 around the pad and 41 in it. The pads
        // grow with i, so a wrong offset or length would cut a text visibly.
        body += doc(R"({"type":")" + std::string(i % 2 ? "partmetadata" : "attacheddocument") +
                    R"(","id":")" + id + R"(","pad":")" + std::string(40 + i, 'x') + R"("})");
    }
    writeDump(body);
    DocumentMigrationState state;
    ASSERT_TRUE(migrate(state, 50));
    const Bytes out = packBody();
    // Kind 2 (d0, d2, d4) before kind 3 (d1, d3, d5).
    size_t last = 0;
    // The quotes make the search hit the id in the JSON text; the id in front of each record is
    // written without them.
    for (const char* id : {"\"d0\"", "\"d2\"", "\"d4\"", "\"d1\"", "\"d3\"", "\"d5\""}) {
        const size_t at = out.find(id);
        ASSERT_NE(at, Bytes::npos) << id;
        // Holds for the first document as well, since the record's length and id come before its
        // text and at is above 0.
        EXPECT_GT(at, last) << id;
        last = at;
    }
    EXPECT_TRUE(onlyPackLeft());
}

TEST_F(DocumentMigration, DumpCrossingTheChunkSize) {
    // Two texts of 60 MiB: the first takes chunk 0 past 100 MiB only with the second.
    const std::string pad(60u << 20, 'p');
    writeDump(doc(R"({"type":"partmetadata","id":"big1","pad":")" + pad + R"("})") +
              doc(R"({"type":"projectdocument","id":"big2","pad":")" + pad + R"("})") +
              doc(R"({"type":"projectdocument","id":"small"})"));
    DocumentMigrationState state;
    ASSERT_TRUE(migrate(state));
    const Bytes out = packBody();
    const size_t big2 = out.find("\"big2\"");
    const size_t small = out.find("\"small\"");
    const size_t big1 = out.find("\"big1\"");
    // npos is the largest value, so a missing big2 or small fails one of the comparisons below by
    // itself. Only a missing big1, on the right-hand side, would pass unnoticed.
    ASSERT_NE(big1, Bytes::npos);
    EXPECT_LT(big2, small);
    EXPECT_LT(small, big1);
    // The expected texts have their keys in alphabetical order, id, pad, type, although the dump
    // gave type first.
    const std::vector<std::pair<std::string, std::string>> written = {
        {"big2", R"({"id":"big2","pad":")" + pad + R"(","type":"projectdocument"})"},
        {"small", R"({"id":"small","type":"projectdocument"})"},
        {"big1", R"({"id":"big1","pad":")" + pad + R"(","type":"partmetadata"})"},
    };
    Bytes expected;
    for (const auto& [id, text] : written) {
        appendU32(expected, static_cast<uint32_t>(id.size()));
        // After the id come one byte for the kind, 1 for a projectdocument and 3 for partmetadata,
        // and eight zero bytes; the length of the text and the text follow.
        expected += id + (id == "big1" ? "\x03" : "\x01") + Bytes(8, '\0');
        appendU32(expected, static_cast<uint32_t>(text.size()));
        expected += text;
    }
    expected += Bytes(4, '\0');
    // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both strings of more
    // than 120 MB on a mismatch.
    EXPECT_TRUE(out == expected) << "sizes " << out.size() << " and " << expected.size();
    EXPECT_TRUE(onlyPackLeft());
}

// Each body breaks one rule of the dump or of its documents. The migration must return false, log
// the expected CRITICAL line or none, keep the dump and leave no partial file behind.
TEST_F(DocumentMigration, Failures) {
    struct Case {
        const char* name;
        Bytes body;
        std::string message;  // the one CRITICAL line; empty: none
    };
    // Kept in a variable because the message for an unknown type repeats the whole document text.
    const std::string typeless = R"({"type":"strange","id":"s"})";
    // A size of 0 is an error in the dump, unlike in the pack, where it closes the body. In "text
    // cut" the record announces 24 bytes, but the first 10 bytes kept are 4 of size and 6 of text.
    // The two cases without a message are values that readEffectivityValues refuses.
    const Case cases[] = {
        {"size 0", doc(R"({"type":"conf","id":"c"})") + Bytes(4, '\0'), "Invalid document size"},
        {"not JSON", doc("{nope"), "Json parsing error"},
        {"JSON list", doc("[1]"), "Json parsing error"},
        {"id missing", doc(R"({"type":"conf"})"), "id is missing"},
        {"id a number", doc(R"({"type":"conf","id":3})"), "id is missing"},
        {"id empty", doc(R"({"type":"partmetadata","id":""})"), "Empty document id"},
        {"unknown type", doc(typeless), "Unexpected doc type " + typeless},
        {"type missing", doc(R"({"id":"x"})"), R"(Unexpected doc type {"id":"x"})"},
        {"link effectivity text", doc(R"({"type":"linkmetadata","id":"l","effectivity":"a"})"),
         "Unexpected effectivity value in linkmd document"},
        {"link effectivity list of texts", doc(R"({"type":"linkmetadata","id":"l","effectivity":[{},"a"]})"),
         "Unexpected effectivity"},
        {"conf effectivity real", doc(R"({"type":"conf","id":"c","effectivity":{"v":1.5}})"), ""},
        {"conf exclusion null", doc(R"({"type":"conf","id":"c","exclusion":{"v":null}})"), ""},
        {"text cut", doc(R"({"type":"conf","id":"c"})").substr(0, 10),
         "Failed to read document of 24 bytes in input stream"},
        {"size cut", doc(R"({"type":"conf","id":"c"})") + "\x05\0",
         "Failed to read document size in input stream"},
        {"huge size, few bytes", Bytes("\xff\xff\xff\xff", 4) + "{}",
         "Failed to read document of 4294967295 bytes in input stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeDump(c.body);
        DocumentMigrationState state;
        kxtest::LogCapture log;
        EXPECT_FALSE(migrate(state));
        std::vector<std::string> critical;
        for (const std::string& line : log.lines()) {
            // The prefix "CRITICAL:" has 9 characters. Lines of other levels are ignored here, so
            // they may appear beside the expected one.
            if (line.rfind("CRITICAL:", 0) == 0) critical.push_back(line.substr(9));
        }
        if (c.message.empty()) {
            EXPECT_TRUE(critical.empty());
        } else {
            // Must stop the test on a mismatch, since the next line reads element 0.
            ASSERT_EQ(critical.size(), 1u);
            EXPECT_EQ(critical[0], c.message);
        }
        EXPECT_TRUE(fs::exists(dumpPath()));
        EXPECT_TRUE(onlyPackLeft());
    }
}

// The document in the dump is valid, so each failure comes from the header alone. Unlike in the
// test above, the expected message has to be the only line logged at any level.
TEST_F(DocumentMigration, HeaderFailures) {
    struct Case {
        const char* name;
        uint32_t version, type, major, minor;
        std::string message;
    };
    // The fields stand in the order of the header words: dump version, compression type, then
    // major and minor of the database. 9.1, used by the other tests, is the accepted database
    // version.
    const Case cases[] = {
        {"dump version 2", 2, 258, 9, 1, "Invalid cdb dump version"},
        {"db 9.0", 3, 258, 9, 0, "Invalid project db version"},
        {"db 10.1", 3, 258, 10, 1, "Invalid project db version"},
        {"unknown compression", 3, 999, 9, 1, "DumpCouchDb : Fail to create decompressor device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeDump(doc(R"({"type":"conf","id":"c"})"), c.version, c.type, c.major, c.minor);
        DocumentMigrationState state;
        kxtest::LogCapture log;
        EXPECT_FALSE(migrate(state));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "CRITICAL:" + c.message);
    }
    // A short header leaves zeros: version 3, database 0.0.
    writeFile(dumpPath(), Bytes("\x03\0", 2));
    DocumentMigrationState state;
    kxtest::LogCapture log;
    EXPECT_FALSE(migrate(state));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "CRITICAL:Invalid project db version");
    // No dump: false without a message.
    fs::remove(dumpPath());
    // State and log are shared by the remaining failures, so the log is emptied before each of
    // them.
    log.clear();
    EXPECT_FALSE(migrate(state));
    EXPECT_TRUE(log.lines().empty());
    // A corrupt zlib body: the decompressor's end reports it.
    Bytes header;
    for (uint32_t word : {3u, 258u, 9u, 1u}) appendU32(header, word);
    writeFile(dumpPath(), header + "\x78\x9c garbage");
    log.clear();
    EXPECT_FALSE(migrate(state));
    ASSERT_FALSE(log.lines().empty());
    // Only the start of the last line is compared, because the rest of the message varies with the
    // device's error, and other lines may come before it.
    EXPECT_EQ(log.lines().back().rfind("CRITICAL:Fail to finalize decompressor device ", 0), 0u)
        << log.lines().back();
}

// The key effectivity becomes effectivities at every depth, changed in place.
TEST(DocumentRules, RenameEffectivityKeys) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    // A map is appended to an existing list: [1] and {"v":"x"} give [1,{"v":"x"}]. Without a list,
    // a new one is made around the map. A value that is not a map, such as "t", takes the place of
    // whatever effectivities held.
    const Case cases[] = {
        {"map into a new list", R"({"effectivity":{"v":"x"}})", R"({"effectivities":[{"v":"x"}]})"},
        {"appended to a list", R"({"effectivities":[1],"effectivity":{"v":"x"}})",
         R"({"effectivities":[1,{"v":"x"}]})"},
        {"not a list: replaced", R"({"effectivities":"s","effectivity":{}})", R"({"effectivities":[{}]})"},
        {"other value replaces", R"({"effectivities":[1],"effectivity":"t"})", R"({"effectivities":"t"})"},
        {"nested in lists and maps", R"({"a":[{"b":{"effectivity":{"k":1}}}]})",
         R"({"a":[{"b":{"effectivities":[{"k":1}]}}]})"},
        {"moved map walked too", R"({"effectivity":{"effectivity":{"z":1}}})",
         R"({"effectivities":[{"effectivities":[{"z":1}]}]})"},
        {"untouched", R"({"x":1})", R"({"x":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::kxVariant value(jsonMap(c.in));
        renameEffectivityKeys(value);
        EXPECT_EQ(value, kx::kxVariant(jsonMap(c.out)));
    }
}

// Every value ends up as a list of texts: a single text becomes a list of one, 12 becomes "12" and
// false becomes "false". An empty list stays as a key without values.
TEST(DocumentRules, ReadEffectivityValues) {
    EffectivityValues out;
    EXPECT_TRUE(
        readEffectivityValues(jsonMap(R"({"b":["z","a","z"],"a":"t","n":12,"f":false,"e":[]})"), out));
    EXPECT_EQ(out, (EffectivityValues{
                       {"a", {"t"}}, {"b", {"a", "z", "z"}}, {"e", {}}, {"f", {"false"}}, {"n", {"12"}}}));
    // out still holds the five keys from above, so this shows that the function empties it first.
    EXPECT_TRUE(readEffectivityValues({}, out));
    EXPECT_TRUE(out.empty());
    // Null, a real number and a map are refused. The keys are taken in order, so a is stored, m
    // fails and z is not reached.
    for (const char* bad : {R"({"a":"x","m":null,"z":"y"})", R"({"a":"x","m":1.5})", R"({"a":"x","m":{}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(readEffectivityValues(jsonMap(bad), out));
        EXPECT_EQ(out, (EffectivityValues{{"a", {"x"}}})) << "keys done before the bad one stay";
    }
}

// Links against configurations: each case one link (its effectivity maps) and configurations c1..
TEST(EffectivityMigration, LinksJoinTheirConfigurations) {
    struct Conf {
        const char* effectivity;  // JSON map or "" for none
        const char* exclusion;
    };
    struct Case {
        const char* name;
        std::vector<const char*> link;
        std::vector<Conf> configurations;
        std::set<int32_t> expected;
    };
    // A link joins a configuration if at least one of its maps fits. A map fits when every
    // variable named on both sides has a common value and no excluded value is among the link's.
    // So red and blue against an excluded red fails, although blue is left. In "two maps" the
    // first gives c1 and the second c1 and c3, together 1 and 3.
    const Case cases[] = {
        {"configuration without effectivity or exclusion", {R"({"c":"red"})"}, {{"", ""}}, {1}},
        {"empty link map: every configuration", {"{}"}, {{R"({"c":"x"})", R"({"c":"x"})"}, {"", ""}}, {1, 2}},
        {"shared value",
         {R"({"c":["red","blue"]})"},
         {{R"({"c":"blue"})", ""}, {R"({"c":"green"})", ""}},
         {1}},
        {"variable only in the configuration", {R"({"c":"red"})"}, {{R"({"c":"red","size":"L"})", ""}}, {1}},
        {"exclusion of one allowed value", {R"({"c":["red","blue"]})"}, {{"", R"({"c":"red"})"}}, {}},
        {"exclusion of another variable", {R"({"c":"red"})"}, {{"", R"({"size":"L"})"}}, {1}},
        {"two maps",
         {R"({"c":"a"})", R"({"c":["a","b"]})"},
         {{R"({"c":"a"})", ""}, {R"({"c":"z"})", ""}, {R"({"c":"b"})", ""}},
         {1, 3}},
        {"empty value list rejects", {R"({"c":"red"})"}, {{R"({"c":[]})", ""}}, {}},
        {"empty link list rejects", {R"({"c":[]})"}, {{R"({"c":"red"})", ""}}, {}},
        {"empty exclusion list rejects nothing", {R"({"c":"red"})"}, {{"", R"({"c":[]})"}}, {1}},
        {"number matches its digits", {R"({"n":12})"}, {{R"({"n":"12"})", ""}}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentMigrationState state;
        int index = 0;
        for (const Conf& conf : c.configurations) {
            // The index is raised inside the key, so c1 gets index 1, the number that the expected
            // sets use.
            ConfigurationRecord& record = state.configurations["c" + std::to_string(++index)];
            record.index = index;
            // Tests the first character: an empty text means that the configuration has no such
            // map, and the record keeps its empty default.
            if (*conf.effectivity) {
                ASSERT_TRUE(readEffectivityValues(jsonMap(conf.effectivity), record.effectivity));
            }
            if (*conf.exclusion) {
                ASSERT_TRUE(readEffectivityValues(jsonMap(conf.exclusion), record.exclusion));
            }
        }
        LinkEffectivityRecord& link = state.linkEffectivities["l"];
        for (const char* map : c.link) link.effectivities.push_back(kx::kxVariant(jsonMap(map)));
        ASSERT_TRUE(migrateEffectivities(state));
        EXPECT_EQ(state.linkEffectivities.at("l").configurationIndices, c.expected);
    }
}

// The error is found while the links are worked through: a is finished before b fails, and its
// result is kept although the call returns false.
TEST(EffectivityMigration, UnreadableEffectivityFails) {
    // One value is no map at all; the other is a map whose null cannot be read as a value.
    for (const kx::kxVariant& bad : {kx::kxVariant("text"), kx::kxVariant(jsonMap(R"({"c":null})"))}) {
        DocumentMigrationState state;
        state.configurations["c1"].index = 1;
        // The empty map names no variable and so fits c1, which gives a the index 1 checked at the
        // end.
        state.linkEffectivities["a"].effectivities.push_back(kx::kxVariant(jsonMap("{}")));
        state.linkEffectivities["b"].effectivities.push_back(bad);
        kxtest::LogCapture log;
        EXPECT_FALSE(migrateEffectivities(state));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "CRITICAL:Fail to parse child effectivity");
        EXPECT_EQ(state.linkEffectivities.at("a").configurationIndices, (std::set<int32_t>{1}))
            << "done before";
    }
}

}  // namespace
