// jobsConsolidationBench [work folder]
//
// 1. 200 results of 256 MiB in all, half text-like (compressible), half random (stored), delivered
//    through result devices, consolidated into one zip with its MD5 and SHA-256 in one pass; against
//    "zip -5" of the same files followed by "md5sum" and "sha256sum" of the archive.
// 2. One 256 MiB text-like result consolidated with brotli (level 5) and its digests; against
//    "brotli -q 5" of the same file.
// Prints each time and the ratio (ours / the programs'); exits non-zero when a run fails.

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "jobs/TaskwellWorker.h"
#include "kxBenchTargets.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;
using Solver = tq::TaskwellWorker::TaskwellSolverInterface;

// Concrete solver whose solve does no work and reports success. Bench delivers results by calling
// the solver's result-device and consolidation methods itself, so no job has to be solved first.
class BenchSolver : public Solver {
public:
    bool solve(std::unique_ptr<kx::kxIoDevice>, uint64_t, tq::TaskwellWorker::SolvingStats&) override {
        return true;
    }
};

// Builds exactly size bytes that depend only on the arguments: the same seed gives the same data
// on every run, so timings compare like with like. Compressible data strings together words from a
// 12-entry list; the other kind takes the low byte of each generator draw, which leaves a
// compressor almost nothing to gain.
std::string content(size_t size, bool compressible, unsigned seed) {
    std::mt19937 random(seed);
    std::string data;
    data.reserve(size);
    static const char* const kWords[] = {
        "assembly ", "part ",      "instance ", "geometry ", "0.125 ", "-42.5 ",
        "{\"id\": ", "\"name\": ", "bolt_M8 ",  "flange ",   "\n",     "1024 "};
    while (data.size() < size) {
        if (compressible) {
            data += kWords[random() % 12];
        } else {
            data += static_cast<char>(random());
        }
    }
    // The last word may run past size, so the tail is cut off; a word can end up split.
    data.resize(size);
    return data;
}

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// True only when the shell exits with 0. A program that is not installed therefore counts as a
// failure, as does any failing step of an && chain.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// One worker with its solver, set up for a single consolidation. Member order matters: jobId is
// initialised before worker, whose constructor takes it, and solver is destroyed before the worker
// it was given.
struct Bench {
    std::string folder;
    std::string jobId = "bench";
    tq::TaskwellWorker worker;
    BenchSolver solver;
    bool cancelled = false;

    explicit Bench(const std::string& tmp)
        : worker(kx::http::HttpUrl("http://127.0.0.1:1/d"), jobId, 4, 2048, 3600, tmp,
                 tq::WorkerDebugOptions(), nullptr, 0) {
        kx::kxDirUtils::MkpathUtf8(worker.getWorkingFolder());
        solver.setWorker(worker, cancelled);
    }

    // Delivers one result under the given name. The device is touched only if the solver supplied
    // it, and a short write counts as failure.
    bool add(const std::string& name, const std::string& data) {
        std::shared_ptr<kx::kxIoDeviceRandomAccess> device;
        return solver.getResultFileDevice(device, name, kx::MimeTypeInfo::eFromName) &&
               device->writeBytes(data.data(), data.size()) == data.size();
    }

    // Hands back only the size after consolidation and the encoding; the digests and other outputs
    // are computed as part of the timed work and then dropped.
    bool consolidate(uint64_t& after, std::string& encoding) {
        uint64_t before = 0;
        std::string sha, md5, extension;
        std::set<std::string> extensions;
        int64_t count = 0;
        kx::kxIoDevice* device = nullptr;
        return solver.consolidateResults(after, before, sha, md5, encoding, extension, extensions, count,
                                         device);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const kxtest::TempFolder scratch("jobsbench");
    const std::string work = argc > 1 ? std::string(argv[1]) : scratch.path();
    kx::kxDirUtils::MkpathUtf8(work + "/files");
    // 268435456 / 200 truncates to 1342177 bytes per file, so the set is 56 bytes short of 256
    // MiB.
    const size_t kCount = 200, kTotal = size_t(256) << 20, kSize = kTotal / kCount;
    int failures = 0;
    kxbench::Targets targets;

    {
        // Both benches use the same work folder and job id, so this block's scope ends the first
        // before the second is constructed.
        Bench bench(work);
        for (size_t i = 0; i < kCount; ++i) {
            // Even indexes are text and odd ones random, giving r0.json, r1.png, r2.json and so
            // on, 100 of each.
            const bool text = i % 2 == 0;
            const std::string name = "r" + std::to_string(i) + (text ? ".json" : ".png");
            const std::string data = content(kSize, text, static_cast<unsigned>(i));
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before zip reads it.
            std::ofstream(work + "/files/" + name, std::ios::binary) << data;
            if (!bench.add(name, data)) ++failures;
        }
        // Generating and delivering the data stays outside the measured time.
        Clock::time_point start = Clock::now();
        uint64_t after = 0;
        std::string encoding;
        // Several results are expected to come back as a plain archive with encoding "identity";
        // any other encoding is counted as a failure, but the run goes on.
        if (!bench.consolidate(after, encoding) || encoding != "identity") ++failures;
        const double ours = seconds(start);
        start = Clock::now();
        // The archive is written one level above the zipped folder, so zip does not pick up its
        // own output.
        if (!run("cd '" + work +
                 "/files' && zip -5 -q -r ../peer.zip . && md5sum ../peer.zip >/dev/null && sha256sum "
                 "../peer.zip >/dev/null")) {
            ++failures;
        }
        const double peer = seconds(start);
        // Zero-initialised, so a missing archive prints as 0.0 MiB.
        struct stat st {};
        ::stat((work + "/peer.zip").c_str(), &st);
        std::printf(
            "200 results, 256 MiB, half compressible: consolidation %.2f s (%.1f MiB), zip -5 + md5sum + "
            "sha256sum %.2f s (%.1f MiB), ratio %.2f\n",
            ours, after / 1048576.0, peer, st.st_size / 1048576.0, ours / peer);
        // Below 1 means the consolidation was faster: 3 s against 6 s gives 0.50.
        targets.report("consolidation / zip + md5sum + sha256sum", ours / peer);
    }
    kx::kxDirUtils::ClearFolderUtf8(work + "/files", false, nullptr, nullptr);
    {
        Bench bench(work);
        const std::string data = content(kTotal, true, 7);
        std::ofstream(work + "/files/big.json", std::ios::binary) << data;
        if (!bench.add("big.json", data)) ++failures;
        Clock::time_point start = Clock::now();
        uint64_t after = 0;
        std::string encoding;
        // A lone text result should be compressed directly rather than zipped, which shows as
        // encoding "br".
        if (!bench.consolidate(after, encoding) || encoding != "br") ++failures;
        const double ours = seconds(start);
        start = Clock::now();
        // -f lets brotli overwrite a peer.br left in a reused work folder; without it the command
        // would refuse.
        if (!run("brotli -q 5 -f -o '" + work + "/peer.br' '" + work + "/files/big.json'")) ++failures;
        const double peer = seconds(start);
        struct stat st {};
        ::stat((work + "/peer.br").c_str(), &st);
        std::printf(
            "one 256 MiB result: brotli 5 consolidation %.2f s (%.1f MiB), brotli -q 5 %.2f s (%.1f MiB), "
            "ratio %.2f\n",
            ours, after / 1048576.0, peer, st.st_size / 1048576.0, ours / peer);
        targets.report("brotli consolidation / brotli -q 5", ours / peer);
    }
    return targets.exitCode(failures == 0 ? 0 : 1);
}
