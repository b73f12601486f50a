#pragma once
// The tool as a user runs it: the real launcher program, started in a temporary HOME and working
// folder with a cipher key file of the test's own (the test process deciphers with it too).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/testsupport/ChildRun.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxSystem/testsupport/WaitFor.h"

namespace kxtest {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

// The JSON object of text; an empty map (and a test failure) when it is not one.
inline kx::kxVariant::kxVariantMapImpl parseJsonMap(const std::string& json) {
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(json, value, error)) << error << json;
    return value.isMap() ? *value.toMap() : kx::kxVariant::kxVariantMapImpl();
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// True once a file named name appears below folder (a step of a running program seen at work);
// polled every 5 ms for at most timeoutMs.
inline bool appearsBelow(const std::string& folder, const std::string& name, int64_t timeoutMs = 30000) {
    return waitFor(
        [&] {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                if (it->path().filename() == name) return true;
            }
            return false;
        },
        timeoutMs, 5);
}

class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        root = mTmp.path();
        home = root + "/home";
        work = root + "/work";
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
        userConf = home + "/.vorlane-perlanth-cli/conf_4_1.json";
        keyFile = home + "/.vorlane-perlanth-cli/cipher.key";
        // Children inherit it; the test process deciphers with the same key.
        ::setenv("PERLANTH_CIPHER_KEY_FILE", keyFile.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("PERLANTH_CIPHER_KEY_FILE"); }

    // stdoutPath: where the program's standard output goes (read back into out unless given).
    Result run(const std::vector<std::string>& args, const std::string& input = std::string(),
               const std::string& stdoutPath = std::string()) {
        const std::string inPath = root + "/stdin", errPath = root + "/stderr";
        const std::string outPath = stdoutPath.empty() ? root + "/stdout" : stdoutPath;
        writeFile(inPath, input);
        Result result;
        result.exitCode = finish(spawn(args, inPath, outPath, errPath));
        result.out = stdoutPath.empty() ? readFile(outPath) : std::string();
        result.err = readFile(errPath);
        return result;
    }

    // The program in the background, standard output and error into outPath; finish waits for it.
    pid_t start(const std::vector<std::string>& args, const std::string& outPath) {
        return spawn(args, "/dev/null", outPath, outPath);
    }

    // The program in the working folder with HOME set, its standard streams on the three files (out
    // and err may name the same file).
    pid_t spawn(const std::vector<std::string>& args, const std::string& inPath, const std::string& outPath,
                const std::string& errPath) {
        const pid_t pid = ::fork();
        if (pid == 0) execProgram(args, inPath, outPath, errPath);
        return pid;
    }

    // run in a ChildRun: the program's exit code, peak memory and wall clock; killed once it outlives
    // timeoutSeconds. Standard output and error go to the files of run.
    ChildRun runMeasured(const std::vector<std::string>& args, double timeoutSeconds, Result& result) {
        const std::string inPath = root + "/stdin", outPath = root + "/stdout", errPath = root + "/stderr";
        writeFile(inPath, std::string());
        const ChildRun child = runInChild(
            [&] {
                execProgram(args, inPath, outPath, errPath);
                return 122;
            },
            timeoutSeconds);
        result.exitCode = child.exitCode;
        result.out = readFile(outPath);
        result.err = readFile(errPath);
        return child;
    }

    // In a forked child: becomes the program (see spawn).
    [[noreturn]] void execProgram(const std::vector<std::string>& args, const std::string& inPath,
                                  const std::string& outPath, const std::string& errPath) {
        if (::chdir(work.c_str()) != 0) _exit(120);
        ::setenv("HOME", home.c_str(), 1);
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err =
            errPath == outPath ? out : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(121);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (descriptorLimit > 0) {
            const rlimit limit{descriptorLimit, descriptorLimit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(123);
        }
        std::vector<char*> argv;
        std::string program = KX_PERLANTH_PROGRAM;
        argv.push_back(&program[0]);
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        _exit(122);
    }
    // Exit code of a program started with start, after sending it sig (0: none); -1 when it died of a
    // signal.
    static int finish(pid_t pid, int sig = 0) {
        if (pid <= 0) return -1;
        if (sig != 0) ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    kxtest::TempFolder mTmp{"perlanthcli"};
    std::string root, home, work, userConf, keyFile;
    rlim_t descriptorLimit = 0;  // RLIMIT_NOFILE of the programs started, when not 0
};

}  // namespace kxtest
