#pragma once
// Runs a test body in a forked child and reports its exit code, its peak resident memory (the
// kernel's wait4 accounting, which takes in the children it waited for) and its wall clock, for
// tests that check a bounded footprint without the noise of the test process's own allocations. A
// time limit kills a child that outlives it, so that a test of a bound never hangs.
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <list>
#include <string>
#include <thread>

namespace kxtest {

struct ChildRun {
    bool ran = false;      // the child was forked and exited normally
    int exitCode = -1;     // its exit code
    uint64_t peakKb = 0;   // its peak resident memory in KiB (ru_maxrss)
    uint64_t startKb = 0;  // resident memory of the parent when it forked, in KiB
    double seconds = 0;    // from the fork to the child's end
    bool killed = false;   // it outlived the time limit and was killed
    // Growth of the child's peak over what it inherited.
    uint64_t growthKb() const { return peakKb > startKb ? peakKb - startKb : 0; }
};

inline uint64_t residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// body's return value is the child's exit code; the child never returns into the test (body may
// also exec a program). timeoutSeconds > 0: a child still running after that long is killed.
inline ChildRun runInChild(const std::function<int()>& body, double timeoutSeconds = 0) {
    ChildRun run;
    run.startKb = residentKb();
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        int code = 255;
        try {
            code = body();
        } catch (...) {
            code = 254;
        }
        ::_exit(code);
    }
    int status = 0;
    struct rusage usage {};
    pid_t done = 0;
    while (timeoutSeconds > 0 && (done = ::wait4(pid, &status, WNOHANG, &usage)) == 0) {
        if (elapsed() > timeoutSeconds) {
            ::kill(pid, SIGKILL);
            run.killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done <= 0 && ::wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = elapsed();
    run.ran = WIFEXITED(status);
    run.exitCode = run.ran ? WEXITSTATUS(status) : -1;
    run.peakKb = static_cast<uint64_t>(usage.ru_maxrss);
    return run;
}

// Runs load in a child as runInChild does: the child exits 0 when load fails (returns false) with
// exactly the one message expected, 1 when it succeeds and 2 when its messages differ (they are
// printed on standard error).
inline ChildRun runRefusalInChild(const std::function<bool(std::list<std::string>& messages)>& load,
                                  const std::string& expected, double timeoutSeconds) {
    return runInChild(
        [&] {
            std::list<std::string> messages;
            if (load(messages)) return 1;
            for (const std::string& message : messages) std::fprintf(stderr, "%s\n", message.c_str());
            return messages == std::list<std::string>{expected} ? 0 : 2;
        },
        timeoutSeconds);
}

}  // namespace kxtest
