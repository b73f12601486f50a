// Drives tq::solvers::parseVectorialExportTasks over the input read as a vector export job's JSON
// task list, under a small memory limit, and checks what a successful read promises.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "jobrenderer/solvers/VectorExportParameters.h"

namespace {

// A relative path whose every component is a plain name: none empty, "." or "..".
bool plainRelativePath(const std::string& path) {
    size_t begin = 0;
    for (;;) {
        const size_t end = path.find('/', begin);
        const std::string part =
            path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        begin = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::kxVariant value;
    std::string error;
    if (!kx::json::Json2Variant::LoadFromString(std::string(reinterpret_cast<const char*>(data), size), value,
                                                error) ||
        !value.isList())
        return 0;
    std::vector<tq::solvers::VectorialExportTask> tasks;
    if (!tq::solvers::parseVectorialExportTasks(tasks, *value.toList(), 64)) return 0;
    for (const tq::solvers::VectorialExportTask& task : tasks) {
        for (const tq::solvers::VectorialExportOutput& output : task.outputs) {
            if (!plainRelativePath(output.resultPath) || !tq::solvers::isVectorResultFormat(output.format))
                __builtin_trap();
        }
    }
    return 0;
}
