// The geometry pack step of the 3.3-to-4.0 migration on a generated old pack of LZMA records (grid
// meshes of migrationFixtures as universal streams through the LZMA compressor), with 1 and 8
// workers, against the tools doing the same re-encoding: "xz -d" then "brotli -q 9" of every record
// through "xargs -P 8". Prints the raw size, the medians of the runs, MiB/s of raw data and the
// ratios (step time over tool time, 8:1 speed-up). Goal: the step on 8 workers at most 1.1 of the
// tools. Exits 1 when a step fails, 3 when the goal is missed.
//
//   oldPackMigrationBench [records] [triangles per record] [runs]   (default 2000 18000 3)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "MigrationFixtures.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxBenchTargets.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from33to40/CompressionLevel.h"
#include "migration/from33to40/GeometryPackMigration.h"

namespace fs = std::filesystem;
using namespace tq::migration::ferrylock;

namespace {

// Emits the fields of the pack index, lowest byte first: 2001 becomes D1 07 00 00.
void appendU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The number of runs is at least 1, so there is always a value to return. With an even count it is
// the upper of the two middle values: the third smallest of four.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Measures wall-clock time, so work done by other threads or child processes counts only by how
// long the caller waits. The return value of run is dropped; callers bring results out through
// captured variables.
template <class F>
double seconds(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The sizes come from two places: generate adds up storedBytes from the LZMA records, without the
// index, and main sets rawBytes by decompressing the tools' copies.
struct Generated {
    uint64_t rawBytes = 0;
    uint64_t storedBytes = 0;
};

// Records 1..count into source/high_0.bin (index and the first half) and high_1.bin, and each
// record's xz stream into tools/<k>.xz. Generated on every core.
bool generate(const fs::path& source, const fs::path& tools, uint32_t count, uint32_t triangles,
              Generated& out) {
    // Sized up front, so each worker fills its own slots without a lock and the vector never
    // reallocates while threads run.
    std::vector<std::string> records(count);
    std::atomic<uint32_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&] {
        // Each worker has its own driver set, so no save state is shared between threads.
        StreamDriverSet set(StreamDriverSet::Compressors);
        set.configureSaveChain(CL_Lzma, kx::kxAesKey(), {});
        // The atomic counter hands out every index at most once. A failure in one worker ends the
        // others at their next check, after the record they are working on.
        for (uint32_t i = next++; i < count && !failed; i = next++) {
            const kxtest::migration::FixtureModel model =
                kxtest::migration::GridModel(i, triangles, zq::NormalFloat);
            std::string bytes;
            kx::kxIoDeviceByteContainer<std::string> device(bytes);
            kx::SaveMeshOptions options;
            options.saveMetadata = true;
            if (!set.getDriver().saveMeshes({kx::kxPointer<kx::kxObject>(model.node.get())}, device, nullptr,
                                            options)) {
                std::fprintf(stderr, "record %u: %s\n", i, set.getDriver().getLastError().c_str());
                failed = true;
                return;
            }
            records[i] = std::move(bytes);
        }
    };
    std::vector<std::thread> threads;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < cores; ++t) threads.emplace_back(worker);
    for (auto& thread : threads) thread.join();
    if (failed) return false;

