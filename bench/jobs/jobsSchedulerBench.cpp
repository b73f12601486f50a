// jobsSchedulerBench [jobs] [work folder] [solver program (default: the built perlanth)]
//
// 1. jobs (default 1,000) tiny jobs (cpucount 1, one 16-byte result) queued on the directory double and
//    run by "perlanth taskwell solver --maxcpu 8" (the scheduler with its service periods: 2 s job
//    watch, 120 s picks, brought forward by a worker's end); against the same number of "perlanth
//    taskwell worker" processes started by "xargs -P 8" on the same double (the limit: only the
//    workers' own cost). Jobs per second of both, their ratio, the scheduler's pick requests and the
//    double's CPU time per job in each round.
// 2. Conversion of a range array of 5 M part instances (ids and ranges of 10) over a 10 M-entry
//    instance-id cache into distinct geometry ids; against gathering the same ids' geometry ids and
//    std::sort + std::unique. Both times and their ratio; the results must be equal.
// Exits non-zero when a run fails (a job that does not report success fails its run).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "jobs/solvers/InstanceIdToGeomIdCache.h"
#include "kxBenchTargets.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* gSolverProgram = KX_PERLANTH_PROGRAM;  // the program whose "taskwell solver" is measured

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// CPU seconds (user and system) the process has used so far; -1 when they cannot be read.
double processCpuSeconds(pid_t pid) {
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    // After the command's closing parenthesis: the state (field 3) ... utime (14) and stime (15).
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n >= 14) ticks += std::strtoull(field.c_str(), nullptr, 10);
    }
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
}

std::string jobId(const char* prefix, int n) {
    char id[64];
    std::snprintf(id, sizeof(id), "%s%031d", prefix, n);
    return id;
}

std::string jobsFolder(const kxtest::TestPeer& directory) { return directory.stateDir() + "/taskwell/jobs"; }

// Writes count jobs named after prefix into root (the double's job folder or a staging folder).
void queueJobs(const std::string& root, const char* prefix, int count) {
    for (int n = 0; n < count; ++n) {
        const std::string folder = root + "/" + jobId(prefix, n);
        kx::kxDirUtils::MkpathUtf8(folder);
        writeFile(folder + "/job.json",
                  "{\"type\": \"export3d\", \"cpucount\": 1, \"maxmemorymb\": 256, "
                  "\"maxtimesec\": 60, \"jobinfo\": {\"type\": \"export3d\"}}");
        writeFile(folder + "/jobdata.bin", "{\"results\": [{\"name\": \"a.txt\"}]}");
    }
}

bool isFinalized(const std::string& root, const std::string& id) {
    return kx::kxDirUtils::FileExistsUtf8(root + "/" + id + "/result/finalize-1.json");
}

// Jobs of root whose worker sent its finalisation; succeeded counts those that report success.
int finalized(const std::string& root, const char* prefix, int count, int* succeeded = nullptr) {
    int done = 0;
    if (succeeded != nullptr) *succeeded = 0;
    for (int n = 0; n < count; ++n) {
        const std::string path = root + "/" + jobId(prefix, n) + "/result/finalize-1.json";
        if (!kx::kxDirUtils::FileExistsUtf8(path)) continue;
        ++done;
        if (succeeded == nullptr) continue;
        const std::string text = readFile(path);
        if (text.find("\"succeeded\":true") != std::string::npos) {
            ++*succeeded;
        } else if (*succeeded == done - 1 && done == 1) {
            std::fprintf(stderr, "job %s: %s\n", jobId(prefix, n).c_str(), text.c_str());
        }
    }
    return done;
}

// Occurrences of key in the solver files of the double (requests it recorded).
int solverFileCount(const kxtest::TestPeer& directory, const std::string& key) {
    std::vector<std::string> files;
    kx::kxDirUtils::GlobFileAndFolderUtf8(directory.stateDir() + "/taskwell/solvers", &files, nullptr, {},
                                          kx::kxDirUtils::GlobRecursive);
    int found = 0;
    for (const std::string& file : files) {
        const std::string text = readFile(file);
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) ++found;
    }
    return found;
}

