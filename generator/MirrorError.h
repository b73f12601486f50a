#pragma once

// Failure kinds of the mirror step, with their names.

#include <cstdint>

#include "kxSystem/kxEnumNames.h"

namespace zq {

KX_DECLARE_ENUM_WITH_NAMES("zq", MirrorError, uint32_t, ME_EmptyFile = 0, ME_NoTimeStamp, ME_InputDataError,
                           ME_InputDataOutOfBound, ME_ProcessingError, ME_InternalError, ME_EnumCount);

using MirrorErrorHelper = KX_ENUM_HELPER(MirrorError);

}  // namespace zq
