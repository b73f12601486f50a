#pragma once
// The tool against the directory double: a double that wants the API key kApiKey, registered with
// the tool as "nick", and the native-token key in the environment that the tool signs with.

#include <memory>

#include "LauncherFixture.h"
#include "kxTestPeer.h"

namespace kxtest {

class DirectoryLauncher : public Launcher {
protected:
    static constexpr const char* kApiKey = "d1rect0ry-key";

    void SetUp() override {
        Launcher::SetUp();
        ::setenv("PERLANTH_NATIVE_TOKEN_KEY", std::string(48, 'z').c_str(), 1);
        directory.reset(new TestPeer("directory/directory_double.py", {"--api-key", kApiKey}));
        ASSERT_TRUE(directory->isRunning()) << directory->startError();
        const Result r =
            run({"directory", "registerapikey", "nick", directory->baseUrl() + "/directory", "-"},
                std::string(kApiKey) + "\n");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    void TearDown() override {
        directory.reset();
        ::unsetenv("PERLANTH_NATIVE_TOKEN_KEY");
        Launcher::TearDown();
    }

    std::unique_ptr<TestPeer> directory;
};

}  // namespace kxtest
