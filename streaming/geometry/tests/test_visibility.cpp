/*
 * Checks the small value types that describe a visible set (flag decoding, comparison, copying,
 * exchange of content and reset) and the texts built from the version numbers. The Visibility
 * tests start from sample(), which fills items, camera, viewport, stamps and flags, and use item()
 * for single entries. Visibility equality leaves out both stamps, so a test that cares about a
 * stamp compares it on its own. The processed record and the version class are tested without
 * these helpers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "streaming/geometry/SkimwaveGraphicsVersion.h"
#include "streaming/geometry/zqRequestContentProcessedVisibilityInfo.h"
#include "streaming/geometry/zqVisibility.h"

namespace {

using zqLoader::Visibility;
using zqLoader::VisibilityInfo;
using zqLoader::VisibilityTestFlags;

VisibilityInfo item(uint32_t index, uint32_t flags = 0) {
    VisibilityInfo info;
    info.visiblerIndex = index;
    info.flags = flags;
    return info;
}

Visibility sample() {
    Visibility set;
    set.items = {item(4), item(9, 1)};
    set.camera.setPerspective(60.0f, 1.5f, 0.5f, 500.0f);
    set.viewportWidth = 640;
    set.viewportHeight = 480;
    set.stamp = 7;
    set.visiblerStamp = 3;
    set.testFlags = VisibilityTestFlags::FromBooleans(true, false);
    return set;
}

TEST(zqLoaderVisibility, TestFlagsAndItems) {
    // The two "only" columns need the other flag to be off: with both inputs set, just the last
    // column is true, and with neither set all three are false.
    const struct {
        bool opaque, ghost, ghostOnly, opaqueOnly, both;
    } cases[] = {{false, false, false, false, false},
                 {true, false, false, true, false},
                 {false, true, true, false, false},
                 {true, true, false, false, true}};
    for (const auto& c : cases) {
        const VisibilityTestFlags f = VisibilityTestFlags::FromBooleans(c.opaque, c.ghost);
        EXPECT_EQ(f.isGhostOnly(), c.ghostOnly);
        EXPECT_EQ(f.isOpaqueOnly(), c.opaqueOnly);
        EXPECT_EQ(f.isOpaqueAndGhost(), c.both);
        // The masked result is compared with a bool, so it has to be 0 or 1. A raw mask value of 2
        // would not equal true.
        EXPECT_EQ(f & zqLoader::VTF_OPAQUE, c.opaque);
        EXPECT_EQ(f & zqLoader::VTF_GHOST, c.ghost);
    }
    VisibilityTestFlags f;
    f |= zqLoader::VTF_GHOST;
    // Adding the ghost bit to a default object gives the same value as FromBooleans(false, true),
    // so a default object starts without the opaque bit.
    EXPECT_EQ(f, VisibilityTestFlags::FromBooleans(false, true));
    EXPECT_NE(f, VisibilityTestFlags());

    // Item equality looks at the index alone: flags 1 and 2 make no difference here. Visibility
    // equality is stricter and does notice a changed item flag, as the next test shows.
    EXPECT_TRUE(item(5, 1) == item(5, 2));
    EXPECT_FALSE(item(5) >= item(5));
    EXPECT_TRUE(item(6) >= item(5));
    // The index must be compared as unsigned. Read as a signed number, 0xFFFFFFFF would be -1 and
    // sort before 1.
    EXPECT_TRUE(item(1) < item(0xFFFFFFFFu));
    const VisibilityInfo zero;
    EXPECT_EQ(zero.visiblerIndex, 0u);
    EXPECT_EQ(zero.flags, 0u);
}

TEST(zqLoaderVisibility, EqualityIgnoresStampsOnly) {
    const Visibility a = sample();
    struct Change {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, so a row can carry its
        // own edit.
        void (*apply)(Visibility&);
        bool equal;
    };
    const Change changes[] = {
        {"stamps", [](Visibility& v) { v.stamp = 99, v.visiblerStamp = 98; }, true},
        {"item order", [](Visibility& v) { std::swap(v.items[0], v.items[1]); }, false},
        {"item flags", [](Visibility& v) { v.items[0].flags = 5; }, false},
        {"item count", [](Visibility& v) { v.items.pop_back(); }, false},
        {"viewport", [](Visibility& v) { v.viewportHeight = 481; }, false},
        {"camera frame",
         [](Visibility& v) {
             // sample() sets the perspective but no frame, so this row leaves the frustum as it is
             // in a and makes the frame the sole difference.
             v.camera.setFrame({0, 0, 1}, {0, 0, -1}, {0, 1, 0});
         },
         false},
        {"camera frustum", [](Visibility& v) { v.camera.setPerspective(61.0f, 1.5f, 0.5f, 500.0f); }, false},
        {"test flags", [](Visibility& v) { v.testFlags = VisibilityTestFlags(); }, false},
    };
    for (const Change& c : changes) {
        // Each row edits a fresh sample. With a shared object the first unequal row would make the
        // later unequal rows pass whatever they changed.
        Visibility b = sample();
        c.apply(b);
        EXPECT_EQ(a == b, c.equal) << c.what;
        EXPECT_EQ(a != b, !c.equal) << c.what;
    }
    EXPECT_TRUE(Visibility() == Visibility());
}

TEST(zqLoaderVisibility, CopyStealAndClear) {
    Visibility a = sample();
    Visibility copy;
    copy = a;
    EXPECT_TRUE(copy == a);
    // Compared separately because == would accept a copy that lost its stamp.
    EXPECT_EQ(copy.stamp, 7u);
    // Self-assignment must keep the content; an assignment that emptied its target before reading
    // the source would lose the items here.
    copy = copy;
    EXPECT_TRUE(copy == a);

    Visibility b;
    b.items = {item(1), item(2), item(3)};
    b.stamp = 11;
    b.camera.setPerspective(30.0f, 1.0f, 1.0f, 10.0f);
    b.viewportWidth = 100;
    // Keeps b's camera as it was before the exchange, as the reference for both objects
    // afterwards.
    const Visibility bBefore = b;
    // The exchange is lopsided. Items and stamps trade places, so b ends with a's two items and
    // stamp 7, while viewport and camera are only copied from b to a, leaving width 100 in both.
    a.stoleContent(b);
    EXPECT_EQ(a.items.size(), 3u);
    EXPECT_EQ(a.stamp, 11u);
    EXPECT_EQ(a.viewportWidth, 100u);
    EXPECT_TRUE(a.camera.isCameraFrustumStrictlyEqual(bBefore.camera));
    EXPECT_EQ(b.items.size(), 2u);  // a's previous items
    EXPECT_EQ(b.items[1].visiblerIndex, 9u);
    EXPECT_EQ(b.stamp, 7u);
    EXPECT_EQ(b.visiblerStamp, 3u);
    EXPECT_TRUE(b.testFlags.isOpaqueOnly());
    EXPECT_EQ(b.viewportWidth, 100u);  // b keeps its viewport and camera
    EXPECT_TRUE(b.camera.isCameraFrustumStrictlyEqual(bBefore.camera));

    a.clear();
    // Clearing has to give the storage back, not just set the size to 0.
    EXPECT_EQ(a.items.capacity(), 0u);
    // A cleared viewport returns to the default of 18 by 18, not to zero; otherwise the comparison
    // with a new Visibility below would fail.
    EXPECT_EQ(a.viewportWidth, 18u);
    EXPECT_EQ(a.viewportHeight, 18u);
    EXPECT_EQ(a.stamp, 0u);
    EXPECT_TRUE(a == Visibility());
}

TEST(zqLoaderProcessedVisibility, ConstructionAndAssignment) {
    zqLoader::RequestContentProcessedVisibilityInfo fresh(42);
    EXPECT_EQ(fresh.stamp, 42u);
    EXPECT_EQ(fresh.requestCount, 0u);
    EXPECT_TRUE(fresh.culledInstanceIds.empty());
    // Unlike a cleared Visibility, a new processed record starts with a viewport width of 0.
    EXPECT_EQ(fresh.viewportWidth, 0u);
    EXPECT_TRUE(fresh.camera.isCameraFrustumStrictlyEqual(kx::kxCamera()));

    zqLoader::RequestContentProcessedVisibilityInfo three(5);
    three.culledInstanceIds = {1, 2, 3};
    three.requestCount = 9;
    three.viewportWidth = 320;
    three.camera.setPerspective(45.0f, 2.0f, 1.0f, 100.0f);
    zqLoader::RequestContentProcessedVisibilityInfo five(6);
    // The target holds more ids than the source, so the assignment has to shrink it from five to
    // three and leave no old ids at the end.
    five.culledInstanceIds = {9, 8, 7, 6, 5};
    five = three;
    EXPECT_EQ(five.culledInstanceIds, (std::vector<uint32_t>{1, 2, 3}));
    // The stamp given to the constructor is not fixed for life: assignment replaces 6 with 5.
    EXPECT_EQ(five.stamp, 5u);
    EXPECT_EQ(five.requestCount, 9u);
    EXPECT_EQ(five.viewportWidth, 320u);
    EXPECT_TRUE(five.camera.isCameraFrustumStrictlyEqual(three.camera));
    five = five;
    EXPECT_EQ(five.culledInstanceIds.size(), 3u);
    EXPECT_EQ(five.stamp, 5u);
}

TEST(SkimwaveGraphicsVersion, Texts) {
    using V = SkimwaveGraphics::Version;
    EXPECT_EQ(V::GetMajor(), 4);
    EXPECT_EQ(V::GetMinor(), 1);
    EXPECT_EQ(V::GetRelease(), 24);
    EXPECT_EQ(V::GetRevision(), 7186);
    EXPECT_STREQ(V::GetCommitId(), "9a016eff14406b1e");
    EXPECT_EQ(V::GetYear(), 2026);
    EXPECT_EQ(V::GetMonth(), 2);
    EXPECT_STREQ(V::GetDescStringMajorMinor(true), "4.1");
    EXPECT_STREQ(V::GetDescStringMajorMinorRelease(false), "4.1.24");
    EXPECT_STREQ(V::GetDescStringMajorMinorReleaseRevision(true, false), "4.1.24.7186");
    // The second argument decides whether the commit id follows the number. The first one differs
    // from the call above as well, but leaves no trace in the text.
    EXPECT_STREQ(V::GetDescStringMajorMinorReleaseRevision(false, true), "4.1.24.7186 #9a016eff14406b1e");
    // Called without arguments, the dated text includes the commit id, and the month is written
    // without a leading zero.
    EXPECT_STREQ(V::GetDescStringMajorMinorReleaseRevisionDate(), "4.1.24.7186 #9a016eff14406b1e 2026-2");
    EXPECT_FALSE(V::IsBeta() || V::IsDebug() || V::IsDev());
}

}  // namespace
