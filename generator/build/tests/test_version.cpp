#include <gtest/gtest.h>

#include <string>

#include "generator/context/PerlanthGeneratorVersion.h"

TEST(GeneratorVersion, Texts) {
    using V = PerlanthGenerator::Version;
    EXPECT_EQ(4, V::GetMajor());
    EXPECT_EQ(7186, V::GetRevision());
    EXPECT_EQ(std::string("4.1.24"), V::GetDescStringMajorMinorRelease());
    // The first flag has no effect; the second adds the commit identifier.
    EXPECT_EQ(std::string("4.1.24.7186 #9a016eff14406b1e"), V::GetDescStringMajorMinorReleaseRevision(true));
    EXPECT_EQ(std::string("4.1.24.7186 #9a016eff14406b1e"), V::GetDescStringMajorMinorReleaseRevision(false));
    EXPECT_EQ(std::string("4.1.24.7186"), V::GetDescStringMajorMinorReleaseRevision(true, false));
    EXPECT_EQ(std::string("4.1.24.7186 #9a016eff14406b1e 2026-2"),
              V::GetDescStringMajorMinorReleaseRevisionDate());
    EXPECT_FALSE(V::IsBeta() || V::IsDebug() || V::IsDev());
}
