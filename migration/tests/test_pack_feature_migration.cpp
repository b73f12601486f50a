// The feature migration step of "high.bin" over packs appended field by field here, with test
// migrators standing for the per-geometry work; the migrated packs are read back by the Python
// reader of the byte table, their digests by md5sum and sha256sum.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MigrationFixtures.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxFeatureMetadata.h"
#include "kxSceneGraph/kxFileStreamMeshDriver.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/kxVariant.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from40to41/HighDefinitionPackMigration.h"
#include "migration/shared/GeometryPackWriter.h"
#include "skimwaveCore/SourceModelPsMetadata.h"

namespace fs = std::filesystem;
using namespace tq::migration::ferrygate;

namespace {

using Bytes = std::string;

void appendU32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Record {
    Bytes key, data;
};

// A pack of key size 16; digests are filler (the step does not check them).
Bytes pack(const std::vector<Record>& records, bool withEnd = true) {
    Bytes out;
    appendU32(out, 4);
    appendU32(out, 16);
    for (const Record& r : records) {
        out += r.key;
        appendU32(out, static_cast<uint32_t>(r.data.size()));
        appendU32(out, 1);
        out += Bytes(48, '#');
        out += r.data;
    }
    if (withEnd) out += Bytes(16, '\0');
    return out;
}

std::vector<Record> makeRecords(size_t count) {
    std::vector<Record> records;
    for (size_t i = 0; i < count; ++i) {
        Bytes key(16, '\0');
        key[0] = static_cast<char>(1 + i % 200);
        key[15] = static_cast<char>(i / 200);
        Bytes data(40 + 37 * i, '\0');
        for (size_t j = 0; j < data.size(); ++j) data[j] = static_cast<char>((i * 131 + j * 7) & 0xFF);
        records.push_back({key, data});
    }
    return records;
}

// The test's "migration": the bytes reversed behind a mark; the raw size is twice the new size.
Bytes migrated(const Bytes& data) { return "MIGRATED" + Bytes(data.rbegin(), data.rend()); }

std::atomic<int> gLiveMigrators{0};
std::atomic<int> gBusyMigrators{0};

class TestMigrator : public GeometryRecordMigrator {
public:
    struct Options {
        Bytes failKey;                                    // this record fails
        kx::kxProgressNotifierCancelSupportOnly* cancel;  // cancelled after cancelAfter records
        int cancelAfter;
        std::atomic<int>* done;  // records migrated, all workers
    };
    TestMigrator(const Options& options, FeatureMigrationCounters& counters)
        : mOptions(options), mCounters(counters) {
        ++gLiveMigrators;
    }
    ~TestMigrator() override { --gLiveMigrators; }

    bool migrateRecord(const kx::kxByteArrayLowFootprint& key, std::vector<char>& data, uint32_t& rawSize,
                       const kx::kxCancelInterfaceReadOnly*) override {
        ++gBusyMigrators;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const bool fails = !mOptions.failKey.empty() && key.toStringView() == mOptions.failKey;
        const Bytes out = migrated(Bytes(data.begin(), data.end()));
        data.assign(out.begin(), out.end());
        rawSize = static_cast<uint32_t>(2 * out.size());
        ++mCounters.total;
        if (key.constRawData()[0] % 3 == 0) ++mCounters.noFeaturesFound;
        if (key.constRawData()[0] % 5 == 0) ++mCounters.featureComputationErrors;
        const int done = ++*mOptions.done;
        if (mOptions.cancel != nullptr && done == mOptions.cancelAfter) mOptions.cancel->cancel();
        --gBusyMigrators;
        return !fails;
    }

private:
    Options mOptions;
    FeatureMigrationCounters& mCounters;
};

// The meshes of a record's data as text: per mesh its vertex and index bytes and its feature data.
std::string meshesOf(const Bytes& data) {
    std::string plain, error;
    if (!kxtest::migration::BrotliDecompress(data, plain, error)) return "not brotli: " + error;
    zq::RegisterStreamingCoreFactories();
    kx::kxIoDeviceByteContainerReadOnly device(plain.data(), plain.size());
    kx::kxFileStreamMeshDriver driver;
    kx::LoadMeshOptions options;
    options.loadMetadata = true;
    kx::kxImageCatalog images;
    std::vector<kx::kxPointer<kx::kxObject>> objects;
    if (!driver.loadMeshes(objects, device, nullptr, options, images) || objects.size() != 1) {
        return "not loaded: " + driver.getLastError();
    }
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, kx::DynamicCast<kx::kxSpatial>(objects[0].get()), false);
    std::string text;
    auto hex = [](const void* bytes, size_t size) { return kx::hex::encode(bytes, size); };
    for (const kx::kxTriMesh* mesh : meshes) {
        const kx::kxVertexBuffer* vb = mesh->getVBuffer();
        const kx::kxIndexBuffer* ib = mesh->getIBuffer();
        text += "mesh " + (vb ? hex(vb->GetData(), vb->GetDataSize()) : "") + " " +
                (ib ? hex(ib->GetRawData(), size_t(ib->GetIndexQuantity()) * ib->GetIndexSize()) : "");
        if (const kx::kxFeatureMetadata* f = mesh->getMetadata<kx::kxFeatureMetadata>()) {
            const auto segments = f->getSegmentIBuffer();
            text += " features " + std::to_string(f->getLineCount()) + " " +
                    std::to_string(f->getArcCount()) + " " +
                    (segments ? hex(segments->GetRawData(), size_t(segments->GetIndexQuantity()) * 4) : "") +
                    " " + hex(f->getEdgeData().data(), f->getEdgeData().size());
        }
        text += "\n";
    }
    return text;
}

