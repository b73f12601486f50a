// Access-log analysis throughput: a generated log of N lines (default 5,000,000) in 64 rotated files
// (the tool's 167 routes with their ids, 20,000 clients, the statuses and flow types of a live server),
// analysed through the command body with 1 worker and with 8 workers, then the same lines as one file
// with 8 workers, then GoAccess on that file. The three runs are made in turn for a few rounds (default
// 3) and each figure is the median over the rounds: the times, and the time of each tenth of the lines,
// counted from the first line read; a run's flatness is its median last tenth over its median first
// tenth. Usage: accesslogBench [lines] [work folder] [rounds]. Exits non-zero when a run fails or a target is
// missed: 1 worker at least GoAccess's rate, 8 workers at least 400,000 lines/s and at least 5 times 1
// worker, on the rotated files and on the one file, first and last tenth within 20 % of each other in every
// run.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/commands/CliDiagCommandsImpl.h"
#include "cli/commands/CliLibrary.h"
#include "gravik/kxJson2Variant.h"
#include "kxBenchTargets.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

constexpr int kFiles = 64;       // rotated files
constexpr int kClients = 20000;  // client addresses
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

// One text matching a route table pattern ("^...$" of literals, escaped characters and character
// classes with a count or "+"), drawn with the generator.
std::string sampleOf(const std::string& pattern, std::mt19937_64& random) {
    std::string text;
    size_t i = pattern.size() > 0 && pattern[0] == '^' ? 1 : 0;
    const size_t end = pattern.size() > i && pattern.back() == '$' ? pattern.size() - 1 : pattern.size();
    while (i < end) {
        std::string choices;
        if (pattern[i] == '[') {
            const size_t close = pattern.find(']', i + 1);
            const bool negated = pattern[i + 1] == '^';
            const std::string body =
                pattern.substr(i + 1 + (negated ? 1 : 0), close - i - 1 - (negated ? 1 : 0));
            if (negated) {
                choices = "abcdefghijklmnopqrstuvwxyz0123456789-";
            } else {
                for (size_t k = 0; k < body.size(); ++k) {
                    if (k + 2 < body.size() && body[k + 1] == '-') {
                        for (char c = body[k]; c <= body[k + 2]; ++c) choices += c;
                        k += 2;
                    } else {
                        choices += body[k];
                    }
                }
            }
            i = close + 1;
        } else if (pattern[i] == '\\' && i + 1 < end) {
            choices = pattern.substr(i + 1, 1);
            i += 2;
        } else {
            choices = pattern.substr(i, 1);
            i += 1;
        }
        size_t count = 1;
        if (i < end && pattern[i] == '{') {
            const size_t close = pattern.find('}', i);
            count = std::strtoul(pattern.c_str() + i + 1, nullptr, 10);
            i = close + 1;
        } else if (i < end && pattern[i] == '+') {
            count = 3 + random() % 10;
            i += 1;
        }
        for (size_t k = 0; k < count; ++k) text += choices[random() % choices.size()];
    }
    return text;
}

// A route of the tool's table: its plain leading segments, id patterns, methods and flow types.
struct Route {
    std::string prefix;                  // "/directory/api/..."
    std::vector<std::string> patterns;   // one per following segment
    std::vector<std::string> methods;    // with their flow types
    std::vector<std::string> flowTypes;  // "app.admin back.admin" per method
    bool extra = false;                  // more segments may follow
};

std::vector<Route> loadRoutes() {
    std::vector<Route> routes;
    kx::kxVariant document;
    std::string error;
    if (!kx::json::Json2Variant::LoadFromFile(KX_API_ROUTES, document, error) || !document.isList()) {
        std::fprintf(stderr, "Fail to read the route table %s: %s\n", KX_API_ROUTES, error.c_str());
        return routes;
    }
    for (const kx::kxVariant& record : *document.toList()) {
        const kx::kxVariant::kxVariantMapImpl* map = record.toMap();
        if (map == nullptr) continue;
        Route route;
        const kx::kxVariant* start = map->findPath("startwith");
        const kx::kxVariant* patterns = map->findPath("endofpathpatterns");
        const kx::kxVariant* methods = map->findPath("methods");
        const kx::kxVariant* extra = map->findPath("allowextrapathentries");
        if (start == nullptr || !start->isList() || methods == nullptr || !methods->isMap()) continue;
        for (const kx::kxVariant& segment : *start->toList()) route.prefix += "/" + segment.toString();
        if (patterns != nullptr && patterns->isList()) {
            for (const kx::kxVariant& pattern : *patterns->toList())
                route.patterns.push_back(pattern.toString());
        }
        for (const auto& method : *methods->toMap()) {
            std::string flows;
            if (method.second.isList()) {
                for (const kx::kxVariant& flow : *method.second.toList()) {
                    flows += (flows.empty() ? "" : " ") + flow.toString();
                }
            }
            route.methods.push_back(method.first);
            route.flowTypes.push_back(flows);
        }
        route.extra = extra != nullptr && extra->toBool();
        if (!route.methods.empty()) routes.push_back(route);
    }
    return routes;
}

