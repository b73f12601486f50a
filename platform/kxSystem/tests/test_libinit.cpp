/*
 * Checks start and stop counting for a library, the registry of third-party versions, and the
 * version texts built from a library's declared numbers. The counter tells its caller whether a
 * start or stop is the one that must act, and the lifetime object shows the same rule through the
 * callbacks it runs. A version type declared and defined here supplies fixed numbers, so the
 * description texts can be compared exactly. The registries outlast a single test.
 */
#include <gtest/gtest.h>

#include "kxSystem/kxLibInit.h"
#include "kxSystem/kxLibraryVersion.h"
#include "kxSystem/kxSoftwareVersion.h"

namespace testlib {
KX_DECLARE_LIBRARY_VERSION(Version);
}
KX_DEFINE_LIBRARY_VERSION(testlib::Version, 4, 1, 24, 7186, "9a016eff14406b1e", 2026, 2)

namespace {

TEST(LibInitCounter, OnlyFirstStartAndLastStopAct) {
    kx::impl::LibInitCounter counter("test", true);
    EXPECT_TRUE(counter.incrementInitCounter());
    EXPECT_FALSE(counter.incrementInitCounter());
    EXPECT_FALSE(counter.decrementInitCounter());
    EXPECT_TRUE(counter.decrementInitCounter());
    // An unbalanced stop does nothing and does not underflow.
    EXPECT_FALSE(counter.decrementInitCounter());
    // This start counts as a first one again, which shows that the surplus stop left the count at
    // zero.
    EXPECT_TRUE(counter.incrementInitCounter());
    EXPECT_EQ(counter.getName(), "test");
}

// These counters stand at namespace scope so that the lambdas below can change them without
// capturing anything.
int sStarts = 0;
int sStops = 0;

TEST(LibraryLifetime, RunsBodiesOnce) {
    kx::impl::LibraryLifetime lifetime(
        "lifetime", [] { ++sStarts; }, [] { ++sStops; });
    lifetime.initialize();
    // The second start needs its own stop: the first terminate below leaves the library running,
    // and the second one runs the stop body.
    lifetime.initialize();
    lifetime.terminate();
    EXPECT_EQ(sStarts, 1);
    EXPECT_EQ(sStops, 0);
    EXPECT_TRUE(lifetime.isInitialized());
    lifetime.terminate();
    EXPECT_EQ(sStops, 1);
    // A stop after the last one must not run the stop body again, so sStops stays at 1.
    lifetime.terminate();
    EXPECT_EQ(sStops, 1);
    EXPECT_FALSE(lifetime.isInitialized());
}

TEST(ThirdPartyVersions, RegisterAndRemove) {
    kx::impl::RegisterThirdPartyLibVersionInfo("hpdf", "2.3.0");
    EXPECT_EQ(kx::impl::GetThirdPartyLibVersionInfos().at("hpdf"), "2.3.0");
    kx::impl::UnRegisterThirdPartyLibVersionInfo("hpdf");
    EXPECT_EQ(kx::impl::GetThirdPartyLibVersionInfos().count("hpdf"), 0u);
}

TEST(LibraryVersion, DescriptionTexts) {
    EXPECT_EQ(testlib::Version::GetMajor(), 4);
    EXPECT_EQ(testlib::Version::GetRevision(), 7186);
    EXPECT_STREQ(testlib::Version::GetCommitId(), "9a016eff14406b1e");
    EXPECT_STREQ(testlib::Version::GetDescStringMajorMinor(true), "4.1");
    EXPECT_STREQ(testlib::Version::GetDescStringMajorMinorRelease(false), "4.1.24");
    // The commit id appears when the second argument is true and is left out when it is false.
    EXPECT_STREQ(testlib::Version::GetDescStringMajorMinorReleaseRevision(false, true),
                 "4.1.24.7186 #9a016eff14406b1e");
    EXPECT_STREQ(testlib::Version::GetDescStringMajorMinorReleaseRevision(true, false), "4.1.24.7186");
    EXPECT_STREQ(testlib::Version::GetDescStringMajorMinorReleaseRevisionDate(),
                 "4.1.24.7186 #9a016eff14406b1e 2026-2");
    EXPECT_FALSE(testlib::Version::IsBeta() || testlib::Version::IsDebug() || testlib::Version::IsDev());
}

TEST(SoftwareVersion, CreateAndRegister) {
    auto info = kx::SoftwareVersionInfoForStream::Create<testlib::Version>("VorlanePerlanthCli");
    EXPECT_EQ(info.description, "VorlanePerlanthCli 4.1.24.7186 #9a016eff14406b1e");
    // An empty product name gives an empty description, not a bare version number.
    EXPECT_TRUE(kx::SoftwareVersionInfoForStream::Create<testlib::Version>("").description.empty());
    kx::RegisterSoftwareVersionInfoForStream(info);
    // The registered info is what the getter returns from here on, rendered without a suffix as
    // beta is not set.
    EXPECT_EQ(kx::GetSoftwareVersionForStream().toString(),
              "VorlanePerlanthCli 4.1.24.7186 #9a016eff14406b1e");
    // The beta mark is added when the text is rendered, so changing the field after Create is
    // enough.
    info.beta = true;
    EXPECT_EQ(info.toString(), "VorlanePerlanthCli 4.1.24.7186 #9a016eff14406b1e (beta)");
}

}  // namespace
