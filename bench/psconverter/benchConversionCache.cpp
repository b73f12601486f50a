// Conversion-result cache benchmark: F cached conversions (default 200) on the directory double, then
// the cache check of a run that holds none of the result files (every result fetched) and of a second
// run that holds them all (only the summaries fetched, the local files digested), against a plain
// client posting the same fetch requests into a sink. Prints the times, jobs per second and the ratio
// of each check to the plain client. Exits non-zero when a check does not serve every job.
//
//     benchConversionCache [files] [work folder]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "generator/psconverter/driver/PsConverterCacheManager.h"
#include "generator/psconverter/records/ConversionInfo.h"
#include "gravik/kxJson2Variant.h"
#include "kxBenchTargets.h"
#include "kxSystem/kxIoDeviceByteCounter.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "wendrel/HttpHelpers.h"

namespace {

namespace ipc = tq::server::structure::ipc;
using Clock = std::chrono::steady_clock;

// Times how long the conversion cache check takes compared with fetching the same data over plain
// HTTP. main writes each conversion result locally, copies it with its summary and checksums into
// the directory double's state folder, and points the job at a result path not yet written. A
// plain client then posts the full id list twice, giving the baseline time. The same jobs go
// through the cache check two times in a fixed order, because the second pass relies on the result
// files the first one left behind.
struct NoCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

// Returns the bytes unchanged; a file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates missing parent folders first, since an output stream does not. The temporary stream
// closes at the end of the statement, so the content is written out before the function returns.
void writeFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 200;
    const kxtest::TempFolder scratch("benchConversionCache");
    const std::string work = argc > 2 ? argv[2] : scratch.path();
    kx::kxLog::createInstance(false)->setMinimumLevel(kx::kxLogWarning);
    kxtest::TestPeer directory("directory/directory_double.py");
    if (!directory.isRunning()) {
        std::fprintf(stderr, "directory double: %s\n", directory.startError().c_str());
        return 1;
    }
    // The cached conversions, as an upload leaves them on the double; results of about 40 KiB.
    tq::server::PsConverterCacheManager::JobList jobs;
    kx::kxVariant::kxVariantListImpl ids;
    for (int i = 0; i < files; ++i) {
        ipc::Job job;
        job.uniqueId = "m" + std::to_string(i);
        job.file = work + "/m.obj";
        job.tempFolder = work;
        job.convResult = work + "/cached/" + job.uniqueId + ".json";
        job.outputUnit = ipc::UnitMm;
        job.geometryLevel = 1;
        ipc::readGeometrySettingsDefault(job.geometrySettings);
        // Called once the unit, level and geometry settings are filled in, because the job is all
        // it gets to work from.
        tq::server::PsConverterCacheManager::setCacheKey(job);
        std::filesystem::create_directories(work + "/cached");
        kx::kxVariant::kxVariantListImpl docs;
        kx::kxVariant::kxVariantMapImpl doc;
        doc["id"] = job.uniqueId;
        doc["type"] = "projectdocument";
        // The padding makes up nearly all of a document: 200 jobs hold 8,000,000 characters of it.
        doc["padding"] = std::string(40000, 'x');
        docs.emplace_back(doc);
        std::list<std::string> errors;
        kx::kxVariant::kxVariantMapImpl statistics;
        uint64_t bytes = 0;
        std::string md5, sha256, summary;
        const Wm4::Vector3<float> zero(0, 0, 0);
        // Writes the result file at job.convResult and hands back the checksums and the summary,
        // which are stored on the double below.
        if (!tq::server::structure::writeConversionInfo(job, &docs, 1, 1, errors, {}, statistics,
                                                        Wm4::Box3<float>(zero, zero, zero, zero, 0, 0, 0), 6,
                                                        bytes, md5, sha256, summary, nullptr)) {
            std::fprintf(stderr, "cannot write %s\n", job.convResult.c_str());
            return 1;
        }
        // Each job gets its own folder. The stems convinfo and convresult are also the values the
        // plain client sends as "data", and gp is the pool name used in its path and in the cache
        // check.
        const std::string folder = directory.stateDir() + "/geometrypool/gp/convresults/" + job.uniqueId;
        writeFile(folder + "/convinfo.json", summary);
        writeFile(folder + "/convresult.bin", readFile(job.convResult));
        writeFile(folder + "/meta.json", "{\"md5\":\"" + md5 + "\",\"sha256\":\"" + sha256 + "\"}");
        // From here on the job points into the run folder, where this loop writes nothing, so the
        // first check finds no local result.
        job.convResult = work + "/run/" + job.uniqueId + ".json";
        jobs.push_back(job);
        ids.emplace_back(job.uniqueId);
    }
    const kx::http::HttpUrl url(directory.baseUrl() + "/directory");
    kx::http::HttpConnectionPool connections;
    NoCancel cancel;
    std::printf("%d cached conversions\n", files);

