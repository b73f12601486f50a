#pragma once

// Steps of a build as the progress messages name them.

#include <cstdint>

#include "kxSystem/kxEnumNames.h"

namespace tq::server {

KX_DECLARE_ENUM_WITH_NAMES("tq::server", BuildProgressSteps, int32_t, ParsingStructure = 0,
                           DownloadingGenerationData, Process3dData, GenerateDbContent, Finalizing,
                           BuildProgressSteps_Count);

using BuildProgressStepsHelper = KX_ENUM_HELPER(BuildProgressSteps);

}  // namespace tq::server
