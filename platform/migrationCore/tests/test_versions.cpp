/*
 * Checks the version values and their two containers on their own, with no plug-in or database.
 * Text that does not parse, or an empty name, gives an invalid version, and both containers refuse
 * to add such a version. The descriptor keeps one version per name, while the multi container
 * takes several as long as they differ.
 */
#include <gtest/gtest.h>

#include "migrationCore/Version.h"

using tq::migration::Version;
using tq::migration::VersionDescriptor;
using tq::migration::VersionMultiContainer;

TEST(MigrationVersion, TextFormsParseOrGiveAnInvalidVersion) {
    struct Case {
        const char* text;
        bool valid;
        int majorAbs, minorAbs;
        bool maintenance;
        const char* signedText;
    };
    // The minus sign marks maintenance and is no part of the numbers: "-4.2" gives 4 and 2, and
    // the sign returns only in the signed text. The last row exceeds a 32-bit int (at most
    // 2147483647) and must be invalid, not wrapped to some other number.
    const Case cases[] = {
        {"10.0", true, 10, 0, false, "10.0"},
        {"9.1", true, 9, 1, false, "9.1"},
        {"-4.2", true, 4, 2, true, "-4.2"},
        {"4", false, 0, 0, false, ""},
        {"4.", false, 0, 0, false, ""},
        {".1", false, 0, 0, false, ""},
        {"4.x", false, 0, 0, false, ""},
        {"+4.0", false, 0, 0, false, ""},
        {"4.0.1", false, 0, 0, false, ""},
        {"", false, 0, 0, false, ""},
        {"99999999999.0", false, 0, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Version version("K", c.text);
        EXPECT_EQ(version.isVersionValid(), c.valid);
        EXPECT_EQ(version.getMajorAbs(), c.majorAbs);
        EXPECT_EQ(version.getMinorAbs(), c.minorAbs);
        EXPECT_EQ(version.isUnderMaintenance(), c.maintenance);
        EXPECT_EQ(version.toSignedVersionString(), c.signedText);
    }
    EXPECT_FALSE(Version().isVersionValid());
    // Good numbers do not help without a name.
    EXPECT_FALSE(Version("", 1, 0).isVersionValid());
}

TEST(MigrationVersion, ComparisonCoversNameNumbersAndMaintenance) {
    const Version a("A", 4, 0);
    // A version made from text equals one made from numbers.
    EXPECT_FALSE(a != Version("A", "4.0"));
    EXPECT_TRUE(a != Version("B", 4, 0));
    EXPECT_TRUE(a != Version("A", 4, 1));
    // withMaintenance returns a new version and leaves its source as it was; the flag alone makes
    // the two differ.
    EXPECT_TRUE(a != a.withMaintenance());
    EXPECT_EQ(a.withMaintenance().toSignedVersionString(), "-4.0");
    EXPECT_EQ(a.withMaintenance().getMajorAbs(), 4);
    EXPECT_FALSE(Version().withMaintenance().isVersionValid());
}

TEST(MigrationVersion, DescriptorHoldsOneVersionPerName) {
    VersionDescriptor descriptor;
    EXPECT_TRUE(descriptor.addVersion(Version("A", 1, 0)));
    // The name decides, not the numbers: the second "A" is refused and 1.0 stays, as the exact
    // lookups below show.
    EXPECT_FALSE(descriptor.addVersion(Version("A", 2, 0)));
    EXPECT_FALSE(descriptor.addVersion(Version()));
    EXPECT_TRUE(descriptor.addVersion(Version("B", 1, 0)));
    EXPECT_TRUE(descriptor.containsExactlySameVersion(Version("A", 1, 0)));
    EXPECT_FALSE(descriptor.containsExactlySameVersion(Version("A", 2, 0)));
    // Replacing keeps the entry's place, so the size stays 2 and "A" still comes before "B" in the
    // description.
    EXPECT_TRUE(descriptor.addOrReplaceVersion(Version("A", 2, 0)));
    EXPECT_EQ(descriptor.size(), 2u);
    EXPECT_EQ(descriptor.getVersion("A").getMajor(), 2);
    EXPECT_EQ(descriptor.begin()->getName(), "A");  // replaced in place
    EXPECT_FALSE(descriptor.getVersion("C").isVersionValid());
    EXPECT_EQ(descriptor.describe(), "A 2.0, B 1.0");
    descriptor.clear();
    EXPECT_TRUE(descriptor.empty());
}

TEST(MigrationVersion, MultiContainerKeepsOrderAndSeveralPerName) {
    VersionMultiContainer container;
    EXPECT_TRUE(container.empty());
    EXPECT_TRUE(container.addVersion(Version("A", 1, 0)));
    EXPECT_TRUE(container.addVersion(Version("A", 2, 0)));
    // Refused because both name and numbers are already there; "A" 2.0 was accepted above since
    // its numbers differ.
    EXPECT_FALSE(container.addVersion(Version("A", 1, 0)));
    EXPECT_FALSE(container.addVersion(Version()));
    EXPECT_TRUE(container.containsExactlySameVersion(Version("A", 2, 0)));
    EXPECT_FALSE(container.containsExactlySameVersion(Version("A", 3, 0)));
    ASSERT_EQ(container.size(), 2u);
    EXPECT_EQ(container.begin()->getMajor(), 1);
}

TEST(MigrationVersion, CurrentVersionsAreTheBuildDatabase11Set) {
    const VersionDescriptor& current = tq::migration::GetCurrentVersionDescriptor();
    // The whole text is compared, so adding, changing or reordering a current version fails here.
    EXPECT_EQ(current.describe(),
              "ZQ_FILE_PACK_VERSION 4.0, ZQ_VISIBLERS_FILE_VERSION 4.0, KX_PG_DUMP_VERSION 2.0, "
              "TQ_PROJECT_DB 11.0, "
              "TQ_ZELVORIX_FILE_VERSION 4.0, TQ_METADATA_DOC_PACK_FILE_VERSION 4.0, "
              "TQ_SOURCE_MODEL_AND_DOC_ID_FILE_VERSION 1.0");
}