    // The plain client: the same two fetches, answers counted into a sink.
    kx::kxVariant::kxVariantMapImpl request;
    request["ids"] = ids;
    std::string body;
    // The body is built before the clock starts, so the baseline contains no JSON conversion.
    kx::json::Json2Variant::Convert(request, body, false);
    const auto start = Clock::now();
    uint64_t received = 0;
    for (const char* data : {"convinfo", "convresult"}) {
        // A fresh copy for each round, since the path is appended to it and the base address is
        // needed again.
        kx::http::HttpUrl fetch(url);
        fetch.pushEncodedPath("/api/geometrypool/gp/convresults/fetch");
        fetch.setQueryItem("data", data);
        // The answer writes to the counter and the counter to the sink. Declared in this order,
        // they are destroyed in reverse, so neither outlives the object it points to.
        kx::kxIoDeviceDummy sink;
        kx::kxIoDeviceByteCounter counter;
        counter.beginDelegation(&sink, kx::kxIoDevice::Write);
        kx::http::HttpResult answer(&counter);
        kx::http::HttpConnectionLocker connection(connections, fetch);
        if (!kx::http::HttpHelpers::HttpPostJson(body, connection, fetch, 200, &answer)) {
            std::fprintf(stderr, "plain fetch failed: %s\n", connection->getLastErrorMsg().c_str());
            return 1;
        }
        received += counter.getByteCount();
    }
    // The baseline is the sum of both fetches, one after the other. With 200 files, 0.5 s would be
    // 400 jobs/s.
    const double plain = secondsSince(start);
    std::printf("plain client: %.3f s for both fetches (%.1f MiB), %.1f jobs/s\n", plain,
                static_cast<double>(received) / 1048576.0, files / plain);

    bool ok = true;
    kxbench::Targets targets;
    // The strings are only labels; what differs between the passes is the state of the run folder,
    // so their order matters.
    for (const char* run : {"no local result (all fetched)", "local results identical (summaries only)"}) {
        // A new manager for each pass keeps its members from carrying over; the connection pool is
        // shared with the plain client.
        tq::server::PsConverterCacheManager cache(url, &connections);
        // The check works on a copy because it takes served jobs out of the list, and the second
        // pass needs all of them again.
        tq::server::PsConverterCacheManager::JobList chunk = jobs;
        const auto began = Clock::now();
        const bool checked = cache.checkForConvResultInCache(chunk, "gp", 8, 4000, 0, 1, cancel);
        const double seconds = secondsSince(began);
        std::printf("%s: %.3f s, %.1f jobs/s, %zu left to convert, %.2f x the plain client\n", run, seconds,
                    files / seconds, chunk.size(), seconds / plain);
        // Success requires an empty list as well as a true return. A failed first pass does not
        // stop the second, but ok stays false.
        ok = ok && checked && chunk.empty();
        targets.report(std::string(run) + ": check / plain client", seconds / plain);
    }
    std::filesystem::remove_all(work);
    return targets.exitCode(ok ? 0 : 1);
}
