// The real build packed as the tool's current pack: its database script restored in-process and
// dumped back holds psql's rows, and "zelvorix migrate" over the 4.0-to-4.1 plug-in finds it current
// and repacks the same files; given metadata documents, the --script step edits them.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "LauncherFixture.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxPgDatabase/kxPostgreDump.h"
#include "kxPgDatabase/kxPostgreRestore.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxRealBuild.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "migrationCore/testsupport/MigrationTestPack.h"
#include "zelvorix/tqZelvorix.h"

namespace fs = std::filesystem;

namespace {

using kxtest::contains;
using kxtest::readFile;
using kxtest::Result;

const std::string kPass = "quartz-meadow-17";

// The files the build uploaded (its "staticfiles" folder).
std::string uploadedFolder(const kxtest::realbuild::Info& build) {
    return kxtest::realbuild::directoryState() + "/builds/" + build.build + "/staticfiles";
}

// Relative path to bytes of every file under folder.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
    // Directories get no entry, so comparing two such maps says nothing about empty folders; keys
    // are relative, so trees under different roots can be compared.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
    }
    return files;
}

// Metadata documents as "metadata.docs" holds them: id, kind, stamp and JSON per record.
struct Doc {
    // An empty id cannot be stored: a zero id length is what ends the record list.
    std::string id;
    uint8_t kind;
    uint64_t stamp;
    std::string json;
};

// Writes the low byte first: 11 over 4 bytes becomes 0B 00 00 00. Bits above the given width are
// dropped.
void appendLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
// The reverse of appendLe, from the highest byte down: 2A 00 00 00 gives 42. Reading past the end
// throws through at(), so a record cut short cannot yield a made-up number.
uint64_t readLe(const std::string& in, size_t at, int bytes) {
    uint64_t value = 0;
    // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended and spoiling
    // the higher bits.
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in.at(at + i));
    return value;
}

// A file version 11.0 pack: the header, then the records compressed by the brotli tool.
void writeMetadataDocs(const fs::path& path, const std::vector<Doc>& docs) {
    std::string plain;
    for (const Doc& d : docs) {
        // A record is 23 fixed bytes plus its id and JSON less nothing else: the "part-2" document
        // further down takes 4 + 6 + 1 + 8 + 4 + 24 = 47 bytes.
        appendLe(plain, d.id.size(), 4);
        plain += d.id;
        plain.push_back(static_cast<char>(d.kind));
        appendLe(plain, d.stamp, 8);
        appendLe(plain, d.json.size(), 4);
        plain += d.json;
    }
    // A zero where the next id length would stand ends the list; readMetadataDocs stops on it.
    appendLe(plain, 0, 4);
    // The brotli tool works on files, so both helpers lie beside the target. They must be gone
    // before the folder is packed, or they would end up in the pack.
    const std::string plainPath = path.string() + ".plain", packed = path.string() + ".br";
    kxtest::writeFile(plainPath, plain);
    // ASSERT_EQ needs a function that returns void; readMetadataDocs returns a value and therefore
    // uses EXPECT_EQ for the same check.
    ASSERT_EQ(0, std::system(("brotli -f -o '" + packed + "' '" + plainPath + "'").c_str()));
    std::string header;
    // Three numbers of 4 bytes each, left uncompressed before the brotli stream: 04 00 00 00, 0B
    // 00 00 00, 00 00 00 00. The reader cuts off exactly these 12 bytes before it decompresses.
    appendLe(header, 4, 4);
    appendLe(header, 11, 4);
    appendLe(header, 0, 4);
    kxtest::writeFile(path.string(), header + readFile(packed));
    fs::remove(plainPath);
    fs::remove(packed);
}