class PackFeatureMigrationTest : public ::testing::Test {
protected:
    // The digest library initialises once per process, keeping the error state of the thread that
    // does it: here, not a thread of the process-wide pool that the workers run on and that lives
    // until the process ends.
    static void SetUpTestSuite() {
        std::vector<char> md5, sha256;
        ASSERT_TRUE(tq::migration::shared::ComputePackDigests("x", 1, md5, sha256));
    }
    void SetUp() override {
        fs::create_directories(dir / "build");
        parameters.buildFolder = (dir / "build").string();
        properties["normalformat"] = kx::kxVariant(std::string("float"));
        parameters.buildProperties = &properties;
        context.parameters = &parameters;
    }

    bool run(const TestMigrator::Options& options) {
        const bool ok = HighDefinitionPackMigration().migrate(
            parameters.buildFolder, context,
            [&](zq::NormalFormat format, FeatureMigrationCounters& counters) {
                EXPECT_EQ(format, expectedFormat);
                return std::make_unique<TestMigrator>(options, counters);
            });
        EXPECT_EQ(gLiveMigrators.load(), 0) << "a worker outlived the step";
        EXPECT_EQ(gBusyMigrators.load(), 0);
        return ok;
    }
    fs::path packPath() const { return dir / "build/high.bin"; }
    // The build folder holds only "high.bin".
    void expectOnlyThePack() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "build"))
            names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"high.bin"});
    }
    // The records of the pack at path by the Python reader: key hex to (data, raw size), in order.
    std::vector<std::pair<std::string, std::pair<Bytes, uint32_t>>> readBack(const fs::path& path) {
        const fs::path out = dir / "records";
        fs::remove_all(out);
        fs::create_directories(out);
        const std::string listing =
            kxtest::shellOutput("python3 '" KX_MIGRATION_TEST_DIR "/scripts/pack_records.py' '" +
                                path.string() + "' '" + out.string() + "'");
        std::istringstream lines(listing);
        std::vector<std::pair<std::string, std::pair<Bytes, uint32_t>>> records;
        std::string first;
        while (lines >> first && first != "end") {
            std::string key, md5, sha;
            uint32_t size = 0, raw = 0;
            lines >> key >> size >> raw >> md5 >> sha;
            const std::string file = (out / (first + ".data")).string();
            EXPECT_EQ(md5, kxtest::shellOutput("md5sum '" + file + "'").substr(0, 32)) << key;
            EXPECT_EQ(sha, kxtest::shellOutput("sha256sum '" + file + "'").substr(0, 64)) << key;
            records.push_back({key, {readFile(file), raw}});
        }
        EXPECT_EQ(first, "end") << listing;
        return records;
    }
    // The number of records of the pack at path by the Python reader.
    size_t recordCount(const fs::path& path) {
        const fs::path out = dir / "records";
        fs::remove_all(out);
        fs::create_directories(out);
        std::istringstream lines(kxtest::shellOutput("python3 '" KX_MIGRATION_TEST_DIR
                                                     "/scripts/pack_records.py' '" +
                                                     path.string() + "' '" + out.string() + "'"));
        size_t count = 0;
        std::string line;
        while (std::getline(lines, line) && line != "end") ++count;
        return line == "end" ? count : 0;
    }
    // The rows of six cells of a report's table.
    static std::vector<std::vector<std::string>> tableRows(const std::string& report) {
        std::vector<std::vector<std::string>> rows;
        std::istringstream lines(report);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] != '|') continue;
            std::vector<std::string> cells;
            std::istringstream parts(line.substr(1));
            std::string cell;
            while (std::getline(parts, cell, '|')) {
                const size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
                cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
            }
            if (cells.size() == 6) rows.push_back(cells);
        }
        return rows;
    }
    static std::string hexOf(const Bytes& bytes) { return kx::hex::encode(bytes.data(), bytes.size()); }

    kxtest::TempFolder mTmp{"kx_packmig"};
    fs::path dir = mTmp.path();
    kx::kxVariant::kxVariantMapImpl properties;
    tq::migration::MigrationParameters parameters;
    tq::migration::MigrationContext context;
    zq::NormalFormat expectedFormat = zq::NormalFloat;
};

}  // namespace

