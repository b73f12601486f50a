// Access-log analysis throughput: a generated log of N lines (default 5,000,000) in 200 parts (small
// enough for the workers to end together), analysed through the command body with 1 worker and with
// 8 workers, then GoAccess on the same lines as one file. Each run's flatness is the time of its last tenth
// of the lines over the time of its first. Usage: accesslogBench [lines] [work folder]. Exits non-zero when a
// run fails or a target is missed: 1 worker at least GoAccess's rate, 8 workers at least 400,000 lines/s,
// last tenth at most 1.2 times the first in both runs.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/commands/CliDiagCommandsImpl.h"
#include "cli/commands/CliLibrary.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"

namespace {

constexpr int kParts = 200;
constexpr double kRate8Target = 400000.0;
constexpr double kFlatnessTarget = 1.2;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Cancel source that never cancels and counts how often it is asked. The analyser asks once per line,
// so the count follows the lines read; each thread adds its share every 64 questions.
class CountingCancel : public kx::kxCancelInterfaceReadOnly {
public:
    bool shouldCancel() const override {
        thread_local int64_t pending = 0;
        if (++pending == 64) {
            mCount.fetch_add(pending, std::memory_order_relaxed);
            pending = 0;
        }
        return false;
    }
    int64_t count() const { return mCount.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<int64_t> mCount{0};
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
        std::snprintf(name, sizeof(name), "/parts/part%03d.log", part);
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

struct Run {
    bool ok = false;
    int64_t workersUsed = 0;
    double total = 0.0;     // seconds, the whole command
    double reading = 0.0;   // seconds until the last line was read
    double flatness = 0.0;  // last tenth of the lines / first tenth
    std::string tenths;     // seconds of each tenth of the lines
};

// Requests counted by the report, all endpoints together.
int64_t reportedRequests(const std::string& jsonPath) {
    kx::kxVariant document;
    std::string error;
    if (!kx::json::Json2Variant::LoadFromFile(jsonPath, document, error) || !document.isMap()) return -1;
    const kx::kxVariant* endpoints = document.toMap()->findPath("endpoints");
    if (endpoints == nullptr || !endpoints->isMap()) return -1;
    int64_t total = 0;
    for (const auto& endpoint : *endpoints->toMap()) {
        const kx::kxVariant* count =
            endpoint.second.isMap() ? endpoint.second.toMap()->findPath("count/total", '/') : nullptr;
        if (count != nullptr) total += count->toInteger(0);
    }
    return total;
}

// The command body over the parts with the given worker count; the lines read are sampled every
// millisecond to time the tenths.
Run runCommand(const std::string& folder, int64_t workers, long lines) {
    Run run;
    tq::CommandLineParser parser({"perlanth"});
    tq::CliDiagCommandsImpl commands(parser);
    std::string out = folder + "/out" + std::to_string(workers), base = "stats", dateMin = "1970-01-31",
                logs = folder + "/parts";
    bool noAuto = true, noRecurse = false;
    CountingCancel cancel;
    std::vector<std::pair<Clock::time_point, int64_t>> samples;
    samples.reserve(1 << 16);
    std::atomic<bool> done{false};
    const Clock::time_point start = Clock::now();
    std::thread sampler([&]() {
        while (!done.load()) {
            samples.emplace_back(Clock::now(), cancel.count());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const tq::ProcessReturnCodes code =
        commands.DiagHttpapiAccesslogImpl(out, base, dateMin, noAuto, logs, noRecurse, workers, cancel);
    run.total = seconds(start, Clock::now());
    done = true;
    sampler.join();
    run.workersUsed = workers;
    if (code != tq::PRC_Success) {
        std::printf("%lld workers: the command failed (%d)\n", static_cast<long long>(workers),
                    static_cast<int>(code));
        return run;
    }
    const int64_t reported = reportedRequests(out + "/stats.json");
    if (reported != lines) {
        std::printf("%lld workers: the report counts %lld requests, not %ld\n",
                    static_cast<long long>(workers), static_cast<long long>(reported), lines);
        return run;
    }
    const int64_t asked = cancel.count();
    if (asked < lines / 2 || samples.empty()) {
        std::printf("%lld workers: the lines read cannot be followed (%lld questions)\n",
                    static_cast<long long>(workers), static_cast<long long>(asked));
        return run;
    }
    // Time at which each tenth of the questions was reached.
    std::vector<Clock::time_point> marks{start};
    size_t next = 0;
    for (int tenth = 1; tenth <= 10; ++tenth) {
        const int64_t threshold = asked * tenth / 10;
        while (next < samples.size() && samples[next].second < threshold) ++next;
        marks.push_back(next < samples.size() ? samples[next].first : samples.back().first);
    }
    const double first = seconds(marks[0], marks[1]);
    const double last = seconds(marks[9], marks[10]);
    run.flatness = first > 0.0 ? last / first : 0.0;
    run.reading = seconds(marks[0], marks[10]);
    for (int tenth = 0; tenth < 10; ++tenth) {
        char text[32];
        std::snprintf(text, sizeof(text), tenth == 0 ? "%.2f" : " %.2f",
                      seconds(marks[tenth], marks[tenth + 1]));
        run.tenths += text;
    }
    run.ok = true;
    return run;
}

// 1.2 over the run's flatness; a tenth too short to time (a tiny run) counts as flat.
double flatnessRatio(const Run& run) {
    if (!run.ok) return 0.0;
    return run.flatness > 0.0 ? kFlatnessTarget / run.flatness : kFlatnessTarget;
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 5000000;
    const std::string folder = argc > 2 ? argv[2] : "/tmp/accesslogBench";
    if (lines < kParts) {
        std::printf("at least %d lines\n", kParts);
        return 2;
    }
    tq::initializePerlanthCliLibrary();
    std::system(("rm -rf '" + folder + "'").c_str());
    kx::kxDirUtils::MkpathUtf8(folder);
    generate(folder, lines);

    bool failed = false;
    const Run one = runCommand(folder, 1, lines);
    const Run eight = runCommand(folder, 8, lines);
    const double rate1 = lines / one.total;
    const double rate8 = lines / eight.total;
    std::printf("lines: %ld in %d files\n", lines, kParts);
    std::printf("1 worker: %.0f lines/s (%.2f s, lines read in %.2f s), last tenth / first tenth: %.3f\n",
                rate1, one.total, one.reading, one.flatness);
    std::printf(
        "8 workers (%lld used): %.0f lines/s (%.2f s, lines read in %.2f s), last tenth / first tenth: "
        "%.3f\n",
        static_cast<long long>(eight.workersUsed), rate8, eight.total, eight.reading, eight.flatness);
    std::printf("tenths of the lines, s (1 worker): %s\ntenths of the lines, s (8 workers): %s\n",
                one.tenths.c_str(), eight.tenths.c_str());
    failed = !one.ok || !eight.ok;

    double rateG = 0.0;
    if (std::system("command -v goaccess > /dev/null 2>&1") != 0) {
        std::printf("goaccess is not installed (scripts/setup installs it)\n");
        failed = true;
    } else {
        const std::string json = folder + "/goaccess.json";
        const std::string goaccess =
            "goaccess '" + folder +
            "/all.log' --no-global-config --log-format='INFO(access_http) PID %^ TID %^ %^ %d %t+%^ "
            "%^ %h => %m (%v)%U (%^) [%s]%^' --date-format='%b %d' --time-format='%H:%M:%S' --no-progress -o "
            "'" +
            json + "' > /dev/null 2>&1";
        const Clock::time_point startG = Clock::now();
        const int status = std::system(goaccess.c_str());
        const double g = seconds(startG, Clock::now());
        kx::kxVariant report;
        std::string error;
        const kx::kxVariant* valid = nullptr;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
            kx::json::Json2Variant::LoadFromFile(json, report, error) && report.isMap()) {
            valid = report.toMap()->findPath("general/valid_requests", '/');
        }
        const long long validCount = valid != nullptr ? valid->toInteger(-1) : -1;
        rateG = lines / g;
        std::printf("goaccess: %.0f lines/s (%.2f s), %lld valid requests\n", rateG, g, validCount);
        if (validCount != lines) {
            std::printf("goaccess did not read every line: %s\n", goaccess.c_str());
            failed = true;
        }
    }

    struct Target {
        const char* name;
        double ratio;  // met when at least 1
    };
    const Target targets[] = {
        {"1 worker / goaccess", rateG > 0.0 ? rate1 / rateG : 0.0},
        {"8 workers / 400000 lines/s", rate8 / kRate8Target},
        {"1.2 / flatness (1 worker)", flatnessRatio(one)},
        {"1.2 / flatness (8 workers)", flatnessRatio(eight)},
    };
    for (const Target& target : targets) {
        const bool met = target.ratio >= 1.0;
        std::printf("%s: %.2f%s\n", target.name, target.ratio, met ? "" : " (missed)");
        failed = failed || !met;
    }
    std::printf("%s\n", failed ? "FAILED" : "all targets met");
    tq::terminatePerlanthCliLibrary();
    return failed ? 1 : 0;
}
