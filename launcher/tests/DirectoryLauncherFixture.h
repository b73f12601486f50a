#pragma once
// The tool as a user runs it, with the directory double started (API key kDirectoryApiKey, native
// tokens under a key of the test's own) and registered as the nickname "nick".

#include <memory>

#include "LauncherFixture.h"
#include "kxTestPeer.h"

namespace kxtest {

const std::string kDirectoryApiKey = "d1rect0ry-key";

class DirectoryLauncher : public Launcher {
protected:
    void SetUp() override {
        Launcher::SetUp();
        ::setenv("PERLANTH_NATIVE_TOKEN_KEY", std::string(48, 'z').c_str(), 1);
        directory.reset(new TestPeer("directory/directory_double.py", {"--api-key", kDirectoryApiKey}));
        ASSERT_TRUE(directory->isRunning()) << directory->startError();
        const Result r =
            run({"directory", "registerapikey", "nick", directory->baseUrl() + "/directory", "-"},
                kDirectoryApiKey + "\n");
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
