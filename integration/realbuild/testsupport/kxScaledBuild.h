// Generated builds for tests and benchmarks: the scaled fixture project (buildtest::ScaledProject)
// built by the tool as the whole-build benchmark builds it ("perlanth generator build" against the
// document index and the directory double), its database restored into the PostgreSQL cluster of
// KX_PG_CONNINFO_FILE (the tests' "postgres" fixture) or, without it, a throw-away cluster of
// scripts/pgcluster, for the geometric database, and the files a job and a local pool keep:
//
//   <root>/jobcache/        the geometric database files "<table>.bin", "visiblers.bin" and
//                           "ld_static.bin" (brotli, as a job stores them), "confandstaticinfo.json"
//   <root>/doublepool/      the source models as the directory double keeps them
//                           ("<key>/sourcemodeldata.bin" of geometrypool/<pool>/sourcemodels/), for
//                           the geometry pool of another double
//   <root>/scaledbuild.txt  the shape the folder was made for; a later run with the same shape
//                           reuses the folder (processes making one folder at once take turns)
//
// scaledBuildFolder(name) is a folder for such a build beside the real-build fixture's. Links:
// PerlanthGenerator, kxRealBuild, kxTestPeers, kxPgDatabase; the target defines KX_PERLANTH_PROGRAM
// and KX_SOURCE_DIR.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "generator/build/tests/FixtureProject.h"
#include "kxGeometricDbTables.h"
#include "kxPgDatabase/kxPgConnection.h"
#include "kxRealBuild.h"
#include "kxSystem/kxDirUtils.h"
#include "kxTestPeer.h"
#include "skimwaveCore/zqGeometricDbCache.h"

#if !defined(KX_PERLANTH_PROGRAM) || !defined(KX_SOURCE_DIR)
#error "kxScaledBuild.h needs KX_PERLANTH_PROGRAM and KX_SOURCE_DIR"
#endif

