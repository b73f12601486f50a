#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kxSystem/kxProcess.h"
#include "kxSystem/testsupport/WaitFor.h"

namespace {

size_t openDescriptorCount() {
    size_t count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return 0;
    while (::readdir(folder) != nullptr) ++count;
    ::closedir(folder);
    return count;
}

// The resident bytes of pid read through a fresh stream, as the kernel gives them.
int64_t residentFromProc(int64_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return -1;
    return static_cast<int64_t>(resident) * ::sysconf(_SC_PAGESIZE);
}

// Each child's figure is its own, read after read, children side by side and one after the other (pids
// come back); an ended child has none, and no descriptor is left behind.
TEST(kxProcessMemory, ResidentBytesOfEachChildUntilItIsReaped) {
    const size_t descriptorsBefore = openDescriptorCount();
    // The children say they are ready, then wait on a pipe they never get a line from (builtins: no
    // grandchild outlives them).
    int hold[2], ready[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<kx::kxProcess>> children;
        // A shell, and a shell that holds a 4 MB variable: different figures.
        for (const char* script : {"echo >&6; read line <&5",
                                   "x=$(head -c 4000000 /dev/zero | tr '\\0' a); echo >&6; read line <&5"}) {
            children.emplace_back(new kx::kxProcess());
            children.back()->setChildDescriptors({{hold[0], 5}, {ready[1], 6}});
            ASSERT_TRUE(children.back()->startProcess("/bin/sh", {"-c", script}, false))
                << children.back()->getLastError();
        }
        for (size_t got = 0; got < children.size();) {
            char line[2];
            const ssize_t n = ::read(ready[0], line, sizeof line);
            ASSERT_GT(n, 0);
            got += static_cast<size_t>(n);
        }
        for (int pass = 0; pass < 50; ++pass) {
            for (const auto& child : children) {
                int64_t current = -1, peak = -1;
                ASSERT_TRUE(child->getMemoryStatistics(current, peak));
                const int64_t expected = residentFromProc(child->processId());
                EXPECT_GT(current, 0);
                EXPECT_EQ(peak, 0);
                // Both reads of a settled process: a few pages apart at most.
                EXPECT_LE(std::abs(current - expected), 16 * ::sysconf(_SC_PAGESIZE))
                    << current << " against " << expected;
            }
        }
        int64_t small = 0, large = 0, peak = 0;
        ASSERT_TRUE(children[0]->getMemoryStatistics(small, peak));
        ASSERT_TRUE(children[1]->getMemoryStatistics(large, peak));
        EXPECT_GT(large, small + 3000000);

        for (const auto& child : children) ASSERT_TRUE(child->killProcess());
        for (const auto& child : children) {
            ASSERT_TRUE(kxtest::waitFor([&] { return child->getState() != kx::kxProcess::Running; }, 10000));
            int64_t current = -1;
            EXPECT_FALSE(child->getMemoryStatistics(current, peak));
            EXPECT_EQ(current, 0);
        }
        // One read, then gone before it was reaped: its kxProcess takes its descriptor along.
        std::unique_ptr<kx::kxProcess> dropped(new kx::kxProcess());
        dropped->setChildDescriptors({{hold[0], 5}});
        ASSERT_TRUE(dropped->startProcess("/bin/sh", {"-c", "read line <&5"}, false));
        int64_t current = 0;
        EXPECT_TRUE(dropped->getMemoryStatistics(current, peak));
        dropped->killProcess();
        dropped.reset();
        // Reaped behind its kxProcess's back: no figure, and its descriptor goes at the failed read.
        kx::kxProcess elsewhere;
        elsewhere.setChildDescriptors({{hold[0], 5}});
        ASSERT_TRUE(elsewhere.startProcess("/bin/sh", {"-c", "read line <&5"}, false));
        EXPECT_TRUE(elsewhere.getMemoryStatistics(current, peak));
        ASSERT_TRUE(elsewhere.killProcess());
        int status = 0;
        ASSERT_EQ(::waitpid(static_cast<pid_t>(elsewhere.processId()), &status, 0), elsewhere.processId());
        EXPECT_FALSE(elsewhere.getMemoryStatistics(current, peak));
        EXPECT_EQ(current, 0);
    }
    for (int fd : {hold[0], hold[1], ready[0], ready[1]}) ::close(fd);
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
    EXPECT_TRUE(kxtest::waitFor([] { return kx::kxProcess::ReapEndedOrphans() == 0; }, 10000));

    kx::kxProcess never;
    int64_t current = -1, peak = -1;
    EXPECT_FALSE(never.getMemoryStatistics(current, peak));
    EXPECT_EQ(current, 0);
}

}  // namespace