TEST_F(PackFeatureMigrationTest, OneAndEightWorkersWriteTheSameRecordsAndReport) {
    const std::vector<Record> records = makeRecords(60);
    uint32_t noFeatures = 0, featureErrors = 0;
    for (const Record& r : records) {
        noFeatures += static_cast<uint8_t>(r.key[0]) % 3 == 0;
        featureErrors += static_cast<uint8_t>(r.key[0]) % 5 == 0;
    }
    properties["normalformat"] = kx::kxVariant(std::string("short"));
    expectedFormat = zq::NormalShort;
    for (const uint32_t workers : {1u, 8u}) {
        SCOPED_TRACE(workers);
        parameters.workerCount = workers;
        writeFile(packPath(), pack(records));
        std::atomic<int> done{0};
        kxtest::LogCapture log;
        ASSERT_TRUE(run({"", nullptr, 0, &done}));
        expectOnlyThePack();
        const auto back = readBack(packPath());
        ASSERT_EQ(back.size(), records.size());
        std::map<std::string, std::pair<Bytes, uint32_t>> byKey(back.begin(), back.end());
        ASSERT_EQ(byKey.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            const auto& found = byKey[hexOf(records[i].key)];
            EXPECT_EQ(found.first, migrated(records[i].data)) << i;
            EXPECT_EQ(found.second, 2 * found.first.size()) << i;
            // One worker keeps the input order.
            if (workers == 1) {
                EXPECT_EQ(back[i].first, hexOf(records[i].key));
            }
        }
        // One INFO line: the report, values in the order of its header row.
        ASSERT_EQ(log.lines().size(), 1u);
        const std::string& report = log.lines()[0];
        EXPECT_EQ(report.rfind("INFO:Migrated 60 sub-geometries:\n", 0), 0u) << report;
        EXPECT_NE(report.find("Feature migration 4.0 -> 4.1"), std::string::npos) << report;
        const auto rows = tableRows(report);
        ASSERT_EQ(rows.size(), 2u) << report;
        EXPECT_EQ(rows[0], (std::vector<std::string>{"Normal conversion errors", "Cleanup errors",
                                                     "Feature computation errors", "Errors (sum)",
                                                     "No features found", "Total"}));
        const std::string errors = std::to_string(featureErrors);
        EXPECT_EQ(rows[1],
                  (std::vector<std::string>{"0", "0", errors, errors, std::to_string(noFeatures), "60"}));
    }
}