// Failed-job reports the solver sent (each job id once).
int reportedFailures(const kxtest::TestPeer& directory) {
    return solverFileCount(directory, "\"errorinfo\"");
}

// The double's pick looks at every job file of its folder under its one lock, which a directory's
// indexed queue does not: the jobs go through the double's folder in a window of kWindow unfinished
// jobs, staged before and moved out once finalised.
bool schedulerRound(const kxtest::TestPeer& directory, const std::string& work, const std::string& tmp,
                    int count, double& rate) {
    constexpr int kWindow = 32;
    const std::string staging = work + "/staging", done = work + "/done", jobs = jobsFolder(directory);
    // A work folder used before holds the jobs of its round: a finalised job could not move onto its
    // namesake in done.
    kx::kxDirUtils::ClearFolderUtf8(staging, true, nullptr, nullptr);
    kx::kxDirUtils::ClearFolderUtf8(done, true, nullptr, nullptr);
    kx::kxDirUtils::MkpathUtf8(done);
    queueJobs(staging, "s", count);
    auto moveJob = [](const std::string& from, const std::string& to, const std::string& id) {
        return ::rename((from + "/" + id).c_str(), (to + "/" + id).c_str()) == 0;
    };
    int queued = 0;
    for (; queued < std::min(count, kWindow); ++queued) {
        if (!moveJob(staging, jobs, jobId("s", queued))) return false;
    }
    const auto start = Clock::now();
    const pid_t solver = ::fork();
    if (solver == 0) {
        const int out = ::open("/dev/null", O_WRONLY);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(gSolverProgram, gSolverProgram, "taskwell", "solver", "nick", tmp.c_str(), "--maxcpu", "8",
                "--maxmemorymb", "64000", "--openglprovider", "none", static_cast<char*>(nullptr));
        _exit(122);
    }
    // Unfinished jobs in the double's folder, by number; a job whose worker failed is reported in a
    // heartbeat and never finalised: the round stops waiting when ended + reported failures reach count.
    std::vector<int> inWindow;
    for (int n = 0; n < queued; ++n) inWindow.push_back(n);
    int ended = 0, polls = 0;
    while (ended + (++polls % 50 == 0 ? reportedFailures(directory) : 0) < count && seconds(start) < 3600) {
        for (size_t i = 0; i < inWindow.size();) {
            const std::string id = jobId("s", inWindow[i]);
            if (isFinalized(jobs, id) && moveJob(jobs, done, id)) {
                ++ended;
                inWindow[i] = inWindow.back();
                inWindow.pop_back();
            } else {
                ++i;
            }
        }
        for (; queued < count && static_cast<int>(inWindow.size()) < kWindow; ++queued) {
            if (!moveJob(staging, jobs, jobId("s", queued))) break;
            inWindow.push_back(queued);
        }
        if (ended < count) ::usleep(5000);
    }
    rate = count / seconds(start);
    ::kill(solver, SIGTERM);
    ::waitpid(solver, nullptr, 0);
    int succeeded = 0;
    const int finished = finalized(done, "s", count, &succeeded);
    if (succeeded != count)
        std::fprintf(stderr, "scheduler round: %d of %d jobs succeeded\n", succeeded, count);
    return finished == count && succeeded == count;
}

