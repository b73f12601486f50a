// A stand-in worker the scheduler tests start: "schedulerChild <exit code> <run ms> <memory MiB> [id]"
// touches the memory, waits, and exits with the code. A negative run time waits instead until the
// file named by SCHEDULER_CHILD_RELEASE_FILE exists (at most a minute). It also writes LP_NUM_THREADS to the
// file named by SCHEDULER_CHILD_ENV_FILE when that variable is set, and its run span ("<id> <start ms> <end
// ms>" of the monotonic clock, at its end) to the file named by SCHEDULER_CHILD_SPAN_FILE.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

long long monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 120;
    const long long startMs = monotonicMs();
    const int code = std::atoi(argv[1]);
    const long runMs = std::atol(argv[2]);
    const long memoryMiB = std::atol(argv[3]);
    if (const char* file = std::getenv("SCHEDULER_CHILD_ENV_FILE")) {
        if (FILE* out = std::fopen(file, "a")) {
            const char* threads = std::getenv("LP_NUM_THREADS");
            std::fprintf(out, "%s\n", threads != nullptr ? threads : "unset");
            std::fclose(out);
        }
    }
    std::vector<char> memory(static_cast<size_t>(memoryMiB) << 20);
    for (size_t i = 0; i < memory.size(); i += 4096) memory[i] = 1;
    if (runMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(runMs));
    } else if (const char* release = std::getenv("SCHEDULER_CHILD_RELEASE_FILE")) {
        for (int i = 0; i < 12000 && access(release, F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    volatile char keep = memory.empty() ? 0 : memory[memory.size() / 2];
    (void)keep;
    if (const char* file = std::getenv("SCHEDULER_CHILD_SPAN_FILE")) {
        if (FILE* out = std::fopen(file, "a")) {
            std::fprintf(out, "%s %lld %lld\n", argc > 4 ? argv[4] : "-", startMs, monotonicMs());
            std::fclose(out);
        }
    }
    return code;
}
