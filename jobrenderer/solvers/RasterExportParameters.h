#pragma once
// The tasks of a raster export job, read from its document (a JSON array of tasks), and the names of
// their result files.
//
// Task: the export context's keys (working sets, cut planes), "resultname" (default "result_<n>"),
// "outputs". Output: "name" (default the task's name, "_<k>" added when the task has several
// outputs), "resolution" {"width", "height", "supersampling"} (required), "includeidbuffer",
// "flatshading", "edgedetect" ("objectids" 1, "objectidsandfeatures" 2, else 0), "format" (png,
// jpeg, jpg or webp; required), "formatquality", "background" ("checker" or "#RRGGBB[AA]"),
// "sceneframe", "viewpoint" (RasterCamera.h). Absent keys take ExportSchemaDefaults.h.
//
// Refused, with a CRITICAL line naming the key: a value of another JSON type than its key's; a name
// that is not one safe path component; a format no image driver writes; width or height outside 1
// to 32768, supersampling outside 1 to 22 (what the kernel's tiles take), quality outside 0 to 100; an
// output that is not an object with "resolution" ("Received an incorrect job"); the camera checks.
//
// Result files (assignRasterResultFileNames): one folder level per task when the job has several,
// one per output when its task has several; names made unique with "_2", "_3", ...; the colour
// image "<base>.<format>", the identifier image "<base>.ids.<png|webp>".

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "jobrenderer/solvers/RasterCamera.h"
#include "jobs/solvers/ExportTaskContext.h"
#include "kxSystem/kxVariant.h"
#include "wm4/Wm4ColorRGBA.h"

namespace tq {
namespace solvers {

struct RasterOutputParameters {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t supersampling = 1;
    CameraDefinition camera;
    uint32_t edgeDetectMode = 0;
    bool includeIdBuffer = false;
    bool transparentBackground = false;
    bool checkerBackground = false;
    Wm4::ColorRGBA backgroundColor{1.0f, 1.0f, 1.0f, 1.0f};
    bool flatShading = false;
    std::string name;
    std::string format;
    int32_t formatQuality = 80;
    SceneFrameDefinition sceneFrame;
    std::string colorResultFileName;
    std::string idResultFileName;  // empty: no identifier image
    std::string idImageFormat;

    // Bytes of the final images (colour, and identifiers when asked).
    uint64_t finalImageBytes() const;
};

struct RasterExportTask {
    ExportTaskContext exportContext;
    std::vector<RasterOutputParameters> outputs;
    std::string resultName;
};

// Appends one task per element of items; true when all were read and checked, then with the result
// file names assigned. On false the vector holds what was read so far.
bool parseRasterExportTasks(std::vector<RasterExportTask>& tasks,
                            const kx::kxVariant::kxVariantListImpl& items);

// The background of "background" (null: absent) over an output whose transparency follows its format.
void applyBackground(const kx::kxVariant* value, RasterOutputParameters& output);

// A name usable as one file or folder name: a safe name (kx::kxDirUtils::IsSafeName) of at most
// 200 bytes without a leading dot.
bool isSafeResultName(const std::string& name);
// A format the image drivers write: png, jpeg, jpg, webp.
bool isRasterImageFormat(const std::string& format);

// Leaves name, or makes it name_2, name_3, ..., the first whose JoinPath(folder, name) is not in used,
// and inserts that path. The raster and the vector exports name their results by it.
void makeUniqueResultName(std::set<std::string>& used, std::string& name, const std::string& folder);
void assignRasterResultFileNames(std::vector<RasterExportTask>& tasks);

}  // namespace solvers
}  // namespace tq
