// The data session of a stored build as the proxy double serves it, for the demo's geometric job:
//   geomExportDataSessionSample <libpq connection string of the restored build database>
//                               <project document store .json> <data-session folder>
// writes <folder>/hierarchy.json and <folder>/documents.json and prints the counts.
#include <cstdio>
#include <fstream>
#include <string>

#include "BuildDataSession.h"
#include "kxSystem/kxDirUtils.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <conninfo> <document store> <data-session folder>\n", argv[0]);
        return 2;
    }
    std::string records, documents, error;
    kxtest::BuildHierarchy hierarchy;
    if (!kxtest::datasession::readBuildDataSession(argv[1], argv[2], records, documents, hierarchy, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string folder = argv[3];
    kx::kxDirUtils::MkpathUtf8(folder);
    std::ofstream(folder + "/hierarchy.json", std::ios::trunc) << "{\"records\": " << records << "}";
    std::ofstream(folder + "/documents.json", std::ios::trunc) << "{\"documents\": " << documents << "}";
    size_t leaves = 0;
    for (const auto& instance : hierarchy.instances) leaves += instance.leaf ? 1 : 0;
    std::printf("data session: %zu part instances (%zu leaves), %zu named parts\n",
                hierarchy.instances.size(), leaves, hierarchy.partNames.size());
    return 0;
}
