// Build descriptor: the build local cache folder and the file-name form of server ids.

#include <gtest/gtest.h>

#include "kxSystem/kxDirUtils.h"
#include "streaming/cache/zqDMUInfo.h"

namespace {

zq::zqBuildProperties properties(const std::string& buildId) {
    kx::kxVariant::kxVariantMapImpl map;
    map["buildid"] = kx::kxVariant(buildId);
    zq::zqBuildProperties built;
    built.initFromMap(map);
    return built;
}

zq::zqDMUInfo descriptor(const std::string& buildId, const std::string& rights, bool perBuild) {
    return zq::zqDMUInfo(zq::zqDMUInfo::HttpBackend, kx::http::HttpUrl("http://127.0.0.1:1/d"), "session",
                         properties(buildId), "/repo", "/base", rights, perBuild);
}

TEST(DmuInfo, DefaultUsesThePerBuildJoin) {
    const zq::zqDMUInfo info;
    EXPECT_EQ(zq::zqDMUInfo::LocalGeometryPool, info.getDataLocation());
    EXPECT_EQ("", info.getBuildLocalCacheFolderUtf8());
    const zq::zqDMUInfo withBase(zq::zqDMUInfo::LocalGeometryPool, kx::http::HttpUrl(), "", properties("b1"),
                                 "", "/base", "", true);
    EXPECT_EQ("/base/b1", withBase.getBuildLocalCacheFolderUtf8());
}

TEST(DmuInfo, BuildLocalCacheFolder) {
    struct Case {
        const char* buildId;
        const char* rights;
        bool perBuild;
        const char* expected;
    };
    const Case cases[] = {
        {"b1", "r1", true, "/base/b1/r1"},
        {"b1", "r1", false, "/base"},
        {"../../etc", "r1", false, "/base"},
        {"a/b", "c\\d:e", true, "/base/a_b/c_d_e"},
        {"..", ".", true, "/base/__/_"},
        {"../x", "../../y", true, "/base/.._x/.._.._y"},
        {"b1", "r*?\"<>|", true, "/base/b1/r______"},
    };
    for (const Case& c : cases) {
        const zq::zqDMUInfo info = descriptor(c.buildId, c.rights, c.perBuild);
        EXPECT_EQ(c.expected, info.getBuildLocalCacheFolderUtf8()) << c.buildId << " " << c.rights;
        EXPECT_EQ(c.rights, info.getBuildDataGrantedAccessRightsId());
    }
}

TEST(DmuInfo, EmbeddedNulAndControlBytesNeverReachAPath) {
    EXPECT_EQ("a_b", kx::kxDirUtils::GenerateValidFileName(std::string("a\0b", 3)));
    EXPECT_EQ("a_b_", kx::kxDirUtils::GenerateValidFileName("a\nb\x7f"));
    EXPECT_EQ("...", kx::kxDirUtils::GenerateValidFileName("..."));
    EXPECT_EQ("_", kx::kxDirUtils::GenerateValidFileName(""));
    EXPECT_EQ("caf\xc3\xa9", kx::kxDirUtils::GenerateValidFileName("caf\xc3\xa9"));
}

TEST(DmuInfo, DistinctIdsGiveDistinctFoldersAndCopiesStayApart) {
    EXPECT_NE(descriptor("b1", "r", true).getBuildLocalCacheFolderUtf8(),
              descriptor("b2", "r", true).getBuildLocalCacheFolderUtf8());
    EXPECT_NE(descriptor("b1", "r1", true).getBuildLocalCacheFolderUtf8(),
              descriptor("b1", "r2", true).getBuildLocalCacheFolderUtf8());
    const zq::zqDMUInfo original = descriptor("b1", "r/1", true);
    zq::zqDMUInfo copy = original;
    copy = descriptor("b2", "r2", false);
    EXPECT_EQ("/base/b1/r_1", original.getBuildLocalCacheFolderUtf8());
    EXPECT_EQ("r/1", original.getBuildDataGrantedAccessRightsId());
    EXPECT_EQ("/base", copy.getBuildLocalCacheFolderUtf8());
    EXPECT_EQ("http://127.0.0.1:1/d", original.getDirectoryUrl().toEncodedUrl(false));
}

}  // namespace