namespace kxtest {

struct ScaledBuild {
    std::string root;
    std::string jobCache;  // the job's static files
    std::string buildPropertiesFile;
    std::string doublePool;     // for geometrypool/<pool>/sourcemodels of a double
    double buildSeconds = 0.0;  // 0 when the folder was reused
};

namespace scaledbuild {

namespace fs = std::filesystem;

inline std::string shapeText(const buildtest::ScaledProject& shape, int64_t lowDefTriangles) {
    std::ostringstream text;
    text << "models=" << shape.models << " copies=" << shape.copies << " triangles=" << shape.triangles
         << " columns=" << shape.groupColumns << " lowdef=" << lowDefTriangles;
    return text.str();
}

inline bool fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

// Runs the tool with args in root/work and HOME root/home, output to log, stdin from input.
inline int runTool(const std::vector<std::string>& args, const std::string& root, const std::string& input,
                   const std::string& log) {
    const std::string inPath = root + "/stdin";
    std::ofstream(inPath, std::ios::binary | std::ios::trunc) << input;
    std::string command = "cd '" + root + "/work' && HOME='" + root + "/home' '" + KX_PERLANTH_PROGRAM + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " < '" + inPath + "' > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The restored build's geometry tables (database dropped again).
inline bool readTables(const std::string& cluster, const std::string& dump, zq::zqGeometricDbTables& tables,
                       std::string& error) {
    const std::string name = "scaledbuild_" + std::to_string(::getpid());
    kx::pg::kxPgConnection admin;
    if (!admin.open(cluster) || !admin.execute("CREATE DATABASE " + name)) {
        error = admin.getErrorText();
        return false;
    }
    const std::string info = cluster + " dbname=" + name;
    const std::string restore =
        "brotli -d -c '" + dump + "' | psql -X -q -v ON_ERROR_STOP=1 \"" + info + "\" > /dev/null 2>&1";
    bool read = std::system(restore.c_str()) == 0;
    if (!read) error = "Fail to restore " + dump;
    if (read) {
        kx::pg::kxPgConnection connection;
        read = connection.open(info) && kxtest::readGeometricDbTables(connection, tables, error);
        if (!read && error.empty()) error = connection.getErrorText();
    }
    admin.execute("DROP DATABASE IF EXISTS " + name);
    return read;
}

// The project built by the tool into the directory double; the build's static files and the pool's
// source models copied out (staticFiles, buildProperties, poolFolder).
inline bool buildProject(const buildtest::ScaledProject& shape, int64_t lowDefTriangles,
                         const std::string& root, std::string& staticFiles, std::string& poolFolder,
                         std::string& error) {
    const std::string apiKey = "bench-key";
    ::mkdir((root + "/home").c_str(), 0700);
    ::mkdir((root + "/work").c_str(), 0700);
    ::setenv("PERLANTH_CIPHER_KEY_FILE", (root + "/home/.vorlane-perlanth-cli/cipher.key").c_str(), 1);
    ::setenv("PERLANTH_NATIVE_TOKEN_KEY", std::string(48, 'z').c_str(), 1);
    kxtest::TestPeer directory("directory/directory_double.py", {"--api-key", apiKey});
    if (!directory.isRunning()) return fail(error, "directory double: " + directory.startError());
    buildtest::publishScaledModels(directory.stateDir(), shape);
    retrievaltest::DocIndexServer index(buildtest::scaledProjectDocuments(shape));
    if (!index.ready()) return fail(error, "document index: " + index.loadError());
    const std::string log = root + "/build.log";
    if (runTool({"directory", "registerapikey", "nick", directory.baseUrl() + "/directory", "-"}, root,
                apiKey + "\n", log) != 0 ||
        runTool(
            {"generator", "canbuild", buildtest::kProject, "nick", "--ifmissingcreatewithname", "Benchmark"},
            root, "", log) != 0)
        return fail(error, "setup failed, see " + log);
    std::ofstream(root + "/work/job.json", std::ios::binary | std::ios::trunc)
        << buildtest::jobFile(root + "/buildwork", buildtest::JobOptions{false, 8, lowDefTriangles});
    if (runTool({"generator", "build", "job.json", index.indexUrl().toDisplayableUrl(), "nick"}, root, "",
                log) != 0)
        return fail(error, "build failed, see " + log);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory.stateDir() + "/builds", ec)) {
        staticFiles = root + "/static";
        fs::copy(entry.path() / "staticfiles", staticFiles, fs::copy_options::recursive, ec);
        fs::copy_file(entry.path() / "buildproperties.json", root + "/buildproperties.json", ec);
        break;
    }
    poolFolder = root + "/doublepool";
    fs::copy(directory.stateDir() + "/geometrypool/" + buildtest::kPool + "/sourcemodels", poolFolder,
             fs::copy_options::recursive, ec);
    fs::remove_all(root + "/buildwork", ec);
    if (staticFiles.empty() || ec) return fail(error, "no build files in the double");
    return true;
}

// The geometric database from the restored build database, written as a job stores it.
inline bool writeJobCache(const std::string& root, const std::string& staticFiles,
                          const std::string& jobCache, std::string& error) {
    const std::string state = root + "/pg";
    if (std::system(("'" + std::string(KX_SOURCE_DIR) + "/scripts/pgcluster' start '" + state + "' > '" +
                     root + "/pg.log' 2>&1")
                        .c_str()) != 0)
        return fail(error, "no PostgreSQL cluster, see " + root + "/pg.log");
    std::string conninfo;
    {
        std::ifstream in(state + "/conninfo");
        std::getline(in, conninfo);
    }
    zq::zqGeometricDbTables tables;
    const bool read = readTables(conninfo, staticFiles + "/data.pg", tables, error);
    std::system(
        ("'" + std::string(KX_SOURCE_DIR) + "/scripts/pgcluster' stop '" + state + "' > /dev/null 2>&1")
            .c_str());
    std::error_code ec;
    fs::remove_all(state, ec);
    if (!read) return false;
    fs::create_directories(jobCache, ec);
    if (!zq::zqGeometricDbCache::writeGeometricDbFiles(tables, jobCache, ".bin", error)) return false;
    for (const char* name : {"visiblers", "ld_static"}) {
        fs::copy_file(staticFiles + "/" + name + ".bin.br", jobCache + "/" + name + ".bin",
                      fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(error, std::string(name) + ": " + ec.message());
    }
    // The job's configuration carries the build properties (without the project id, which the
    // readers add: buildtest::kProject).
    std::string text;
    if (!kx::kxDirUtils::ReadFileUtf8(root + "/buildproperties.json", text, error)) return false;
    std::ofstream(jobCache + "/confandstaticinfo.json", std::ios::binary | std::ios::trunc)
        << "{\"buildproperties\": " << text << "}";
    fs::remove_all(staticFiles, ec);
    return true;
}

}  // namespace scaledbuild

// A folder for a generated build of that name, beside the real-build fixture's (made when missing).
inline std::string scaledBuildFolder(const std::string& name) {
    const std::string folder = realbuild::folder() + "_scaled/" + name;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

// Makes the build in root (an existing folder), or reuses it when root/scaledbuild.txt names the same
// shape. False with the reason in error.
inline bool makeScaledBuild(const buildtest::ScaledProject& shape, int64_t lowDefTriangles,
                            const std::string& root, ScaledBuild& build, std::string& error) {
    namespace fs = std::filesystem;
    // One maker at a time; the lock goes with the descriptor.
    struct Lock {
        int fd;
        explicit Lock(const std::string& path)
            : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
            if (fd >= 0) ::flock(fd, LOCK_EX);
        }
        ~Lock() {
            if (fd >= 0) ::close(fd);
        }
    } lock(root + "/.lock");
    build.root = root;
    build.jobCache = root + "/jobcache";
    build.buildPropertiesFile = root + "/buildproperties.json";
    build.doublePool = root + "/doublepool";
    const std::string shapeFile = root + "/scaledbuild.txt";
    const std::string wanted = scaledbuild::shapeText(shape, lowDefTriangles);
    std::string made;
    {
        std::ifstream in(shapeFile);
        std::getline(in, made);
    }
    const auto start = std::chrono::steady_clock::now();
    if (made != wanted) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root, ec)) {
            if (entry.path().filename() != ".lock") fs::remove_all(entry.path(), ec);
        }
        std::string staticFiles, poolFolder;
        if (!scaledbuild::buildProject(shape, lowDefTriangles, root, staticFiles, poolFolder, error) ||
            !scaledbuild::writeJobCache(root, staticFiles, build.jobCache, error))
            return false;
        std::ofstream(shapeFile, std::ios::trunc) << wanted << "\n";
        build.buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return true;
    }
    return true;
}

}  // namespace kxtest
