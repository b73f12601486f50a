// Generation-data download against the directory double: N generated source models of about S KiB
// (compressed) each, downloaded and registered by the download driver with 1 and 8 workers, beside
// a plain HTTP client posting the same batches and counting the answer's bytes (the limit: the
// double and the loopback). Three rounds of each, alternating; prints MiB/s and models/s of both
// (medians) and their ratio, which must reach kTarget.
//
//     gendataBench [models = 10000] [KiB per model = 100]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CacheTestSupport.h"
#include "GendataTestSupport.h"
#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "kxBenchTargets.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpHelpers.h"

namespace {

// Measures how close the generation-data download driver comes to a bare HTTP client fetching the
// same models from the same double. main writes packed blobs into the double's state folder and
// keeps their ids, which both sides then request. For each worker count, a round runs the driver
// into a newly built cache and then the threaded client, whose answers end in this counting sink.
// The medians give the throughput and the ratio held against kTarget; an incomplete driver run is
// remembered and changes the exit code.
class CountingDevice : public kx::kxIoDevice {
public:
    CountingDevice() : kx::kxIoDevice(Write) {}
    size_t readBytes(char*, size_t) override { return 0; }
    // Reports the whole size as written, so the sender sees no short write and carries on, while
    // the data itself is dropped.
    size_t writeBytes(const char*, size_t size) override {
        bytes += size;
        return size;
    }
    bool atEnd() const override { return true; }
    uint64_t bytes = 0;
};

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; three
// values give index 1, the middle one, and an even count gives the upper of the two middle ones.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// At 0.8 the driver may take up to 1.25 times as long as the plain client: 8 s against 10 s just
// reaches it.
constexpr double kTarget = 0.8;  // plain client / driver, on one and on eight workers

}  // namespace

