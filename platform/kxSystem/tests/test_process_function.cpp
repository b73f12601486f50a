// Functions run in a forked copy of the process: exit status, a throwing body, default signal
// dispositions, kill and wait, and no copy outliving its parent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "kxSystem/kxProcess.h"
#include "kxSystem/testsupport/WaitFor.h"

namespace {

TEST(kxProcessFunction, TheBodysResultIsTheExitStatus) {
    struct Case {
        const char* name;
        std::function<int()> body;
        kx::kxProcess::State state;
        int code;
    };
    const Case cases[] = {
        {"a result", [] { return 7; }, kx::kxProcess::Finished, 7},
        {"a throwing body", []() -> int { throw std::runtime_error("no"); }, kx::kxProcess::Finished, 254},
        // The parent's handler does not follow the copy.
        {"SIGTERM", [] { return ::raise(SIGTERM) == 0 ? 0 : 1; }, kx::kxProcess::Crashed, 128 + SIGTERM},
    };
    struct sigaction handled {
    }, previous{};
    handled.sa_handler = [](int) {};
    sigemptyset(&handled.sa_mask);
    ASSERT_EQ(0, ::sigaction(SIGTERM, &handled, &previous));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::kxProcess process;
        ASSERT_TRUE(process.startFunction(c.body)) << process.getLastError();
        EXPECT_GT(process.processId(), 0);
        EXPECT_EQ(c.state, process.waitForEnd());
        EXPECT_EQ(c.code, process.exitCode());
        EXPECT_EQ(c.state, process.getState());
        EXPECT_FALSE(process.startFunction(c.body));
        EXPECT_EQ("a process was started already", process.getLastError());
    }
    ::sigaction(SIGTERM, &previous, nullptr);
}

TEST(kxProcessFunction, KilledAndWaitedFor) {
    int fds[2];
    ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
    kx::kxProcess process;
    ASSERT_TRUE(process.startFunction([&]() -> int {
        const char ready = 'r';
        if (::write(fds[1], &ready, 1) != 1) return 1;
        for (;;) ::pause();
    }));
    ::close(fds[1]);
    char ready = 0;
    ASSERT_EQ(1, ::read(fds[0], &ready, 1));
    ::close(fds[0]);
    EXPECT_EQ(kx::kxProcess::Running, process.getState());
    EXPECT_TRUE(process.killProcess());
    EXPECT_EQ(kx::kxProcess::Crashed, process.waitForEnd());
    EXPECT_EQ(128 + SIGKILL, process.exitCode());
    EXPECT_FALSE(process.killProcess());
    kx::kxProcess none;
    EXPECT_EQ(kx::kxProcess::NotStarted, none.waitForEnd());
}

// The copy of a process that ends is killed with it: an intermediate process starts one that would
// wait for ever, tells its pid and exits.
TEST(kxProcessFunction, NoCopyOutlivesItsParent) {
    int fds[2];
    ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        kx::kxProcess copy;
        if (!copy.startFunction([]() -> int {
                for (;;) ::pause();
            })) {
            ::_exit(1);
        }
        const pid_t pid = static_cast<pid_t>(copy.processId());
        ::_exit(::write(fds[1], &pid, sizeof pid) == sizeof pid ? 0 : 2);
    }
    ::close(fds[1]);
    pid_t copy = 0;
    ASSERT_EQ(static_cast<ssize_t>(sizeof copy), ::read(fds[0], &copy, sizeof copy));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(parent, ::waitpid(parent, &status, 0));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // Gone, or a zombie of whichever process it was reparented to.
    const auto ended = [&] {
        std::ifstream stat("/proc/" + std::to_string(copy) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        const size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    };
    EXPECT_TRUE(kxtest::waitFor(ended, 10000));
}

}  // namespace