// The records of a pack, decompressed by the brotli tool; header: its first 12 bytes.
std::vector<Doc> readMetadataDocs(const fs::path& path, std::string& header) {
    const std::string bytes = readFile(path.string());
    header = bytes.substr(0, 12);
    const std::string packed = path.string() + ".read.br", plainPath = path.string() + ".read";
    // substr throws when its start lies beyond the end, so the offset is capped at the size; a
    // file shorter than the header gives an empty stream and a failed brotli check.
    kxtest::writeFile(packed, bytes.substr(std::min<size_t>(12, bytes.size())));
    EXPECT_EQ(0, std::system(("brotli -f -d -o '" + plainPath + "' '" + packed + "'").c_str()));
    const std::string plain = readFile(plainPath);
    std::vector<Doc> docs;
    size_t at = 0;
    // Ends at the zero length, or when fewer than 4 bytes remain, so plain data without the
    // terminator still gives the records read so far.
    while (at + 4 <= plain.size()) {
        const size_t idSize = readLe(plain, at, 4);
        at += 4;
        if (idSize == 0) break;
        Doc d;
        d.id = plain.substr(at, idSize);
        at += idSize;
        d.kind = static_cast<uint8_t>(plain.at(at++));
        d.stamp = readLe(plain, at, 8);
        at += 8;
        const size_t size = readLe(plain, at, 4);
        at += 4;
        d.json = plain.substr(at, size);
        at += size;
        docs.push_back(d);
    }
    return docs;
}

// Text that does not parse makes the result false. rapidjson compares object members by name
// whatever their order, so it does not matter where a script's new member is placed; array order
// does count.
bool sameJson(const std::string& a, const std::string& b) {
    rapidjson::Document da, db;
    da.Parse(a.data(), a.size());
    db.Parse(b.data(), b.size());
    return !da.HasParseError() && !db.HasParseError() && da == db;
}

class RealBuildMigration : public kxtest::Launcher {
protected:
    void SetUp() override {
        Launcher::SetUp();
        build = kxtest::realbuild::info();
        ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
        // Checked here so that a missing upload stops the test at once with the folder's name, not
        // later inside a restore.
        ASSERT_TRUE(fs::is_regular_file(uploadedFolder(build) + "/data.pg")) << uploadedFolder(build);
    }

    // The build's files as a file version 4 pack, as the tool packs a current build.
    // docs: written as "staticfiles/metadata.docs" when not empty.
    std::string pack(const std::vector<Doc>& docs = {}) {
        const fs::path content = root + "/content";
        fs::create_directories(content);
        // The pack is made from a copy, so adding documents leaves the shared uploaded files
        // untouched for other tests. The copy also stays on disk, and the script test reads the
        // written "metadata.docs" header from it.
        fs::copy(uploadedFolder(build), content / "staticfiles", fs::copy_options::recursive);
        if (!docs.empty()) writeMetadataDocs(content / "staticfiles/metadata.docs", docs);
        kx::kxVariant::kxVariantMapImpl header, info;
        header["buildid"] = kx::kxVariant(build.build);
        header["buildversion"] = kx::kxVariant(std::string("11.0"));
        const std::string path = root + "/build.zelvorix";
        std::string error;
        // The 4 is the file version that the unpacking test expects back. The function returns a
        // path, so a failure is recorded by EXPECT_TRUE and does not end the test here.
        EXPECT_TRUE(tq::zelvorix::WritePackFromFolderUtf8(content.string(), header, info, kPass, path, 4,
                                                          error, kxtest::NeverCancel()))
            << error;
        return path;
    }

    // Points the user configuration at the plug-in folder. Call it before run, since the started
    // command is what needs the setting.
    void usePlugin() {
        fs::create_directories(fs::path(userConf).parent_path());
        kxtest::writeFile(
            userConf, "{\"migration\": {\"pluginfolder\": \"" + std::string(KX_FERRYGATE_FOLDER) + "\"}}");
    }
    std::string clusterUrl() const {
        const kx::pg::kxPostgreConnectionParameters cluster = kxtest::ClusterConnectionParameters();
        return "pg://" + cluster.user + ":unused-word@" + cluster.host + ":" + std::to_string(cluster.port);
    }

    // Set in SetUp; pack and uploadedFolder depend on its build id.
    kxtest::realbuild::Info build;
};

}  // namespace

