/*
 * Turns the items of a raster export job into tasks with outputs. parseRasterExportTasks walks the
 * items, readOutput fills each output through the small readers, and assignRasterResultFileNames
 * runs last, once all names are known. The readers share one contract: an absent key takes the
 * fallback, while a value they cannot accept is logged and gives false, which their callers pass
 * straight up. On false the task list holds whatever was read so far. The name check and
 * makeUniqueResultName serve the vectorial parser too.
 */
#include "jobrenderer/solvers/RasterExportParameters.h"

#include <algorithm>

#include "jobrenderer/solvers/ExportSchemaDefaults.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/kxLogObject.h"

namespace tq {
namespace solvers {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;
namespace defaults = schemadefaults;

const kx::kxVariant* member(const Map& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

bool refuseType(const char* key, const char* kind) {
    KX_LOG_CRITICAL(nullptr) << "Received an incorrect job: the value of '" << key << "' must be " << kind;
    return false;
}

bool readBool(const Map& map, const char* key, bool fallback, bool& out) {
    const kx::kxVariant* value = member(map, key);
    if (value == nullptr) {
        out = fallback;
        return true;
    }
    if (!value->isBool()) return refuseType(key, "a boolean");
    out = value->toBool();
    return true;
}

bool readText(const Map& map, const char* key, const std::string& fallback, std::string& out) {
    const kx::kxVariant* value = member(map, key);
    if (value == nullptr) {
        out = fallback;
        return true;
    }
    if (!value->isString()) return refuseType(key, "a string");
    out = value->toString();
    return true;
}

// An integer within [low, high].
bool readInteger(const Map& map, const char* key, int64_t fallback, int64_t low, int64_t high, int64_t& out) {
    const kx::kxVariant* value = member(map, key);
    if (value == nullptr) {
        out = fallback;
    } else if (!value->isInteger()) {
        return refuseType(key, "an integer");
    } else {
        out = value->toInteger();
    }
    // The range test also covers the fallback, so a fallback outside the range makes a key
    // mandatory: width falls back to 0 with a low of 1, and a job without it is refused with "not
    // 0".
    if (out < low || out > high) {
        KX_LOG_CRITICAL(nullptr) << "Received an incorrect job: the value of '" << key << "' must be from "
                                 << low << " to " << high << ", not " << out;
        return false;
    }
    return true;
}

bool readName(const Map& map, const char* key, const std::string& fallback, std::string& out) {
    if (!readText(map, key, fallback, out)) return false;
    if (!isSafeResultName(out)) {
        KX_LOG_CRITICAL(nullptr) << "Received an incorrect job: the value of '" << key
                                 << "' must be one file name (1 to " << defaults::kMaxResultNameBytes
                                 << " bytes, no separator, no leading dot, no control character)";
        return false;
    }
    return true;
}

// position counts from 1 and only shapes the default name: in a task "plan" with three outputs the
// second becomes "plan_2", while a lone output is just "plan".
bool readOutput(const Map& map, size_t position, size_t outputCount, const std::string& taskName,
                RasterOutputParameters& output) {
    const std::string defaultName = outputCount > 1 ? taskName + "_" + std::to_string(position) : taskName;
    if (!readName(map, "name", defaultName, output.name)) return false;
    const kx::kxVariant* resolution = member(map, "resolution");
    static const Map empty;
    const Map& size = resolution != nullptr && resolution->isMap() ? *resolution->toMap() : empty;
    if (resolution != nullptr && !resolution->isMap()) return refuseType("resolution", "an object");
    int64_t width = 0, height = 0, supersampling = 0, quality = 0;
    if (!readInteger(size, "width", 0, 1, defaults::kMaxImageSide, width) ||
        !readInteger(size, "height", 0, 1, defaults::kMaxImageSide, height) ||
        !readInteger(size, "supersampling", defaults::kSupersampling, 1, defaults::kMaxSupersampling,
                     supersampling)) {
        return false;
    }
    output.width = uint32_t(width);
    output.height = uint32_t(height);
    output.supersampling = uint32_t(supersampling);
    std::string edges;
    if (!readBool(map, "includeidbuffer", defaults::kIncludeIdBuffer, output.includeIdBuffer) ||
        !readBool(map, "flatshading", defaults::kFlatShading, output.flatShading) ||
        !readText(map, "edgedetect", defaults::kEdgeDetect, edges) ||
        !readText(map, "format", std::string(), output.format) ||
        !readInteger(map, "formatquality", defaults::kFormatQuality, 0, defaults::kMaxFormatQuality,
                     quality)) {
        return false;
    }
    // Any other text gives 0 rather than a refusal.
    output.edgeDetectMode = edges == "objectids" ? 1u : edges == "objectidsandfeatures" ? 2u : 0u;
    output.formatQuality = int32_t(quality);
    if (!isRasterImageFormat(output.format)) {
        KX_LOG_CRITICAL(nullptr)
            << "Received an incorrect job: the value of 'format' must be png, jpeg, jpg or "
               "webp, not '"
            << output.format << "'";
        return false;
    }
    const kx::kxVariant* background = member(map, "background");
    if (background != nullptr && !background->isString()) return refuseType("background", "a string");
    // Needs output.format, read above, because the starting transparency depends on it.
    applyBackground(background, output);
    if (!readSceneFrame(member(map, "sceneframe"), output.sceneFrame)) return false;
    return readCameraDefinition(member(map, "viewpoint"), output.camera);
}

}  // namespace

// Uncompressed size of the finished images: a transparent 1000 x 500 output with identifiers takes
// 500000 * 4 + 500000 * 3 = 3500000 bytes. The sides are widened before the product, which could
// pass 32 bits. Supersampling is not counted.
uint64_t RasterOutputParameters::finalImageBytes() const {
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    return pixels * (transparentBackground ? 4u : 3u) + (includeIdBuffer ? pixels * 3u : 0u);
}

bool isSafeResultName(const std::string& name) {
    return kx::kxDirUtils::IsSafeName(name, defaults::kMaxResultNameBytes) && name[0] != '.';
}

// The match is exact: "PNG" is refused, and so is the empty text that readOutput stores when the
// key is absent.
bool isRasterImageFormat(const std::string& format) {
    return format == "png" || format == "jpeg" || format == "jpg" || format == "webp";
}

// Reads "checker", also assumed for a null value, or one leading character, skipped unseen, and
// hex pairs for red, green, blue and alpha. Nothing is refused here: text that cannot be read
// still ends in some colour. For a png, "#ff800040" gives the bytes 255, 128, 0 and 64, so alpha
// is about 0.25 and the output stays transparent.
void applyBackground(const kx::kxVariant* value, RasterOutputParameters& output) {
    // JPEG holds no alpha: both of its names start opaque.
    output.transparentBackground = output.format != "jpeg" && output.format != "jpg";
    output.checkerBackground = true;
    const std::string text =
        value != nullptr && value->isString() ? value->toString() : std::string("checker");
    if (text == "checker") {
        output.backgroundColor = Wm4::ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
        output.transparentBackground = false;
        return;
    }
    output.checkerBackground = false;
    // Length without the leading character, capped at 8; the empty test keeps size() - 1 from
    // wrapping around. "#fff" has 3 digits, an odd count, and ends in the zero colour below.
    const size_t digits = text.empty() ? 0 : std::min<size_t>(text.size() - 1, 8);
    if (digits % 2 != 0 || digits == 0) {
        output.backgroundColor = Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    // Pairs that are not given stay 0, alpha included: "#336699" yields alpha 0, and a png turns
    // opaque only with "ff" as the fourth pair.
    uint8_t bytes[4] = {0, 0, 0, 0};
    for (size_t pair = 0; pair < digits / 2; ++pair) {
        const int high = kx::hex::digitValue(text[1 + 2 * pair]);
        // A bad first digit makes low -1 as well, so one test stops at either digit; the pairs
        // before it are kept.
        const int low = high < 0 ? -1 : kx::hex::digitValue(text[2 + 2 * pair]);
        if (low < 0) break;
        bytes[pair] = uint8_t(high * 16 + low);
    }
    output.backgroundColor =
        Wm4::ColorRGBA(bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f);
    if (bytes[3] == 255) output.transparentBackground = false;
}

bool parseRasterExportTasks(std::vector<RasterExportTask>& tasks,
                            const kx::kxVariant::kxVariantListImpl& items) {
    static const Map empty;
    for (const kx::kxVariant& item : items) {
        tasks.emplace_back();
        RasterExportTask& task = tasks.back();
        const Map& map = item.isMap() ? *item.toMap() : empty;
        if (!task.exportContext.fromVariant(map)) return false;
        if (!readName(map, "resultname", "result_" + std::to_string(tasks.size()), task.resultName))
            return false;
        const kx::kxVariant* outputs = member(map, "outputs");
        if (outputs != nullptr && !outputs->isList()) return refuseType("outputs", "an array");
        // A task without outputs is accepted and stays in the list.
        if (outputs == nullptr) continue;
        const kx::kxVariant::kxVariantListImpl& list = *outputs->toList();
        for (size_t k = 0; k < list.size(); ++k) {
            if (!list[k].isMap() || list[k].toMap()->count("resolution") == 0) {
                KX_LOG_CRITICAL(nullptr) << "Received an incorrect job";
                return false;
            }
            task.outputs.emplace_back();
            if (!readOutput(*list[k].toMap(), k + 1, list.size(), task.resultName, task.outputs.back()))
                return false;
        }
    }
    assignRasterResultFileNames(tasks);
    return true;
}

// used holds joined paths, so two folders may contain the same name. A free name is kept;
// otherwise numbers from 2 are tried on the original name, so "a", "a", "a" become "a", "a_2",
// "a_3".
void makeUniqueResultName(std::set<std::string>& used, std::string& name, const std::string& folder) {
    if (used.insert(kx::kxDirUtils::JoinPath(folder, name)).second) return;
    for (uint64_t n = 2;; ++n) {
        const std::string candidate = name + "_" + std::to_string(n);
        if (used.insert(kx::kxDirUtils::JoinPath(folder, candidate)).second) {
            name = candidate;
            return;
        }
    }
}

// A task gets a folder only when there are several tasks, an output only when its task has
// several. Two tasks "a" with one png output "x" each write x.png in the folders a and a_2; one
// task with two outputs "x" writes x.png in folder x and x_2.png in x_2. Names are compared
// without their extension, so a png "x" and a webp "x" are numbered too.
void assignRasterResultFileNames(std::vector<RasterExportTask>& tasks) {
    std::set<std::string> used;
    const bool severalTasks = tasks.size() > 1;
    if (severalTasks) {
        for (RasterExportTask& task : tasks) makeUniqueResultName(used, task.resultName, std::string());
    }
    for (RasterExportTask& task : tasks) {
        const std::string folder = severalTasks ? task.resultName : std::string();
        const bool severalOutputs = task.outputs.size() > 1;
        for (RasterOutputParameters& output : task.outputs) {
            makeUniqueResultName(used, output.name, folder);
            const std::string outputFolder =
                severalOutputs ? kx::kxDirUtils::JoinPath(folder, output.name) : folder;
            const std::string base = kx::kxDirUtils::JoinPath(outputFolder, output.name);
            output.colorResultFileName = base + "." + output.format;
            output.idResultFileName.clear();
            output.idImageFormat.clear();
            if (output.includeIdBuffer) {
                // JPEG compression changes pixel values, which would corrupt identifiers, so jpeg
                // and jpg outputs store them as png.
                output.idImageFormat =
                    output.format == "png" || output.format == "webp" ? output.format : "png";
                output.idResultFileName = base + ".ids." + output.idImageFormat;
            }
        }
    }
}

}  // namespace solvers
}  // namespace tq
