/*
 * Checks how a source model key maps to a two-digit hexadecimal subfolder, and that the 256
 * subfolders of a pool folder are counted, created on request and found again later. The second
 * test is one sequence on a single folder, so its calls depend on their order.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/zqGeometryPoolManager.h"

namespace {

using zq::zqGeometryPoolManager;

TEST(zqGeometryPoolManager, SubfolderIsTheLastKeyByte) {
    const uint8_t key[] = {0x0A, 0xFF};
    EXPECT_EQ(zqGeometryPoolManager::GetSourceModelSubfolder(key, 2), "ff");
    EXPECT_EQ(zqGeometryPoolManager::GetSourceModelSubfolder(key, 1), "0a");
    // With length 0 there is no last byte to name, and the answer is "00".
    EXPECT_EQ(zqGeometryPoolManager::GetSourceModelSubfolder(key, 0), "00");
}

TEST(zqGeometryPoolManager, DataSubfoldersAreCreatedOnce) {
    const kxtest::TempFolder tmp("zqpool");
    const std::string folder = tmp.path("pool");
    // 99 is neither 0 nor 256, so the checks below show that the call wrote it.
    uint32_t existing = 99;
    EXPECT_FALSE(zqGeometryPoolManager::EnsureDataSubFolderExists(folder, existing, false));
    EXPECT_EQ(existing, 0u);
    EXPECT_TRUE(zqGeometryPoolManager::EnsureDataSubFolderExists(folder, existing, true));
    EXPECT_EQ(existing, 256u);
    EXPECT_TRUE(kx::kxDirUtils::DirExistsUtf8(folder + "/a7"));
    EXPECT_TRUE(zqGeometryPoolManager::EnsureDataSubFolderExists(folder, existing, false));
    // A plain file where the folder should be makes the preparation fail.
    const std::string blocked = tmp.path("file");
    std::ofstream{blocked};
    EXPECT_FALSE(zqGeometryPoolManager::EnsureDataSubFolderExists(blocked, existing, true));
}

}  // namespace