// One worker per ideal thread of the machine at most, whatever the pool: the worker count asked
// (all ideal threads when 0), never more than the ideal thread count, and no more than the pool's
// threads. Each worker's migrator holds its first record until as many as expected hold one, so
// they are seen running at once, one migrator each.
TEST_F(PackFeatureMigrationTest, OneWorkerPerIdealThreadWhateverThePool) {
    const int ideal = std::max(1, kx::kxSystemUtils::GetIdealThreadCount());
    struct Case {
        const char* name;
        int poolThreads;  // 0: the process-wide pool
        uint32_t workerCount;
        int workers;  // migrators made
    };
    const Case cases[] = {
        {"a pool larger than the machine, all ideal threads", ideal + 4, 0, ideal},
        {"a pool larger than the machine, more workers asked", ideal + 4, static_cast<uint32_t>(ideal + 4),
         ideal},
        {"a pool larger than the machine, two workers asked", ideal + 4, 2, std::min(2, ideal)},
        {"a pool of two threads", 2, 0, std::min(2, ideal)},
        {"a pool of one thread", 1, static_cast<uint32_t>(ideal + 4), 1},
        {"the process-wide pool, more workers asked", 0, static_cast<uint32_t>(ideal + 4), ideal},
    };
    struct Gate {
        std::mutex mutex;
        std::condition_variable arrived;
        int made = 0;     // migrators made
        int holding = 0;  // migrators that hold their first record
        int expected = 0;
    };
    class GateMigrator : public GeometryRecordMigrator {
    public:
        explicit GateMigrator(Gate& gate) : mGate(gate) {}
        bool migrateRecord(const kx::kxByteArrayLowFootprint&, std::vector<char>& data, uint32_t& rawSize,
                           const kx::kxCancelInterfaceReadOnly*) override {
            if (mFirst) {
                mFirst = false;
                std::unique_lock<std::mutex> lock(mGate.mutex);
                ++mGate.holding;
                mGate.arrived.notify_all();
                mGate.arrived.wait(lock, [this] { return mGate.holding >= mGate.expected; });
            }
            const Bytes out = migrated(Bytes(data.begin(), data.end()));
            data.assign(out.begin(), out.end());
            rawSize = static_cast<uint32_t>(2 * out.size());
            return true;
        }

    private:
        Gate& mGate;
        bool mFirst = true;
    };
    const std::vector<Record> records = makeRecords(static_cast<size_t>(ideal) + 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(packPath(), pack(records));
        parameters.workerCount = c.workerCount;
        std::unique_ptr<kx::ConcurrentPool> pool;
        if (c.poolThreads != 0) pool = std::make_unique<kx::ConcurrentPool>(c.poolThreads);
        Gate gate;
        gate.expected = c.workers;
        kxtest::LogCapture log;
        ASSERT_TRUE(HighDefinitionPackMigration().migrate(
            parameters.buildFolder, context,
            [&](zq::NormalFormat, FeatureMigrationCounters&) {
                std::lock_guard<std::mutex> lock(gate.mutex);
                ++gate.made;
                return std::make_unique<GateMigrator>(gate);
            },
            pool.get()));
        EXPECT_EQ(gate.made, c.workers);
        EXPECT_EQ(recordCount(packPath()), records.size());
        expectOnlyThePack();
    }
    parameters.workerCount = 0;
}

TEST_F(PackFeatureMigrationTest, EmptyPackReportsZerosAndKeepsItsKeySize) {
    Bytes empty;
    appendU32(empty, 4);
    appendU32(empty, 22);
    empty += Bytes(22, '\0');
    writeFile(packPath(), empty);
    properties.clear();  // "xyz32"
    std::atomic<int> done{0};
    kxtest::LogCapture log;
    ASSERT_TRUE(run({"", nullptr, 0, &done}));
    EXPECT_EQ(readFile(packPath()), empty);
    expectOnlyThePack();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "INFO:" + FeatureMigrationReport(FeatureMigrationCounters()));
    EXPECT_EQ(log.lines()[0].rfind("INFO:Migrated 0 sub-geometries:\n", 0), 0u);
}

TEST_F(PackFeatureMigrationTest, FailuresLeaveHighBinAsItWas) {
    const std::vector<Record> records = makeRecords(30);
    const Bytes whole = pack(records);
    Bytes cutInData = whole.substr(0, whole.size() - 16 - 5);
    Bytes version3 = whole;
    version3[0] = 3;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* normalFormat;  // null: none
        Bytes failKey;
        uint32_t workers;
        std::string message;  // a CRITICAL line of the step
    };
    const Case cases[] = {
        {"a record that fails, one worker", whole, nullptr, records[7].key, 1, ""},
        {"a record that fails, eight workers", whole, nullptr, records[7].key, 8, ""},
        {"unknown normal format", whole, "xyz64", "", 1,
         "CRITICAL:Fail to retrieve normal format from build properties"},
        {"not a version 4 pack", version3, nullptr, "", 2, "CRITICAL:Fail to init pack reader"},
        {"the last record cut in its data", cutInData, nullptr, "", 4,
         "CRITICAL:Fail to read geometry data (source model '" +
             sourceModelIdText(kx::kxByteArrayLowFootprint(records.back().key)) + "')"},
        {"no end record", whole.substr(0, whole.size() - 16), nullptr, "", 3,
         "CRITICAL:Fail to read geometry header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(packPath(), c.bytes);
        properties["normalformat"] =
            kx::kxVariant(std::string(c.normalFormat != nullptr ? c.normalFormat : "float"));
        parameters.workerCount = c.workers;
        std::atomic<int> done{0};
        kxtest::LogCapture log;
        EXPECT_FALSE(run({c.failKey, nullptr, 0, &done}));
        EXPECT_EQ(readFile(packPath()), c.bytes);
        expectOnlyThePack();
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.rfind("INFO:", 0), std::string::npos) << line;
        if (!c.message.empty()) {
            EXPECT_NE(std::find(log.lines().begin(), log.lines().end(), c.message), log.lines().end())
                << ::testing::PrintToString(log.lines());
        }
    }

    // No "high.bin": nothing changes.
    fs::remove(packPath());
    kxtest::LogCapture log;
    std::atomic<int> done{0};
    EXPECT_FALSE(run({"", nullptr, 0, &done}));
    EXPECT_TRUE(fs::is_empty(dir / "build"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"CRITICAL:Fail to rename high.bin to high.bin.old"});
}

