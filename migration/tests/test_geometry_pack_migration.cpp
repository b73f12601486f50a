// The geometry pack step: old packs appended here from the index layout, their records universal
// streams framed here around scene object files under Python's zlib (and the golden Raw record);
// the new "high.bin" cut apart by scripts/pack_records.py, each record's data decoded by the brotli
// program and loaded by the scene object file driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "MigrationFixtures.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxFileStreamMeshDriver.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from33to40/GeometryPackMigration.h"
#include "skimwaveCore/SourceModelPsMetadata.h"

namespace fs = std::filesystem;
using tq::migration::MigrationContext;
using tq::migration::MigrationParameters;
using tq::migration::ferrylock::GeometryPackMigration;

namespace {

using Bytes = std::string;

// The low byte goes first whatever the host's byte order: 258 becomes 02 01 00 00.
void appendU32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
// A file that cannot be opened gives an empty string rather than a failure, so a missing file
// shows up only in the comparisons made on the result.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const fs::path kTests = fs::path(KX_MIGRATION_TEST_DIR);

// A scene object file of the given nodes, by the landed scene object file driver.
Bytes sceneFile(const std::vector<std::string>& names) {
    // Each name becomes one top-level node, so the number of names is the number of geometries the
    // step will count in the record; two names build the "two objects" failure further down.
    std::vector<kx::kxPointer<kx::kxObject>> objects;
    for (const std::string& name : names) {
        kx::kxPointer<kx::kxObject> node(new kx::kxNode());
        node->SetName(name);
        objects.push_back(node);
    }
    // The device writes straight into out, which is therefore declared first and returned once the
    // driver is done.
    Bytes out;
    kx::kxIoDeviceByteContainer<std::string> device(out);
    kx::kxFileStreamMeshDriver driver;
    EXPECT_TRUE(driver.saveMeshes(objects, device, nullptr, kx::SaveMeshOptions())) << driver.getLastError();
    return out;
}

// A 3.3 record: universal stream header naming zip, then the scene object file through Python's zlib.
Bytes zipRecordOf(const fs::path& scratch, const Bytes& file) {
    // The scratch file is rewritten on each call and Python has finished with it when the shell
    // output is back, so several records can be built through the same path. The path stands in
    // single quotes on the command line and must not contain one itself.
    writeFile(scratch, file);
    // The header takes 16 bytes, four letters and three 32-bit values, and the zlib stream follows
    // it directly.
    Bytes out = "KXUS";
    appendU32(out, 1);
    appendU32(out, 1);
    appendU32(out, 258);
    return out +
           kxtest::shellOutput(
               "python3 -c \"import sys,zlib;sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],'rb')"
               ".read()))\" '" +
               scratch.string() + "'");
}
Bytes zipRecord(const fs::path& scratch, const std::vector<std::string>& names) {
    return zipRecordOf(scratch, sceneFile(names));
}

// One row of the old index, written as three 32-bit values in this order, hence 12 bytes a row.
// The offset counts from the start of the file that the row names.
struct Entry {
    uint32_t file, offset, size;
};

// The names each record of a "high.bin" holds, by key hex; false when the pack does not read whole.
bool readNewPack(const fs::path& pack, const fs::path& out,
                 std::map<std::string, std::vector<std::string>>& names) {
    fs::create_directories(out);
    // The script prints one line of six fields per record and then "end", and leaves the still
    // compressed data of record n in "n.data" under the out folder. A script that stops half way
    // prints no "end", and this function then returns false even if the records before it were
    // good.
    std::istringstream lines(kxtest::shellOutput("python3 '" +
                                                 (kTests / "scripts" / "pack_records.py").string() + "' '" +
                                                 pack.string() + "' '" + out.string() + "'"));
    std::string line;
    bool ended = false;
    while (std::getline(lines, line)) {
        if (line == "end") {
            ended = true;
            break;
        }
        std::istringstream fields(line);
        std::string n, key, md5, sha;
        uint64_t size = 0, raw = 0;
        fields >> n >> key >> size >> raw >> md5 >> sha;
        const fs::path data = out / (n + ".data");
        // md5sum prints 32 hex digits and then the file name; only the digits are compared with
        // the checksum the script reported for the record.
        EXPECT_EQ(kxtest::shellOutput("md5sum '" + data.string() + "'").substr(0, 32), md5);
        const Bytes plain = kxtest::shellOutput("brotli -d -c '" + data.string() + "'");
        // The size after decompression must match the raw size listed for the record, which
        // catches a wrong size field even where the scene object file would still load.
        EXPECT_EQ(plain.size(), raw) << "raw size of record " << n;
        std::vector<kx::kxPointer<kx::kxObject>> objects;
        kx::kxIoDeviceByteContainerReadOnly device(plain.data(), plain.size());
        kx::kxImageCatalog images;
        kx::kxFileStreamMeshDriver driver;
        EXPECT_TRUE(driver.loadMeshes(objects, device, nullptr, kx::LoadMeshOptions(), images)) << n;
        // Names are appended, so a key that occurs in two records ends up with two names and fails
        // the callers' comparison. A record that loads no object adds no key at all.
        for (const auto& object : objects) names[key].push_back(object->GetName());
    }
    return ended;
}

// Each test gets its own temporary folder with a "build" folder inside, where the packs lie.
// Scratch files and extracted records go beside "build", so that files() lists just what the step
// left behind.
class GeometryPackStep : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(mDir / "build");
        mParameters.buildFolder = folder();
        // A private pool: the process-wide pool's threads never end, so OpenSSL's per-thread state
        // (the writer's digests) would stay behind them.
        mParameters.workerCount = 2;
        // The context holds a pointer to mParameters, so a workerCount that a test sets later
        // still reaches the step.
        mContext.parameters = &mParameters;
    }
    std::string folder() const { return (mDir / "build").string(); }
    fs::path path(const std::string& name) const { return mDir / "build" / name; }

    // Old pack of records: file 0 holds the index and records[0..split), file 1 the others (when
    // split < size). Key k is record k - 1; key 0 has no record.
    void writeOldPack(const std::vector<Bytes>& records, size_t split) {
        // One more than the records, because key 0 has a row in the index too.
        const uint32_t count = static_cast<uint32_t>(records.size() + 1);
        Bytes files[2];
        std::vector<Entry> entries{{0, 0, 0}};
        // Two 32-bit values and then the rows: four records make a count of 5, and the first
        // record starts at 8 + 12 * 5 = 68.
        const uint32_t indexEnd = 8 + 12 * count;
        for (size_t i = 0; i < records.size(); ++i) {
            const uint32_t file = i < split ? 0 : 1;
            const uint32_t base = file == 0 ? indexEnd : 0;
            // The offset is taken before the record is appended, while files[file] still ends
            // where this record will begin. With four records, a split of 2 and a first record of
            // 100 bytes, the offsets are 68 and 168 in file 0, and the third record starts at 0 in
            // file 1, which has no index.
            entries.push_back({file, base + static_cast<uint32_t>(files[file].size()),
                               static_cast<uint32_t>(records[i].size())});
            files[file] += records[i];
        }
        Bytes first;
        appendU32(first, 3);
        appendU32(first, count);
        for (const Entry& e : entries) {
            appendU32(first, e.file);
            appendU32(first, e.offset);
            appendU32(first, e.size);
        }
        writeFile(path("high_0.bin"), first + files[0]);
        // Without records for it, file 1 is not created, so a pack with split equal to its size is
        // a single file.
        if (split < records.size()) writeFile(path("high_1.bin"), files[1]);
    }
    // The count includes key 0, so a pack of four records needs keys(5). Element 0 is a
    // default-constructed key, and key k repeats the letter k places after 'A': key 1 is sixteen
    // times 'B'.
    std::vector<kx::kxByteArrayLowFootprint> keys(size_t count, size_t size = 16) const {
        std::vector<kx::kxByteArrayLowFootprint> out(1);
        for (size_t k = 1; k < count; ++k) out.emplace_back(Bytes(size, static_cast<char>('A' + k)));
        return out;
    }
    // Must build its bytes just as keys() does, since the tests look records up in the new pack by
    // this text; key 1 gives "42" sixteen times.
    std::string keyHex(size_t k, size_t size = 16) const {
        const Bytes key(size, static_cast<char>('A' + k));
        return kx::hex::encode(key.data(), key.size());
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(mDir / "build"))
            out.push_back(entry.path().filename());
        // Directory iteration has no fixed order, and the tests compare the whole list.
        std::sort(out.begin(), out.end());
        return out;
    }

    kxtest::TempFolder mTmp{"packmig"};
    // Initialized from mTmp, so it has to stay declared after it.
    fs::path mDir = mTmp.path();
    MigrationParameters mParameters;
    MigrationContext mContext;
};

