#pragma once
// Runs a test body in a forked child and reports its exit code and its peak resident memory (the
// kernel's wait4 accounting), for tests that check a bounded footprint without the noise of the test
// process's own allocations.
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace kxtest {

struct ChildRun {
    bool ran = false;      // the child was forked and exited normally
    int exitCode = -1;     // its exit code
    uint64_t peakKb = 0;   // its peak resident memory in KiB (ru_maxrss)
    uint64_t startKb = 0;  // resident memory of the parent when it forked, in KiB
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

// body's return value is the child's exit code; the child never returns into the test.
inline ChildRun runInChild(const std::function<int()>& body) {
    ChildRun run;
    run.startKb = residentKb();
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
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.ran = WIFEXITED(status);
    run.exitCode = run.ran ? WEXITSTATUS(status) : -1;
    run.peakKb = static_cast<uint64_t>(usage.ru_maxrss);
    return run;
}

}  // namespace kxtest
