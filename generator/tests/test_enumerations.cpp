/*
 * Pins the generated enumeration tables: qualified type names, map sizes, count values and the
 * text the helpers return. The second test covers values that match no single name, through
 * lookupEnumValueNames and through a helper built from an unlisted number.
 */
#include <gtest/gtest.h>

#include <string>

#include "generator/BuildProgressSteps.h"
#include "generator/MirrorError.h"
#include "generator/PgTableBuilderJob.h"
#include "generator/PostProcessMTJob.h"

namespace {

TEST(GeneratorEnumerations, NamesAndCounts) {
    EXPECT_EQ(zq::__EnumTypeNameOf_MirrorError, "zq::MirrorError");
    EXPECT_EQ(tq::__EnumTypeNameOf_PostProcessMTJob, "tq::PostProcessMTJob");
    EXPECT_EQ(tq::__EnumTypeNameOf_PgTableBuilderJob, "tq::PgTableBuilderJob");
    EXPECT_EQ(tq::server::__EnumTypeNameOf_BuildProgressSteps, "tq::server::BuildProgressSteps");
    // The count enumerator has an entry of its own, so a map holds one more than the count: 7
    // entries for ME_EnumCount 6, 10 for Job_Count 9.
    EXPECT_EQ(zq::__EnumToStringMapOf_MirrorError.size(), 7u);
    EXPECT_EQ(tq::__EnumToStringMapOf_PostProcessMTJob.size(), 10u);
    EXPECT_EQ(tq::__EnumToStringMapOf_PgTableBuilderJob.size(), 10u);
    EXPECT_EQ(tq::server::__EnumToStringMapOf_BuildProgressSteps.size(), 6u);
    EXPECT_EQ(zq::MirrorErrorHelper(zq::ME_EnumCount).getText(), "ME_EnumCount");
    EXPECT_EQ(zq::ME_EnumCount, 6u);
    EXPECT_EQ(
        tq::PostProcessMTJobHelper(tq::Metadata_RestrictionGroups_TagGroups_Skimwave_SourceModelsMaterials)
            .getText(),
        "Metadata_RestrictionGroups_TagGroups_Skimwave_SourceModelsMaterials");
    EXPECT_EQ(tq::Job_Count, 9);
    EXPECT_EQ(tq::PgTableBuilderJobHelper(tq::Annotation).getText(), "Annotation");
    EXPECT_EQ(tq::J_Count, 9);
    EXPECT_EQ(tq::server::BuildProgressStepsHelper(tq::server::BuildProgressSteps_Count).getText(),
              "BuildProgressSteps_Count");
}

TEST(GeneratorEnumerations, ProgressStepNames) {
    const tq::server::BuildProgressStepsHelper known(tq::server::Process3dData);
    EXPECT_EQ(known.getText(), "Process3dData");
    std::string text;
    // The lookup of 6 succeeds with three names joined by " | ", so its text need not be a single
    // enumerator.
    EXPECT_TRUE(kx::lookupEnumValueNames(6, tq::server::__EnumToStringMapOf_BuildProgressSteps, &text));
    EXPECT_EQ(text, "ParsingStructure | Process3dData | Finalizing");
    // An unlisted value still yields text, made of the number and the qualified type name.
    const tq::server::BuildProgressStepsHelper unknown(static_cast<tq::server::BuildProgressSteps>(8));
    EXPECT_EQ(unknown.getText(), "Unknown enum value (8) of tq::server::BuildProgressSteps");
}

}  // namespace
