/*
 * Checks the processor's instruction-set query against the flags the kernel lists, and takes a
 * nanosecond timer through its states: never started, restarted, reset and started at
 * construction. On processors other than x86 the comparison with the flags gives way to one check
 * that an x86 set is reported as absent.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "kxSystem/kxHighResTimer.h"
#include "kxSystem/kxProcessorInfo.h"

namespace {

// The kernel's own list of the processor's flags (first "flags" line of /proc/cpuinfo).
std::set<std::string> cpuinfoFlags() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    std::set<std::string> flags;
    while (std::getline(in, line)) {
        // Position 0 makes this a prefix test: a line that merely contains the word is passed
        // over.
        if (line.rfind("flags", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::string word;
            while (words >> word) flags.insert(word);
            break;
        }
    }
    return flags;
}

TEST(kxProcessorInfo, AgreesWithTheKernelsFlags) {
#if defined(__x86_64__) || defined(__i386__)
    const std::set<std::string> flags = cpuinfoFlags();
    if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
    const struct {
        kx::kxProcessorInfo::InstructionSet set;
        const char* flag;
    } cases[] = {
        {kx::kxProcessorInfo::IS_SSE2, "sse2"},    {kx::kxProcessorInfo::IS_SSSE3, "ssse3"},
        {kx::kxProcessorInfo::IS_SSE41, "sse4_1"}, {kx::kxProcessorInfo::IS_SSE42, "sse4_2"},
        {kx::kxProcessorInfo::IS_AVX, "avx"},      {kx::kxProcessorInfo::IS_AVX2, "avx2"},
    };
    for (const auto& c : cases) {
        // Compared both ways: a set the kernel does not list must be reported as absent.
        EXPECT_EQ(kx::kxProcessorInfo::HasInstructionSet(c.set), flags.count(c.flag) == 1) << c.flag;
    }
#else
    EXPECT_FALSE(kx::kxProcessorInfo::HasInstructionSet(kx::kxProcessorInfo::IS_SSSE3));
#endif
    EXPECT_EQ(int(kx::kxProcessorInfo::IS_SSSE3), 11);
    EXPECT_FALSE(kx::kxProcessorInfo::HasInstructionSet(kx::kxProcessorInfo::InstructionSet(99)));
}

TEST(kxHighResTimer, MeasuresFromStartAndRestarts) {
    kx::kxHighResTimer timer;
    EXPECT_FALSE(timer.isStarted());
    EXPECT_EQ(timer.elapsedNs(), 0);
    // Restarting a timer that never ran gives 0, where kxTimer gives the largest int64, and starts
    // it.
    EXPECT_EQ(timer.restart(), 0);
    EXPECT_TRUE(timer.isStarted());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int64_t first = timer.restart();
    // sleep_for waits at least 2 ms, which is 2000000 ns, so the lower bound holds on a slow
    // machine too.
    EXPECT_GE(first, 2000000);
    EXPECT_LT(timer.elapsedNs(), first + 1000000000);
    timer.reset();
    EXPECT_EQ(timer.elapsedNs(), 0);
    kx::kxHighResTimer started(true);
    EXPECT_TRUE(started.isStarted());
    EXPECT_GE(started.elapsedMs(), 0.0);
}

}  // namespace
