#pragma once
// The tasks of a vector export job, read from its document (a JSON array of tasks), and the paths
// of their result drawings.
//
// Task: the export context's keys (working sets, cut planes), "resultname" (default "result_<n>"),
// "outputs". Output (an object that has "arealayers"): "name" (default "output_<k>"), "page"
// {"width", "height", "draft", "margin": {"top", "bottom", "left", "right"}} (integer millimetres),
// "edgelayers" [{"name", "color", "width", "edgetypes"}], "arealayers" [{"name", "type"}], "format"
// (svg, svgz or pdf; required), "viewpoint" (RasterCamera.h). Absent keys take ExportSchemaDefaults.h;
// absent page sides stay -1 (the drawing step refuses the page).
//
// Refused, with one CRITICAL line naming the key: a value of another JSON type than its key's (a
// layer width that is no number takes the default instead); a name that is not one safe path
// component; a format no drawing driver writes; page sides outside 1 to 100000, margins outside 0 to
// 100000, layer widths outside (0, 1000]; an unknown edge or area type; the camera checks; a page whose
// rendered buffers exceed the job's memory limit.
//
// Result paths (assignVectorialResultPaths): <name>.<format>, <name>/<name>.<format> for a task of
// several outputs, one folder level more per task when the job has several; clashing names become
// <name>_2, <name>_3, ... as the raster export's (makeUniqueResultName, RasterExportParameters.h)
//
// Files: export/VectorExportParameters.cpp; the page layout is VectorPageLayout.h.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "jobrenderer/solvers/ExportSchemaDefaults.h"
#include "jobrenderer/solvers/RasterCamera.h"
#include "jobs/solvers/ExportTaskContext.h"
#include "kxSystem/kxVariant.h"

namespace tq {
namespace solvers {

enum class EdgeType : uint8_t {
    ObjectId = 0,
    FeatureCrease = 1,
    FeaturePatchBorder = 2,
    FeatureSilhouette = 3,
    EdgeDetectId = 4,
    EdgeDetectNormal = 5,
    EdgeDetectDepth = 6,
};

enum class AreaType : uint8_t { ObjectId = 0 };

struct EdgeLayerDefinition {
    std::string name = schemadefaults::kLayerName;
    std::string color = schemadefaults::kLayerColor;  // SVG colour text, parsed when drawn
    float width = schemadefaults::kLayerWidth;        // stroke width, millimetres
    std::set<EdgeType> edgeTypes;                     // ordered by value
};

struct AreaLayerDefinition {
    std::string name = schemadefaults::kLayerName;
    AreaType type = AreaType::ObjectId;
};

struct VectorialExportOutput {
    std::string name;                       // one safe path component
    std::string format;                     // "svg", "svgz" or "pdf"
    float pageWidth = -1, pageHeight = -1;  // millimetres
    float marginTop = 0, marginBottom = 0, marginLeft = 0, marginRight = 0;
    bool draft = false;       // 75 dots per inch instead of 300
    CameraDefinition camera;  // dMin -1: the renderer's own near distance
    std::vector<AreaLayerDefinition> areaLayers;
    std::vector<EdgeLayerDefinition> edgeLayers;
    std::string resultPath;  // relative path of the result file
};

struct VectorialExportTask {
    ExportTaskContext taskContext;
    std::vector<VectorialExportOutput> outputs;
    std::string resultName;  // one safe path component
};

// Appends one task per element of items. maxMemoryMB is the job's memory limit: an output whose
// rendered buffers need more is refused. False after one CRITICAL line; the tasks appended before
// stay (the caller discards them).
bool parseVectorialExportTasks(std::vector<VectorialExportTask>& tasks,
                               const kx::kxVariant::kxVariantListImpl& items, uint64_t maxMemoryMB);

// Makes names unique and sets every output's resultPath (see above).
void assignVectorialResultPaths(std::vector<VectorialExportTask>& tasks);

// A format a drawing driver writes: "svg", "svgz", "pdf".
bool isVectorResultFormat(const std::string& format);

}  // namespace solvers
}  // namespace tq
