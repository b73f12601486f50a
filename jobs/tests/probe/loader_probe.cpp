// Loads the plug-in of a folder once or more and prints what the loader left behind:
//   taskwellLoaderProbe <folder> <provider> <usage> [restart | <provider> <usage>]...
// "restart" stops the job library and starts it again. Prints "types:" and the registered types,
// "report:" and the report keys, then, after the last stop, "mapped:" and the number of the process's
// mappings of the plug-in's file (as the kernel lists them) and "factories:" and the types whose
// registered factory still makes a solver.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "jobs/TaskwellGLLoader.h"
#include "jobs/TaskwellLibrary.h"
#include "jobs/TaskwellWorker.h"

namespace {

// The kernel names a mapped file by its real path.
int mappingsOf(const std::string& file) {
    char* real = ::realpath(file.c_str(), nullptr);
    if (real == nullptr) return 0;
    const std::string path = real;
    std::free(real);
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            ++count;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    tq::initializeTaskwellLibrary();
    tq::SetTaskwellGLPluginFolder(argv[1]);
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "restart") == 0) {
            tq::terminateTaskwellLibrary();
            tq::initializeTaskwellLibrary();
            continue;
        }
        if (i + 1 >= argc) return 2;
        tq::loadTaskwellGLImplementation(tq::OpenGLProviderFromString(argv[i]), "/nowhere",
                                         static_cast<tq::TaskwellGLUsage>(std::atoi(argv[i + 1])));
        ++i;
    }
    std::set<tq::TaskwellType> types;
    tq::TaskwellWorker::GetRegisteredSolverTypes(types);
    std::printf("types:");
    for (tq::TaskwellType type : types) std::printf(" %u", static_cast<unsigned>(type));
    std::printf("\nreport:");
    kx::kxVariant::kxVariantMapImpl report;
    tq::CompleteHwReportWithTaskwellSolverInfo(report);
    for (const auto& entry : report) std::printf(" %s", entry.first.c_str());
    std::printf("\n");
    std::fflush(stdout);
    tq::terminateTaskwellLibrary();
    std::printf("mapped: %d\nfactories:", mappingsOf(tq::GetTaskwellGLPluginPath()));
    for (tq::TaskwellType type : types) {
        std::unique_ptr<tq::TaskwellWorker::TaskwellSolverInterface> solver(
            tq::TaskwellWorker::FindSolverFactory(type)());
        if (solver) std::printf(" %u", static_cast<unsigned>(type));
    }
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}