TEST_F(PackFeatureMigrationTest, CancelStopsEachWorkerAfterItsRecord) {
    const std::vector<Record> records = makeRecords(200);
    const Bytes whole = pack(records);
    for (const uint32_t workers : {1u, 8u}) {
        SCOPED_TRACE(workers);
        writeFile(packPath(), whole);
        parameters.workerCount = workers;
        kx::kxProgressNotifierCancelSupportOnly cancel;
        context.cancel = &cancel;
        std::atomic<int> done{0};
        kxtest::LogCapture log;
        EXPECT_FALSE(run({"", &cancel, 5, &done}));
        // Each worker ends with the record it held when the cancel came.
        EXPECT_LE(done.load(), 5 + static_cast<int>(workers));
        EXPECT_EQ(readFile(packPath()), whole);
        expectOnlyThePack();
        EXPECT_TRUE(log.lines().empty());
        context.cancel = nullptr;
    }
}

TEST_F(PackFeatureMigrationTest, FeatureMigrationOfFixtureMeshesIsTheSameWithOneAndEightWorkers) {
    std::vector<kxtest::migration::PackRecord> records;
    std::string error;
    for (const auto& model : kxtest::migration::FixtureModels(zq::NormalFloat)) {
        kxtest::migration::PackRecord record;
        ASSERT_TRUE(kxtest::migration::ModelRecord(*model.node, model.key, record, error)) << error;
        records.push_back(record);
    }
    for (uint32_t i = 0; i < 12; ++i) {
        const auto grid = kxtest::migration::GridModel(i, 2000, zq::NormalFloat);
        kxtest::migration::PackRecord record;
        ASSERT_TRUE(kxtest::migration::ModelRecord(*grid.node, grid.key, record, error)) << error;
        records.push_back(record);
    }
    const Bytes input = kxtest::migration::GeometryPackBytes(16, records);
    properties.clear();  // "xyz32"
    std::map<uint32_t, std::map<std::string, std::pair<Bytes, uint32_t>>> byWorkers;
    std::map<uint32_t, std::vector<std::vector<std::string>>> reports;
    for (const uint32_t workers : {1u, 8u}) {
        SCOPED_TRACE(workers);
        writeFile(packPath(), input);
        parameters.workerCount = workers;
        kxtest::LogCapture log;
        ASSERT_TRUE(HighDefinitionPackMigration().migrate(parameters.buildFolder, context));
        expectOnlyThePack();
        const auto back = readBack(packPath());
        byWorkers[workers] = std::map<std::string, std::pair<Bytes, uint32_t>>(back.begin(), back.end());
        ASSERT_EQ(byWorkers[workers].size(), records.size());
        for (const auto& [key, record] : byWorkers[workers]) {
            // The raw size is the size of the decompressed scene object file.
            const Bytes plain = kxtest::shellOutput("printf '%s' '" + hexOf(record.first) +
                                                    "' | xxd -r -p | brotli -dc | wc -c");
            EXPECT_EQ(std::to_string(record.second) + "\n", plain) << key;
        }
        for (const std::string& line : log.lines()) {
            if (line.rfind("INFO:Migrated ", 0) == 0) reports[workers] = tableRows(line);
        }
        ASSERT_EQ(reports[workers].size(), 2u);
        EXPECT_EQ(reports[workers][1][5], std::to_string(records.size()));  // one mesh per record
        EXPECT_EQ(reports[workers][1][0], "0");
        EXPECT_EQ(reports[workers][1][1], "0");
    }
    // The same records: the same raw sizes and meshes (the files' object identifiers follow the
    // order the process made its objects in, so their bytes may differ).
    ASSERT_EQ(byWorkers[1].size(), byWorkers[8].size());
    size_t withFeatures = 0;
    for (const auto& [key, record] : byWorkers[1]) {
        SCOPED_TRACE(key);
        ASSERT_EQ(byWorkers[8].count(key), 1u);
        const auto& other = byWorkers[8][key];
        EXPECT_EQ(record.second, other.second);
        EXPECT_EQ(meshesOf(record.first), meshesOf(other.first));
        withFeatures += meshesOf(record.first).find("features") != std::string::npos;
    }
    EXPECT_GT(withFeatures, 0u);
    EXPECT_EQ(reports[1], reports[8]);
}
