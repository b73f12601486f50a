#pragma once

// The parsed job file of one build. The build command validates the document
// (ValidateGeneratorJobFile), fills the parser (parseParameters) and keeps it for the whole build;
// every stage then reads its fields directly, from any thread, and nobody writes them any more.
//
// parseParameters draws the build id, creates the build's working and log folders, prepares the
// generator cache folder, applies the job file's log section, checks the two server URLs (plain
// http only to a local host: both URLs may carry credentials), reads the build parameters, caps the
// worker count and the memory limit to the machine and prints the result to the log.

#include <cstdint>
#include <memory>
#include <string>

#include "generator/context/BuildParameters.h"
#include "kxSystem/kxVariant.h"
#include "orvane/tqLogConfiguration.h"
#include "wendrel/HttpUrl.h"

namespace tq::server {

class BackendParametersParser {
public:
    BackendParametersParser();
    BackendParametersParser(const BackendParametersParser&) = delete;
    BackendParametersParser& operator=(const BackendParametersParser&) = delete;
    ~BackendParametersParser();

    // Checks jobFile against the "generator_input" schema. On failure error is
    // "Invalid configuration file : " followed by the validator's text.
    static bool ValidateGeneratorJobFile(const kx::kxVariant::kxVariantMapImpl& jobFile, std::string& error);

    // Fills the parser from jobFile; jobFilePath is the absolute path of the job file, whose folder
    // resolves relative folders. False after a CRITICAL log line; the parser is then unusable.
    bool parseParameters(const kx::kxVariant::kxVariantMapImpl& jobFile, const std::string& jobFilePath,
                         const kx::http::HttpUrl& directoryUrl, const kx::http::HttpUrl& indexUrl);

    // Reads the "build/buildparameters" section into parameters; false after a CRITICAL log line.
    static bool parseBuildParameters(BuildParameters& parameters,
                                     const kx::kxVariant::kxVariantMapImpl& section);

    // The parameters the build uses, as one JSON object (sections "1-Network parameters",
    // "2-System parameters", "3-Build parameters"). URLs are in their displayable form.
    kx::kxVariant::kxVariantMapImpl getParameterReport() const;
    // Writes the report as one DEBUG line, category "backendparam", when DEBUG lines are on.
    void printToLog() const;

    std::unique_ptr<LokiHttpLogHandler> lokiLogHandler;  // made by the log configuration, if any
    kx::http::HttpUrl directoryUrl;                      // the directory server, as the caller gave it
    std::string buildId;                                 // "{xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx}"
    std::string projectId;
    std::string geometryPoolId;
    BuildParameters buildParameters;
    std::string generatorCacheFolder;  // absolute; empty: no generator cache
    std::string connectorInfo;
    std::string baseWorkingFolder;        // absolute: the working folder joined with buildId
    std::string logFolder;                // baseWorkingFolder/gen_logs
    int16_t workerCount = -1;             // worker threads of the build
    int64_t maxRamMB = 0;                 // memory limit in MiB; 0: none
    kx::http::HttpUrl connectorIndexUrl;  // the search index, as the caller gave it
};

}  // namespace tq::server
