#pragma once
// The tool's own document index ("perlanth generator docindexer" on a free loopback port, a home
// folder of its own) loaded with fixture documents, for the tests that retrieve a product structure.
// The test target defines KX_PERLANTH_PROGRAM as the launcher's path.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "generator/retrieval/tests/RetrievalTestSupport.h"
#include "wendrel/HttpHelpers.h"

extern char** environ;

namespace retrievaltest {

inline uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// One document of a fixture: its body gets "type" and "ts" (when ts > 0) besides members.
struct Doc {
    std::string id;
    std::string type;
    int64_t ts;
    std::string members;  // JSON members without braces, may be empty
};

inline std::string ndjson(const std::vector<Doc>& docs) {
    std::string text;
    for (const Doc& doc : docs) {
        text += R"({"id": ")" + doc.id + R"(", "ts": )" + std::to_string(doc.ts) + R"(, "type": ")" +
                doc.type + "\"}\n";
        text += R"({"type": ")" + doc.type + "\"";
        if (doc.ts > 0) text += R"(, "ts": )" + std::to_string(doc.ts);
        if (!doc.members.empty()) {
            // One line per row: the fixtures' members may be written over several lines.
            std::string members = doc.members;
            std::replace(members.begin(), members.end(), '\n', ' ');
            text += ", " + members;
        }
        text += "}\n";
    }
    return text;
}

// "perlanth generator docindexer <port>" with a home folder of its own, loaded with documents.
class DocIndexServer {
public:
    // program is the tool's launcher; extraArgs follow the port. No documents: nothing is indexed.
    explicit DocIndexServer(const std::vector<Doc>& docs, const std::string& program = KX_PERLANTH_PROGRAM,
                            const std::vector<std::string>& extraArgs = {})
        : mHome("docindex_home"), mPort(freePort()) {
        std::vector<std::string> args = {program, "generator", "docindexer", std::to_string(mPort)};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("PERLANTH_DOCINDEXER_API_KEY=", 0) != 0) envText.emplace_back(*e);
        }
        envText.push_back("HOME=" + mHome.path());
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        mSpawned = posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!mSpawned) return;
        kx::http::HttpConnection connection(false);
        for (int i = 0; i < 400 && !mServing; ++i) {
            mServing = kx::http::HttpHelpers::HttpGet(connection, url("getversion"));
            if (!mServing) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (!mServing) return;
        mLoaded = docs.empty();
        if (mLoaded) return;
        kx::http::HttpHeaders headers;
        headers.setHeaderValue("Content-Type", "application/x-ndjson");
        kx::http::HttpResult result;
        mLoaded = kx::http::HttpHelpers::HttpPost(connection, url("_index"), ndjson(docs), 200, &result,
                                                  nullptr, &headers);
        mLoadError = mLoaded ? std::string() : connection.getLastErrorMsg() + " " + result.getResponseText();
    }
    ~DocIndexServer() {
        if (!mSpawned) return;
        kx::http::HttpConnection connection(false);
        kx::http::HttpHelpers::HttpPut(connection, url("shutdown"), nullptr, 0, 202);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(mPid, nullptr, WNOHANG) == mPid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, nullptr, 0);
    }
    bool ready() const { return mServing && mLoaded; }
    const std::string& loadError() const { return mLoadError; }
    kx::http::HttpUrl indexUrl() const {
        return kx::http::HttpUrl("http://127.0.0.1:" + std::to_string(mPort) + "/docindexer/api");
    }
    kx::http::HttpUrl url(const std::string& route) const {
        kx::http::HttpUrl u = indexUrl();
        u.pushNonEncodedPath(route);
        return u;
    }

private:
    TempFolder mHome;
    uint16_t mPort;
    pid_t mPid = -1;
    bool mSpawned = false;
    bool mServing = false;
    bool mLoaded = false;
    std::string mLoadError;
};

}  // namespace retrievaltest
