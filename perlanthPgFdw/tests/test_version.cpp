#include <gtest/gtest.h>

#include "PerlanthPgFdw5_0Version.h"

TEST(PerlanthPgFdw5_0Version, Record) {
    using PerlanthPgFdw5_0::Version;
    EXPECT_EQ(Version::GetMajor(), 4);
    EXPECT_EQ(Version::GetMinor(), 1);
    EXPECT_EQ(Version::GetRelease(), 24);
    EXPECT_EQ(Version::GetRevision(), 7186);
    EXPECT_STREQ(Version::GetCommitId(), "9a016eff14406b1e");
    EXPECT_EQ(Version::GetYear(), 2026);
    EXPECT_EQ(Version::GetMonth(), 2);
    EXPECT_EQ(Version::GetDescStringMajorMinor(true), "4.1");
    EXPECT_EQ(Version::GetDescStringMajorMinorRelease(false), "4.1.24");
    EXPECT_EQ(Version::GetDescStringMajorMinorReleaseRevision(false, true), "4.1.24.7186 #9a016eff14406b1e");
    EXPECT_EQ(Version::GetDescStringMajorMinorReleaseRevision(true, false), "4.1.24.7186");
    EXPECT_EQ(Version::GetDescStringMajorMinorReleaseRevisionDate(), "4.1.24.7186 #9a016eff14406b1e 2026-2");
    EXPECT_FALSE(Version::IsBeta());
    EXPECT_FALSE(Version::IsDebug());
    EXPECT_FALSE(Version::IsDev());
}
