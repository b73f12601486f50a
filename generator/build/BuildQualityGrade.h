#pragma once

// The quality grade of a build, from the statistics its stages wrote: thirteen sub grades (1 best,
// 3 worst; letters A to C), each with the text of the rule that fired and whether it concerns
// rendering performance, and a global grade from A+ to C-: the letter of the worst quality sub
// grade, "+" / "" / "-" from the worst performance sub grade. Written under "quality grade." of the
// statistics map. Missing inputs count towards a worse grade.

#include "generator/context/BuildParameters.h"
#include "kxSystem/kxVariant.h"

namespace tq::server {

void computeBuildQualityGrade(kx::kxVariant::kxVariantMapImpl& statistics, const BuildParameters& parameters);

}  // namespace tq::server
