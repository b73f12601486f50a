// Instancing benchmark: a root of A assemblies, each holding L leaf instances (A x L instances, one
// geometry instance each, its records in pages of the retrieval threads' sizes that the cache takes
// over), instantiated by the graph builder with 1, 2 and 8 workers, three rounds
// of the three in turn. Prints per run the generateGraph time and the peak resident memory growth,
// the builder's durations of the last round, and the medians with their ratios to one worker. Exits
// non-zero when a run fails or does not give A x L geometry instances, 3 when eight workers are
// less than 4 x faster than one.
//
//     benchInstanceGraph [assemblies] [leaves per assembly] [worker count, to profile one run]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "generator/context/BackendParametersParser.h"
#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "generator/instancegraph/Builder.h"
#include "generator/instancegraph/InstantiationCache.h"
#include "generator/instancegraph/TableJobs.h"
#include "generator/records/InstanceGraphHashers.h"
#include "kxBenchTargets.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using namespace tq::server::instancegraph;

// Reads the process's peak resident size from the VmHWM line. strtoull skips the blanks after the
// six-character label and stops at the unit. Without such a line the result is 0.
uint64_t peakKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// On Linux, writing 5 here lowers the recorded peak to the current resident size, so the next
// peakKb call gives a baseline. The temporary stream is flushed and closed at the end of the
// statement.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Discards the dump's bytes.
class NullDevice : public kx::kxIoDevice {
public:
    NullDevice() : kx::kxIoDevice(Write) {}
    size_t readBytes(char*, size_t) override { return 0; }
    // Reports the full size as written, so the writer sees success and carries on.
    size_t writeBytes(const char*, size_t size) override { return size; }
    bool atEnd() const override { return true; }
};

// Results of one run. They are copied out of the caches and the builder, which are destroyed
// before runOnce returns; ok stays false until generateGraph has reported success.
struct Run {
    double seconds = 0;
    uint64_t peakGrowthKb = 0;
    uint64_t geometryInstances = 0;
    bool ok = false;
    std::string steps;  // the builder's durations table
};

// Stores a length byte, the characters and a closing zero: "sm7=" takes 6 bytes, 4 s m 7 = 0. One
// length byte limits the text to 255 characters. The memory belongs to the pool, so the pointer is
// valid as long as its pages are.
const uint8_t* pooledId(kx::PagedMemoryPool<uint8_t>& pool, const std::string& text) {
    uint8_t* id = pool.allocate(text.size() + 2);
    id[0] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), id + 1);
    id[text.size() + 1] = 0;
    return id;
}

