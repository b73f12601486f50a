#pragma once
// Test fixture side of the peer doubles in testpeers/: starts one double as a child process on a
// free loopback port, with a fresh state folder, and stops it when destroyed.
//
//     kxtest::TestPeer directory("directory/directory_double.py");
//     ASSERT_TRUE(directory.isRunning()) << directory.startError();
//     std::string url = directory.baseUrl() + "/directory";
//
// Fault rules go to the double through the "faults.json" file of its state folder (setFaults); the
// double reads the file again whenever it changes. Every request the double received is one JSON
// line of "requests.log" in the state folder (requestLog).
//
// Used by one test thread.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if !defined(KX_TESTPEERS_DIR) || !defined(KX_PYTHON3)
#error "KX_TESTPEERS_DIR and KX_PYTHON3 must name the testpeers folder and the interpreter (link kxTestPeers)"
#endif

extern char** environ;

namespace kxtest {

class TestPeer {
public:
    // script: path below testpeers/; args: extra command-line arguments of the double; stateParent:
    // the folder that receives the state folder.
    explicit TestPeer(const std::string& script, const std::vector<std::string>& args = {},
                      const std::string& stateParent = "/tmp") {
        std::string pattern = stateParent + "/kxpeerXXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            mError = "cannot create the state folder in " + stateParent;
            return;
        }
        mStateDir = pattern;
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            mError = "cannot create a pipe";
            return;
        }
        const std::string scriptPath = std::string(KX_TESTPEERS_DIR) + "/" + script;
        std::vector<std::string> argv{KX_PYTHON3, scriptPath, "--state", mStateDir, "--port", "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& arg : argv) cargv.push_back(&arg[0]);
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        const int spawned = posix_spawn(&mPid, KX_PYTHON3, &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (spawned != 0) {
            close(pipeFds[0]);
            mPid = -1;
            mError = std::string("cannot start ") + KX_PYTHON3;
            return;
        }
        FILE* out = fdopen(pipeFds[0], "r");
        char line[256] = "";
        if (out == nullptr || fgets(line, sizeof(line), out) == nullptr ||
            std::sscanf(line, "PORT %d", &mPort) != 1) {
            mError = std::string("the double did not print its port: ") + line;
            mPort = 0;
        }
        if (out != nullptr) fclose(out);
    }

    ~TestPeer() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
        if (!mStateDir.empty()) {
            const std::string command = "rm -rf '" + mStateDir + "'";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "cannot remove %s\n", mStateDir.c_str());
            }
        }
    }

    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    bool isRunning() const { return mPort > 0; }
    const std::string& startError() const { return mError; }
    int port() const { return mPort; }
    // The double's process, -1 when it was not started.
    pid_t pid() const { return mPid; }
    // "http://127.0.0.1:<port>"
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(mPort); }
    const std::string& stateDir() const { return mStateDir; }

    // Replaces the fault rules (a JSON array, see testpeers/peerframe.py).
    void setFaults(const std::string& jsonArray) const {
        const std::string path = mStateDir + "/faults.json";
        const std::string temp = path + ".tmp";
        {
            std::ofstream out(temp, std::ios::trunc);
            out << jsonArray;
        }
        std::rename(temp.c_str(), path.c_str());
    }
    void clearFaults() const { setFaults("[]"); }

    // One JSON text per request received so far, oldest first.
    std::vector<std::string> requestLog() const {
        std::vector<std::string> lines;
        std::ifstream in(mStateDir + "/requests.log");
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }
    void clearRequestLog() const { std::ofstream(mStateDir + "/requests.log", std::ios::trunc); }

    // Content of a file of the state folder ("" when missing).
    std::string readStateFile(const std::string& relativePath) const {
        std::ifstream in(mStateDir + "/" + relativePath, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    std::string mStateDir;  // fresh folder, removed with the double
    std::string mError;     // why the double is not running
    pid_t mPid = -1;        // child process, -1 when not started
    int mPort = 0;          // port the double listens on, 0 when not running
};

}  // namespace kxtest
