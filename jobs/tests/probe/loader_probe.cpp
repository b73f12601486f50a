// Loads the plug-in of a folder once or twice and prints what the loader left behind:
//   taskwellLoaderProbe <folder> <provider> <usage> [<provider> <usage>]
// prints "types:" and the registered types, then "report:" and the report keys.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "jobs/TaskwellGLLoader.h"
#include "jobs/TaskwellLibrary.h"
#include "jobs/TaskwellWorker.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    tq::initializeTaskwellLibrary();
    tq::SetTaskwellGLPluginFolder(argv[1]);
    for (int i = 2; i + 1 < argc; i += 2) {
        tq::loadTaskwellGLImplementation(tq::OpenGLProviderFromString(argv[i]), "/nowhere",
                                         static_cast<tq::TaskwellGLUsage>(std::atoi(argv[i + 1])));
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
    return 0;
}
