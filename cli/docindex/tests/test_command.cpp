#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "DocIndexTestUtils.h"
#include "cli/docindex/DocIndexerCommand.h"
#include "httpserver/testsupport/HttpTestClient.h"

extern char** environ;

namespace {

uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class Tool {
public:
    explicit Tool(std::vector<std::string> args, const std::vector<std::string>& env = {},
                  const char* program = KX_DOCINDEXER_TOOL) {
        args.insert(args.begin(), {program, "generator", "docindexer"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
        envText.insert(envText.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        mSpawned = posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Tool() {
        if (mPid > 0 && !mReaped) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    // Exit code, or -1 when it did not exit normally.
    int wait() {
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mReaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Polls the version route until the server answers (or the process ended).
    bool waitUntilServing(uint16_t port) {
        for (int i = 0; i < 400; ++i) {
            if (kxtest::httpCall("GET",
                                 "http://127.0.0.1:" + std::to_string(port) + "/docindexer/api/getversion")
                    .status == 200) {
                return true;
            }
            int status = 0;
            if (::waitpid(mPid, &status, WNOHANG) == mPid) {
                mReaped = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    bool spawned() const { return mSpawned; }

private:
    pid_t mPid = -1;
    bool mSpawned = false;
    bool mReaped = false;
};

TEST(DocIndexerCommand, ServesAndDumpsOnShutdown) {
    kxtest::TempFolder folder("command");
    const uint16_t port = freePort();
    Tool tool({std::to_string(port), "--dump-out", folder.path("out.ndjson"), "--compress", "--swap-folder",
               folder.path("swap"), "--max-memory-before-swap-mb", "0"});
    ASSERT_TRUE(tool.spawned());
    ASSERT_TRUE(tool.waitUntilServing(port));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(kxtest::httpCall("POST", base + "/docindexer/api/_index",
                               "{\"id\":\"k\",\"ts\":3,\"type\":\"t\"}\n{\"v\":\"k\"}\n",
                               {"Content-Type: application/x-ndjson"})
                  .status,
              200);
    const kxtest::HttpAnswer answer = kxtest::httpCall("POST", base + "/docindexer/api/_search",
                                                       R"({"size":5,"query":{"bool":{"should":[{}]}}})",
                                                       {"Content-Type: application/json"});
    EXPECT_EQ(answer.body,
              R"({"hits":{"hits":[{"_id":"k","_source":{"v":"k"}}],"total":{"relation": "eq","value":1}}})");
    EXPECT_EQ(kxtest::httpCall("PUT", base + "/docindexer/api/shutdown").status, 202);
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(kxtest::readFile(folder.path("out.ndjson")),
              "{\"id\":\"k\",\"ts\":3,\"type\":\"t\"}\n{\"v\":\"k\"}\n");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path("swap"))) << "the swap file is removed";
}

#ifdef KX_PERLANTH_PROGRAM
// The command as users run it: the tool's launcher, in a temporary home folder.
TEST(DocIndexerCommand, PerlanthGeneratorDocindexer) {
    kxtest::TempFolder folder("launcher");
    std::filesystem::create_directories(folder.path("home"));
    const uint16_t port = freePort();
    Tool tool({std::to_string(port), "--dump-out", folder.path("out.ndjson")},
              {"HOME=" + folder.path("home")}, KX_PERLANTH_PROGRAM);
    ASSERT_TRUE(tool.waitUntilServing(port));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(kxtest::httpCall("POST", base + "/docindexer/api/_index",
                               "{\"id\":\"k\",\"ts\":3,\"type\":\"t\"}\n{\"v\":\"k\"}\n",
                               {"Content-Type: application/x-ndjson"})
                  .status,
              200);
    EXPECT_EQ(kxtest::httpCall("GET", base + "/docindexer/api/_doc/k").body, "{\"v\":\"k\"}");
    EXPECT_EQ(kxtest::httpCall("PUT", base + "/docindexer/api/shutdown").status, 202);
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(kxtest::readFile(folder.path("out.ndjson")),
              "{\"id\":\"k\",\"ts\":3,\"type\":\"t\"}\n{\"v\":\"k\"}\n");

    Tool refused({"1024"}, {"HOME=" + folder.path("home")}, KX_PERLANTH_PROGRAM);
    EXPECT_EQ(refused.wait(), 252);
}
#endif

TEST(DocIndexerCommand, CredentialFromTheEnvironment) {
    const uint16_t port = freePort();
    Tool tool({std::to_string(port)}, {std::string(tq::kApiKeyEnvironment) + "=env-key"});
    ASSERT_TRUE(tool.waitUntilServing(port));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(kxtest::httpCall("PUT", base + "/docindexer/api/shutdown").status, 403);
    EXPECT_EQ(
        kxtest::httpCall("PUT", base + "/docindexer/api/shutdown", "", {"Authorization: Bearer env-key"})
            .status,
        202);
    EXPECT_EQ(tool.wait(), 0);
}

TEST(DocIndexerCommand, ClosesWithItsParent) {
    const uint16_t port = freePort();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The shell is the server's parent; it ends when the test closes its standard input.
    const std::string script = std::string("\"") + KX_DOCINDEXER_TOOL + "\" generator docindexer " +
                               std::to_string(port) + " --close-with-parent >/dev/null 2>&1 & read line";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t shell = -1;
    ASSERT_EQ(posix_spawn(&shell, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    const std::string version = "http://127.0.0.1:" + std::to_string(port) + "/docindexer/api/getversion";
    bool serving = false;
    for (int i = 0; i < 400 && !serving; ++i) {
        serving = kxtest::httpCall("GET", version).status == 200;
        if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(serving);
    ::close(fds[1]);
    ::waitpid(shell, nullptr, 0);
    bool stopped = false;
    for (int i = 0; i < 400 && !stopped; ++i) {
        stopped = !kxtest::httpCall("GET", version).error.empty();
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(stopped);
}

TEST(DocIndexerCommand, ArgumentAndStartErrors) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"1024"}, 252},
        {{"65536"}, 252},
        {{"2000", "--dump-format", "xml"}, 252},
        {{"2000", "--swap-folder"}, 252},
        {{"2000", "--bogus"}, 252},
        // Anything but loopback needs a credential.
        {{std::to_string(freePort()), "--listen-address", "0.0.0.0"}, 249},
    };
    for (const Case& c : cases) {
        Tool tool(c.args);
        EXPECT_EQ(tool.wait(), c.exitCode) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    }
}

TEST(DocIndexerCommand, ParsesDefaultsAndBudget) {
    tq::DocIndexerCommandOptions options;
    const char* portOnly[] = {"p", "generator", "docindexer", "19000"};
    ASSERT_EQ(tq::ParseDocIndexerArguments(4, portOnly, options), 0);
    EXPECT_EQ(options.memoryBeforeSwapMb, 32);
    EXPECT_FALSE(options.hasDumpIn);
    EXPECT_FALSE(options.hasDumpOut);
    EXPECT_EQ(options.dumpFormat, "_index");
    EXPECT_EQ(options.listenAddress, "127.0.0.1");
    const char* all[] = {"p", "generator",     "docindexer", "19000",     "--max-memory-before-swap-mb",
                         "0", "--dump-format", "folder",     "--dump-in", "/x"};
    ASSERT_EQ(tq::ParseDocIndexerArguments(10, all, options), 0);
    EXPECT_EQ(options.memoryBeforeSwapMb, 0);
    EXPECT_EQ(options.dumpFormat, "folder");
    EXPECT_TRUE(options.hasDumpIn);
    const char* few[] = {"p", "generator", "docindexer"};
    EXPECT_EQ(tq::ParseDocIndexerArguments(3, few, options), 252);
    // The watchdog limit is in megabytes: a fraction of the machine, far above any budget.
    EXPECT_GT(tq::DocIndexerWatchdogLimitMb(), 100u);
    EXPECT_LT(tq::DocIndexerWatchdogLimitMb(), uint64_t(1) << 30);
}

}  // namespace
