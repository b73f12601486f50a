/*
 * Checks how the extension's drivers enter and leave the process-wide driver list, how the
 * register helpers treat repeats and null, and what the version strings look like. The first test
 * works on the live global list, so it needs the extension to be stopped when it begins, and it
 * pairs each start with a stop.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "kxSvg/kxSvgIODriver.h"
#include "kxSvgExt.h"
#include "kxSvgPdfDriver.h"
#include "kxSvgzDriver.h"
#include "kxSystem/kxLibInit.h"

namespace {

using namespace kx::svg;

// Each driver counts at most once. An index is written only on a match, so callers preset it to -1
// to tell "not found" from position 0.
size_t countPdfAndSvgz(const std::vector<kxCoreSvgIODriver*>& drivers, long* pdfIndex = nullptr,
                       long* svgzIndex = nullptr) {
    size_t count = 0;
    for (size_t i = 0; i < drivers.size(); ++i) {
        if (dynamic_cast<kxSvgPdfDriver*>(drivers[i]) != nullptr) {
            ++count;
            if (pdfIndex) *pdfIndex = static_cast<long>(i);
        } else if (dynamic_cast<kxSvgzDriver*>(drivers[i]) != nullptr) {
            ++count;
            if (svgzIndex) *svgzIndex = static_cast<long>(i);
        }
    }
    return count;
}

TEST(SvgExtFrame, CountedStartsAndStops) {
    // A reference to the live list, so each later start or stop shows here without fetching it
    // again.
    std::vector<kxCoreSvgIODriver*>& drivers = kxSvgIOManager::edit().drivers;
    EXPECT_EQ(0u, countPdfAndSvgz(drivers));
    initializeKxSvgExt();
    initializeKxSvgExt();
    terminateKxSvgExt();
    // Two starts and one stop leave one start open: the drivers must still be there, and once each
    // rather than twice.
    long pdf = -1, svgz = -1;
    EXPECT_EQ(2u, countPdfAndSvgz(drivers, &pdf, &svgz));
    EXPECT_EQ(pdf + 1, svgz);  // the PDF driver directly before the compressed-SVG driver
    EXPECT_EQ(static_cast<long>(drivers.size()) - 1, svgz);
    EXPECT_NE(nullptr, kxSvgIOManager::edit().findSaver("svg", SaveOptions()));  // the SVG layer's own
    EXPECT_EQ(1u, kx::impl::GetThirdPartyLibVersionInfos().count("hpdf"));
    EXPECT_EQ("2.3.0", kx::impl::GetThirdPartyLibVersionInfos()["hpdf"]);
    terminateKxSvgExt();
    EXPECT_EQ(0u, countPdfAndSvgz(drivers));
    // The last stop also takes away the SVG layer's own drivers, not just the two counted above.
    EXPECT_TRUE(drivers.empty());
    EXPECT_EQ(0u, kx::impl::GetThirdPartyLibVersionInfos().count("hpdf"));

    // A second full cycle registers fresh drivers again.
    initializeKxSvgExt();
    EXPECT_EQ(2u, countPdfAndSvgz(drivers));
    terminateKxSvgExt();
    EXPECT_EQ(0u, countPdfAndSvgz(drivers));
}

TEST(SvgExtFrame, RegisterTwiceKeepsOneEntry) {
    std::vector<kxCoreSvgIODriver*> drivers;
    kxSvgPdfDriver a, b;
    registerDriver<kxCoreSvgIODriver>(drivers, &a, true);
    registerDriver<kxCoreSvgIODriver>(drivers, &a, true);
    registerDriver<kxCoreSvgIODriver>(drivers, &b, false);
    registerDriver<kxCoreSvgIODriver>(drivers, nullptr, true);
    // The list goes from {a} to {b, a}: the repeat of a and the null are ignored, and the flag
    // false puts b in front.
    ASSERT_EQ(2u, drivers.size());
    EXPECT_EQ(&b, drivers[0]);
    unregisterDriver<kxCoreSvgIODriver>(drivers, &b);
    unregisterDriver<kxCoreSvgIODriver>(drivers, &b);
    ASSERT_EQ(1u, drivers.size());
    EXPECT_EQ(&a, drivers[0]);
}

TEST(SvgExtFrame, Version) {
    EXPECT_EQ(3, kxSvgExt::Version::GetMajor());
    EXPECT_EQ(1297, kxSvgExt::Version::GetRevision());
    EXPECT_STREQ("3.0.0.1297", kxSvgExt::Version::GetDescStringMajorMinorReleaseRevision(true, false));
    EXPECT_STREQ("3.0.0.1297 #3d96f40405c8d0b4",
                 kxSvgExt::Version::GetDescStringMajorMinorReleaseRevision(false, true));
    EXPECT_STREQ("3.0.0.1297 #3d96f40405c8d0b4 2026-2",
                 kxSvgExt::Version::GetDescStringMajorMinorReleaseRevisionDate());
    EXPECT_FALSE(kxSvgExt::Version::IsBeta());
}

}  // namespace