// kFiles rotated files of a day each ("access.log" the newest, "access.log_<n>.back" older), the
// same lines also in all.log for the peer. Requests: the tool's routes with ids drawn per route from
// pools of 50 to 5,000 values, routes and clients (of kClients addresses) both skewed towards a few,
// 2 % unknown paths, statuses of a live server, flow types of the route's method.
bool generate(const std::string& folder, long lines) {
    const std::vector<Route> routes = loadRoutes();
    if (routes.empty()) return false;
    std::mt19937_64 random(59);
    // Ids per route: a pool for each patterned segment.
    std::vector<std::vector<std::vector<std::string>>> ids(routes.size());
    for (size_t r = 0; r < routes.size(); ++r) {
        const size_t pool = 50 + random() % 4950;
        for (const std::string& pattern : routes[r].patterns) {
            std::vector<std::string> values;
            const bool literal = pattern.find_first_of("[\\") == std::string::npos;
            for (size_t k = 0; k < (literal ? 1 : pool); ++k) values.push_back(sampleOf(pattern, random));
            ids[r].push_back(values);
        }
    }
    // Skewed picks: the square of a uniform number favours the first entries.
    auto skewed = [&random](size_t count) {
        const double u = double(random() % 1000000) / 1000000.0;
        return std::min(count - 1, size_t(u * u * double(count)));
    };
    std::vector<size_t> routeOrder(routes.size());
    for (size_t r = 0; r < routes.size(); ++r) routeOrder[r] = r;
    std::shuffle(routeOrder.begin(), routeOrder.end(), random);
    std::vector<std::string> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back("10." + std::to_string(random() % 256) + "." + std::to_string(random() % 256) +
                          "." + std::to_string(1 + random() % 254));
    }
    static const int kStatuses[] = {200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200,
                                    201, 204, 304, 304, 400, 401, 403, 404, 404, 409, 500, 503};
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    std::ofstream all(folder + "/all.log", std::ios::binary);
    kx::kxDirUtils::MkpathUtf8(folder + "/parts");
    const long perFile = (lines + kFiles - 1) / kFiles;
    long written = 0;
    for (int file = kFiles - 1; file >= 0; --file) {  // oldest first
        const std::string name =
            file == 0 ? "/parts/access.log" : "/parts/access.log_" + std::to_string(file) + ".back";
        std::ofstream out(folder + name, std::ios::binary);
        const int day = kFiles - file;  // one day per file, from 2024-01-01 on
        const int month = 1 + (day - 1) / 28, dayOfMonth = 1 + (day - 1) % 28;
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr"};
        for (long i = 0; i < perFile && written < lines; ++i, ++written) {
            const Route& route = routes[routeOrder[skewed(routes.size())]];
            const size_t r = size_t(&route - routes.data());
            const size_t m = random() % route.methods.size();
            std::string path = route.prefix;
            if (random() % 50 == 0) {
                path = "/directory/api/nosuch/" + std::to_string(random() % 1000);
            } else {
                for (const std::vector<std::string>& values : ids[r])
                    path += "/" + values[skewed(values.size())];
                if (route.extra && random() % 2 == 0) path += "/part" + std::to_string(random() % 100);
                if (route.methods[m] == "GET" && random() % 4 == 0)
                    path += "?page=" + std::to_string(random() % 9);
            }
            const long second = i * 86400 / perFile;
            const int status = kStatuses[random() % (sizeof kStatuses / sizeof kStatuses[0])];
            const long duration = long(skewed(3000)) + 1;
            char line[1024];
            std::snprintf(
                line, sizeof(line),
                "INFO(access_http) PID 4242 TID %ld %s %s %02d %02ld:%02ld:%02ld+01 2024 %s => %s "
                "(dir:443)%s (r%ld) [%d]| %ldms [%ldms/0ms] | %ldB (+200B) in %ldms -> %ldB (+300B) "
                "in %ldms [gzip (%ldB 50%%)] | %s |tail\n",
                long(random() % 32), kDays[(day + 2) % 7], kMonths[month - 1], dayOfMonth, second / 3600,
                (second / 60) % 60, second % 60, clients[skewed(clients.size())].c_str(),
                route.methods[m].c_str(), path.c_str(), written, status, duration, long(random() % 7),
                long(100 + random() % 1000), long(1 + random() % 5), long(900 + random() % 50000),
                long(1 + random() % 9), long(450 + random() % 20000), route.flowTypes[m].c_str());
            out << line;
            all << line;
        }
    }
    return true;
}

