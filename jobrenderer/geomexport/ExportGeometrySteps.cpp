#include "geomexport/ExportContext.h"

namespace tq {
namespace solvers {

// The solver's steps 4 to 7 over the mesh drivers.
std::unique_ptr<ExportGeometrySteps> makeExportGeometrySteps(ExportContext& /*context*/) { return nullptr; }

}  // namespace solvers
}  // namespace tq
