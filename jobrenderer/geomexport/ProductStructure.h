#pragma once
// The exported product structure of one output: one node per part instance of the hierarchy (a
// kxXRefNode for a geometry leaf when a product-structure file is written), linked into a tree, named,
// placed, given its part's instance definition and its export records; and the table of the source
// models its geometry leaves show. The part instance detection ends the step.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jobrenderer/geomexport/DataSessionRequests.h"
#include "jobrenderer/geomexport/ExportParameters.h"
#include "jobrenderer/geomexport/SourceModelTable.h"
#include "jobs/solvers/ExportTaskContext.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/kxProgressNotifier.h"
#include "skimwaveCore/zqTransformManager.h"
#include "wm4/kxGenericTransformation.h"

namespace zq {
class zqGeometricDbCache;
}

namespace tq {
namespace solvers {
class MaterialStateCustomizer;
}
}  // namespace tq

namespace geomexport {

struct InstantiationContext {
    std::string jobId;    // for the log prefix
    std::string buildId;  // unique instance names
    const tq::solvers::MaterialStateCustomizer* customizer = nullptr;
    const zq::zqGeometricDbCache* geometricDb = nullptr;  // may be null: no geometry
    const zq::TransformManager* transforms = nullptr;     // may be null: no working-set placement
    kx::kxProgressNotifierInterface* progress = nullptr;  // may be null
};

// A copy of the task's part table for one output: fresh definitions holding copies of the part
// metadata, no names, so that an output's field list and naming never reach another output.
ExportPartMap copyPartTableForOutput(const ExportPartMap& parts);

// Builds root and sourceModels (both emptied first) from items, parts (the output's own table, see
// copyPartTableForOutput, entries added for unknown parts) and instances (null: no instance look-up).
// False after a CRITICAL line: an invalid colour buffer, an item without instance entry, a geometry id
// the database or the colour buffer does not hold, or a failed part instance detection. The part and
// source-model tables must outlive root: its export records point into them and into items.
bool instanciatePs(const InstantiationContext& context,
                   const std::vector<tq::solvers::HierarchyExportResult>& items, ExportPartMap& parts,
                   ExportInstanceMap* instances, kx::kxPointer<kx::kxNode>& root,
                   SourceModelTable& sourceModels, uint32_t colorBufferId, const ExportOutputRecord& output);

}  // namespace geomexport
