// Access-log analysis throughput: a generated log of N lines (default 5,000,000) in 40 parts, analysed
// with 1 worker (per-tenth rates, to see whether the rate stays flat) and with 8 workers through the
// command body; then GoAccess on the same lines as one file, when it is installed.
// Usage: accesslogBench [lines] [work folder]. Exits non-zero when a run fails.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/core/CliLibrary.h"
#include "cli/diag/AccessLogAnalyzer.h"
#include "cli/commands/CliDiagCommandsImpl.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace {

constexpr int kParts = 40;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct NeverCancel : kx::kxProgressNotifierCancelSupportOnly {};
struct NoCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

void generate(const std::string& folder, long lines) {
    static const char* const kRequests[] = {
        "GET (dir:443)/directory/api/manage/projects?page=2",
        "PUT (dir:443)/directory/api/manage/projects/prj_0123456789abcdef0123456789abcdef",
        "POST (dir:443)/directory/api/backend/projects/prj_0123456789abcdef0123456789abcdef/builds",
        "GET (dir:443)/directory/api/unknown/route"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr"};
    std::ofstream all(folder + "/all.log", std::ios::binary);
    kx::kxDirUtils::MkpathUtf8(folder + "/parts");
    const long perPart = (lines + kParts - 1) / kParts;
    long written = 0;
    for (int part = 0; part < kParts; ++part) {
        char name[64];
        std::snprintf(name, sizeof(name), "/parts/part%02d.log", part);
        std::ofstream out(folder + name, std::ios::binary);
        for (long i = 0; i < perPart && written < lines; ++i, ++written) {
            char line[512];
            const int day = 1 + static_cast<int>(written % 28);
            std::snprintf(
                line, sizeof(line),
                "INFO(access_http) PID 4242 TID %ld Fri %s %02d 10:%02ld:%02ld+01 2024 10.0.%ld.%ld => %s "
                "(r%ld) "
                "[%d]| %ldms [%ldms/0ms] | %ldB (+200B) in %ldms -> %ldB (+300B) in %ldms [gzip (%ldB "
                "50%%)] | app.admin back.admin |tail\n",
                written % 32, kMonths[(written / 100000) % 4], day, (written / 60) % 60, written % 60,
                (written / 256) % 256, written % 256, kRequests[written % 4], written,
                written % 10 == 0 ? 404 : 200, written % 900, written % 7, 100 + written % 1000,
                1 + written % 5, 900 + written % 5000, 1 + written % 9, 450 + written % 2000);
            out << line;
            all << line;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 5000000;
    const std::string folder = argc > 2 ? argv[2] : "/tmp/accesslogBench";
    tq::initializePerlanthCliLibrary();
    std::system(("rm -rf '" + folder + "'").c_str());
    kx::kxDirUtils::MkpathUtf8(folder + "/out1");
    generate(folder, lines);

    // One worker: the map step over the parts in order, one timing per tenth of the lines.
    tq::ApiReferenceNode routes;
    kx::kxVariant::kxVariantListImpl records;
    if (!tq::loadApiReferences(routes, records)) return 1;
    std::vector<std::unique_ptr<kx::kxRegExp>> expressions;
    for (const char* text : tq::AccessLogAnalyzer::kExpressions)
        expressions.push_back(std::make_unique<kx::kxRegExp>(text));
    kx::kxMutex mutex;
    kx::kxIoDeviceFileStream errorsDevice(folder + "/out1/errors.csv", kx::kxIoDevice::Write, true);
    kx::kxCsvStream errors(errorsDevice, ';', '"', "\r\n");
    int32_t counter = 0;
    tq::AccessLogAnalyzer analyzer;
    analyzer.mLineRegExp = expressions[0].get();
    analyzer.mApiReferences = &routes;
    analyzer.mDateMin = "1970-01-31";
    analyzer.mStatusRegExp = expressions[1].get();
    analyzer.mTimesRegExp = expressions[2].get();
    analyzer.mBytesSplitRegExp = expressions[3].get();
    analyzer.mBytesRegExp = expressions[4].get();
    analyzer.mCompressionRegExp = expressions[5].get();
    analyzer.mOutputFolder = folder + "/out1";
    analyzer.mFileBaseName = "stats";
    analyzer.mRequestTableCounter = &counter;
    analyzer.mErrorsMutex = &mutex;
    analyzer.mErrorsCsv = &errors;
    NeverCancel never;
    tq::AccessLogAnalyzer::Result result;
    std::vector<double> tenths;
    const auto start1 = std::chrono::steady_clock::now();
    for (int tenth = 0; tenth < 10; ++tenth) {
        const auto start = std::chrono::steady_clock::now();
        for (int part = tenth * kParts / 10; part < (tenth + 1) * kParts / 10; ++part) {
            char name[64];
            std::snprintf(name, sizeof(name), "/parts/part%02d.log", part);
            analyzer(folder + name, result, never);
        }
        tenths.push_back(seconds(start));
    }
    const double oneWorker = seconds(start1);
    if (result.endpoints.size() < 3) return 1;

    // Eight workers: the whole command.
    tq::CommandLineParser parser({"perlanth"});
    tq::CliDiagCommandsImpl commands(parser);
    std::string out = folder + "/out8", base = "stats", dateMin = "1970-01-31", logs = folder + "/parts";
    bool noAuto = true, noRecurse = false;
    int64_t workers = 8;
    NoCancel cancel;
    const auto start8 = std::chrono::steady_clock::now();
    if (commands.DiagHttpapiAccesslogImpl(out, base, dateMin, noAuto, logs, noRecurse, workers, cancel) != 0)
        return 1;
    const double eightWorkers = seconds(start8);

    const double rate1 = lines / oneWorker;
    const double rate8 = lines / eightWorkers;
    std::printf("lines: %ld\n1 worker: %.0f lines/s (%.2f s)\n%lld workers: %.0f lines/s (%.2f s)\n", lines,
                rate1, oneWorker, static_cast<long long>(workers), rate8, eightWorkers);
    std::printf("last tenth / first tenth time (1 worker): %.3f\n", tenths.back() / tenths.front());
    std::printf("8 workers / 400000 lines/s target: %.2f\n", rate8 / 400000.0);

    const std::string goaccess =
        "goaccess '" + folder +
        "/all.log' --no-global-config --log-format='INFO(access_http) PID %^ TID %^ %^ %d %t+%^ "
        "%^ %h => %m (%v)%U (%^) [%s]%^' --date-format='%b %d' --time-format='%H:%M:%S' --no-progress -o '" +
        folder + "/goaccess.json' > /dev/null 2>&1";
    if (std::system("command -v goaccess > /dev/null 2>&1") == 0) {
        const auto startG = std::chrono::steady_clock::now();
        const int status = std::system(goaccess.c_str());
        const double g = seconds(startG);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("goaccess failed: %s\n", goaccess.c_str());
            return 1;
        }
        std::printf("goaccess: %.0f lines/s (%.2f s)\n1 worker / goaccess: %.2f\n", lines / g, g,
                    g / oneWorker);
    } else {
        std::printf("goaccess not installed\n");
    }
    tq::terminatePerlanthCliLibrary();
    return 0;
}
