// The whole "zelvorix migrate" command on a generated 3.3 pack (migrationFixturePack build33gen: by
// default 1,000,000 instances and 50,000 source models) through both plug-ins to 4.1, against unpack,
// restore and pack of the same pack (the pack layer's unpack and pack, psql restoring data.pg into a
// database of the cluster). Both sides run the given number of times, alternating; the medians, their
// ratio, the command's peak memory (its largest resident set) and each round's step times (unpack,
// restore, each plug-in, dump, pack: from the command's log) are printed; goal: the command's
// median 20 s or less. Exits 1 when a step fails, 3 when the goal is missed.
//
//   migrationCommandBench <conninfo file> <work folder> [instances] [source models] [runs, default 3]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kxBenchTargets.h"
#include "kxPgDatabase/kxPgConnection.h"
#include "kxSystem/kxProgressNotifier.h"
#include "zelvorix/tqZelvorix.h"

namespace fs = std::filesystem;

namespace {

const char* const kPass = "bench-chain-33";

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs args with output to log; its exit code (-1 when it did not exit) and peak resident KiB.
int runProgram(const std::vector<std::string>& args, const std::string& log, long& peakKiB) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (std::freopen(log.c_str(), "w", stdout) == nullptr ||
            std::freopen(log.c_str(), "a", stderr) == nullptr)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
    peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// host, port and user of a libpq keyword/value string, as a "pg://" URL.
std::string clusterUrl(const std::string& conninfo) {
    std::string host = "127.0.0.1", port = "5432", user = "postgres";
    std::istringstream in(conninfo);
    for (std::string word; in >> word;) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        if (key == "host") host = value;
        if (key == "port") port = value;
        if (key == "user") user = value;
    }
    return "pg://" + user + "@" + host + ":" + port;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <conninfo file> <work folder> [instances] [source models] [runs]\n",
                     argv[0]);
        return kxbench::kExitUsage;
    }
    std::string conninfo;
    std::getline(std::ifstream(argv[1]), conninfo);
    const std::string work = fs::absolute(argv[2]).string();
    const std::string instances = argc > 3 ? argv[3] : "1000000", models = argc > 4 ? argv[4] : "50000";
    const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
    fs::remove_all(work);
    fs::create_directories(work);
    std::ofstream(work + "/pass") << kPass << "\n";
    setenv("KX_BENCH_PASS", kPass, 1);
    const std::string source = work + "/source33.zelvorix";
    long peak = 0;
    const auto made = std::chrono::steady_clock::now();
    if (runProgram({KX_MIGRATION_FIXTURE_PACK, "build33gen", work + "/pass", source, "--pg", conninfo,
                    "--instances", instances, "--models", models},
                   work + "/fixture.log", peak) != 0) {
        std::fprintf(stderr, "the generated pack was not written (%s/fixture.log)\n", work.c_str());
        return 1;
    }
    std::printf("generated 3.3 pack: %s instances, %s source models, %.1f MiB, in %.1f s\n",
                instances.c_str(), models.c_str(), double(fs::file_size(source)) / (1 << 20), seconds(made));
    std::fflush(stdout);

    std::vector<double> command, copy;
    long commandPeak = 0;
    for (int round = 0; round < runs; ++round) {
        {
            const std::string tmp = work + "/tmp", destination = work + "/migrated.zelvorix";
            fs::create_directories(tmp);
            const auto start = std::chrono::steady_clock::now();
            const int code = runProgram({KX_PERLANTH, "zelvorix", "migrate", source, "env:KX_BENCH_PASS",
                                         destination, clusterUrl(conninfo), tmp},
                                        work + "/migrate.out", peak);
            command.push_back(seconds(start));
            commandPeak = std::max(commandPeak, peak);
            if (code != 0 || !fs::exists(destination)) {
                std::fprintf(stderr, "the command failed with %d (%s.log)\n", code, destination.c_str());
                return 1;
            }
            // The command's step times, from its log ("Step <name>: <s> s").
            std::ifstream log(destination + ".log");
            for (std::string line; std::getline(log, line);) {
                const size_t step = line.find("Step ");
                if (step != std::string::npos) std::printf("  %s\n", line.c_str() + step);
            }
            fs::remove(destination);
            fs::remove(destination + ".log");
            fs::remove_all(tmp);
        }
        {
            const std::string folder = work + "/copy", destination = work + "/copy.zelvorix";
            const std::string db = "bench_chain_" + std::to_string(getpid());
            kx::pg::kxPgConnection admin;
            kx::kxProgressNotifierCancelSupportOnly never;
            const auto start = std::chrono::steady_clock::now();
            kx::kxVariant::kxVariantMapImpl header, info;
            uint32_t version = 0;
            bool accepted = false;
            std::string error;
            bool ok = tq::zelvorix::UnPackBuildFolderUtf8(source, kPass, folder, nullptr, header, &info,
                                                          &version, &accepted, error, never);
            ok = ok && admin.open(conninfo) &&
                 admin.execute("CREATE DATABASE " + db +
                               " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
            ok = ok && std::system(("brotli -d -c '" + folder +
                                    "/staticfiles/data.pg' | psql -X -q -v "
                                    "ON_ERROR_STOP=1 \"" +
                                    conninfo + " dbname=" + db + "\" > /dev/null")
                                       .c_str()) == 0;
            ok = ok && tq::zelvorix::WritePackFromFolderUtf8(folder, header, info, kPass, destination, 4,
                                                             error, never);
            copy.push_back(seconds(start));
            admin.execute("DROP DATABASE IF EXISTS " + db);
            fs::remove_all(folder);
            fs::remove(destination);
            if (!ok) {
                std::fprintf(stderr, "unpack, restore and pack failed: %s %s\n", error.c_str(),
                             admin.getErrorText().c_str());
                return 1;
            }
        }
        std::printf("round %d: command %.2f s, unpack, restore and pack %.2f s\n", round + 1, command.back(),
                    copy.back());
        std::fflush(stdout);
    }
    std::printf(
        "zelvorix migrate 3.3 to 4.1: %.2f s, unpack, restore and pack: %.2f s (medians of %d), ratio %.2f; "
        "peak memory of the command %.0f MiB\n",
        median(command), median(copy), runs, median(command) / median(copy), double(commandPeak) / 1024);
    fs::remove_all(work);
    kxbench::Targets targets;
    targets.atMost("zelvorix migrate 3.3 to 4.1 (s, median)", median(command), 20.0);
    return targets.exitCode();
}
