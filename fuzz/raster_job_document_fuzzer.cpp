// Drives tq::solvers::parseRasterExportTasks (the raster export job's document: tasks, outputs,
// cameras, backgrounds, names) over arbitrary JSON text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "jobrenderer/solvers/RasterExportParameters.h"

// Text that is not JSON, or whose root is not a list, ends the run early; otherwise the list goes
// to the task parser, and each output of an accepted document is checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kx::kxVariant document;
    std::string error;
    if (!kx::json::Json2Variant::LoadFromString(text, document, error) || !document.isList()) return 0;
    std::vector<tq::solvers::RasterExportTask> tasks;
    if (tq::solvers::parseRasterExportTasks(tasks, *document.toList())) {
        for (const tq::solvers::RasterExportTask& task : tasks) {
            for (const tq::solvers::RasterOutputParameters& output : task.outputs) {
                // Acceptance promises a colour file name and a non-zero image size; the trap makes
                // a breach a crash.
                if (output.colorResultFileName.empty() || output.finalImageBytes() == 0) __builtin_trap();
            }
        }
    }
    return 0;
}
