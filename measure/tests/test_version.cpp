/*
 * Pins the kxMeasure version numbers and the exact texts built from them, so a version change must
 * update these expectations too.
 */
#include <gtest/gtest.h>

#include <string>

#include "kxMeasureVersion.h"

TEST(MeasureVersion, NumbersAndTexts) {
    EXPECT_EQ(kxMeasure::Version::GetMajor(), 1);
    EXPECT_EQ(kxMeasure::Version::GetRevision(), 1297);
    EXPECT_EQ(std::string(kxMeasure::Version::GetDescStringMajorMinorReleaseRevision(true, false)),
              "1.0.0.1297");
    // Both flags flip from the call above, so the pair alone cannot show which one adds the "#"
    // part.
    EXPECT_EQ(std::string(kxMeasure::Version::GetDescStringMajorMinorReleaseRevision(false, true)),
              "1.0.0.1297 #3d96f40405c8d0b4");
    EXPECT_EQ(std::string(kxMeasure::Version::GetDescStringMajorMinorReleaseRevisionDate()),
              "1.0.0.1297 #3d96f40405c8d0b4 2026-2");
    EXPECT_FALSE(kxMeasure::Version::IsBeta());
}
