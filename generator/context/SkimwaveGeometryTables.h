#pragma once

// Rows of the build's streaming-geometry tables, with their geometry statistics:
//   "Skimwave"."Geometries":   geom_id int4, source_model_build_id int4, xform bytea (48), aabb bytea
//                              (24), obb bytea (60) - one row per geometric instance
//   "Skimwave"."SourceModels": source_model_build_id int4, source_model_id bytea (the decoded key),
//                              icount int4, vcount int4 - one row per source model
// Source models with build id 0 are left out. The caller declares and ends the table; the writers
// check the cancel interface before each source model and return 0 when cancelled (no statistics
// are then written), 1 otherwise. Statistics go to the given map under "geometry." paths.

#include <vector>

#include "base/kxCancelInterface.h"
#include "generator/records/InstanceGraphRecords.h"
#include "kxPgDatabase/kxPostgreCopyStreamWriter.h"
#include "kxSystem/kxVariant.h"

namespace tq::server {

int writeSkimwaveGeometriesTable(const std::vector<instancegraph::tSourceModelInfo*>& sourceModels,
                                 kx::pg::kxPostgreCopyStreamWriter& writer,
                                 kx::kxVariant::kxVariantMapImpl& statistics,
                                 const kx::kxCancelInterfaceReadOnly& cancel);

int writeSkimwaveSourceModelsTable(const std::vector<instancegraph::tSourceModelInfo*>& sourceModels,
                                   kx::pg::kxPostgreCopyStreamWriter& writer,
                                   kx::kxVariant::kxVariantMapImpl& statistics,
                                   const kx::kxCancelInterfaceReadOnly& cancel);

}  // namespace tq::server
