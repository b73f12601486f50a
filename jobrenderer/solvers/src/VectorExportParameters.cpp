/*
 * Turns the items of a vectorial export job into tasks with outputs and refuses pages that cannot
 * be drawn before anything is rendered. parseVectorialExportTasks walks the items; readOutput
 * reads the name, page, layers, format and camera of an output, then lets checkPageLayout judge
 * the result. Absent keys mostly leave a field at its initial value, and the refuse helpers log
 * and return false, which goes straight up to the solver. assignVectorialResultPaths comes last,
 * when all names are known.
 */
#include "jobrenderer/solvers/VectorExportParameters.h"

#include "gravik/kxJsonPathValue.h"
#include "jobrenderer/solvers/RasterExportParameters.h"
#include "jobrenderer/solvers/VectorPageLayout.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"

namespace tq {
namespace solvers {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;
using List = kx::kxVariant::kxVariantListImpl;

// Wording only: the check itself is isSafeResultName, so the 200 here has to follow the limit used
// there.
constexpr const char* kOneFileName =
    "one file name (1 to 200 bytes, no separator, no leading dot, no control character)";

// Millimetres accepted for a page side or a margin.
constexpr int64_t kMaxPageMillimetres = 100000;
// Inclusive, and repeated as 1000 in the refusal text of readEdgeLayer.
constexpr float kMaxLayerWidth = 1000.0f;

// A static, so that the reference mapOrEmpty hands on stays valid after the call.
const Map& emptyMap() {
    static const Map empty;
    return empty;
}

const List& emptyList() {
    static const List empty;
    return empty;
}

// The reference points into value when it holds a map, so value must outlive it. A wrong type is
// treated like an absent key: a job with a number for "page" is refused only later, by
// checkPageLayout, because no side was read.
const Map& mapOrEmpty(const kx::kxVariant* value) {
    return value != nullptr && value->isMap() ? *value->toMap() : emptyMap();
}

const List& listOrEmpty(const kx::kxVariant* value) {
    return value != nullptr && value->isList() ? *value->toList() : emptyList();
}

bool refuse(const char* message) {
    KX_LOG_CRITICAL(nullptr) << message;
    return false;
}

bool refuseKey(const std::string& key, const char* requirement) {
    KX_LOG_CRITICAL(nullptr) << "Received an incorrect job: the value of '" << key << "' must be "
                             << requirement;
    return false;
}

// An integer of [low, high] at path of map into out; an absent key leaves out unchanged.
bool readMillimetres(const Map& map, const char* path, int64_t low, float& out) {
    // path may reach a nested key, such as "margin/top"; the refusals put "page/" in front of it.
    const kx::kxVariant* value = jsonschemaimpl::findPathValue(map, path);
    if (value == nullptr) return true;
    if (!value->isInteger()) return refuseKey(std::string("page/") + path, "an integer");
    const int64_t number = value->toInteger();
    // The two texts fit a low of 0 and of 1, the values readPage passes; another low would need
    // its own text.
    if (number < low || number > kMaxPageMillimetres)
        return refuseKey(std::string("page/") + path, low == 0 ? "from 0 to 100000" : "from 1 to 100000");
    out = float(number);
    return true;
}

// A text at key: absent leaves out unchanged; another type is refused with keyName.
bool readText(const Map& map, const char* key, const std::string& keyName, std::string& out) {
    const kx::kxVariant* value = jsonschemaimpl::findPathValue(map, key);
    if (value == nullptr) return true;
    const std::string* text = value->toStringPtr();
    if (text == nullptr) return refuseKey(keyName, "a string");
    out = *text;
    return true;
}

// Sides start at 1, margins at 0. A missing side passes here and is caught by checkPageLayout; a
// missing margin or draft keeps the output's initial value.
bool readPage(const Map& page, VectorialExportOutput& output) {
    if (!readMillimetres(page, "width", 1, output.pageWidth)) return false;
    if (!readMillimetres(page, "height", 1, output.pageHeight)) return false;
    if (const kx::kxVariant* draft = jsonschemaimpl::findPathValue(page, "draft")) {
        if (!draft->isBool()) return refuseKey("page/draft", "a boolean");
        output.draft = draft->toBool();
    }
    return readMillimetres(page, "margin/top", 0, output.marginTop) &&
           readMillimetres(page, "margin/bottom", 0, output.marginBottom) &&
           readMillimetres(page, "margin/left", 0, output.marginLeft) &&
           readMillimetres(page, "margin/right", 0, output.marginRight);
}

// The match is exact, and type is left untouched when nothing matches.
bool edgeTypeFromText(const std::string& text, EdgeType& type) {
    static const struct {
        const char* text;
        EdgeType type;
    } kTypes[] = {
        {"object_id", EdgeType::ObjectId},
        {"feature_crease", EdgeType::FeatureCrease},
        {"feature_patchborder", EdgeType::FeaturePatchBorder},
        {"feature_silhouette", EdgeType::FeatureSilhouette},
        {"edge_detect_id", EdgeType::EdgeDetectId},
        {"edge_detect_normal", EdgeType::EdgeDetectNormal},
        {"edge_detect_depth", EdgeType::EdgeDetectDepth},
    };
    for (const auto& entry : kTypes) {
        if (text == entry.text) {
            type = entry.type;
            return true;
        }
    }
    return false;
}

bool readEdgeLayer(const Map& entry, EdgeLayerDefinition& layer) {
    if (!readText(entry, "name", "edgelayers/name", layer.name)) return false;
    // A width that is no number takes the default.
    const kx::kxVariant* width = jsonschemaimpl::findPathValue(entry, "width");
    if (width != nullptr && width->isNumber()) {
        const double value = width->toReal();
        // Written as a negation so that NaN, for which the comparisons are false, is refused as
        // well. 1000 passes, 0 does not.
        if (!(value > 0.0 && value <= kMaxLayerWidth))
            return refuseKey("edgelayers/width", "above 0 and at most 1000");
        layer.width = float(value);
    }
    if (!readText(entry, "color", "edgelayers/color", layer.color)) return false;
    const kx::kxVariant* types = jsonschemaimpl::findPathValue(entry, "edgetypes");
    // A layer without the key is accepted and keeps its initial edge types; an unknown text inside
    // the list is refused.
    if (types == nullptr) return true;
    if (!types->isList()) return refuseKey("edgelayers/edgetypes", "a list");
    for (const kx::kxVariant& type : *types->toList()) {
        const std::string* text = type.toStringPtr();
        // Holds no value until edgeTypeFromText succeeds; the refusal below returns before it
        // could be used.
        EdgeType edgeType;
        if (text == nullptr || !edgeTypeFromText(*text, edgeType))
            return refuse("Unhandled 'edgetypes' value");
        layer.edgeTypes.insert(edgeType);
    }
    return true;
}

bool readAreaLayer(const Map& entry, AreaLayerDefinition& layer) {
    if (!readText(entry, "name", "arealayers/name", layer.name)) return false;
    const kx::kxVariant* type = jsonschemaimpl::findPathValue(entry, "type");
    const std::string* text = type != nullptr ? type->toStringPtr() : nullptr;
    // The type is required here, unlike the edge types of an edge layer, and is spelled
    // "objectid", not "object_id". An entry that is no object reads as an empty map and is
    // therefore refused at this point.
    if (text == nullptr || *text != "objectid") return refuse("Unhandled 'areatype' value");
    layer.type = AreaType::ObjectId;
    return true;
}

// The page's layout as the drawing step makes it, refused here, before anything is rendered: a page
// side not given, margins that leave less than a millimetre, a view whose drawing has no pixel or
// more than the buffers hold, rendered buffers over the job's memory limit.
bool checkPageLayout(const VectorialExportOutput& output, uint64_t maxMemoryMB) {
    // readMillimetres stores a side only from 1 up, so a negative one is a side the job did not
    // give.
    if (output.pageWidth < 0) return refuseKey("page/width", "given, from 1 to 100000");
    if (output.pageHeight < 0) return refuseKey("page/height", "given, from 1 to 100000");
    VectorPageLayout layout;
    switch (computeVectorPageLayout(output, layout)) {
        case VectorPageLayoutResult::Ok:
            break;
        // The message relies on layout.usableWidth being filled although the layout is refused.
        // When both directions are too small, the width is reported.
        case VectorPageLayoutResult::MarginsTooLarge: {
            // The direction that leaves less than a millimetre, across first.
            const bool across = !(layout.usableWidth >= 1.0f);
            KX_LOG_CRITICAL(nullptr) << "Received an incorrect job: the value of 'page/margin' must leave at "
                                        "least 1 mm of the page: "
                                     << (across ? "left " : "top ")
                                     << (across ? output.marginLeft : output.marginTop)
                                     << (across ? " and right " : " and bottom ")
                                     << (across ? output.marginRight : output.marginBottom)
                                     << " mm on a page " << (across ? "width of " : "height of ")
                                     << (across ? output.pageWidth : output.pageHeight) << " mm";
            return false;
        }
        case VectorPageLayoutResult::NoDrawingSurface:
            return refuseKey("page",
                             "large enough for a drawing of at least 1 pixel a side in the view's "
                             "proportions");
        case VectorPageLayoutResult::SurfaceTooLarge:
            return refuseKey("page", "a drawing of at most 32768 pixels a side");
    }
    // Megabytes to bytes, held at the largest value where the shift would overflow, from 2 to the
    // power 44 MB on.
    const uint64_t limit = maxMemoryMB > (UINT64_MAX >> 20) ? UINT64_MAX : maxMemoryMB << 20;
    if (vectorBufferBytes(layout) > limit) {
        // The size needed is rounded up to whole megabytes: 1048577 bytes give (1048577 + 1048575)
        // >> 20 = 2 MB.
        KX_LOG_CRITICAL(nullptr) << "Received an incorrect job: the value of 'page' needs "
                                 << ((vectorBufferBytes(layout) + 1048575) >> 20) << " MB of buffers for "
                                 << layout.pixelWidth << " x " << layout.pixelHeight
                                 << " pixels, over the job's memory limit of " << maxMemoryMB << " MB";
        return false;
    }
    return true;
}

bool readOutput(const Map& object, std::size_t position, uint64_t maxMemoryMB,
                VectorialExportOutput& output) {
    const kx::kxVariant* name = jsonschemaimpl::findPathValue(object, "name");
    // A name that is not a text is treated as absent, and the second output then becomes
    // "output_2". A text has to pass the name check.
    if (name != nullptr && name->isString()) {
        if (!isSafeResultName(*name->toStringPtr())) return refuseKey("name", kOneFileName);
        output.name = *name->toStringPtr();
    } else {
        output.name = "output_" + std::to_string(position);
    }
    if (!readPage(mapOrEmpty(jsonschemaimpl::findPathValue(object, "page")), output)) return false;

    const List& edgeLayers = listOrEmpty(jsonschemaimpl::findPathValue(object, "edgelayers"));
    output.edgeLayers.reserve(edgeLayers.size());
    for (const kx::kxVariant& entry : edgeLayers) {
        output.edgeLayers.emplace_back();
        if (!readEdgeLayer(mapOrEmpty(&entry), output.edgeLayers.back())) return false;
    }
    const List& areaLayers = listOrEmpty(jsonschemaimpl::findPathValue(object, "arealayers"));
    output.areaLayers.reserve(areaLayers.size());
    for (const kx::kxVariant& entry : areaLayers) {
        output.areaLayers.emplace_back();
        if (!readAreaLayer(mapOrEmpty(&entry), output.areaLayers.back())) return false;
    }

    const kx::kxVariant* format = jsonschemaimpl::findPathValue(object, "format");
    // The format has no default: an absent key, another type and "SVG" in capitals are refused
    // alike.
    if (format == nullptr || !format->isString() || !isVectorResultFormat(*format->toStringPtr()))
        return refuseKey("format", "svg, svgz or pdf");
    output.format = *format->toStringPtr();

    // The layout check runs last because it needs the page and the view; && skips it when the
    // camera could not be read.
    return readCameraDefinition(jsonschemaimpl::findPathValue(object, "viewpoint"), output.camera) &&
           checkPageLayout(output, maxMemoryMB);
}

}  // namespace

bool isVectorResultFormat(const std::string& format) {
    return format == "svg" || format == "svgz" || format == "pdf";
}

bool parseVectorialExportTasks(std::vector<VectorialExportTask>& tasks, const List& items,
                               uint64_t maxMemoryMB) {
    // On false, tasks keeps what was read so far, the failing entry included; the solver then
    // gives up the job.
    for (const kx::kxVariant& item : items) {
        tasks.emplace_back();
        VectorialExportTask& task = tasks.back();
        const Map& object = mapOrEmpty(&item);
        // A malformed context has been logged; the task goes on with what was read.
        task.taskContext.fromVariant(object);
        for (const kx::kxVariant& entry : listOrEmpty(jsonschemaimpl::findPathValue(object, "outputs"))) {
            const Map* output = entry.toMap();
            // The key must be present in each output, though its list may be empty.
            if (output == nullptr || output->count("arealayers") == 0)
                return refuse("Received an incorrect job");
            task.outputs.emplace_back();
            // The output has just been appended, so the size is its position counted from 1.
            if (!readOutput(*output, task.outputs.size(), maxMemoryMB, task.outputs.back())) return false;
        }
        const kx::kxVariant* resultName = jsonschemaimpl::findPathValue(object, "resultname");
        // A result name of another type is not refused, as the raster parser would do: the task is
        // named by its place, "result_1" for the first.
        if (resultName != nullptr && resultName->isString()) {
            if (!isSafeResultName(*resultName->toStringPtr())) return refuseKey("resultname", kOneFileName);
            task.resultName = *resultName->toStringPtr();
        } else {
            task.resultName = "result_" + std::to_string(tasks.size());
        }
    }
    // Has to follow the loop, since names are made unique across all tasks.
    assignVectorialResultPaths(tasks);
    return true;
}

// Folders follow the same rule as for raster results. With two tasks "plan", the first with one
// svg output "a" and the second with two pdf outputs "a", the first writes a.svg in folder plan;
// the second becomes plan_2 and writes a.pdf in its subfolder a and a_2.pdf in a_2. With a single
// task the result name appears in no path.
void assignVectorialResultPaths(std::vector<VectorialExportTask>& tasks) {
    // Shared by all tasks: it holds the task folders first, then the output paths inside them.
    std::set<std::string> used;
    const bool severalTasks = tasks.size() > 1;
    if (severalTasks) {
        for (VectorialExportTask& task : tasks) makeUniqueResultName(used, task.resultName, std::string());
    }
    for (VectorialExportTask& task : tasks) {
        const std::string folder = severalTasks ? task.resultName : std::string();
        for (VectorialExportOutput& output : task.outputs) {
            makeUniqueResultName(used, output.name, folder);
            const std::string directory =
                task.outputs.size() > 1 ? kx::kxDirUtils::JoinPath(folder, output.name) : folder;
            output.resultPath = kx::kxDirUtils::JoinPath(directory, output.name) + "." + output.format;
        }
    }
}

}  // namespace solvers
}  // namespace tq