int main(int argc, char** argv) {
    const uint32_t models = argc > 1 ? static_cast<uint32_t>(std::stoul(argv[1])) : 10000;
    const size_t kib = argc > 2 ? std::stoul(argv[2]) : 100;
    kx::kxLog::createInstance(false)->setEchoToConsole(false);
    kxtest::TestPeer directory("directory/directory_double.py");
    if (!directory.isRunning()) {
        std::fprintf(stderr, "directory double: %s\n", directory.startError().c_str());
        return 1;
    }
    // The fixed seed gives the same payload bytes on each run, so results can be compared between
    // runs.
    std::mt19937 random(7);
    std::vector<std::string> ids;
    uint64_t servedBytes = 0;
    for (uint32_t i = 0; i < models; ++i) {
        zq::PsConverterBlob blob;
        blob.sourceModelId = gendatatest::sourceModelId(i);
        blob.settings.unit = 6;
        blob.materials = {{'m', static_cast<uint8_t>(i % 13)}};
        // Random bytes hardly shrink under brotli, so the packed file stays close to the requested
        // size: 100 KiB per model means 102400 bytes of noise.
        std::string noise(kib * 1024, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        blob.dynamicLowDefData.clear();
        blob.materials.push_back(std::vector<uint8_t>(noise.begin(), noise.end()));  // incompressible payload
        const std::string packed = gendatatest::brotli(gendatatest::blobBytes(blob));
        const std::string folder =
            directory.stateDir() + "/geometrypool/gp/sourcemodels/" + blob.sourceModelId;
        // The gp folder must match the pool id given to the driver and the one in the plain
        // client's URL.
        gendatatest::writeFile(folder + "/generationdata.bin", packed);
        // Counts packed bytes, so the MiB/s figures describe compressed data for both sides.
        servedBytes += packed.size();
        ids.push_back(blob.sourceModelId);
    }
    const double mib = servedBytes / 1048576.0;
    std::printf("%u source models, %.1f MiB served\n", models, mib);
    bool ok = true;
    kxbench::Targets targets;
    for (int workers : {1, 8}) {
        std::vector<double> driverTimes, plainTimes;
        for (int round = 0; round < 3; ++round) {
            // A new working folder for each round keeps the driver from finding files of an
            // earlier round.
            const kxtest::TempFolder scratch("kxgendatabench");
            const std::string& work = scratch.path();
            tq::server::BackendParametersParser parser;
            parser.directoryUrl = kx::http::HttpUrl(directory.baseUrl() + "/directory");
            parser.geometryPoolId = "gp";
            parser.baseWorkingFolder = work;
            parser.workerCount = static_cast<int16_t>(workers);
            tq::server::GenerationUtils context(parser);
            // The cache is rebuilt for each round because the driver registers its downloads in
            // it. This happens before the clock starts, and the tree is built once all models are
            // added.
            gendatatest::CacheBuilder cache;
            for (const std::string& id : ids) cache.addSourceModel(id, 1);
            cache.buildTree();

            // Started before the processor is constructed, so its setup counts as driver time.
            auto start = std::chrono::steady_clock::now();
            tq::server::GenerationBlobDataProcessor processor(context);
            tq::server::GenerationBlobDataProcessor::GenerationBlobExtractedData extracted;
            kx::kxVariant::kxVariantMapImpl statistics;
            const bool done =
                processor.downloadGenerationDataSynchronous(extracted, *cache.cache, statistics);
            const double driver = seconds(start);
            // Once false, ok stays false. The remaining rounds still run, and the failure shows in
            // the exit code at the end.
            ok = ok && done && cache.cache->sourceModelCount == models;

            // The plain client: the same batches, the answer only counted.
            const size_t batchCount = std::max<size_t>((models + 511) / 512, workers / 2);
            // Both divisions round up or fall back to half the worker count: 10000 models give 20
            // batches of 500. With 100 models and 8 workers, 1 batch is raised to 4, of 25 models
            // each.
            const size_t batchSize = (models + batchCount - 1) / batchCount;
            std::vector<std::thread> threads;
            // One slot per thread, sized before the threads start, so they can add without a lock.
            std::vector<uint64_t> received(workers, 0);
            start = std::chrono::steady_clock::now();
            for (int t = 0; t < workers; ++t) {
                // t is copied because the loop changes it while threads run. The rest is held by
                // reference, which works because the threads are joined before those variables go
                // away.
                threads.emplace_back([&, t]() {
                    kx::http::HttpConnectionPool pool;
                    // The batches are dealt out by stride: of 20 batches on 8 workers, thread 3
                    // takes 3, 11 and 19. With fewer batches than workers, the surplus threads
                    // skip the loop.
                    for (size_t b = t; b < batchCount; b += workers) {
                        std::string body = "[";
                        // The upper bound is cut to the model count, since the rounded-up batch
                        // size can reach past the last id. A body longer than its opening bracket
                        // already holds an id, so a comma goes first.
                        for (size_t i = b * batchSize; i < std::min<size_t>(models, (b + 1) * batchSize); ++i)
                            body += (body.size() > 1 ? ",\"" : "\"") + ids[i] + "\"";
                        body += "]";
                        kx::http::HttpUrl url(directory.baseUrl() +
                                              "/directory/api/backend/geometrypool/gp/sourcemodel"
                                              "?sourcemodeldata=none&generationdata=data");
                        kx::http::HttpConnectionLocker connection(pool, url);
                        CountingDevice counter;
                        kx::http::HttpResult result(&counter);
                        kx::http::HttpHelpers::HttpPostJson(body, connection, url, 200, &result);
                        received[t] += counter.bytes;
                    }
                });
            }
            // The time is read after all threads have finished, so it covers the slowest one.
            for (std::thread& thread : threads) thread.join();
            const double plain = seconds(start);
            driverTimes.push_back(driver);
            plainTimes.push_back(plain);
        }
        const double driver = median(driverTimes), plain = median(plainTimes);
        std::printf(
            "%d worker(s), medians of 3: driver %.2f s, %.1f MiB/s, %.0f models/s | plain client %.2f s, "
            "%.1f MiB/s, %.0f models/s | ratio %.2f\n",
            workers, driver, mib / driver, models / driver, plain, mib / plain, models / plain,
            plain / driver);
        // The plain time is divided by the driver time, so a higher ratio is better for the driver
        // and 1.0 means equal speed.
        targets.atLeast(std::to_string(workers) + " worker(s): plain client / driver", plain / driver,
                        kTarget);
    }
    return targets.exitCode(ok ? 0 : 1);
}
