// directory init and proxy init as a user runs them, against a real PostgreSQL server (the
// "postgres" CTest fixture): refused configurations, a server that does not answer within the wait,
// and one that starts answering during it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "LauncherFixture.h"
#include "gravik/kxJson2Variant.h"
#include "kxPgDatabase/kxPgConnection.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"

namespace {

using kxtest::contains;
using kxtest::Result;
using kxtest::writeFile;
using Clock = std::chrono::steady_clock;

kx::pg::kxPostgreConnectionParameters fixture() {
    kx::pg::kxPostgreConnectionParameters p = kxtest::ClusterConnectionParameters();
    p.dbname = "postgres";
    return p;
}

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// A PostgreSQL server that starts answering late: after the delay, connections to port() are
// relayed to the fixture's server.
class DelayedRelay {
public:
    DelayedRelay(int targetPort, std::chrono::milliseconds delay)
        : mPort(freeLoopbackPort()), mTarget(targetPort), mThread([this, delay] { serve(delay); }) {}
    ~DelayedRelay() {
        mStop = true;
        mThread.join();
    }
    int port() const { return mPort; }

private:
    void serve(std::chrono::milliseconds delay) {
        const Clock::time_point start = Clock::now();
        while (!mStop && Clock::now() - start < delay)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in address = loopback(mPort);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 16) != 0) {
            ::close(listener);
            return;
        }
        std::vector<std::thread> pumps;
        while (!mStop) {
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) continue;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in target = loopback(mTarget);
            if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            pumps.emplace_back([this, client, server] { pump(client, server); });
        }
        for (std::thread& t : pumps) t.join();
        ::close(listener);
    }
    void pump(int a, int b) {
        char buffer[16384];
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        bool open = true;
        while (open && !mStop) {
            if (::poll(fds, 2, 50) <= 0) continue;
            for (int i = 0; i < 2 && open; ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
                open = n > 0 && ::write(fds[1 - i].fd, buffer, static_cast<size_t>(n)) == n;
            }
        }
        ::close(a);
        ::close(b);
    }
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }

    const int mPort;    // where clients connect
    const int mTarget;  // the fixture server's port
    std::atomic<bool> mStop{false};
    std::thread mThread;  // accepts, then relays
};

class ServerInit : public kxtest::Launcher {
protected:
    // A server configuration file with the given PostgreSQL port and a database of this test's own.
    std::string writeConf(const std::string& name, int port) {
        const kx::pg::kxPostgreConnectionParameters server = fixture();
        dbname = "perlanth_init_" + name + "_" + std::to_string(::getpid());
        const std::string path = work + "/" + name + ".json";
        writeFile(path, "{\"postgres\": {\"host\": \"127.0.0.1\", \"port\": " + std::to_string(port) +
                            ", \"user\": \"" + server.user + "\", \"dbname\": \"" + dbname + "\"}}");
        return path;
    }
    bool databaseExists() {
        kx::pg::kxPgConnection connection;
        std::vector<kx::pg::kxPgConnection::Row> rows;
        return connection.open(fixture()) &&
               connection.query("SELECT 1 FROM pg_database WHERE datname = '" + dbname + "'", rows) &&
               rows.size() == 1;
    }
    std::string dbname;
};

TEST_F(ServerInit, DirectoryInitCreatesTheDatabaseAndKeepsIt) {
    ASSERT_FALSE(fixture().user.empty()) << "KX_PG_CONNINFO_FILE names no cluster";
    const std::string conf = writeConf("directory", fixture().port);
    Result r = run({"directory", "init", "-c", conf});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_FALSE(contains(r.err, "CRITICAL")) << r.err;
    EXPECT_TRUE(databaseExists());
    r = run({"directory", "init", "--conf-file", conf, "--pg-wait-timeout", "10"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST_F(ServerInit, DirectoryInitFailsAfterTheWaitWhenPostgresIsStopped) {
    const int closedPort = freeLoopbackPort();
    const std::string conf = writeConf("stopped", closedPort);
    const Clock::time_point start = Clock::now();
    Result r = run({"directory", "init", "-c", conf});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(r.exitCode, 249);
    EXPECT_GE(seconds, 9.5);
    EXPECT_LT(seconds, 20.0);
    EXPECT_TRUE(contains(r.err, "CRITICAL Fail to open connection with pg server PostgreSQL server " +
                                    fixture().user + "@127.0.0.1:" + std::to_string(closedPort) + "/" +
                                    dbname + " did not answer within 10 s (no response)"))
        << r.err;
    EXPECT_FALSE(databaseExists());
}

TEST_F(ServerInit, ProxyInitSucceedsOncePostgresStartsAnswering) {
    ASSERT_FALSE(fixture().user.empty()) << "KX_PG_CONNINFO_FILE names no cluster";
    DelayedRelay server(fixture().port, std::chrono::milliseconds(2500));
    const std::string conf = writeConf("proxy", server.port());
    const Clock::time_point start = Clock::now();
    Result r = run({"proxy", "init", "-c", conf, "--pg-wait-timeout", "30"});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_GE(seconds, 2.4);
    EXPECT_TRUE(databaseExists());
}

TEST_F(ServerInit, RefusedConfigurations) {
    Result r = run({"directory", "init", "-c", work + "/missing.json"});
    EXPECT_EQ(r.exitCode, 244);
    EXPECT_TRUE(contains(r.err, "CRITICAL createDirectoryDb Failed to retrieve directory infos")) << r.err;
    r = run({"proxy", "init", "-c", work + "/missing.json"});
    EXPECT_EQ(r.exitCode, 244);
    EXPECT_TRUE(contains(r.err, "CRITICAL createProxyAdministrationDb Failed to retrieve proxy infos"))
        << r.err;

    writeFile(work + "/nopg.json", "{\"log\": {\"level\": \"info\"}}");
    r = run({"proxy", "init", "-c", "nopg.json"});
    EXPECT_EQ(r.exitCode, 249);
    EXPECT_TRUE(contains(r.err, "WARNING  Invalid postgres parameters of Cli : user is missing\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "CRITICAL Fail to parse postgres parameters\n")) << r.err;
}

}  // namespace