Run runOnce(int workers, uint32_t assemblies, uint32_t leaves, const std::filesystem::path& folder) {
    tq::server::BackendParametersParser parser;
    // Work and log folders lie under the folder main empties before each run, so one run finds no
    // files of another.
    parser.baseWorkingFolder = (folder / "work").string();
    parser.logFolder = (folder / "logs").string();
    std::filesystem::create_directories(parser.logFolder);
    parser.workerCount = static_cast<int16_t>(workers);
    parser.buildParameters.tags = {"base"};
    parser.buildParameters.rootStructureDocId = "root";
    parser.buildParameters.strictModelAabbLimit = false;
    parser.buildParameters.xformTolerance.translationEnabled = 1;
    parser.buildParameters.xformTolerance.rotationEnabled = 1;
    parser.buildParameters.xformTolerance.translation = 1e-4f;
    parser.buildParameters.xformTolerance.rotation = 0.01f;
    // Derives its values from the four tolerance fields, so it has to follow their assignment.
    parser.buildParameters.xformTolerance.computeThresholds();
    tq::server::GenerationUtils utils(parser);
    // Declared outside the block below, as is utils, because both caches are constructed with
    // references into them and have to be destroyed first.
    kx::kxVariant::kxVariantMapImpl statistics;
    Run run;
    {
        InstantiationCache instantiation(utils.cpuRamWatcher, &statistics);
        GenerationCache generation(utils.cpuRamWatcher, statistics);
        NullDevice sink;
        // The dump is begun on the discarding device, so its content is still produced during the
        // run but no disk speed enters the timing.
        generation.dump->dumpFromMemoryBegin(0, 0, &sink);
        DeclareJsonDocumentsParent(*generation.dump);
        instantiation.configurations.resize(1);
        // The structure is laid out as the retrieval threads lay it out, in pools of their page sizes
        // whose pages the cache then takes over.
        kx::PagedMemoryPool<Part> partPool{4194304, 419430};
        kx::PagedMemoryPool<PartIdInfo> partIdPool{1048576, 104857};
        kx::PagedMemoryPool<uint8_t> idPool{1048576, 104857};
        kx::PagedMemoryPool<LinkIdInfo> linkIdPool{1048576, 104857};
        kx::PagedMemoryPool<ChildLink> childPool{8388608, 838860};
        kx::PagedMemoryPool<kx::kxGenericTransformation<double>> childXFormPool{2097152, 209715};
        ByteArrayHasher hasher;
        // The hash covers the characters alone: it starts after the length byte and takes id[0]
        // bytes, leaving out the closing zero. newLinkId follows the same rule.
        auto newPart = [&](const std::string& name) {
            Part* part = partPool.allocate(1);
            PartIdInfo* id = partIdPool.allocate(1);
            id->id = pooledId(idPool, name);
            id->idHash = hasher(id->id + 1, id->id[0]);
            part->id = id;
            part->isDefined = 1;
            return part;
        };
        auto newLinkId = [&](const std::string& name) {
            LinkIdInfo* id = linkIdPool.allocate(1);
            id->id = pooledId(idPool, name);
            id->idHash = hasher(id->id + 1, id->id[0]);
            return id;
        };
        // Leaf parts, one source model each; link names shared by all assemblies.
        std::vector<Part*> leafParts;
        // Leaf parts and their link ids are created once and pointed to by every assembly. With
        // the default sizes, 1,000 leaf parts yield 1,000,000 instances, while the links
        // themselves number 1,001,000: 1,000 per assembly plus 1,000 under the root.
        std::vector<LinkIdInfo*> leafLinks;
        for (uint32_t i = 0; i < leaves; ++i) {
            Part* leaf = newPart("leaf" + std::to_string(i));
            tSourceModelInfo* model = generation.sourceModelPool.allocate(1);
            // Source models and their ids are allocated straight from the generation cache's
            // pools, so they are not among the pools absorbed below.
            model->id = pooledId(generation.sourceModelIdPool, "sm" + std::to_string(i) + "=");
            generation.sourceModels.push_back(model);
            leaf->sourceModel = model;
            leafParts.push_back(leaf);
            leafLinks.push_back(newLinkId("l" + std::to_string(i)));
        }
        Part* root = newPart("root");
        instantiation.rootPart = root;
        root->childLinks = childPool.allocate(assemblies);
        root->childLinkCount = assemblies;
        for (uint32_t a = 0; a < assemblies; ++a) {
            Part* assembly = newPart("assembly" + std::to_string(a));
            assembly->childLinks = childPool.allocate(leaves);
            assembly->childLinkCount = leaves;
            for (uint32_t i = 0; i < leaves; ++i) {
                ChildLink& link = assembly->childLinks[i];
                link.targetPart = leafParts[i];
                link.linkId = leafLinks[i];
                link.xform = childXFormPool.allocate(1);
                // Leaves stand 10 apart, so 1,000 of them span 9,990, just under the 10,007
                // between assemblies. Leaf 3 of assembly 2 ends up at (20044, 20, 0), and at the
                // default size no two instances share a position.
                link.xform->SetTranslate(Wm4::Vector3<double>(i * 10.0, 0.0, 0.0));
            }
            ChildLink& link = root->childLinks[a];
            link.targetPart = assembly;
            link.linkId = newLinkId("a" + std::to_string(a));
            link.xform = childXFormPool.allocate(1);
            link.xform->SetTranslate(Wm4::Vector3<double>(a * 10007.0, a * 10.0, 0.0));
        }
        // The links and parts built above point into these pages, so the pages have to change
        // owner rather than be copied. This happens before the clock starts and is not part of the
        // measured time.
        instantiation.partPool.absorb(partPool);
        instantiation.partIdPool.absorb(partIdPool);
        instantiation.idPool.absorb(idPool);
        instantiation.linkIdPool.absorb(linkIdPool);
        instantiation.childPool.absorb(childPool);
        instantiation.childXFormPool.absorb(childXFormPool);
        // Reset after the structure is complete, so its memory belongs to the baseline and the
        // growth covers the builder's work.
        resetPeak();
        const uint64_t before = peakKb();
        // The clock starts before the builder is constructed, so the cost of its constructor is
        // included.
        const auto start = std::chrono::steady_clock::now();
        Builder builder(&instantiation, &generation, &utils);
        run.ok = builder.generateGraph(parser.logFolder, statistics);
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.steps = builder.getTimingTable().toString();
        const uint64_t peak = peakKb();
        // The values are unsigned; without the comparison a peak below the baseline would wrap to
        // a huge number.
        run.peakGrowthKb = peak > before ? peak - before : 0;
        // Each leaf's model should count one geometry instance per assembly, so the sum has to
        // equal assemblies x leaves, which main checks.
        for (const tSourceModelInfo* model : generation.sourceModels)
            run.geometryInstances += model->geometryInstanceCount;
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t assemblies = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000;
    const uint32_t leaves = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1000;
    kx::kxLog::createInstance(false);
    kx::kxLog::msInstance->setMinimumLevel(kx::kxLogWarning);
    const kxtest::TempFolder scratch("kx_instancegraph_bench");
    const std::filesystem::path folder = scratch.path();
    // Widened before multiplying, because 100,000 x 100,000 is 10,000,000,000 and does not fit in
    // 32 bits.
    const uint64_t expected = uint64_t(assemblies) * leaves;
    std::printf("instancing %u assemblies x %u leaves = %llu instances\n", assemblies, leaves,
                static_cast<unsigned long long>(expected));
    bool ok = true;
    kxbench::Targets targets;
    std::vector<int> workerCounts = {1, 2, 8};
    // A single count leaves one entry to compare with itself, so its ratio is 1.00 and the
    // speed-up target is not evaluated.
    if (argc > 3) workerCounts = {std::atoi(argv[3])};
    // Three rounds, the worker counts in turn within each; the medians are compared.
    constexpr int kRounds = 3;
    std::vector<std::vector<double>> seconds(workerCounts.size());
    for (int round = 0; round < kRounds; ++round) {
        // Taking the counts in turn spreads a slow drift of the machine, such as heating, over all
        // of them instead of loading it on the last.
        for (size_t c = 0; c < workerCounts.size(); ++c) {
            const int workers = workerCounts[c];
            // Each run starts without files from the previous one; runOnce creates the folders it
            // needs again.
            std::filesystem::remove_all(folder);
            const Run run = runOnce(workers, assemblies, leaves, folder);
            seconds[c].push_back(run.seconds);
            std::printf(
                "round %d, workers %d: %.3f s, %.0f instances/s, peak memory +%.1f MiB (%.0f B/instance)\n",
                round + 1, workers, run.seconds, expected / run.seconds, run.peakGrowthKb / 1024.0,
                run.peakGrowthKb * 1024.0 / static_cast<double>(expected));
            if (round == kRounds - 1) std::printf("%s", run.steps.c_str());
            // The count is compared as well, so a builder that reports success but drops or
            // duplicates instances still fails. The remaining runs continue, and the failure shows
            // in the exit code.
            if (!run.ok || run.geometryInstances != expected) {
                std::printf("  FAILED: graph %s, %llu geometry instances\n", run.ok ? "built" : "failed",
                            static_cast<unsigned long long>(run.geometryInstances));
                ok = false;
            }
        }
    }
    // Takes a copy, since sorting must not disturb the order of the rounds. Three values give
    // index 1, the middle one; an even number would give the upper of the two middle values.
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double single = median(seconds[0]);
    for (size_t c = 0; c < workerCounts.size(); ++c) {
        const double m = median(seconds[c]);
        std::printf("workers %d: median %.3f s (%.2f x %d worker(s))\n", workerCounts[c], m, single / m,
                    workerCounts[0]);
        // The target is judged only when the first count is one worker, as single is the median of
        // that first entry. Medians of 8.0 s and 2.0 s give 4.0, which just meets it.
        if (workerCounts[0] == 1 && workerCounts[c] == 8)
            targets.atLeast("8 workers: speed-up over one", single / m, 4.0);
    }
    std::filesystem::remove_all(folder);
    return targets.exitCode(ok ? 0 : 1);
}