// Median answer time in ms of the double to a pick request of the scheduler's solver (its files as
// the round left them; no CPU offered, so nothing is picked); -1 when it cannot be measured.
double doublePickMs(const kxtest::TestPeer& directory, const std::string& work) {
    std::vector<std::string> files;
    kx::kxDirUtils::GlobFileAndFolderUtf8(directory.stateDir() + "/taskwell/solvers", &files, nullptr, {},
                                          kx::kxDirUtils::GlobRecursive);
    if (files.empty()) return -1;
    std::string solver = files.front().substr(files.front().rfind('/') + 1);
    solver = solver.substr(0, solver.find('.'));
    const std::string out = work + "/pick-times.txt";
    const std::string command =
        "for n in 1 2 3 4 5 6 7 8 9 10 11; do curl -s -o /dev/null -w '%{time_total}\\n' -u "
        "perlanth:bench-key "
        "-H 'Content-Type: application/json' -d '{\"maxmemorymb\":64000,\"availablememorymb\":64000,"
        "\"maxcpu\":8,\"availablecpu\":0,\"supportedjobtypes\":[\"export3d\"],\"proxypublicurl\":\"\"}' " +
        directory.baseUrl() + "/directory/api/backend/taskwellsolver/" + solver + "/pickjobs; done > '" +
        out + "'";
    if (std::system(command.c_str()) != 0) return -1;
    std::istringstream lines(readFile(out));
    std::vector<double> times;
    for (double t = 0; lines >> t;) times.push_back(t * 1000);
    if (times.empty()) return -1;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool xargsRound(const kxtest::TestPeer& directory, const std::string& tmp, const std::string& work, int count,
                double& rate) {
    queueJobs(jobsFolder(directory), "x", count);
    std::string lines;
    for (int n = 0; n < count; ++n) {
        lines += "taskwell worker nick 1 256 60 none " + tmp + " " + jobId("x", n) + "\n";
    }
    writeFile(work + "/xargs.txt", lines);
    const auto start = Clock::now();
    const std::string command = "LP_NUM_THREADS=1 xargs -P 8 -L 1 " + std::string(KX_PERLANTH_PROGRAM) +
                                " < '" + work + "/xargs.txt' > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    rate = count / seconds(start);
    int succeeded = 0;
    const int done = finalized(jobsFolder(directory), "x", count, &succeeded);
    // The scheduler's round sees only its own jobs in the double.
    for (int n = 0; n < count; ++n) {
        kx::kxDirUtils::ClearFolderUtf8(jobsFolder(directory) + "/" + jobId("x", n), true, nullptr, nullptr);
    }
    if (succeeded != count) std::fprintf(stderr, "xargs round: %d of %d jobs succeeded\n", succeeded, count);
    return status == 0 && done == count && succeeded == count;
}

bool conversionRound() {
    constexpr uint32_t kEntries = 10000000;
    constexpr uint32_t kBound = 2000000;
    std::mt19937 random(7);
    std::string file(12 + size_t(kEntries) * 4, '\0');
    const uint32_t header[3] = {2, kBound, kEntries - 1};
    std::memcpy(&file[0], header, 12);
    std::vector<uint32_t> table(kEntries);
    for (uint32_t& g : table) g = random() % 10 == 0 ? 0 : random() % kBound + 1;
    std::memcpy(&file[12], table.data(), table.size() * 4);
    tq::solvers::InstanceIdToGeomIdCache cache;
    kx::kxIoDeviceByteContainerReadOnly device(file.data(), file.size());
    if (!cache.loadCache(device)) return false;

    // 2.5 M single ids and 250 k ranges of 10: 5 M part instances.
    std::vector<int32_t> ranges{5000000};
    std::vector<uint32_t> instances;
    instances.reserve(5000000);
    for (int i = 0; i < 2500000; ++i) {
        const uint32_t id = random() % kEntries;
        ranges.push_back(static_cast<int32_t>(id));
        instances.push_back(id);
    }
    for (int i = 0; i < 250000; ++i) {
        const uint32_t first = random() % (kEntries - 10);
        ranges.push_back(static_cast<int32_t>(first | 0x80000000u));
        ranges.push_back(static_cast<int32_t>(first + 9));
        for (uint32_t id = first; id <= first + 9; ++id) instances.push_back(id);
    }
    tq::solvers::InstanceIdToGeomIdConverter converter(&cache);
    std::vector<int32_t> ours;
    converter.convert(ranges, ours);  // sizes the tag buffer once, as a job's first conversion does
    auto start = Clock::now();
    if (!converter.convert(ranges, ours)) return false;
    const double convertTime = seconds(start);

    start = Clock::now();
    std::vector<int32_t> sorted;
    sorted.reserve(instances.size());
    for (uint32_t id : instances) {
        if (table[id] != 0) sorted.push_back(static_cast<int32_t>(table[id]));
    }
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const double sortTime = seconds(start);
    std::printf(
        "conversion of 5 M part instances over a 10 M-entry cache: %.3f s; gather + std::sort + unique "
        "%.3f s; ratio %.2f (%zu geometry ids)\n",
        convertTime, sortTime, convertTime / sortTime, ours.size());
    return ours == sorted;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const kxtest::TempFolder scratch("jobsschedbench");
    const std::string work = argc > 2 ? argv[2] : scratch.path();
    if (argc > 3) gSolverProgram = argv[3];
    const std::string home = work + "/home", tmp = work + "/tmp";
    kx::kxDirUtils::MkpathUtf8(home);
    kx::kxDirUtils::MkpathUtf8(tmp);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PERLANTH_NATIVE_TOKEN_KEY", std::string(48, 'z').c_str(), 1);
    ::setenv("PERLANTH_CIPHER_KEY_FILE", (home + "/cipher.key").c_str(), 1);

    if (!conversionRound()) {
        std::fprintf(stderr, "conversion round failed\n");
        return 1;
    }
    kxtest::TestPeer directory("directory/directory_double.py", {"--api-key", "bench-key"});
    if (!directory.isRunning()) {
        std::fprintf(stderr, "%s\n", directory.startError().c_str());
        return 1;
    }
    writeFile(work + "/key.txt", "bench-key\n");
    const std::string reg = std::string(KX_PERLANTH_PROGRAM) + " directory registerapikey nick " +
                            directory.baseUrl() + "/directory - < '" + work + "/key.txt' > /dev/null";
    if (std::system(reg.c_str()) != 0) return 1;
    // The plug-in folder in the tool's configuration.
    const std::string confPath = home + "/.vorlane-perlanth-cli/conf_4_1.json";
    std::string conf = readFile(confPath);
    const size_t brace = conf.find('{');
    if (brace == std::string::npos) return 1;
    conf.insert(brace + 1, "\"taskwell\": {\"rendererpluginfolder\": \"" + std::string(KX_TASKWELL_PLUGINS) +
                               "/good\"},");
    writeFile(confPath, conf);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    double xargsRate = 0, schedulerRate = 0;
    const double cpuBefore = processCpuSeconds(directory.pid());
    if (!xargsRound(directory, tmp, work, count, xargsRate)) {
        std::fprintf(stderr, "xargs round failed\n");
        return 1;
    }
    const double cpuBetween = processCpuSeconds(directory.pid());
    if (!schedulerRound(directory, work, tmp, count, schedulerRate)) {
        std::fprintf(stderr, "scheduler round failed\n");
        return 1;
    }
    const double cpuAfter = processCpuSeconds(directory.pid());
    const int picks = solverFileCount(directory, "\"availablecpu\"");
    const double pickMs = doublePickMs(directory, work);
    std::printf("%d tiny jobs, 8 CPUs: scheduler %.2f jobs/s, xargs -P 8 %.2f jobs/s; ratio %.2f\n", count,
                schedulerRate, xargsRate, schedulerRate / xargsRate);
    std::printf("scheduler requests: %d picks; the double answers a pick in %.1f ms at the round's end\n",
                picks, pickMs);
    // The double's own load in each round: its CPU time per job and the share of one core it kept busy.
    const double xargsCpu = cpuBetween - cpuBefore, schedulerCpu = cpuAfter - cpuBetween;
    const bool cpuRead = cpuBefore >= 0 && cpuBetween >= 0 && cpuAfter >= 0;
    if (cpuRead) {
        std::printf(
            "the double's CPU: xargs round %.2f ms per job (%.0f %% of a core), scheduler round %.2f ms per "
            "job (%.0f %% of a core)\n",
            1000 * xargsCpu / count, 100 * xargsCpu * xargsRate / count, 1000 * schedulerCpu / count,
            100 * schedulerCpu * schedulerRate / count);
    }
    kxbench::Targets targets;
    targets.atLeast("scheduler / xargs -P 8, jobs per second", schedulerRate / xargsRate, 0.8);
    // The double answers under one lock, and its solver file (rewritten by every pick) grows with
    // the picks: half the last pick's time per pick estimates the part of the scheduler's round the
    // workers' requests wait behind picks.
    targets.report("double's picks / scheduler round (estimate)",
                   picks * pickMs / 2000.0 * schedulerRate / count);
    if (cpuRead && xargsCpu > 0) {
        targets.report("double's CPU per job, scheduler round / xargs round", schedulerCpu / xargsCpu);
    }
    return targets.exitCode();
}