TEST_F(RealBuildMigration, DatabaseScriptRestoredInProcessAndDumpedBackHoldsPsqlsRows) {
    const std::string script = uploadedFolder(build) + "/data.pg";
    // "peer" is filled by psql and serves as the reference, "ours" by the in-process restore, and
    // "again" by psql from the dump taken of "ours". Comparing both with "peer" tells a restore
    // error from a dump error.
    kxtest::ScratchDatabase peer, ours, again;
    ASSERT_TRUE(peer.create("realbuild_psql"));
    ASSERT_TRUE(ours.create("realbuild_ours"));
    ASSERT_TRUE(again.create("realbuild_again"));
    ASSERT_TRUE(peer.restoreBrotli(script)) << readFile(peer.folder() + "/psql.log");
    const std::string expected = peer.tableContents();
    // Without this, restores that produced nothing at all would compare equal and pass.
    ASSERT_FALSE(expected.empty());

    std::string error;
    {
        // The block ends the stream's life before the restored tables are compared.
        kx::kxIoDeviceFileStream file(script, kx::kxIoDevice::Read, false);
        ASSERT_TRUE(kx::pg::RestoreDumpScript(file, kx::kxIoDeviceDelegable::Brotli, uint64_t(1) << 32,
                                              ours.connection(), nullptr, error))
            << error;
    }
    EXPECT_EQ(ours.tableContents(), expected);

    const std::string back = ours.folder() + "/back.pg";
    {
        kx::kxIoDeviceFileStream file(back, kx::kxIoDevice::Write, true);
        kx::pg::kxPostgreDump writer;
        // Order matters: begin attaches the output file, DumpDatabase fills it, end completes the
        // dump, and the file is closed before psql reads it below.
        ASSERT_TRUE(writer.dumpFromMemoryBegin(kx::kxIoDeviceDelegable::Brotli, 5, &file));
        ASSERT_TRUE(kx::pg::DumpDatabase(ours.connection(), writer, nullptr, error)) << error;
        ASSERT_TRUE(writer.dumpFromMemoryEnd()) << writer.getErrorText();
        ASSERT_TRUE(file.close());
    }
    ASSERT_TRUE(again.restoreBrotli(back)) << readFile(again.folder() + "/psql.log");
    EXPECT_EQ(again.tableContents(), expected);
}

TEST_F(RealBuildMigration, MigrateFindsTheBuildCurrentAndRepacksTheSameFiles) {
    const std::string source = pack();
    // Kept to show after the run that the migration only read its source.
    const std::string sourceBytes = readFile(source);
    usePlugin();
    const std::string url = clusterUrl();
    const std::string tmp = root + "/tmpfolder", destination = root + "/migrated.zelvorix";
    // The working folder starts out empty, so the is_empty check below shows that the command
    // cleaned up after itself.
    fs::create_directories(tmp);

    Result r = run({"zelvorix", "migrate", source, kPass, destination, url, tmp});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string log = readFile(destination + ".log");
    // A build that needs no step is still repacked; the log, written beside the destination, is
    // where this outcome can be told from a real migration.
    EXPECT_TRUE(contains(log, "The build is current already")) << log;
    EXPECT_EQ(readFile(source), sourceBytes);
    EXPECT_TRUE(fs::is_empty(tmp));
    r = run({"zelvorix", "checkintegrity", destination});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // Unpacked by the pack layer: the uploaded files as they were, the database script dumped anew
    // and restored by psql to the rows of the uploaded one.
    kx::kxVariant::kxVariantMapImpl header, info;
    uint32_t version = 0;
    bool accepted = false;
    std::string error;
    const fs::path unpacked = root + "/unpacked";
    ASSERT_TRUE(tq::zelvorix::UnPackBuildFolderUtf8(destination, kPass, unpacked.string(), nullptr, header,
                                                    &info, &version, &accepted, error, kxtest::NeverCancel()))
        << error;
    EXPECT_EQ(version, 4u);
    EXPECT_EQ(header["buildid"].toString(), build.build);
    std::map<std::string, std::string> expected = filesUnder(uploadedFolder(build));
    std::map<std::string, std::string> repacked = filesUnder(unpacked / "staticfiles");
    // Tested before the erase, because erasing a missing key does nothing and would hide a lost
    // script.
    ASSERT_EQ(repacked.count("data.pg"), 1u);
    // The script is dumped anew, so its bytes may differ; it is left out here and compared by
    // restored rows at the end.
    expected.erase("data.pg");
    repacked.erase("data.pg");
    // Equal sizes together with the loop over expected names rule out both missing and additional
    // files.
    EXPECT_EQ(repacked.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        // The count comes first so that operator[] is not reached for a missing name, which it
        // would insert as an empty entry.
        EXPECT_TRUE(repacked.count(name) == 1 && repacked[name] == bytes) << name;
    }

    kxtest::ScratchDatabase uploaded, migrated;
    ASSERT_TRUE(uploaded.create("realbuild_uploaded"));
    ASSERT_TRUE(migrated.create("realbuild_migrated"));
    ASSERT_TRUE(uploaded.restoreBrotli(uploadedFolder(build) + "/data.pg"))
        << readFile(uploaded.folder() + "/psql.log");
    ASSERT_TRUE(migrated.restoreBrotli((unpacked / "staticfiles/data.pg").string()))
        << readFile(migrated.folder() + "/psql.log");
    EXPECT_EQ(migrated.tableContents(), uploaded.tableContents());
}

