/*
 * Runs the document indexer as a child process and checks it from outside: exit codes, HTTP
 * answers and the files it leaves behind. A test asks the kernel for a port, starts the server on
 * it and polls the version route first, since a spawned process is not yet a listening one.
 * Shutdown tests wait for the exit before they read the dump, because the 202 answer comes from a
 * process that is still running. The parent test spawns a shell itself, as the server there must
 * be the shell's child.
 */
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

#include "cli/docindex/DocIndexerCommand.h"
#include "cli/docindex/tests/DocIndexTestUtils.h"
#include "httpserver/testsupport/HttpTestClient.h"
#include "kxSystem/kxLog.h"

extern char** environ;

namespace {

// Binds to port 0 so that the kernel picks an unused loopback port, then reads the choice back
// with getsockname. The socket is closed before returning, because the server has to bind that
// port itself.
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

// Owns one child process and its home folder. A child can be reaped once: wait(), killNow() and a
// poll that finds it ended set mReaped, and the destructor kills and reaps what is left, so a
// failed ASSERT leaves no server running.
class Tool {
public:
    // Runs "perlanth generator docindexer <args>" with a home folder of its own (no configuration).
    explicit Tool(std::vector<std::string> args, const std::vector<std::string>& env = {})
        : mHome("home_" + std::to_string(++sRuns)) {
        args.insert(args.begin(), {KX_PERLANTH_PROGRAM, "generator", "docindexer"});
        std::vector<char*> argv;
        // The pointers refer to the strings inside args, so args must be complete before this loop
        // and stay alive until posix_spawn returns.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
        envText.push_back("HOME=" + mHome.path());
        envText.insert(envText.end(), env.begin(), env.end());
        // Pointers are taken in a second pass because envText may move its strings when it grows.
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output is dropped; standard error stays the test's own, so the server's
        // complaints show in the test output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        mSpawned = posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Tool() {
        // After reaping, the pid may belong to another process, so it must not be signalled again.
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
        // 400 rounds with 25 ms pauses give the server about ten seconds, plus the time the calls
        // take.
        for (int i = 0; i < 400; ++i) {
            if (kxtest::httpCall("GET",
                                 "http://127.0.0.1:" + std::to_string(port) + "/docindexer/api/getversion")
                    .status == 200) {
                return true;
            }
            int status = 0;
            // WNOHANG returns 0 while the child runs and its pid once it has ended. That call
            // reaps it, and a server that died at start fails the test at once instead of using up
            // the rounds.
            if (::waitpid(mPid, &status, WNOHANG) == mPid) {
                mReaped = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    bool spawned() const { return mSpawned; }
    // Ends the server the hard way: nothing of its own runs after the signal.
    void killNow() {
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, nullptr, 0);
        mReaped = true;
    }

private:
    static int sRuns;  // numbers the home folders
    kxtest::TempFolder mHome;
    pid_t mPid = -1;
    bool mSpawned = false;
    bool mReaped = false;
};

int Tool::sRuns = 0;

TEST(DocIndexerCommand, ServesAndDumpsOnShutdown) {
    kxtest::TempFolder folder("command");
    const uint16_t port = freePort();
    // A memory limit of 0 MB leaves no room before swapping, so one small document is enough to
    // reach the swap path.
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
    // Compared as text, so key order and the space after "relation": count. The second posted line
    // comes back as _source, the id of the first as _id.
    EXPECT_EQ(answer.body,
              R"({"hits":{"hits":[{"_id":"k","_source":{"v":"k"}}],"total":{"relation": "eq","value":1}}})");
    EXPECT_EQ(kxtest::httpCall("PUT", base + "/docindexer/api/shutdown").status, 202);
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(kxtest::readFile(folder.path("out.ndjson")),
              "{\"id\":\"k\",\"ts\":3,\"type\":\"t\"}\n{\"v\":\"k\"}\n");
    // is_empty throws when the path does not exist, so the folder itself has to survive the
    // shutdown.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path("swap"))) << "the swap file is removed";
}

TEST(DocIndexerCommand, ServesDocumentsByIdAndRefusesAReservedPort) {
    kxtest::TempFolder folder("byid");
    const uint16_t port = freePort();
    Tool tool({std::to_string(port), "--dump-out", folder.path("out.ndjson")});
    ASSERT_TRUE(tool.waitUntilServing(port));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(kxtest::httpCall("POST", base + "/docindexer/api/_index",
                               "{\"id\":\"k\",\"ts\":3,\"type\":\"t\"}\n{\"v\":\"k\"}\n",
                               {"Content-Type: application/x-ndjson"})
                  .status,
              200);
    // The route gives the stored document alone, without the line that holds id, ts and type.
    EXPECT_EQ(kxtest::httpCall("GET", base + "/docindexer/api/_doc/k").body, "{\"v\":\"k\"}");
    EXPECT_EQ(kxtest::httpCall("PUT", base + "/docindexer/api/shutdown").status, 202);
    EXPECT_EQ(tool.wait(), 0);

    Tool refused({"1024"});
    EXPECT_EQ(refused.wait(), 252);
}

// Lines reach the log file while the server runs: a server killed after a request leaves that
// request's line behind.
TEST(DocIndexerCommand, LogLinesSurviveAKilledServer) {
    kxtest::TempFolder folder("killed");
    const uint16_t port = freePort();
    const std::string logFile = folder.path("server.log");
    Tool tool({std::to_string(port), "--log-file", logFile});
    ASSERT_TRUE(tool.waitUntilServing(port));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(kxtest::httpCall("GET", base + "/docindexer/api/_doc/line-before-the-kill").status, 404);
    // Ten times the flush delay, for a loaded machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * kx::kxLog::kFlushDelayMs));
    tool.killNow();
    const std::string log = kxtest::readFile(logFile);
    EXPECT_NE(log.find("INFO     [access] 127.0.0.1 \"GET /docindexer/api/_doc/line-before-the-kill\" 404"),
              std::string::npos)
        << log;
}

TEST(DocIndexerCommand, CredentialFromTheEnvironment) {
    const uint16_t port = freePort();
    // waitUntilServing sends no credential, so the version route has to answer without one even
    // when a key is set.
    Tool tool({std::to_string(port)}, {std::string(tq::kApiKeyEnvironment) + "=env-key"});
    ASSERT_TRUE(tool.waitUntilServing(port));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // Without the key the shutdown is refused and the server must keep running, or the next
    // request could not get its 202.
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
    kxtest::TempFolder home("parent_home");
    // The & puts the server in the background, and read line keeps the shell alive until its input
    // ends.
    const std::string script = "HOME='" + home.path() + "' \"" + std::string(KX_PERLANTH_PROGRAM) +
                               "\" generator docindexer " + std::to_string(port) +
                               " --close-with-parent >/dev/null 2>&1 & read line";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // The shell must not hold the write end: its read line would then see no end of file when the
    // test closes fds[1].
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
        // An error of the client counts as stopped, an HTTP status does not. The server is no
        // child of the test, so it cannot be waited for and is polled instead.
        stopped = !kxtest::httpCall("GET", version).error.empty();
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(stopped);
}

TEST(DocIndexerCommand, ArgumentAndStartErrors) {
    // 252 stands for arguments the command rejects, 249 for a server that cannot start. 65536 is
    // one above the largest 16-bit port.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"1024"}, 252},
        {{"65536"}, 252},
        {{"2000", "--dump-format", "xml"}, 252},
        {{"2000", "--swap-folder"}, 252},
        {{"2000", "--bogus"}, 252},
        {{"2000", "--static-folder", "/tmp"}, 252},
        // Anything but loopback needs a credential.
        {{std::to_string(freePort()), "--listen-address", "0.0.0.0"}, 249},
    };
    for (const Case& c : cases) {
        Tool tool(c.args);
        EXPECT_EQ(tool.wait(), c.exitCode) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    }
}

}  // namespace
