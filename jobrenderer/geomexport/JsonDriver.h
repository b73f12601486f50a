#pragma once
// tq::solvers::JsonDriver: the product structure of a geometric export as one JSON document, a mesh
// driver (save extension "json", devices supported, no loading). The saved object is the root of the
// exported tree, which must carry an ExportTmpMetadata. Compact RapidJSON output through a 1024-byte
// buffer; keys in this order:
//   "buildid"       the save option "product_structure_buildid" as text ("" when absent)
//   "roots"         instance identifiers of the roots: the saved root, or, for the synthetic root
//                   above several roots (no hierarchy item), its exported children in child order
//   "partmetadata"  {part identifier: part metadata object} per node that made its part's first
//                   variant and has instance metadata
//   "instances"     {instance identifier: {"worldxform", "xform" ({"translation": [3], "rotation": [9,
//                   column by column]}), "partmetadata": part identifier, "children": [...] (part not
//                   a leaf, node a kxNode) or "geometry": file (leaf part, kxXRefNode),
//                   "instancemetadata": {...} when not empty}} per exported node (the synthetic root
//                   has none)
// Identifiers: <prefix>"instance_"<part instance id>, <prefix>"partid_"<part id>, the prefix being the
// option "product_structure_instanceprefix". Values: null, booleans, integers, reals (NaN null,
// infinities +-1.7976931348623157e308), strings, lists and maps; transformation numbers likewise.
// Every device write is checked: a failed write fails the save, and the path form then removes the
// file. One save at a time per driver.

#include <string>
#include <vector>

#include "kxSceneGraph/kxCoreMeshDriver.h"

namespace tq {
namespace solvers {

class JsonDriver : public kx::kxCoreMeshDriver {
public:
    JsonDriver();

    bool loadMeshes(std::vector<kx::kxPointer<kx::kxObject>>& objects, const std::string& path,
                    kx::kxIoDevice* device, const kx::LoadMeshOptions& options) override;
    bool isSupportIoDevice() const override { return true; }
    bool saveMeshes(const std::vector<kx::kxPointer<kx::kxObject>>& objects, const std::string& path,
                    kx::kxProgressNotifierInterface* progress, const kx::SaveMeshOptions& options) override;
    bool saveMeshes(const std::vector<kx::kxPointer<kx::kxObject>>& objects, kx::kxIoDevice& device,
                    kx::kxProgressNotifierInterface* progress, const kx::SaveMeshOptions& options) override;
};

}  // namespace solvers
}  // namespace tq
