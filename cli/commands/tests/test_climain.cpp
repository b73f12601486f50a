/*
 * Runs whole CLI sessions through tq::cli::RunCliSession and checks the exit code, the captured
 * standard output and the state left behind. The session receives a factory instead of a finished
 * parser, so a failure while building the parser happens inside the session and is turned into an
 * exit code too. HOME points to a temporary folder, so the user configuration read is the one a
 * test writes there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "cli/commands/CliMain.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxResources.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

class CliMain : public ::testing::Test {
protected:
    void SetUp() override {
        root = mTmp.path();
        ::setenv("HOME", root.c_str(), 1);
    }

    static std::function<std::unique_ptr<tq::CommandLineParser>()> parserFor(std::vector<std::string> args) {
        // The lambda holds its own copy of the arguments, as the parameter is gone by the time the
        // session calls it.
        return [args] { return std::unique_ptr<tq::CommandLineParser>(new tq::CommandLineParser(args)); };
    }
    static bool librariesStopped() {
        std::string text;
        // A null log instance and an unregistered resource together show that the session undid
        // its start.
        return kx::kxLog::msInstance == nullptr && !kx::rc::GetResource("#/commonhttp/http404.html", text);
    }
    kxtest::TempFolder mTmp{"climain"};
    std::string root;
};

TEST_F(CliMain, TheCommandResultBecomesTheExitCode) {
    int exitCode = -1;
    testing::internal::CaptureStdout();
    tq::cli::RunCliSession(exitCode, parserFor({"perlanth", "version"}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "VorlanePerlanthCli v4.1.24.7186 #9a016eff14406b1e 2026-2\n");
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(librariesStopped());

    testing::internal::CaptureStdout();
    tq::cli::RunCliSession(exitCode, parserFor({"perlanth", "version", "-x"}));
    // The text is not needed, but the capture has to be ended. The exit code is still 0 from the
    // first run, so 252 must come from this one.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(exitCode, 252);
}

TEST_F(CliMain, AnExceptionEndsTheRunWith249AndStopsTheLibraries) {
    int exitCode = -1;
    testing::internal::CaptureStdout();
    tq::cli::RunCliSession(exitCode, []() -> std::unique_ptr<tq::CommandLineParser> {
        throw std::runtime_error("parser exploded");
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exitCode, 249);
    EXPECT_NE(out.find("CRITICAL Command failed with exception : parser exploded"), std::string::npos) << out;
    EXPECT_TRUE(librariesStopped());
}

TEST_F(CliMain, AConfigurationThatDoesNotLoadEndsWith234) {
    ::mkdir((root + "/.vorlane-perlanth-cli").c_str(), 0700);
    // The temporary stream is closed at the end of this statement, so the broken JSON is on disk
    // before the session starts.
    std::ofstream(root + "/.vorlane-perlanth-cli/conf_4_1.json") << "{broken";
    int exitCode = -1;
    testing::internal::CaptureStdout();
    tq::cli::RunCliSession(exitCode, parserFor({"perlanth", "version"}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exitCode, 234);
    EXPECT_EQ(out.find("VorlanePerlanthCli v"), std::string::npos) << "no command runs";
    EXPECT_TRUE(librariesStopped());
}

}  // namespace