TEST_F(RealBuildMigration, ScriptEditsTheMetadataDocumentsOfTheCurrentBuild) {
    // The first stamp has eight different bytes, so a cut or swapped stamp would show. The JSON
    // holds a fraction, a null and nested arrays, values that a trip through Lua could change.
    const std::vector<Doc> docs = {
        {"part-1", 1, 0x0102030405060708ull, "{\"name\":\"bracket\",\"mass\":2.5,\"tags\":[\"a\",null]}"},
        {"part-2", 3, 42, "{\"nested\":{\"x\":[1,[2]]}}"},
    };
    const std::string source = pack(docs);
    const std::string sourceBytes = readFile(source);
    usePlugin();
    const std::string tmp = root + "/tmpfolder";
    fs::create_directories(tmp);
    // For "part-1" of kind 1 this sets origin to "part-1:1"; the other script raises an error on
    // the first document it gets.
    kxtest::writeFile(root + "/edit.lua",
                      "return function(doc, id, kind) doc.origin = id .. ':' .. kind return doc end\n");
    kxtest::writeFile(root + "/boom.lua", "return function(doc) error('boom') end\n");

    struct Case {
        const char* name;
        const char* script;
        int code;
        std::string message;  // in the command's output or its log
    };
    const Case cases[] = {
        {"edit", "edit.lua", 0, "The build is current already"},
        {"failing script", "boom.lua", 249, "Fail to run the migration script: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string destination = root + "/scripted.zelvorix";
        // Both cases use the same destination. A pack or log left by the first would spoil the
        // second's checks for a missing file and for its message.
        fs::remove(destination);
        fs::remove(destination + ".log");
        const Result r = run({"zelvorix", "migrate", source, kPass, destination, clusterUrl(), tmp,
                              "--script", root + "/" + c.script});
        EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err + readFile(destination + ".log"), c.message))
            << r.out << r.err << readFile(destination + ".log");
        EXPECT_EQ(readFile(source), sourceBytes);
        EXPECT_TRUE(fs::is_empty(tmp));
        // The destination exists exactly when the command succeeded; a failing script leaves no
        // pack, so the rest of the loop body is skipped for it.
        EXPECT_EQ(fs::exists(destination), c.code == 0);
        if (c.code != 0) continue;

        kx::kxVariant::kxVariantMapImpl header, info;
        uint32_t version = 0;
        bool accepted = false;
        std::string error;
        const fs::path unpacked = root + "/scripted";
        fs::remove_all(unpacked);
        ASSERT_TRUE(tq::zelvorix::UnPackBuildFolderUtf8(destination, kPass, unpacked.string(), nullptr,
                                                        header, &info, &version, &accepted, error,
                                                        kxtest::NeverCancel()))
            << error;
        std::string docsHeader;
        const std::vector<Doc> out = readMetadataDocs(unpacked / "staticfiles/metadata.docs", docsHeader);
        // Compared with the file that pack wrote into the content folder: editing documents must
        // not change the format and version numbers.
        EXPECT_EQ(docsHeader, readFile(root + "/content/staticfiles/metadata.docs").substr(0, 12));
        ASSERT_EQ(out.size(), docs.size());
        EXPECT_EQ(out[0].id, "part-1");
        EXPECT_EQ(out[0].kind, 1);
        EXPECT_EQ(out[0].stamp, 0x0102030405060708ull);
        EXPECT_TRUE(sameJson(
            out[0].json, "{\"name\":\"bracket\",\"mass\":2.5,\"tags\":[\"a\",null],\"origin\":\"part-1:1\"}"))
            << out[0].json;
        EXPECT_EQ(out[1].stamp, 42u);
        EXPECT_TRUE(sameJson(out[1].json, "{\"nested\":{\"x\":[1,[2]]},\"origin\":\"part-2:3\"}"))
            << out[1].json;
        // A file the script has nothing to do with comes through byte for byte.
        EXPECT_EQ(readFile((unpacked / "staticfiles/visiblers.bin.br").string()),
                  readFile(uploadedFolder(build) + "/visiblers.bin.br"));
    }
}