TEST_F(GeometryPackStep, TwoFileZipPackOnOneAndEightThreads) {
    // This record comes ready-made from disk, and the node inside it is named "raw part", the name
    // expected for key 2 below.
    const Bytes golden = readFile(kTests / "golden" / "v33" / "record_raw.bin");
    const std::vector<Bytes> records = {zipRecord(mDir / "s", {"first"}), golden,
                                        zipRecord(mDir / "s", {"third"}), zipRecord(mDir / "s", {"fourth"})};
    // The names must come out the same for both worker counts. The folder is rebuilt each time
    // because a successful step deletes the old pack it would need again.
    for (uint32_t threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        fs::remove_all(mDir / "build");
        fs::create_directories(mDir / "build");
        // Records 1 and 2 go to high_0.bin and records 3 and 4 to high_1.bin, so the step has to
        // follow the file number in the index.
        writeOldPack(records, 2);
        // One leftover has a name of its own and the other the name under which the step writes
        // its new pack; neither may remain or get into the result.
        writeFile(path("a.migtmp"), "left over");
        writeFile(path("high.migtmp"), "left over");
        mParameters.workerCount = threads;
        kxtest::LogCapture log;
        GeometryPackMigration step;
        ASSERT_TRUE(step.migrate(folder(), mContext, tq::migration::ferrylock::CL_Zip, keys(5)));
        EXPECT_TRUE(log.lines().empty()) << log.lines().front();
        EXPECT_EQ(files(), (std::vector<std::string>{"high.bin"})) << "old files and leftovers gone";
        std::map<std::string, std::vector<std::string>> names;
        // Each worker count extracts to its own folder, so data files of the first round cannot
        // stand in for those of the second.
        ASSERT_TRUE(readNewPack(path("high.bin"), mDir / ("out" + std::to_string(threads)), names));
        EXPECT_EQ(names, (std::map<std::string, std::vector<std::string>>{{keyHex(1), {"first"}},
                                                                          {keyHex(2), {"raw part"}},
                                                                          {keyHex(3), {"third"}},
                                                                          {keyHex(4), {"fourth"}}}));
    }
}

