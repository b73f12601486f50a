#pragma once
// The job service commands as the tool runs them: the directory double (with an API key) registered
// as "nick", and the "taskwell" settings of the tool's configuration (the stand-in plug-in "good",
// the proxy API key secrets stored ciphered, plus what a test adds).

#include <stdlib.h>

#include <memory>
#include <string>

#include "LauncherFixture.h"
#include "gravik/kxJson2Variant.h"
#include "kxTestPeer.h"
#include "orvane/tqConfigurationCipher.h"

namespace kxtest {

inline const std::string kTaskwellApiKey = "d1rect0ry-key";
inline const std::string kTaskwellPassPhrase(64, 'p');
inline const std::string kTaskwellSaltSuffix = "0b7c52f6-3f7e-4f57-9e0f-6c2d8a1b4e90";

inline std::string ciphered(const std::string& plain) {
    std::string out, error;
    EXPECT_TRUE(tq::conf::CipherText(plain, out, error)) << error;
    return out;
}

class TaskwellLauncher : public Launcher {
protected:
    using Map = kx::kxVariant::kxVariantMapImpl;

    void SetUp() override {
        Launcher::SetUp();
        ::setenv("PERLANTH_NATIVE_TOKEN_KEY", std::string(48, 'z').c_str(), 1);
        directory.reset(new TestPeer("directory/directory_double.py", {"--api-key", kTaskwellApiKey}));
        ASSERT_TRUE(directory->isRunning()) << directory->startError();
        Result r = run({"directory", "registerapikey", "nick", directory->baseUrl() + "/directory", "-"},
                       kTaskwellApiKey + "\n");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        writeTaskwellSettings(Map());
    }
    void TearDown() override {
        directory.reset();
        ::unsetenv("PERLANTH_NATIVE_TOKEN_KEY");
        Launcher::TearDown();
    }

    // The "taskwell" section: the plug-in folder, the ciphered secrets and the members of extra.
    void writeTaskwellSettings(const Map& extra) {
        Map conf = parseJsonMap(readFile(userConf));
        Map taskwell = extra;
        taskwell["rendererpluginfolder"] = kx::kxVariant(std::string(KX_TASKWELL_PLUGINS) + "/good");
        taskwell["proxyapikeypassphrase"] = kx::kxVariant(ciphered(kTaskwellPassPhrase));
        taskwell["proxyapikeysaltsuffix"] = kx::kxVariant(ciphered(kTaskwellSaltSuffix));
        conf["taskwell"] = kx::kxVariant(taskwell);
        std::string text;
        ASSERT_TRUE(kx::json::Json2Variant::Convert(conf, text, true));
        writeFile(userConf, text);
    }

    std::unique_ptr<TestPeer> directory;
};

}  // namespace kxtest
