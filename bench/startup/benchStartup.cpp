// benchStartup [runs = 10] [program = the built perlanth]: wall time of "perlanth version" against
// "curl --version", runs alternating, each started with fork and exec and its output thrown away.
// Prints the median and the range of both and their ratio; exits non-zero when a run fails or when
// the tool's median exceeds 0.08 s (a command that needs neither the CAD kit nor GL).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kxBenchTargets.h"

namespace {

// Wall seconds of one run of argv, or a negative value when it cannot start or fails.
double timeRun(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return -1.0;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1.0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string program = argc > 2 ? argv[2] : KX_PERLANTH_PROGRAM;
    if (runs < 1) {
        std::fprintf(stderr, "Fail to run: at least one run expected\n");
        return 2;
    }
    const struct {
        const char* name;
        std::vector<std::string> args;
    } commands[] = {{"perlanth version", {program, "version"}}, {"curl --version", {"curl", "--version"}}};
    std::vector<double> times[2];
    for (int r = 0; r < runs; ++r) {
        for (int c = 0; c < 2; ++c) {
            const double seconds = timeRun(commands[c].args);
            if (seconds < 0) {
                std::fprintf(stderr, "Fail: %s did not run\n", commands[c].name);
                return 1;
            }
            times[c].push_back(seconds);
        }
    }
    for (int c = 0; c < 2; ++c) {
        std::printf("%-18s median %.4f s (runs %.4f to %.4f)\n", commands[c].name, median(times[c]),
                    *std::min_element(times[c].begin(), times[c].end()),
                    *std::max_element(times[c].begin(), times[c].end()));
    }
    kxbench::Targets targets;
    targets.report("perlanth version / curl --version", median(times[0]) / median(times[1]));
    targets.atMost("perlanth version, median seconds", median(times[0]), 0.08);
    return targets.exitCode();
}
