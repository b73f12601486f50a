#pragma once
// The tasks of a vector export job as read from its payload: per task the shared context, the
// outputs (page, edge and area layers, viewpoint, format) and the result names; the result paths
// every output is written to; and the page layout of one output (drawing area and buffer sizes).
//
// Reading is stricter than a schema-valid payload needs: "name", "resultname" and "format" become
// path components of result files and archive entries, so they must be one safe path component
// (and the format one that a drawing driver writes); a present value of another JSON type than the
// one a key takes is refused, as are values out of range and pages whose rendered buffers exceed the
// job's memory limit. Each refusal is one CRITICAL line naming the key.
//
// Files: VectorExportParameters.cpp (reading, result paths); the page layout is VectorPageLayout.h.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "jobs/solvers/ExportTaskContext.h"
#include "kxSystem/kxVariant.h"

namespace tq {
namespace solvers {

// The values the job schema leaves open, taken when the key is absent.
namespace vectorexportdefaults {
constexpr const char* kEdgeLayerName = "edges";
constexpr const char* kEdgeLayerColor = "black";
constexpr float kEdgeLayerWidth = 0.25f;  // millimetres
constexpr const char* kAreaLayerName = "areas";
constexpr const char* kProjection = "orthographic";
}  // namespace vectorexportdefaults

// Longest "name" or "resultname" accepted, in bytes.
constexpr std::size_t kMaxResultComponentBytes = 200;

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
    std::string name = vectorexportdefaults::kEdgeLayerName;
    std::string color = vectorexportdefaults::kEdgeLayerColor;  // SVG colour text, parsed when drawn
    float width = vectorexportdefaults::kEdgeLayerWidth;        // stroke width, millimetres
    std::set<EdgeType> edgeTypes;                               // ordered by value
};

struct AreaLayerDefinition {
    std::string name = vectorexportdefaults::kAreaLayerName;
    AreaType type = AreaType::ObjectId;
};

struct VectorialExportOutput {
    std::string name;                       // one safe path component
    std::string format;                     // "svg", "svgz" or "pdf"
    float pageWidth = -1, pageHeight = -1;  // millimetres
    float marginTop = 0, marginBottom = 0, marginLeft = 0, marginRight = 0;
    bool draft = false;  // 75 dots per inch instead of 300
    float location[3] = {0, 0, 0};
    float dvector[3] = {0, 0, 0};  // unit
    float uvector[3] = {0, 0, 0};  // unit
    float rvector[3] = {0, 0, 0};  // dvector x uvector, unit
    float umin = 0, umax = 0, rmin = 0, rmax = 0;
    float dmin = -1;  // near distance for the renderer; -1 when the job gives none
    bool perspective = false;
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
// rendered buffers (colour, ids and edges, 4 bytes a pixel each) need more is refused. False after
// one CRITICAL line naming the reason; the tasks appended before stay (the caller discards them).
bool parseVectorialExportTasks(std::vector<VectorialExportTask>& tasks,
                               const kx::kxVariant::kxVariantListImpl& items, uint64_t maxMemoryMB);

// Makes names unique within their folders and sets every output's resultPath: <name>.<format>,
// <name>/<name>.<format> for a task of several outputs, below <task result name>/ for several tasks.
void assignVectorialResultPaths(std::vector<VectorialExportTask>& tasks);

// Changes name to <name>-2, <name>-3, ... until JoinPath(folder, name) is not in used; inserts it.
void makeUniqueResultName(std::set<std::string>& used, std::string& name, const std::string& folder);

// True for one file name that stays in its folder and is no hidden file: 1 to
// kMaxResultComponentBytes bytes, no leading '.', no '/', '\\' or control character.
bool isSafeResultComponent(const std::string& name);
// True for a format a drawing driver writes: "svg", "svgz", "pdf".
bool isVectorResultFormat(const std::string& format);

}  // namespace solvers
}  // namespace tq
