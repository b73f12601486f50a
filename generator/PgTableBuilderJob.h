#pragma once

// Jobs that build the database tables of a build, with their names.

#include <cstdint>

#include "kxSystem/kxEnumNames.h"

namespace tq {

KX_DECLARE_ENUM_WITH_NAMES("tq", PgTableBuilderJob, int32_t, JsonPartMdDocAnchors = 0, JsonLinkMdDocAnchors,
                           JsonInstanceMdDocAnchors, JsonAttachedDocAnchors, JsonMetadataDocuments,
                           JsonAttachedDocuments, Annotation, ConfsGroup, PartsAndClassIdStats, J_Count);

using PgTableBuilderJobHelper = KX_ENUM_HELPER(PgTableBuilderJob);

}  // namespace tq
