#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kxSystem/kxDirUtils.h"
#include "skimwaveCore/zqGeometryPoolManager.h"

namespace {

using zq::zqGeometryPoolManager;

TEST(zqGeometryPoolManager, SubfolderIsTheLastKeyByte) {
    const uint8_t key[] = {0x0A, 0xFF};
    EXPECT_EQ(zqGeometryPoolManager::GetSourceModelSubfolder(key, 2), "ff");
    EXPECT_EQ(zqGeometryPoolManager::GetSourceModelSubfolder(key, 1), "0a");
    EXPECT_EQ(zqGeometryPoolManager::GetSourceModelSubfolder(key, 0), "00");
}

TEST(zqGeometryPoolManager, DataSubfoldersAreCreatedOnce) {
    const std::string folder = ::testing::TempDir() + "zqpool_" + std::to_string(::getpid());
    std::system(("rm -rf " + folder).c_str());
    uint32_t existing = 99;
    EXPECT_FALSE(zqGeometryPoolManager::EnsureDataSubFolderExists(folder, existing, false));
    EXPECT_EQ(existing, 0u);
    EXPECT_TRUE(zqGeometryPoolManager::EnsureDataSubFolderExists(folder, existing, true));
    EXPECT_EQ(existing, 256u);
    EXPECT_TRUE(kx::kxDirUtils::DirExistsUtf8(folder + "/a7"));
    EXPECT_TRUE(zqGeometryPoolManager::EnsureDataSubFolderExists(folder, existing, false));
    // A plain file where the folder should be makes the preparation fail.
    const std::string blocked = folder + "_file";
    std::system(("rm -rf " + blocked + " && touch " + blocked).c_str());
    EXPECT_FALSE(zqGeometryPoolManager::EnsureDataSubFolderExists(blocked, existing, true));
    std::system(("rm -rf " + folder + " " + blocked).c_str());
}

}  // namespace
