/*
 * Declares the post-processing jobs as int32_t values counted up from 0 and closed by Job_Count,
 * so a job inserted before others shifts the values of those after it.
 */
#pragma once

// Jobs of the multi-threaded post-processing stage, with their names.

#include <cstdint>

#include "kxSystem/kxEnumNames.h"

namespace tq {

KX_DECLARE_ENUM_WITH_NAMES("tq", PostProcessMTJob, int32_t, DynamicLowDef = 0, SaveStaticLowDef,
                           Skimwave_SourceModels, Skimwave_Materials, Skimwave_Geometries,
                           Skimwave_BuildProperties, Metadata_PartInstanceLeaves, Metadata_PartInstanceNodes,
                           Metadata_RestrictionGroups_TagGroups_Skimwave_SourceModelsMaterials, Job_Count);

using PostProcessMTJobHelper = KX_ENUM_HELPER(PostProcessMTJob);

}  // namespace tq
