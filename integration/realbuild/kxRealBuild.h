#pragma once
// Where the real-build fixture left its files, for the tests that require it (CTest fixture
// "realbuild"; link kxRealBuild). The fixture ran the tool's own commands once per test run: CAD and
// mesh files converted into a project's pool on the directory double, the project built, the build's
// database restored into the test cluster and the static files a job fetches written.
//
//   <folder>/realbuild.txt   "key=value" lines: project, pool, build, rights, database, seconds
//   <folder>/directory/      the directory double's state folder after the build: the pool's source
//                            models, the build's uploaded files, the static files served to jobs
//                            (staticFolder) and the project's document store
//   <folder>/jobcache/       the static files as a job stores them: "<name>.bin", the configuration
//                            as "confandstaticinfo.json"
//   <folder>/documents.ndjson  the documents the build read from the index (its "_index" route's
//                            form), for tests that build the project again (kBuildParameters)
//
// A test copies the directory state into a double of its own (copyDirectoryState) and never writes
// into the fixture's folder.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "kxPgDatabase/testsupport/TestCluster.h"

#if !defined(KX_REALBUILD_DIR)
#error "KX_REALBUILD_DIR must name the real-build fixture's folder outside ctest (link kxRealBuild)"
#endif

namespace kxtest {
namespace realbuild {

// The ctest run's folder (KX_REALBUILD_DIR, set by scripts/testrun), else the build's own.
inline std::string folder() {
    const char* run = std::getenv("KX_REALBUILD_DIR");
    return run != nullptr && *run != '\0' ? run : KX_REALBUILD_DIR;
}
inline std::string directoryState() { return folder() + "/directory"; }
inline std::string documentsPath() { return folder() + "/documents.ndjson"; }

// The build parameters (JSON members) the fixture built with, besides the chain's own.
constexpr const char* kBuildParameters = R"("lowdeftrlcount": 20000)";
inline std::string jobCacheFolder() { return folder() + "/jobcache"; }

struct Info {
    std::string project, pool, build, rights, database;
    bool loaded = false;  // false: the fixture did not run or failed
};

inline Info info() {
    Info result;
    std::ifstream in(folder() + "/realbuild.txt");
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    result.project = values["project"];
    result.pool = values["pool"];
    result.build = values["build"];
    result.rights = values["rights"];
    result.database = values["database"];
    result.loaded = !result.build.empty() && !result.database.empty();
    return result;
}

// The folder of the static files the double serves for the build (relative to a state folder).
inline std::string staticPath(const Info& build) {
    return "geometrypool/" + build.pool + "/builds/" + build.build + "/static/" + build.rights;
}

// The command that makes the fixture in folder() outside a ctest run, for the programs that read it
// there: its CTest setup in the build folder buildFolder (which starts and stops the cluster it needs).
inline std::string setupCommand(const std::string& buildFolder) {
    return "KX_REALBUILD_DIR='" + folder() + "' ctest --test-dir '" + buildFolder +
           "' -R '^realbuild_setup$' --output-on-failure";
}

// The fixture, made by its CTest setup in buildFolder when it is missing; true once it is loaded.
inline bool ensureMade(const std::string& buildFolder) {
    if (info().loaded) return true;
    const std::string command = setupCommand(buildFolder);
    std::printf("making the real-build fixture (%s)\n", command.c_str());
    std::fflush(stdout);
    return std::system(command.c_str()) == 0 && info().loaded;
}

// libpq connection string of the restored build database (in the test cluster).
inline std::string connectionInfo(const Info& build) {
    const std::string cluster = ClusterConnectionInfo();
    return cluster.empty() ? cluster : cluster + " dbname=" + build.database;
}

// Copies the double's state into stateDir (a kxtest::TestPeer's stateDir()); true on success.
inline bool copyDirectoryState(const std::string& stateDir) {
    const std::string command = "cp -a '" + directoryState() + "/.' '" + stateDir + "/'";
    return std::system(command.c_str()) == 0;
}

}  // namespace realbuild
}  // namespace kxtest
