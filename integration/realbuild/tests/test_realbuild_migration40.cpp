// The real build's 4.0 form (written by migrationFixturePack from the fixture's build and pool)
// migrated by "zelvorix migrate" over the 4.0-to-4.1 plug-in: checked against the pack layer, psql
// restores of both database scripts, the brotli tool, md5sum and the pool's stored geometry; damaged,
// cancelled and failing runs leave the source as it was and no database behind.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LauncherFixture.h"
#include "MigrationFixtures.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxRealBuild.h"
#include "kxSceneGraph/kxFeatureMetadata.h"
#include "kxSceneGraph/kxFileStreamMeshDriver.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "migrationCore/testsupport/MigrationTestPack.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "zelvorix/tqZelvorix.h"

namespace fs = std::filesystem;

namespace {

using kxtest::contains;
using kxtest::readFile;
using kxtest::Result;

// The fixture program reads this from the file SetUp writes with a trailing newline, while migrate
// and unpack get it directly, without one. All of them must use the same word or the pack made by
// make40 could not be opened.
const std::string kPass = "amber-quarry-58";

std::string uploadedFolder(const kxtest::realbuild::Info& build) {
    return kxtest::realbuild::directoryState() + "/builds/" + build.build + "/staticfiles";
}
std::string poolFolder(const kxtest::realbuild::Info& build) {
    return kxtest::realbuild::directoryState() + "/geometrypool/" + build.pool + "/sourcemodels";
}
std::string storeFile(const kxtest::realbuild::Info& build) {
    return kxtest::realbuild::directoryState() + "/docstore/" + build.project + ".json";
}

// Reads a little-endian word by folding in the highest byte first, so bytes 0b 00 00 00 give 11.
// The cast to unsigned char keeps a byte above 0x7f from being sign-extended into the higher bits,
// and at() throws when the word would run past the end.
uint32_t u32At(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + size_t(i)));
    return value;
}

// The records of a geometry pack from its byte table: key to data.
std::map<std::string, std::string> packRecords(const std::string& bytes) {
    std::map<std::string, std::string> records;
    // The key length comes from the pack itself, at offset 4, and the first key follows at offset
    // 8. Each record is a key, 56 bytes that start with the data size, then the data. With 16-byte
    // keys and 100 bytes of data, the first size is at 24, the data at 80 and the next key at 180.
    const uint32_t keySize = u32At(bytes, 4);
    size_t at = 8;
    while (at + keySize <= bytes.size()) {
        const std::string key = bytes.substr(at, keySize);
        at += keySize;
        if (key == std::string(keySize, '\0')) break;
        const uint32_t size = u32At(bytes, at);
        // A repeated key would replace the earlier entry, so the map's size counts distinct keys.
        // Data cut off by the end of the file comes back shorter than its stated size, because
        // substr clamps the length.
        records[key] = bytes.substr(at + 56, size);
        at += 56 + size;
    }
    return records;
}

// "metadata.docs": its 12-byte header, and its decompressed records (by the brotli tool).
std::string docsHeader(const fs::path& path) { return readFile(path.string()).substr(0, 12); }
std::string docsRecords(const fs::path& path) {
    // tail counts bytes from 1, so +13 skips exactly the 12 bytes that docsHeader returns and
    // hands brotli the start of its stream.
    return kxtest::shellOutput("tail -c +13 '" + path.string() + "' | brotli -dc");
}

// Gives two lowercase digits a byte, the form md5sum prints, so the two can be compared as text.
// Iterating as unsigned char keeps both digit indexes within 0 to 15.
std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Decompresses one "high.bin" record and reads it as a mesh stream with its metadata. The function
// returns a value, so it can only use non-fatal expectations; a caller must check the pointer
// before using it.
kx::kxPointer<kx::kxNode> loadRecord(const std::string& data) {
    zq::RegisterStreamingCoreFactories();
    std::string plain, error;
    EXPECT_TRUE(kxtest::migration::BrotliDecompress(data, plain, error)) << error;
    kx::kxIoDeviceByteContainerReadOnly device(plain.data(), plain.size());
    kx::kxFileStreamMeshDriver driver;
    kx::LoadMeshOptions options;
    options.loadMetadata = true;
    kx::kxImageCatalog images;
    std::vector<kx::kxPointer<kx::kxObject>> objects;
    EXPECT_TRUE(driver.loadMeshes(objects, device, nullptr, options, images)) << driver.getLastError();
    // Null stands for a record that holds no object or several, and the cast below also gives null
    // when the single object is not a node.
    if (objects.size() != 1) return nullptr;
    return kx::kxPointer<kx::kxNode>(kx::DynamicCast<kx::kxNode>(objects[0].get()));
}