struct Run {
    bool ok = false;
    int64_t workersUsed = 0;
    double total = 0.0;      // seconds, the whole command
    double reading = 0.0;    // seconds until the last line was read
    double flatness = 0.0;   // last tenth of the lines / first tenth
    double tenths[10] = {};  // seconds of each tenth of the lines
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The medians of the rounds of one run: each time, and each tenth on its own; not ok when a round
// failed.
Run medianRun(const std::vector<Run>& rounds) {
    Run run;
    run.ok = !rounds.empty();
    std::vector<double> totals, readings, tenths[10];
    for (const Run& round : rounds) {
        run.ok = run.ok && round.ok;
        run.workersUsed = round.workersUsed;
        totals.push_back(round.total);
        readings.push_back(round.reading);
        for (int tenth = 0; tenth < 10; ++tenth) tenths[tenth].push_back(round.tenths[tenth]);
    }
    run.total = median(totals);
    run.reading = median(readings);
    for (int tenth = 0; tenth < 10; ++tenth) run.tenths[tenth] = median(tenths[tenth]);
    run.flatness = run.tenths[0] > 0.0 ? run.tenths[9] / run.tenths[0] : 0.0;
    return run;
}

// Seconds of each tenth, as printed.
std::string tenthsText(const Run& run) {
    std::string text;
    for (int tenth = 0; tenth < 10; ++tenth) {
        char figure[32];
        std::snprintf(figure, sizeof(figure), tenth == 0 ? "%.2f" : " %.2f", run.tenths[tenth]);
        text += figure;
    }
    return text;
}

// Reads a file, or every file of a folder, once, so that a run finds it in memory.
void readWhole(const std::string& path) {
    std::system(("find '" + path + "' -type f -exec cat {} + > /dev/null").c_str());
}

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

// The command body over the rotated files (parts) or the one file (all.log) with the given worker
// count; the lines read are sampled every millisecond to time the tenths.
Run runCommand(const std::string& folder, int64_t workers, long lines, bool oneFile) {
    Run run;
    // Every run starts with its input in memory and without the dirty pages of the runs before it.
    readWhole(oneFile ? folder + "/all.log" : folder + "/parts");
    ::sync();
    tq::CommandLineParser parser({"perlanth"});
    tq::CliDiagCommandsImpl commands(parser);
    std::string out = folder + "/out" + std::to_string(workers) + (oneFile ? "-one" : ""), base = "stats",
                dateMin = "1970-01-31", logs = oneFile ? folder : folder + "/parts";
    bool noAuto = true, noRecurse = oneFile;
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
    // The output's pages would only crowd the inputs of the next runs out of memory.
    std::system(("rm -rf '" + out + "'").c_str());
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
    // Time at which each tenth of the questions was reached, from the first line read on.
    size_t next = 0;
    while (next < samples.size() && samples[next].second == 0) ++next;
    std::vector<Clock::time_point> marks{next > 0 ? samples[next - 1].first : start};
    for (int tenth = 1; tenth <= 10; ++tenth) {
        const int64_t threshold = asked * tenth / 10;
        while (next < samples.size() && samples[next].second < threshold) ++next;
        marks.push_back(next < samples.size() ? samples[next].first : samples.back().first);
    }
    const double first = seconds(marks[0], marks[1]);
    const double last = seconds(marks[9], marks[10]);
    run.flatness = first > 0.0 ? last / first : 0.0;
    run.reading = seconds(start, marks[10]);
    for (int tenth = 0; tenth < 10; ++tenth) run.tenths[tenth] = seconds(marks[tenth], marks[tenth + 1]);
    run.ok = true;
    return run;
}

// The larger of last tenth / first tenth and its inverse; a tenth too short to time (a tiny run)
// counts as flat.
double unevenness(const Run& run) {
    if (!run.ok) return 1e9;
    return run.flatness > 0.0 ? std::max(run.flatness, 1.0 / run.flatness) : 1.0;
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 5000000;
    const kxtest::TempFolder scratch("accesslogBench");
    const std::string folder = argc > 2 ? argv[2] : scratch.path();
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (lines < kFiles || rounds < 1) {
        std::printf("at least %d lines and one round\n", kFiles);
        return 2;
    }
    tq::initializePerlanthCliLibrary();
    std::system(("rm -rf '" + folder + "'").c_str());
    kx::kxDirUtils::MkpathUtf8(folder);
    if (!generate(folder, lines)) return 1;

    bool failed = false;
    std::vector<Run> oneRounds, eightRounds, eightOneRounds;
    for (int round = 0; round < rounds; ++round) {
        oneRounds.push_back(runCommand(folder, 1, lines, false));
        eightRounds.push_back(runCommand(folder, 8, lines, false));
        eightOneRounds.push_back(runCommand(folder, 8, lines, true));
        std::printf("round %d: last tenth / first tenth %.3f (1 worker), %.3f (8 workers), %.3f (one file)\n",
                    round + 1, oneRounds.back().flatness, eightRounds.back().flatness,
                    eightOneRounds.back().flatness);
        std::fflush(stdout);
    }
    const Run one = medianRun(oneRounds);
    const Run eight = medianRun(eightRounds);
    const Run eightOne = medianRun(eightOneRounds);
    const double rate1 = lines / one.total;
    const double rate8 = lines / eight.total;
    const double rate8One = lines / eightOne.total;
    std::printf("lines: %ld in %d files; medians of %d rounds\n", lines, kFiles, rounds);
    std::printf("1 worker: %.0f lines/s (%.2f s, lines read in %.2f s), last tenth / first tenth: %.3f\n",
                rate1, one.total, one.reading, one.flatness);
    std::printf(
        "8 workers (%lld used): %.0f lines/s (%.2f s, lines read in %.2f s), last tenth / first tenth: "
        "%.3f\n",
        static_cast<long long>(eight.workersUsed), rate8, eight.total, eight.reading, eight.flatness);
    std::printf(
        "8 workers, one file: %.0f lines/s (%.2f s, lines read in %.2f s), last tenth / first tenth: "
        "%.3f\n",
        rate8One, eightOne.total, eightOne.reading, eightOne.flatness);
    std::printf(
        "tenths of the lines, s (1 worker): %s\ntenths of the lines, s (8 workers): %s\n"
        "tenths of the lines, s (8 workers, one file): %s\n",
        tenthsText(one).c_str(), tenthsText(eight).c_str(), tenthsText(eightOne).c_str());
    failed = !one.ok || !eight.ok || !eightOne.ok;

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
        std::system(("rm -rf '" + folder + "/parts'").c_str());
        readWhole(folder + "/all.log");
        ::sync();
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

    kxbench::Targets targets;
    targets.atLeast("1 worker / goaccess", rateG > 0.0 ? rate1 / rateG : 0.0, 1.0);
    targets.atLeast("8 workers, lines/s", rate8, kRate8Target);
    targets.atLeast("8 workers / 1 worker", rate1 > 0.0 ? rate8 / rate1 : 0.0, 5.0);
    targets.atLeast("8 workers on one file, lines/s", rate8One, kRate8Target);
    targets.atLeast("8 workers on one file / 1 worker", rate1 > 0.0 ? rate8One / rate1 : 0.0, 5.0);
    targets.atMost("tenths last / first, either way (1 worker)", unevenness(one), kFlatnessTarget);
    targets.atMost("tenths last / first, either way (8 workers)", unevenness(eight), kFlatnessTarget);
    targets.atMost("tenths last / first, either way (one file)", unevenness(eightOne), kFlatnessTarget);
    tq::terminatePerlanthCliLibrary();
    return targets.exitCode(failed ? 1 : 0);
}