    // Entry 0 is an empty one, so record i is entry i + 1: the number used for its .xz file and
    // its place in the key list.
    const uint32_t entries = count + 1;
    // An odd count puts the extra record into the second file: 5 records split into 2 and 3.
    const uint32_t half = count / 2;
    std::string first, second;
    appendU32(first, 3);
    appendU32(first, entries);
    appendU32(first, 0), appendU32(first, 0), appendU32(first, 0);
    // The first file's records start behind the index, which is 8 bytes plus 12 per entry: 2000
    // records make 2001 entries and a first offset of 24020. The second file has no index and
    // starts at 0.
    uint64_t offset0 = 8 + 12 * uint64_t(entries), offset1 = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const bool inFirst = i < half;
        appendU32(first, inFirst ? 0 : 1);
        // Offsets are stored in 32 bits and count from the start of their own file, so each file
        // has to stay below 4 GiB.
        appendU32(first, static_cast<uint32_t>(inFirst ? offset0 : offset1));
        appendU32(first, static_cast<uint32_t>(records[i].size()));
        (inFirst ? offset0 : offset1) += records[i].size();
        out.storedBytes += records[i].size();
    }
    std::ofstream f0(source / "high_0.bin", std::ios::binary), f1(source / "high_1.bin", std::ios::binary);
    f0.write(first.data(), std::streamsize(first.size()));
    // Must write in the same order and with the same split as the index loop above, or the stored
    // offsets would point at the wrong records.
    for (uint32_t i = 0; i < count; ++i) {
        std::ofstream& f = i < half ? f0 : f1;
        f.write(records[i].data(), std::streamsize(records[i].size()));
        // The tools get the xz stream after the 16-byte header naming the one LZMA stage.
        std::ofstream xz(tools / (std::to_string(i + 1) + ".xz"), std::ios::binary);
        // The subtraction is unsigned, so a record has to be at least as long as its 16-byte
        // header.
        xz.write(records[i].data() + 16, std::streamsize(records[i].size() - 16));
    }
    return f0.good() && f1.good();
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t count = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 2000;
    const uint32_t triangles = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 18000;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    kx::kxLog::createInstance(false);
    kx::kxLog::msInstance->setMinimumLevel(kx::kxLogCritical);

    const kxtest::TempFolder scratch("oldPackBench");
    const fs::path root = scratch.path();
    const fs::path source = root / "source", tools = root / "tools", build = root / "build";
    fs::create_directories(source);
    fs::create_directories(tools);
    Generated generated;
    if (!generate(source, tools, count, triangles, generated)) return 1;
    // The raw size: what the tools decompress.
    const std::string rawCommand = "cat " + (tools / "*.xz").string() + " | xz -dc | wc -c";
    FILE* pipe = ::popen(rawCommand.c_str(), "r");
    unsigned long long rawBytes = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%llu", &rawBytes) != 1) return 1;
    ::pclose(pipe);
    generated.rawBytes = rawBytes;

    // Starts with one default-made key for the empty entry 0, so that keys[k] belongs to index
    // entry k.
    std::vector<kx::kxByteArrayLowFootprint> keys(1);
    for (uint32_t k = 1; k <= count; ++k) {
        std::string key(16, '\0');
        // Puts the record number into bytes 12 to 15, low byte first, which makes the keys
        // distinct: record 258 gives 02 01 00 00.
        for (int i = 0; i < 4; ++i) key[12 + i] = static_cast<char>((k >> (8 * i)) & 0xFF);
        key[0] = 1;
        keys.emplace_back(key);
    }

    std::vector<double> step1, step8, tool;
    for (int run = 0; run < runs; ++run) {
        for (uint32_t threads : {1u, 8u}) {
            // Every timed step gets a new folder with untouched copies of the old pack, so no run
            // starts from the output of another. The copying is outside the measured time.
            fs::remove_all(build);
            fs::create_directories(build);
            fs::copy_file(source / "high_0.bin", build / "high_0.bin");
            fs::copy_file(source / "high_1.bin", build / "high_1.bin");
            tq::migration::MigrationParameters parameters;
            parameters.buildFolder = build.string();
            parameters.workerCount = threads;
            tq::migration::MigrationContext context;
            context.parameters = &parameters;
            GeometryPackMigration step;
            bool ok = false;
            // The success flag leaves through the capture because seconds returns only the time.
            const double time = seconds([&] { ok = step.migrate(build.string(), context, CL_Lzma, keys); });
            if (!ok) {
                std::fprintf(stderr, "the step failed\n");
                return 1;
            }
            (threads == 1 ? step1 : step8).push_back(time);
        }
        // Starts one shell per record, at most eight at a time, so starting the processes is part
        // of the tools' time. Outputs are named like 1.xz.br, which *.xz does not match, so later
        // runs see the same inputs and overwrite the outputs.
        const std::string command =
            "cd '" + tools.string() +
            "' && ls *.xz | xargs -P 8 -I{} sh -c 'xz -dc {} | brotli -q 9 -c > {}.br'";
        int status = 0;
        tool.push_back(seconds([&] { status = std::system(command.c_str()); }));
        // xargs exits non-zero when one of its commands fails, so a failed record ends the
        // benchmark.
        if (status != 0) return 1;
    }
    const double mib = double(generated.rawBytes) / (1 << 20);
    // The tools have only an 8-process figure, so both step ratios printed below divide by t8.
    const double s1 = median(step1), s8 = median(step8), t8 = median(tool);
    std::printf("records %u, triangles per record %u, raw %.1f MiB, stored (LZMA) %.1f MiB, runs %d\n", count,
                triangles, mib, double(generated.storedBytes) / (1 << 20), runs);
    std::printf("step, 1 worker:   %.2f s  %.1f MiB/s raw\n", s1, mib / s1);
    std::printf("step, 8 workers:  %.2f s  %.1f MiB/s raw\n", s8, mib / s8);
    std::printf("xz -d | brotli -q 9, xargs -P 8: %.2f s  %.1f MiB/s raw\n", t8, mib / t8);
    // A speed-up above 1 means that 8 workers are faster: 40 s against 6.25 s prints 6.40.
    std::printf("ratio step(8)/tools(8): %.2f   step(1)/tools(8): %.2f   speed-up 8:1: %.2f\n", s8 / t8,
                s1 / t8, s1 / s8);
    fs::remove_all(root);
    kxbench::Targets targets;
    // Only the 8-worker ratio decides the exit code; the single-worker figures are just printed.
    targets.atMost("step(8) / tools(8)", s8 / t8, 1.1);
    return targets.exitCode();
}
