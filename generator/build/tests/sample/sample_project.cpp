// Writes the sample project of whole builds: its source models and project document into the state
// folder of a directory double, its documents (NDJSON for the document index's "_index" route) and a
// job file whose working folder is given.
#include <fstream>
#include <iostream>

#include "generator/build/tests/FixtureProject.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: " << argv[0]
                  << " <double state folder> <documents.ndjson> <job.json> <working folder>\n";
        return 2;
    }
    buildtest::publishFixtureProject(argv[1]);
    std::ofstream(argv[2], std::ios::binary | std::ios::trunc)
        << retrievaltest::ndjson(buildtest::fixtureProject());
    std::ofstream(argv[3], std::ios::binary | std::ios::trunc) << buildtest::jobFile(argv[4]);
    std::cout << buildtest::kProject << "\n";
    return 0;
}
