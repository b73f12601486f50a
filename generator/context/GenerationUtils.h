#pragma once

// The build-wide context handed to every stage of a build: the parsed job file, the build's thread
// pool, HTTP connection pool, working folders, CPU and RAM watcher and progress updater (which is
// also the cancel interface of the stages' waits).
//
// The context is built and destroyed on the build's main thread; the stages read its members from
// any thread, and use the pools and the watcher by their own thread-safety rules.

#include <cstdint>
#include <memory>
#include <string>

#include "generator/BuildProgressSteps.h"
#include "generator/context/BackendParametersParser.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxVariant.h"
#include "orvane/tqBuildStatusProgressUpdater.h"
#include "wendrel/HttpConnectionPool.h"

namespace tq::server {

class GenerationUtils {
public:
    // parser must outlive the context. Creates both working folders ("gen_tmp", "gen_files" in the
    // base working folder) and the thread pool of the parser's worker count.
    explicit GenerationUtils(const BackendParametersParser& parser);
    GenerationUtils(const GenerationUtils&) = delete;
    GenerationUtils& operator=(const GenerationUtils&) = delete;
    ~GenerationUtils();

    kx::http::HttpConnectionPool& getHttpConnectionPool() { return connectionPool; }
    const std::string& getTempFolder() const { return tempFolder; }
    const std::string& getGenFilesFolder() const { return genFilesFolder; }
    kx::ConcurrentPool* getConcurrentPool() const { return concurrentPool.get(); }
    // The progress updater (null until the build is registered or one is set), also seen as a notifier.
    kx::kxProgressNotifierBase* getProgressUpdater() const { return progressUpdater.get(); }
    kx::kxProgressNotifierBase* getProgressNotifier() const { return progressUpdater.get(); }
    // The directory's updater once registerBuild made it (it is then progressUpdater), else null.
    tq::directory::BuildStatusProgressUpdater* getDirectoryUpdater() const { return directoryUpdater; }
    const std::string& getProjectComment() const { return projectComment; }
    // The progress message becomes the step's name and the progress updater (if any) moves to it.
    // Build thread only.
    void setProgressStep(BuildProgressSteps step);

    // Empties (false) or removes (true) both working folders; one WARNING per failed folder.
    bool clearWorkingFolders(bool removeFolders);
    // Reads "properties/projectcomment" of the project from the directory.
    bool downloadProjectProperties();
    // Creates the progress updater (cancel becomes its parent) and registers the build.
    bool registerBuild(const kx::kxCancelInterfaceReadOnly& cancel);
    // Replaces document with the light build-properties document; always true.
    bool makeBuildPropertiesLight(kx::kxVariant::kxVariantMapImpl& document);
    // Zips the log folder into "log_<build id>.zip" and sends it as the generation report; the
    // archive is removed afterwards. False after one CRITICAL line.
    bool uploadBuildLogs(const kx::kxCancelInterfaceReadOnly& cancel);

    kx::kxVariant::kxVariantMapImpl buildProperties;              // the build-properties document
    std::string projectComment;                                   // from the directory's project
    std::string backendFullVersion;                               // the back-end server's version text
    std::string progressMessage;                                  // name of the current build step
    const BackendParametersParser* parser;                        // the parsed job file, not owned
    std::unique_ptr<kx::kxProgressNotifierBase> progressUpdater;  // set by registerBuild
    tq::directory::BuildStatusProgressUpdater* directoryUpdater = nullptr;  // owned by progressUpdater
    std::unique_ptr<kx::ConcurrentPool> concurrentPool;                     // the job file's worker count
    kx::http::HttpConnectionPool connectionPool;                            // the build's HTTP connections
    std::string tempFolder;                                                 // baseWorkingFolder/gen_tmp
    std::string genFilesFolder;                                             // baseWorkingFolder/gen_files
    int64_t startTimeMs = 0;                // ms since the epoch at construction
    kx::MemoryAndCpuWatcher cpuRamWatcher;  // stamped by the stages
};

}  // namespace tq::server
