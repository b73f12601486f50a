#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "kxSystem/kxProcess.h"
#include "kxSystem/testsupport/WaitFor.h"

namespace {

TEST(kxProcessDescriptors, ChildGetsTheMappedDescriptorsOnly) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    kx::kxProcess process;
    // One source under two numbers; both survive its close-on-exec flag.
    process.setChildDescriptors({{pipeFds[1], 5}, {pipeFds[1], 9}});
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "echo mapped >&5; echo again >&9"}, false))
        << process.getLastError();
    ::close(pipeFds[1]);
    std::string text;
    char buffer[64];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    ::close(pipeFds[0]);
    EXPECT_EQ(text, "mapped\nagain\n");
    ASSERT_TRUE(kxtest::waitFor([&] { return process.getState() != kx::kxProcess::Running; }, 10000));
    EXPECT_EQ(process.exitCode(), 0);

    kx::kxProcess reserved;
    reserved.setChildDescriptors({{0, 2}});
    EXPECT_FALSE(reserved.startProcess("/bin/true", {}, false));
    EXPECT_EQ(reserved.getLastError(), "child descriptor 2 is reserved");
    kx::kxProcess closed;
    closed.setChildDescriptors({{1000, 5}});
    EXPECT_FALSE(closed.startProcess("/bin/true", {}, false));
}

}  // namespace