std::string bufferBytes(const kx::kxIndexBuffer* buffer) {
    // A missing buffer gets a text of its own, so two missing buffers compare equal and a missing
    // one differs from an empty one.
    if (buffer == nullptr) return "null";
    return std::string(static_cast<const char*>(buffer->GetRawData()),
                       size_t(buffer->GetIndexQuantity()) * buffer->GetIndexSize());
}
std::string vertexBytes(const kx::kxVertexBuffer* buffer) {
    return buffer == nullptr
               ? "null"
               : std::string(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetDataSize());
}
// The feature metadata of a mesh as comparable text; "none" without one.
std::string featuresOf(const kx::kxTriMesh& mesh) {
    const kx::kxFeatureMetadata* f = mesh.getMetadata<kx::kxFeatureMetadata>();
    if (f == nullptr) return "none";
    // The slash never occurs in hex or decimal digits, so the boundaries between the five parts
    // stay clear and a byte moved from one part to the next changes the text. A missing index
    // buffer shows up as 6e756c6c, the hex of "null".
    return std::to_string(f->getLineCount()) + "/" + std::to_string(f->getArcCount()) + "/" +
           hexOf(bufferBytes(f->getSegmentIBuffer().get())) + "/" +
           hexOf(bufferBytes(f->getPrimitiveOffsetIBuffer().get())) + "/" +
           hexOf(std::string(f->getEdgeData().begin(), f->getEdgeData().end()));
}

class RealBuildMigration40 : public kxtest::Launcher {
protected:
    void SetUp() override {
        Launcher::SetUp();
        build = kxtest::realbuild::info();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an
        // unloaded build's folder names.
        ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
        kxtest::writeFile(root + "/pass", kPass + "\n");
        fs::create_directories(fs::path(userConf).parent_path());
        // Points the program at the folder of the plug-in under test; the first test then finds
        // that plug-in's name in the log and in the migration history.
        kxtest::writeFile(
            userConf, "{\"migration\": {\"pluginfolder\": \"" + std::string(KX_FERRYGATE_FOLDER) + "\"}}");
        // Starts out empty and is used by nothing but the migrate runs, so the tests can take an
        // empty folder after a run as proof that the run removed its working files.
        tmp = root + "/tmpfolder";
        fs::create_directories(tmp);
        const kx::pg::kxPostgreConnectionParameters cluster = kxtest::ClusterConnectionParameters();
        url = "pg://" + cluster.user + ":unused-word@" + cluster.host + ":" + std::to_string(cluster.port);
        // The common start of a psql command, to which databases() adds its options. -X skips the
        // user's psqlrc, whose settings could change the output that is parsed there.
        psql = "psql -X -h '" + cluster.host + "' -p " + std::to_string(cluster.port) + " -U '" +
               cluster.user + "' -d postgres";
    }