TEST_F(GeometryPackStep, OneRecordPack) {
    // Split equals the number of records, so this pack has no high_1.bin.
    writeOldPack({zipRecord(mDir / "s", {"only"})}, 1);
    GeometryPackMigration step;
    ASSERT_TRUE(step.migrate(folder(), mContext, tq::migration::ferrylock::CL_Zip, keys(2)));
    std::map<std::string, std::vector<std::string>> names;
    ASSERT_TRUE(readNewPack(path("high.bin"), mDir / "out", names));
    EXPECT_EQ(names, (std::map<std::string, std::vector<std::string>>{{keyHex(1), {"only"}}}));
}

TEST_F(GeometryPackStep, SourceModelMetadataSurvives) {
    // A grid source model: a node with the streaming core's source model metadata over its mesh.
    const kxtest::migration::FixtureModel model = kxtest::migration::GridModel(3, 200, zq::NormalFloat);
    Bytes file;
    kx::kxIoDeviceByteContainer<std::string> device(file);
    kx::SaveMeshOptions save;
    // The metadata has to pass three stages for the final check: saved here, kept by the step, and
    // asked for again when the migrated record is loaded.
    save.saveMetadata = true;
    kx::kxFileStreamMeshDriver driver;
    ASSERT_TRUE(driver.saveMeshes({kx::kxPointer<kx::kxObject>(model.node.get())}, device, nullptr, save));
    writeOldPack({zipRecordOf(mDir / "s", file)}, 1);
    GeometryPackMigration step;
    ASSERT_TRUE(step.migrate(folder(), mContext, tq::migration::ferrylock::CL_Zip, keys(2)));
    fs::create_directories(mDir / "out");
    const std::string line =
        kxtest::shellOutput("python3 '" + (kTests / "scripts" / "pack_records.py").string() + "' '" +
                            path("high.bin").string() + "' '" + (mDir / "out").string() + "'");
    // rfind with position 0 can match only at the very start, so this is a prefix test: record 0
    // must carry key 1.
    ASSERT_EQ(line.rfind("0 " + keyHex(1), 0), 0u) << line;
    const Bytes plain = kxtest::shellOutput("brotli -d -c '" + (mDir / "out" / "0.data").string() + "'");
    kx::kxIoDeviceByteContainerReadOnly in(plain.data(), plain.size());
    kx::LoadMeshOptions load;
    load.loadMetadata = true;
    kx::kxImageCatalog images;
    std::vector<kx::kxPointer<kx::kxObject>> objects;
    ASSERT_TRUE(driver.loadMeshes(objects, in, nullptr, load, images)) << driver.getLastError();
    ASSERT_EQ(objects.size(), 1u);
    const auto* node = kx::DynamicCast<kx::kxNode>(objects[0].get());
    // The cast gives null for an object of another type, so this stops the test before the pointer
    // is used.
    ASSERT_NE(node, nullptr);
    EXPECT_NE(node->getMetadata<zq::SourceModelPsMetadata>(), nullptr);
    EXPECT_EQ(plain.size(), file.size()) << "saved again as it was read (identifiers are the new objects')";
}

