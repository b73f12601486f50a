#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxExceptionGuard.h"
#include "kxSystem/kxResources.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/testsupport/TempFolder.h"

using kx::kxDirUtils;

namespace {

TEST(kxDirUtilsPaths, AbsolutePathsAreNormalised) {
    struct Case {
        const char* path;
        const char* base;
        const char* expected;
    } cases[] = {
        {"/a/b/../c/./d/", "", "/a/c/d"}, {"x/y", "/base", "/base/x/y"},
        {"../../..", "/a", "/"},          {"/", "", "/"},
        {"a//b", "/r/", "/r/a/b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kxDirUtils::GetAbsolutePathUtf8(c.path, c.base), c.expected) << c.path;
    }
    EXPECT_EQ(kxDirUtils::GetAbsolutePathUtf8("f", ""), kxDirUtils::GetCurrentWorkingDirUtf8() + "/f");
}

TEST(kxDirUtilsPaths, JoinAndExtractFolder) {
    EXPECT_EQ(kxDirUtils::JoinPath("/etc", "app", "conf.json"), "/etc/app/conf.json");
    EXPECT_EQ(kxDirUtils::JoinPath("/etc/", "/app"), "/etc/app");
    EXPECT_EQ(kxDirUtils::JoinPath("", "app"), "app");
    EXPECT_EQ(kxDirUtils::ExtractFolder("/a/b.json"), "/a");
    EXPECT_EQ(kxDirUtils::ExtractFolder("/b.json"), "/");
    EXPECT_EQ(kxDirUtils::ExtractFolder("b.json"), "");
}

TEST(kxDirUtilsPaths, AppDataFolderFollowsHome) {
    const char* old = std::getenv("HOME");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("HOME", "/tmp/somehome", 1);
    EXPECT_EQ(kxDirUtils::GetAppDataFolderUtf8("vorlane-perlanth-cli"),
              "/tmp/somehome/.vorlane-perlanth-cli");
    ::setenv("HOME", saved.c_str(), 1);
}

TEST(kxDirUtilsPaths, AtomicWriteCreatesFoldersAndSetsExactMode) {
    const kxtest::TempFolder tmp("kxdirutils");
    const std::string path = tmp.path("sub/dir/file.json");
    const mode_t oldMask = ::umask(0);
    std::string error;
    ASSERT_TRUE(kxDirUtils::WriteFileAtomicallyUtf8(path, "first", 0600, error)) << error;
    ::umask(oldMask);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(kxDirUtils::WriteFileAtomicallyUtf8(path, "second", 0600, error)) << error;
    std::string content;
    ASSERT_TRUE(kxDirUtils::ReadFileUtf8(path, content, error));
    EXPECT_EQ(content, "second");
    EXPECT_TRUE(kxDirUtils::FileExistsUtf8(path));
    EXPECT_FALSE(kxDirUtils::FileExistsUtf8(tmp.path()));
    EXPECT_TRUE(kxDirUtils::DirExistsUtf8(tmp.path("sub")));
    EXPECT_FALSE(kxDirUtils::WriteFileAtomicallyUtf8("/proc/nope/x", "x", 0600, error));
    EXPECT_EQ(error.rfind("Fail to write file /proc/nope/x : ", 0), 0u) << error;
}

TEST(kxSystemUtilsProcess, ProgramAndCommandLine) {
    EXPECT_FALSE(kx::kxSystemUtils::GetProgramFolder().empty());
    std::list<std::string> args;
    ASSERT_TRUE(kx::kxSystemUtils::ExtractCommandLineUtf8(args));
    EXPECT_NE(args.front().find("kxSystemTests"), std::string::npos);
    kx::kxVariant::kxVariantMapImpl report;
    kx::kxSystemUtils::GenerateHardwareReport(report, true);
    EXPECT_TRUE(report.count("cpu") && report.count("memory") && report.count("os") &&
                report.count("thirdparty"));
    EXPECT_GT(report.at("memory").toMap()->at("totalbytes").toInteger(), 0);
}

TEST(kxResources, RegisterLookUpAndUnregister) {
    static const char kBlock[] = "abc\0hello\0";
    const char* names[] = {"#/a", "#/b"};
    const char* digests[] = {"d1", "d2"};
    const size_t sizes[] = {3, 5};
    const size_t offsets[] = {0, 4};
    kx::rc::impl::RegisterResources(2, kBlock, names, digests, sizes, offsets);
    std::string text;
    ASSERT_TRUE(kx::rc::GetResource("#/b", text));
    EXPECT_EQ(text, "hello");
    ASSERT_TRUE(kx::rc::GetResourceDigest("#/a", text));
    EXPECT_EQ(text, "d1");
    kx::rc::impl::UnRegisterResources(2, kBlock, names, digests, sizes, offsets);
    text = "kept";
    EXPECT_FALSE(kx::rc::GetResource("#/a", text));
    EXPECT_EQ(text, "kept");
}

TEST(kxExceptionGuard, CatchesAndReports) {
    int value = 0;
    EXPECT_TRUE(kx::exception::impl::ExecGuardedCode([](void* p) { *static_cast<int*>(p) = 7; }, &value));
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(
        kx::exception::impl::ExecGuardedCode([](void*) { throw std::runtime_error("boom"); }, nullptr));
    EXPECT_FALSE(kx::exception::impl::ExecGuardedCode([](void*) { throw 5; }, nullptr));
}

}  // namespace