    // The 4.0 form at path, with the fixture program's extra arguments.
    void make40(const std::string& path, const std::string& extra = std::string()) {
        // The paths are in single quotes so that spaces survive the shell, but extra is left
        // unquoted on purpose: "--damage 3" has to arrive as two arguments.
        const std::string command = "'" KX_MIGRATION_FIXTURE_PACK "' build '" + uploadedFolder(build) +
                                    "' '" + poolFolder(build) + "' '" + storeFile(build) + "' '" + root +
                                    "/pass' '" + path + "' " + extra + " > '" + root + "/fixture.log' 2>&1";
        ASSERT_EQ(0, std::system(command.c_str())) << readFile(root + "/fixture.log");
    }
    std::vector<std::string> migrateArgs(const std::string& source, const std::string& destination,
                                         std::vector<std::string> extra = {}) {
        // The first seven entries are positional, so their order matters; options such as --script
        // go after them.
        std::vector<std::string> args{"zelvorix", "migrate", source, kPass, destination, url, tmp};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // The cluster's databases, by psql -l.
    std::set<std::string> databases() {
        // -t and -A drop the headings and the padding, so the database name is simply the text
        // before the first '|'.
        std::istringstream lines(kxtest::shellOutput(psql + " -l -t -A -F '|' 2>/dev/null"));
        std::set<std::string> names;
        std::string line;
        while (std::getline(lines, line)) {
            // The access privileges in psql's listing can contain line breaks. Their continuation
            // lines have no '|' and must not be taken for database names.
            if (!line.empty() && line.find('|') != std::string::npos)
                names.insert(line.substr(0, line.find('|')));
        }
        return names;
    }
    // Unpacks with the pack layer directly instead of running the program. A fatal assertion only
    // returns from this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE before
    // reading the folder.
    void unpack(const std::string& pack, const fs::path& folder) {
        kx::kxVariant::kxVariantMapImpl header, info;
        uint32_t version = 0;
        bool accepted = false;
        std::string error;
        ASSERT_TRUE(tq::zelvorix::UnPackBuildFolderUtf8(pack, kPass, folder.string(), nullptr, header, &info,
                                                        &version, &accepted, error, kxtest::NeverCancel()))
            << error;
        // The 4.0 source and the migrated result both go through here, so the pack's own version
        // is expected to be 4 on either side of the migration.
        EXPECT_EQ(version, 4u);
    }
    // A failed run: 249, no destination, the source as it was, the working folder cleared, no new
    // database.
    void expectFailedRun(const Result& r, const std::string& source, const std::string& sourceBytes,
                         const std::string& destination, const std::set<std::string>& before) {
        // Failing and cancelled runs share this check, so both have to end with the same exit
        // code.
        EXPECT_EQ(r.exitCode, 249) << r.out << r.err;
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_EQ(readFile(source), sourceBytes);
        EXPECT_TRUE(fs::is_empty(tmp));
        // A database of a concurrent run goes when that run ends; one of this run would stay.
        std::vector<std::string> left;
        // Polls for up to 240 rounds of half a second, about two minutes, and stops at the first
        // listing with nothing left over. The list is cleared each round, so only the latest
        // listing counts.
        for (int wait = 0; wait < 240; ++wait) {
            left.clear();
            for (const std::string& name : databases()) {
                // Only names that start with "migration_" and were not there before the run count,
                // so databases that other tests create under other prefixes cannot fail this one.
                if (before.count(name) == 0 && name.rfind("migration_", 0) == 0) left.push_back(name);
            }
            if (left.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
    }

    kxtest::realbuild::Info build;
    std::string tmp, url, psql;
};

}  // namespace

// Works from the outside in: exit code and log, the checksum, then the unpacked database,
// documents and geometry. The result is finally used as the source of a second migration, so it
// must stay in place until the end.
TEST_F(RealBuildMigration40, MigratesTheFourZeroFormWhole) {
    const std::string source = root + "/build40.zelvorix", destination = root + "/build41.zelvorix";
    make40(source);
    const std::string sourceBytes = readFile(source);

    Result r = run(migrateArgs(source, destination));
    // Fatal, because everything below reads the destination; the log is printed since it holds the
    // reason for a failure.
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << readFile(destination + ".log");
    EXPECT_EQ(readFile(source), sourceBytes);
    EXPECT_TRUE(fs::is_empty(tmp));
    const std::string log = readFile(destination + ".log");
    EXPECT_TRUE(contains(log, "Migrating with libFerrygate.mmp")) << log;
    EXPECT_TRUE(contains(log, " sub-geometries:\n")) << log;
    EXPECT_TRUE(contains(log, "Feature migration 4.0 -> 4.1")) << log;

    r = run({"zelvorix", "checkintegrity", destination});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string packed = readFile(destination);
    // Keeps the subtraction of 16 below from wrapping around on a short file.
    ASSERT_GT(packed.size(), 16u);
    // The pack ends in the raw 16-byte MD5 of everything before it. head -c -16 leaves those bytes
    // out, and the first 32 characters of md5sum's output are the digest without the file name.
    // This checks the trailer independently of checkintegrity.
    EXPECT_EQ(kxtest::shellOutput("head -c -16 '" + destination + "' | md5sum").substr(0, 32),
              hexOf(packed.substr(packed.size() - 16)));

    const fs::path before = root + "/unpacked40", after = root + "/unpacked41";
    ASSERT_NO_FATAL_FAILURE(unpack(source, before));
    ASSERT_NO_FATAL_FAILURE(unpack(destination, after));

    // The database: the 4.1 build's rows, the properties with one history entry more.
    kxtest::ScratchDatabase uploaded, migrated;
    ASSERT_TRUE(uploaded.create("realbuild40_uploaded"));
    ASSERT_TRUE(migrated.create("realbuild40_migrated"));
    // The reference is the database the build uploaded, not the one in the 4.0 pack, so migrating
    // must lead back to the 4.1 contents.
    ASSERT_TRUE(uploaded.restoreBrotli(uploadedFolder(build) + "/data.pg"))
        << readFile(uploaded.folder() + "/psql.log");
    ASSERT_TRUE(migrated.restoreBrotli((after / "staticfiles/data.pg").string()))
        << readFile(migrated.folder() + "/psql.log");
    const std::string propertiesQuery = R"(SELECT jsondata::text FROM "Skimwave"."BuildProperties")";
    const auto uploadedProperties = uploaded.query(propertiesQuery),
               migratedProperties = migrated.query(propertiesQuery);
    ASSERT_EQ(uploadedProperties.size(), 1u);
    ASSERT_EQ(migratedProperties.size(), 1u);
    rapidjson::Document expected, got;
    expected.Parse(uploadedProperties[0][0].value_or("").c_str());
    got.Parse(migratedProperties[0][0].value_or("").c_str());
    // The member is tested before it is indexed, since rapidjson does not allow operator[] on a
    // missing name.
    ASSERT_TRUE(got.IsObject() && got.HasMember("migrationhistory") && got["migrationhistory"].IsArray());
    ASSERT_EQ(got["migrationhistory"].Size(), 1u);
    const rapidjson::Value& entry = got["migrationhistory"][0];
    EXPECT_EQ(std::string(entry["module"].GetString()), "libFerrygate.mmp");
    // The history is the one expected difference, so it is taken out of both documents before
    // comparing. Rapidjson compares objects without regard to member order.
    got.RemoveMember("migrationhistory");
    expected.RemoveMember("migrationhistory");
    EXPECT_TRUE(got == expected) << migratedProperties[0][0].value_or("");
    // The properties were compared above and still differ in their history, so both tables are
    // emptied to let the remaining contents be compared as a whole.
    for (kxtest::ScratchDatabase* db : {&uploaded, &migrated}) {
        EXPECT_TRUE(db->connection().execute(R"(DELETE FROM "Skimwave"."BuildProperties")"));
    }
    EXPECT_EQ(migrated.tableContents(), uploaded.tableContents());

    // "metadata.docs": the same documents under database version 11.0.
    EXPECT_EQ(hexOf(docsHeader(after / "staticfiles/metadata.docs")), "040000000b00000000000000");
    EXPECT_EQ(hexOf(docsHeader(before / "staticfiles/metadata.docs")), "040000000a00000000000000");
    const std::string docs = docsRecords(after / "staticfiles/metadata.docs");
    // Without a minimum size, two failed decompressions would both give nothing and pass the
    // comparison below.
    EXPECT_GT(docs.size(), 1000u);
    EXPECT_EQ(docs, docsRecords(before / "staticfiles/metadata.docs"));

    // "high.bin": every record loads, with features recomputed; where both cleaners left a mesh as
    // the pool stores it, its features are the conversion's.
    const auto oldRecords = packRecords(readFile((before / "staticfiles/high.bin").string()));
    const auto newRecords = packRecords(readFile((after / "staticfiles/high.bin").string()));
    // Equal counts, together with the lookup of every new key among the old ones below, mean that
    // both packs hold exactly the same keys.
    ASSERT_EQ(newRecords.size(), oldRecords.size());
    size_t compared = 0, withFeatures = 0;
    for (const auto& [key, data] : newRecords) {
        // The encoded key is also the name of the record's folder in the pool, so a failure names
        // the stored model to look at.
        SCOPED_TRACE(kx::base64Encode(key.data(), key.size(), kx::Base64CharSet::UrlSafeUnpadded));
        ASSERT_EQ(oldRecords.count(key), 1u);
        kx::kxPointer<kx::kxNode> node = loadRecord(data);
        ASSERT_TRUE(node);
        EXPECT_NE(node->getMetadata<zq::SourceModelPsMetadata>(), nullptr);
        kx::kxPointer<kx::kxObject> stored;
        std::string error;
        const std::string poolFile =
            poolFolder(build) + "/" +
            kx::base64Encode(key.data(), key.size(), kx::Base64CharSet::UrlSafeUnpadded) +
            "/sourcemodeldata.bin";
        ASSERT_TRUE(zq::GeometryDriverHelper::loadData(poolFile, stored, nullptr, true, &error)) << error;
        std::vector<kx::kxTriMesh*> meshes, storedMeshes;
        kx::kxMeshUtils::GetMeshes(meshes, node.get(), false);
        kx::kxMeshUtils::GetMeshes(storedMeshes, kx::DynamicCast<kx::kxSpatial>(stored.get()), false);
        // Meshes are paired by position, up to the shorter list.
        for (size_t i = 0; i < meshes.size() && i < storedMeshes.size(); ++i) {
            // Adds one for each mesh with features, counted before any pair is skipped, so it also
            // covers meshes that differ from the pool's.
            withFeatures += meshes[i]->getMetadata<kx::kxFeatureMetadata>() != nullptr;
            const kx::kxFeatureMetadata* conversion = storedMeshes[i]->getMetadata<kx::kxFeatureMetadata>();
            if (conversion == nullptr) continue;
            // Features can only be expected to match over identical index and vertex bytes; a mesh
            // that cleaning changed in either place is passed over, not failed.
            if (bufferBytes(meshes[i]->getIBuffer()) != bufferBytes(storedMeshes[i]->getIBuffer()) ||
                vertexBytes(meshes[i]->getVBuffer()) != vertexBytes(storedMeshes[i]->getVBuffer())) {
                continue;
            }
            EXPECT_EQ(featuresOf(*meshes[i]), featuresOf(*storedMeshes[i])) << "mesh " << i;
            ++compared;
        }
    }
    // Pairs are skipped for several reasons above, so this makes sure that at least one was really
    // compared.
    EXPECT_GT(compared, 0u);
    EXPECT_GT(withFeatures, 0u);

    // Migrated again: already current.
    r = run(migrateArgs(destination, root + "/again.zelvorix"));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(readFile(root + "/again.zelvorix.log"), "The build is current already"));
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(RealBuildMigration40, DamagedRecordAndFailingScriptsLeaveNothing) {
    const std::string source = root + "/damaged40.zelvorix", whole = root + "/build40.zelvorix";
    // Only this pack is damaged. The script cases use the undamaged one, so that the script alone
    // can make them fail.
    make40(source, "--damage 3");
    make40(whole);
    const std::string sourceBytes = readFile(source), wholeBytes = readFile(whole);
    kxtest::writeFile(root + "/loop.lua", "return function(doc) while true do end end\n");
    // pcall catches the error raised in the inner loop and the outer loop starts it again, so this
    // run ends only if the budget also stops a script that has already caught its error once.
    kxtest::writeFile(root + "/pcall.lua",
                      "return function(doc) while true do pcall(function() while true do end end) end end\n");
    // This function would return the document unchanged if it finished, so only a limit can fail
    // it. The expected message is the memory one, so the cap has to be reached before the
    // instruction budget runs out.
    kxtest::writeFile(
        root + "/hog.lua",
        "return function(doc) local t = {} for i = 1, 100000000 do t[i] = i end return doc end\n");
    struct Case {
        const char* name;
        std::string source, sourceBytes;
        std::vector<std::string> extra;
        std::string message;  // in the log
    };
    const Case cases[] = {
        {"a record cut short", source, sourceBytes, {}, "Fail to parse geometry data (source model '"},
        {"a script past its instruction budget",
         whole,
         wholeBytes,
         {"--script", root + "/loop.lua"},
         "instruction budget of "},
        {"a script whose pcall swallows the budget error",
         whole,
         wholeBytes,
         {"--script", root + "/pcall.lua"},
         "instruction budget of "},
        {"a script past its memory cap",
         whole,
         wholeBytes,
         {"--script", root + "/hog.lua"},
         " bytes reached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string destination = root + "/out.zelvorix";
        // All cases write to the same destination, and two of them expect the same message; a log
        // left from the case before could otherwise satisfy this one.
        fs::remove(destination + ".log");
        const std::set<std::string> before = databases();
        const Result r = run(migrateArgs(c.source, destination, c.extra));
        expectFailedRun(r, c.source, c.sourceBytes, destination, before);
        const std::string log = readFile(destination + ".log");
        EXPECT_TRUE(contains(log, c.message)) << log;
        // Only the damaged record runs without a script. Its log must lack the sub-geometries line
        // that the complete migration in the first test writes.
        if (c.extra.empty()) {
            EXPECT_FALSE(contains(log, " sub-geometries:\n")) << log;
        }
    }
}

// Both runs start from the same source, so any difference between their documents comes from
// passing them through the script.
TEST_F(RealBuildMigration40, IdentityScriptKeepsTheDocuments) {
    const std::string source = root + "/build40.zelvorix";
    make40(source);
    kxtest::writeFile(root + "/identity.lua", "return function(doc, id, kind) return doc end\n");
    const std::string plain = root + "/plain.zelvorix", scripted = root + "/scripted.zelvorix";
    Result r = run(migrateArgs(source, plain));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = run(migrateArgs(source, scripted, {"--script", root + "/identity.lua"}));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << readFile(scripted + ".log");
    ASSERT_NO_FATAL_FAILURE(unpack(plain, root + "/plain"));
    ASSERT_NO_FATAL_FAILURE(unpack(scripted, root + "/scripted"));
    // Record by record: the same ids, kinds and stamps, documents equal as JSON.
    const std::string a = docsRecords(root + "/plain/staticfiles/metadata.docs");
    const std::string b = docsRecords(root + "/scripted/staticfiles/metadata.docs");
    // Each side keeps its own offset, because equal JSON may be written with a different length.
    size_t at = 0, bt = 0, count = 0;
    while (at + 4 <= a.size() && bt + 4 <= b.size()) {
        const uint32_t idSize = u32At(a, at);
        ASSERT_EQ(idSize, u32At(b, bt));
        if (idSize == 0) break;
        ASSERT_EQ(a.substr(at + 4, idSize + 9), b.substr(bt + 4, idSize + 9));  // id, kind, stamp
        // The size follows the 4-byte id length, the id and 9 bytes of kind and stamp. With a
        // 20-byte id it is at 33 and the document at 37; a document of 100 bytes puts the next
        // record at 137.
        const uint32_t sizeA = u32At(a, at + 13 + idSize), sizeB = u32At(b, bt + 13 + idSize);
        rapidjson::Document da, db;
        // The length is passed because the document is not null-terminated: the next record
        // follows directly.
        da.Parse(a.data() + at + 17 + idSize, sizeA);
        db.Parse(b.data() + bt + 17 + idSize, sizeB);
        EXPECT_FALSE(da.HasParseError());
        EXPECT_TRUE(da == db) << a.substr(at + 17 + idSize, sizeA);
        at += 17 + idSize + sizeA;
        bt += 17 + idSize + sizeB;
        ++count;
    }
    // Shows that the loop went through a real number of records and did not stop at once on a
    // short or empty stream.
    EXPECT_GT(count, 100u);
}

TEST_F(RealBuildMigration40, CancelMidPackLeavesNothing) {
    // Enough generated geometry that the feature migration runs for a while.
    const std::string source = root + "/big40.zelvorix", destination = root + "/out.zelvorix";
    make40(source, "--grid 120 40000");
    const std::string sourceBytes = readFile(source);
    const std::set<std::string> before = databases();
    const pid_t pid = start(migrateArgs(source, destination), root + "/migrate.out");
    // Cancelled once the new pack is being written.
    EXPECT_TRUE(kxtest::appearsBelow(tmp, "high.bin.new")) << "the feature migration was not seen running";
    // The result is put together by hand because the program was started in the background;
    // expectFailedRun can then treat the cancelled run like any failed one.
    Result r;
    r.exitCode = finish(pid, SIGINT);
    r.out = readFile(root + "/migrate.out");
    expectFailedRun(r, source, sourceBytes, destination, before);
    const std::string log = readFile(destination + ".log");
    // A complete run logs this line, so its absence shows that the signal arrived before the
    // geometry was done.
    EXPECT_FALSE(contains(log, " sub-geometries:\n")) << log;
}