TEST_F(GeometryPackStep, FailedRecordsKeepTheOldPack) {
    const Bytes good = zipRecord(mDir / "s", {"good"});
    // Six bytes off the end take the four-byte checksum that closes a zlib stream and two bytes of
    // compressed data before it, while the 16-byte header stays whole.
    Bytes truncated = good.substr(0, good.size() - 6);
    struct Case {
        const char* name;
        std::vector<Bytes> records;
        std::vector<kx::kxByteArrayLowFootprint> keys;
        std::string message;
    };
    std::vector<kx::kxByteArrayLowFootprint> mixed = keys(3);
    // Key 1 has 16 bytes and key 2 now has 8, so the second record is the one that does not fit
    // the pack.
    mixed[2] = kx::kxByteArrayLowFootprint(Bytes(8, 'x'));
    // The first record is good in every case and the trouble lies with id 2, so the step has
    // already begun a new pack when it fails. In the last case keys(2) ends at id 1, which leaves
    // the second record without a key.
    const Case cases[] = {
        {"empty entry", {good, Bytes()}, keys(3), "Failed to get geometry data with source model build id 2"},
        {"two objects",
         {good, zipRecord(mDir / "s", {"a", "b"})},
         keys(3),
         "Error migrating geometry with source model build id 2, reason : found 2 geometries, expected 1"},
        {"not a stream",
         {good, Bytes("ZQSO garbage")},
         keys(3),
         "Error migrating geometry with source model build id 2, reason : failed to open file"},
        {"zip cut",
         {good, truncated},
         keys(3),
         "Error migrating geometry with source model build id 2, reason : failed to open file"},
        {"key of another size", {good, good}, mixed, "Fail to add geometry to pack"},
        {"no key for the id", {good, good}, keys(2), "Fail to add geometry to pack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(mDir / "build");
        fs::create_directories(mDir / "build");
        // A split of 1 puts the second record alone into high_1.bin, so both old files exist and
        // both can be checked for changes.
        writeOldPack(c.records, 1);
        const Bytes before0 = readFile(path("high_0.bin"));
        const Bytes before1 = readFile(path("high_1.bin"));
        mParameters.workerCount = 1;
        kxtest::LogCapture log;
        GeometryPackMigration step;
        EXPECT_FALSE(step.migrate(folder(), mContext, tq::migration::ferrylock::CL_Zip, c.keys));
        // One failure gives one line: the step must not add a second message of its own on the way
        // out.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "CRITICAL:" + c.message);
        EXPECT_EQ(readFile(path("high_0.bin")), before0);
        EXPECT_EQ(readFile(path("high_1.bin")), before1);
        EXPECT_FALSE(fs::exists(path("high.bin")));
        // The next run removes the partial new pack as a leftover.
        log.clear();
        EXPECT_TRUE(step.removeLeftovers(folder()));
        // The exact list shows both that the partial pack is gone and that the cleanup did not
        // take the old files with it.
        EXPECT_EQ(files(), (std::vector<std::string>{"high_0.bin", "high_1.bin"}));
    }
}

// The blocks share one folder and one old pack, written once, so each failure must leave that pack
// usable for the next block. Each block also clears the obstacle it set up, and the log where
// lines were added.
TEST_F(GeometryPackStep, StepFailures) {
    const Bytes good = zipRecord(mDir / "s", {"good"});
    GeometryPackMigration step;
    kxtest::LogCapture log;

    // Cancelled through the context: false, nothing further logged, the old pack kept.
    writeOldPack({good, good}, 2);
    kx::kxProgressNotifierCancelSupportOnly cancelled;
    cancelled.cancel();
    mContext.cancel = &cancelled;
    EXPECT_FALSE(step.migrate(folder(), mContext, tq::migration::ferrylock::CL_Zip, keys(3)));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(fs::exists(path("high_0.bin")));
    // Left in place, the cancelled notifier would end the later runs silently, before they reach
    // the failures they look for.
    mContext.cancel = nullptr;

    // The new file cannot be written.
    fs::remove(path("high.migtmp"));
    // A directory under the temporary name cannot be opened as a file, and the entry inside keeps
    // a plain remove from clearing it away.
    fs::create_directories(path("high.migtmp") / "keep");
    EXPECT_FALSE(step.migratePack("high", folder(), mContext, tq::migration::ferrylock::CL_Zip, keys(3)));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "CRITICAL:Failed to start packing new geometry files");
    fs::remove_all(path("high.migtmp"));

    // The new pack cannot take its name: the old pack stays whole.
    log.clear();
    // A file cannot be renamed onto a directory, so the step gets through all its packing and
    // fails at the last move.
    fs::create_directories(path("high.bin") / "keep");
    const Bytes before = readFile(path("high_0.bin"));
    EXPECT_FALSE(step.migrate(folder(), mContext, tq::migration::ferrylock::CL_Zip, keys(3)));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "CRITICAL:Fail to rename new bin file");
    EXPECT_EQ(readFile(path("high_0.bin")), before);
    EXPECT_TRUE(fs::exists(path("high.migtmp"))) << "the finished pack waits for the next run";

    // No old pack.
    log.clear();
    fs::remove_all(mDir / "build");
    fs::create_directories(mDir / "build");
    EXPECT_FALSE(step.migrate(folder(), mContext, tq::migration::ferrylock::CL_Zip, keys(3)));
    ASSERT_EQ(log.lines().size(), 1u);
    // With the folder empty the step fails on the first file of the pack, and the message carries
    // its full path.
    EXPECT_EQ(log.lines()[0], "CRITICAL:Fail to open " + path("high_0.bin").string());
}

}  // namespace
