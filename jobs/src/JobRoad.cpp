// The job road: start, solve, consolidate and finalise one job; and the finalisation body.

#include <cmath>

#include "gravik/kxJson2Variant.h"
#include "jobs/InitJobMultipartParser.h"
#include "jobs/TaskwellWorker.h"
#include "kxOpenSSL/kxJwt.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"
#include "kxSystem/kxStringUtils.h"
#include "orvane/tqPerlanthUrlAuthenticator.h"
#include "wendrel/HttpConnection.h"
#include "wendrel/HttpHelpers.h"
#include "wendrel/MultiPartBuilder.h"

namespace tq {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

// For job id 42 and the action start, the backend URL is extended by
// /api/backend/taskwell/42/start. The id is pushed as non-encoded text, so that special characters
// in it are escaped and cannot add path segments of their own.
kx::http::HttpUrl jobUrl(const kx::http::HttpUrl& backendUrl, const std::string& jobId, const char* action) {
    kx::http::HttpUrl url(backendUrl);
    url.pushEncodedPath("/api/backend/taskwell");
    url.pushNonEncodedPath(jobId);
    url.pushEncodedPath(action);
    return url;
}

// Gives null unless debug logging is on, so whoever receives the watcher, the solver included, has
// to accept a null pointer.
std::unique_ptr<kx::MemoryAndCpuWatcher> startDebugWatcher() {
    std::unique_ptr<kx::MemoryAndCpuWatcher> watcher;
    if (kx::kxLog::msInstance != nullptr && kx::kxLog::msInstance->isEnabled(kx::kxLogDebug)) {
        watcher.reset(new kx::MemoryAndCpuWatcher());
        watcher->startWatching(125, 0, 0, 0);
    }
    return watcher;
}

void stamp(kx::MemoryAndCpuWatcher* watcher, const char* label) {
    if (watcher) watcher->stampReference(label);
}

// Adds averages per item and the raw counters to the statistics. With a peak of 1024 MiB, 10000 ms
// elapsed and 512 distinct geometry instances, memorypeakmbpergeometryinstance is 2 and
// timemspergeometryinstance about 19.5. The time runs from roadStart, so it covers the retrieval
// of the job as well as the solving.
void recordSolvingStats(const TaskwellWorker::SolvingStats& s, int64_t peakBytes, int64_t roadStart,
                        Map& stats) {
    const double peakMiB = static_cast<double>(peakBytes) * (1.0 / 1048576.0);
    const double elapsed = static_cast<double>(kx::kxSystemUtils::GetTimeBaseMs() - roadStart);
    const struct {
        const char* suffix;
        uint64_t divisor;
    } perItem[] = {{"pergeometryinstance", s.distinctGeometryInstanceUsed},
                   {"pergeometryinstancetrl", s.geometryInstanceTriangles},
                   {"persourcemodel", s.distinctSourceModelUsed},
                   {"persourcemodeltrl", s.distinctSourceModelTriangles}};
    for (const auto& item : perItem) {
        // Without items there is no average: the two keys are left out instead of holding an
        // infinite value. The counters below are written even when they are zero.
        if (item.divisor == 0) continue;
        stats[std::string("memorypeakmb") + item.suffix] = kx::kxVariant(peakMiB / item.divisor);
        stats[std::string("timems") + item.suffix] = kx::kxVariant(elapsed / item.divisor);
    }
    const struct {
        const char* key;
        uint64_t value;
    } counters[] = {{"distinctsourcemodelused", s.distinctSourceModelUsed},
                    {"distinctgeometryinstanceused", s.distinctGeometryInstanceUsed},
                    {"networksourcemodelfetchcount", s.networkSourceModelFetchCount},
                    {"networksourcemodelfetchbytes", s.networkSourceModelFetchBytes},
                    {"memorycachesourcemodelfetchcount", s.memoryCacheSourceModelFetchCount},
                    {"memorycachesourcemodelfetchbytes", s.memoryCacheSourceModelFetchBytes},
                    {"diskcachesourcemodelfetchcount", s.diskCacheSourceModelFetchCount},
                    {"diskcachesourcemodelfetchbytes", s.diskCacheSourceModelFetchBytes},
                    {"memorycacheentries", s.memoryCacheEntries},
                    {"memorycachebytes", s.memoryCacheBytes},
                    {"diskcacheentries", s.diskCacheEntries},
                    {"diskcachebytes", s.diskCacheBytes}};
    for (const auto& counter : counters) stats[counter.key] = kx::kxVariant(counter.value);
}

void endProcessing(kx::MemoryAndCpuWatcher* watcher) {
    stamp(watcher, "End of processing");
    if (watcher && (kx::kxLog::msInstance == nullptr || kx::kxLog::msInstance->isEnabled(kx::kxLogDebug))) {
        KX_LOG_DEBUG("perf") << "\n" << watcher->getUsageAsAsciiTable();
    }
}

}  // namespace

// What consolidateResults gave.
struct TaskwellWorker::Consolidation {
    // sizeAfter is the length of the data as uploaded and sizeBefore its length before packing.
    // Both are reported, under different names, so they must not be swapped.
    uint64_t sizeAfter = 0;
    uint64_t sizeBefore = 0;
    std::string sha256;
    std::string md5;
    std::string encoding;
    std::string extension;
    std::set<std::string> extensions;
    int64_t fileCount = 0;
    // A raw pointer that is never deleted here. finalizeJob keeps the solver alive for as long as
    // the device may have to be read.
    kx::kxIoDevice* device = nullptr;
};

// Returns true when the backend has accepted the final report, even one that tells of a failure,
// and also when the job was cancelled. Once the job is retrieved, a step that fails sets failed
// and the steps after it are skipped, but control still goes on to finalizeJob, which is how the
// backend learns of the failure. An unusable dump folder is the exception and returns at once.
bool TaskwellWorker::processJob() {
    // Declared before the solver and so destroyed after it: the solver holds a raw pointer to the
    // watcher and may stamp it from its destructor.
    std::unique_ptr<kx::MemoryAndCpuWatcher> watcher = startDebugWatcher();
    const kx::kxProcess process = kx::kxProcess::GetCurrentProcess();
    Map stats = startStatistics(process);
    SolvingStats solvingStats;
    const int64_t roadStart = kx::kxSystemUtils::GetTimeBaseMs();
    Map info;
    std::unique_ptr<kx::kxIoDevice> payload;
    uint64_t payloadLength = 0;
    // Without a retrieved job there is nothing to finalize, so this is a plain return.
    if (!retrieveJob(watcher.get(), info, payload, payloadLength)) return false;

    std::unique_ptr<TaskwellSolverInterface> solver;
    Consolidation consolidation;
    TaskwellType type = TaskwellType_None;
    bool failed = !readJobType(info, type, stats);
    if (!failed) {
        // Must come before the next two steps, because it replaces jobInfo as a whole and would
        // wipe what they write there.
        readJobIdentity(info);
        if (!prepareDebugDumpFolder()) return false;
        failed = !readDataSession(info);
    }
    // The chain of "failed ||" runs each step only if the ones before it succeeded. The solver is
    // therefore never dereferenced while null: createSolver returns true only with an instance in
    // place.
    failed = failed || !createSolver(type, watcher.get(), solver);
    failed =
        failed || !solveJob(*solver, watcher.get(), std::move(payload), payloadLength, solvingStats, stats);
    failed = failed || !consolidateJob(*solver, watcher.get(), consolidation, stats);

    if (exitingCancelled(watcher.get())) {
        // Both kinds of cancellation lead here. If the job itself was cancelled the flag is false,
        // even when the caller asked to stop as well.
        stoppedByCaller = !isJobCancelled();
        solver.reset();
        return true;
    }
    // Has to precede finalizeJob, since the statistics travel inside the final report.
    recordEndStatistics(process, failed, solvingStats, roadStart, stats);
    // Also reached when createSolver was skipped, so it has to cope with a signal that was never
    // started.
    stopLifeSignal();
    const bool accepted = finalizeJob(failed, consolidation, watcher.get(), solver, stats);
    // After an accepted report the solver is already gone and this does nothing; after a refused
    // one it is destroyed here, before the usage table is logged.
    solver.reset();
    endProcessing(watcher.get());
    return accepted;
}

kx::kxVariant::kxVariantMapImpl TaskwellWorker::startStatistics(const kx::kxProcess& process) const {
    Map stats;
    stats["memorylimitmb"] = kx::kxVariant(maxMemoryMB);
    stats["timelimitms"] = kx::kxVariant(maxTimeSec * 1000);
    int64_t currentBytes = 0, peakBytes = 0;
    process.getMemoryStatistics(currentBytes, peakBytes);
    // The shift by 20 turns bytes into whole MiB and drops the remainder: 157286400 bytes give
    // 150.
    stats["memorystartmb"] = kx::kxVariant(static_cast<int64_t>(currentBytes >> 20));
    return stats;
}

// Posts the start request and lets the parser fill info, payload and payloadLength while the reply
// streams in. Status 200 alone does not count as success: the multipart body must be complete and
// the payload as long as declared. On false the outputs may be partly filled and must not be used.
bool TaskwellWorker::retrieveJob(kx::MemoryAndCpuWatcher* watcher, kx::kxVariant::kxVariantMapImpl& info,
                                 std::unique_ptr<kx::kxIoDevice>& payload, uint64_t& payloadLength) {
    stamp(watcher, "Retrieve Job");
    const kx::http::HttpUrl url = jobUrl(backendUrl, jobId, "start");
    kx::http::HttpConnectionLocker connection(connectionPool, url);
    Map body;
    body["workermarker"] = kx::kxVariant(workerMarker);
    kx::http::HttpHeaders replyHeaders;
    std::vector<char> workBuffer;
    InitJobMultipartParser parser(replyHeaders, workBuffer, workingFolder, info, payload, payloadLength);
    // The parser passes this folder to the payload buffer for swapping, so it is made before the
    // first byte can arrive.
    kx::kxDirUtils::MkpathUtf8(workingFolder);
    std::string json;
    kx::http::HttpResult result(&parser, &replyHeaders);
    bool started = kx::json::Json2Variant::Convert(body, json, false) &&
                   kx::http::HttpHelpers::HttpPostJson(json, connection, url, 200, &result,
                                                       &connectionParameters, nullptr, &cancelSource);
    // Read now, while the locker still holds the connection; the checks below replace the text
    // with their own when the transfer went well but the content did not.
    std::string failure = started ? std::string() : connection->getLastErrorMsg();
    if (started && !parser.isAllDataConsumed()) {
        started = false;
        failure = "incomplete start reply";
    }
    // The solver reads the declared length: it must be what arrived.
    if (started && payload && parser.getReceivedPayloadBytes() != payloadLength) {
        started = false;
        failure = "jobdata x-perlanth-data-length " + std::to_string(payloadLength) + " but " +
                  std::to_string(parser.getReceivedPayloadBytes()) + " bytes received";
    }
    if (!started) {
        // A request stopped on purpose also ends up here, and it is not logged as an error.
        if (!cancelSource.shouldCancel()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to retrieve job informations " << failure;
        }
        return false;
    }
    return true;
}

// Both statistics are written before the result is returned, so the report of a job with an
// unknown type still carries them. The text abc, if unknown, is recorded as "Unknown enum value
// (abc) of" plus the name of the enum.
bool TaskwellWorker::readJobType(const kx::kxVariant::kxVariantMapImpl& info, TaskwellType& type,
                                 kx::kxVariant::kxVariantMapImpl& stats) {
    std::string typeText = info.textAt("type");
    const bool typeKnown = TaskwellTypeFromString(typeText, type);
    if (!typeKnown) typeText = "Unknown enum value (" + typeText + ") of " + __EnumTypeNameOf_TaskwellType;
    stats["type"] = kx::kxVariant(typeText);
    stats["waittimems"] = kx::kxVariant(info.integerAt("waittimems"));
    if (!typeKnown) {
        KX_LOG_CRITICAL(nullptr) << "Unexpected job type " << typeText << " (" << static_cast<unsigned>(type)
                                 << ")";
        publicErrors.push_back("Unexpected job type");
    }
    return typeKnown;
}

void TaskwellWorker::readJobIdentity(const kx::kxVariant::kxVariantMapImpl& info) {
    // Starts from an empty JobInfo, so that a field this job does not set cannot keep the value of
    // an earlier one.
    jobInfo = JobInfo();
    jobInfo.jobId = jobId;
    jobInfo.resName = info.textAt("resname");
    jobInfo.directorySessionId = info.textAt("directorysessionid");
}

bool TaskwellWorker::prepareDebugDumpFolder() {
    // When debug mode is off this counts as success, and the debug options in jobInfo keep their
    // defaults.
    if (!debugOptions.isDebugModeEnabled(static_cast<WorkerDebugFlags>(0xFFFFFFFFu))) return true;
    const std::string folder = kx::kxDirUtils::JoinPath(debugOptions.getDumpFolder(), jobId);
    jobInfo.debugOptions.setDebugMode(debugOptions.getDebugMode());
    jobInfo.debugOptions.setDumpFolder(folder);
    if (!kx::kxDirUtils::MkpathUtf8(folder)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to create debug dump folder " << folder;
        return false;
    }
    std::string error;
    // The folder is named after the job id, so another run of the same job finds the earlier
    // dumps; they are removed to keep the runs apart.
    if (!kx::kxDirUtils::ClearFolderUtf8(folder, false, &error, nullptr)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to clear debug dump folder " << folder << " : " << error;
        return false;
    }
    return true;
}

// A job without a data session is valid: the URLs then stay unset, which initWorkingSetSolver and
// downloadStaticFiles test before use. With a session, a refused proxy or API key makes the result
// false, but the remaining fields are still filled in.
bool TaskwellWorker::readDataSession(const kx::kxVariant::kxVariantMapImpl& info) {
    const Map* session = info.valueAt("datasession").toMap();
    if (session == nullptr) return true;
    bool ok = true;
    jobInfo.dataSessionId = session->textAt("datasessionid");
    jobInfo.renewDataSessionTokenBeforeTs = session->integerAt("renewdatasessiontokenbeforets");
    jobInfo.dataSessionToken.set(session->textAt("datasessiontoken"));
    const std::string token = session->textAt("datasessiontoken");
    Map scratchHeader;
    // The claims are extracted without a signature check; downloadStaticFiles takes the pool,
    // build and rights ids of its URL from them.
    kx::jwt::Verifier::ExtractJwtContentNoValidation(token.data(), token.size(), scratchHeader,
                                                     jobInfo.dataSessionTokenContentMap);
    jobInfo.dataSessionBackendUrl = backendUrl;
    jobInfo.dataSessionBackendUrl->addAuthenticator(std::unique_ptr<kx::http::HttpAuthenticatorInterface>(
        new PerlanthUrlAuthenticator(jobInfo.dataSessionToken)));
    if (localProxyPort == 0) {
        jobInfo.proxyBackendUrl = kx::http::HttpUrl(session->textAt("proxybackendurl"));
    } else {
        jobInfo.proxyBackendUrl = kx::http::HttpUrl();
        jobInfo.proxyBackendUrl->setScheme("http");
        jobInfo.proxyBackendUrl->setHost("127.0.0.1");
        jobInfo.proxyBackendUrl->setPort(localProxyPort);
        jobInfo.proxyBackendUrl->pushEncodedPath("/proxy");
    }
    // Credentials and data-session tokens go to the proxy.
    if (!jobInfo.proxyBackendUrl->mayCarryCredentials()) {
        KX_LOG_CRITICAL(nullptr) << "Refuse the proxy url '" << jobInfo.proxyBackendUrl->toDisplayableUrl()
                                 << "' : credentials go to https, or to plain http on a loopback host only";
        // publicErrors is sent to the backend by buildResultInfo, so it gets a general text while
        // the URL goes to the log only.
        publicErrors.push_back("Bad backend configuration");
        ok = false;
    } else {
        jobInfo.proxyBackendUrl->addAuthenticatorsFrom(*jobInfo.dataSessionBackendUrl);
        if (jobInfo.dataSessionBackendUrl->hasCredentials() && !applyProxyApiKey(*session)) ok = false;
        jobInfo.proxyBackendUrl->setPolicies(jobInfo.dataSessionBackendUrl->getPolicies());
    }
    jobInfo.buildProperties = zq::zqBuildProperties();
    const Map* properties = session->valueAt("buildproperties").toMap();
    // A session without build properties is initialised from an empty map, so the optional member
    // is set for each job that has a data session.
    jobInfo.buildProperties->initFromMap(properties != nullptr ? *properties : Map());
    return ok;
}

// Finds the factory for the type and connects the new solver to this worker. The life signal is
// started before the lookup, so it is running even when false is returned; processJob stops it
// ahead of the final report.
bool TaskwellWorker::createSolver(TaskwellType type, kx::MemoryAndCpuWatcher* watcher,
                                  std::unique_ptr<TaskwellSolverInterface>& solver) {
    startLifeSignal();
    stamp(watcher, "Create Solver");
    const SolverFactory factory = FindSolverFactory(type);
    // The type is a known one at this point, as readJobType has accepted it; null means that this
    // worker has no solver for it.
    if (factory == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Unexpected job type " << TaskwellTypeLogForm(type)
                                 << " worker could not handle it";
        publicErrors.push_back("Unexpected job type");
        return false;
    }
    solver.reset(factory());
    if (!solver) {
        KX_LOG_CRITICAL(nullptr) << "Fail to instanciate solver for " << TaskwellTypeLogForm(type);
        publicErrors.push_back("Unexpected job type");
        return false;
    }
    // Must happen before solve(): it gives the solver its worker and the flag through which it
    // learns that the job was cancelled.
    solver->setWorker(*this, jobCancelled);
    return true;
}

bool TaskwellWorker::solveJob(TaskwellSolverInterface& solver, kx::MemoryAndCpuWatcher* watcher,
                              std::unique_ptr<kx::kxIoDevice> payload, uint64_t payloadLength,
                              SolvingStats& solvingStats, kx::kxVariant::kxVariantMapImpl& stats) {
    const int64_t solveStart = kx::kxSystemUtils::GetTimeBaseMs();
    KX_LOG_INFO("taskwell") << "Start solving [job " << jobId << "]";
    stamp(watcher, "Start solving");
    // Set before solve() and left in place afterwards, so the watcher has to outlive the solver.
    solver.memoryAndCpuWatcher = watcher;
    if (!solver.solve(std::move(payload), payloadLength, solvingStats)) {
        // A solver stopped by a cancellation also returns false, and that is not reported as an
        // error of its own.
        if (!solver.shouldCancel()) publicErrors.push_back("Solver return an error");
        return false;
    }
    const int64_t solveMs = kx::kxSystemUtils::GetTimeBaseMs() - solveStart;
    stats["solvetimems"] = kx::kxVariant(solveMs);
    // The value is a fraction of the limit: 30000 ms under a limit of 120 s gives 0.25. A limit of
    // zero or less gives 0 and avoids the division.
    stats["timelimitusepercent"] =
        kx::kxVariant(maxTimeSec > 0 ? static_cast<double>(solveMs) / (maxTimeSec * 1000.0) : 0.0);
    return true;
}

bool TaskwellWorker::consolidateJob(TaskwellSolverInterface& solver, kx::MemoryAndCpuWatcher* watcher,
                                    Consolidation& c, kx::kxVariant::kxVariantMapImpl& stats) {
    const int64_t consolidateStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (!solver.consolidateResults(c.sizeAfter, c.sizeBefore, c.sha256, c.md5, c.encoding, c.extension,
                                   c.extensions, c.fileCount, c.device)) {
        // Drops a pointer that a failed consolidation may have left, so that no partial result can
        // be queued for upload.
        c.device = nullptr;
        return false;
    }
    stats["consolidatetimems"] = kx::kxVariant(kx::kxSystemUtils::GetTimeBaseMs() - consolidateStart);
    stats["resultsizebeforepackingb"] = kx::kxVariant(c.sizeBefore);
    stats["resultsizeafterpackingb"] = kx::kxVariant(c.sizeAfter);
    stats["resultextlist"] = kx::kxVariant(kx::kxVariant::kxVariantListImpl(c.extensions));
    stats["resultfilecount"] = kx::kxVariant(c.fileCount);
    // Size after packing divided by size before: 250 out of 1000 bytes gives 0.25, and smaller
    // means better packed. An empty result gives 0 instead of dividing by zero.
    stats["resultcompressionratio"] = kx::kxVariant(
        c.sizeBefore == 0 ? 0.0 : static_cast<double>(c.sizeAfter) / static_cast<double>(c.sizeBefore));
    stamp(watcher, "Job result consolidated");
    return true;
}

// Covers both reasons to leave early, the job being cancelled and the caller asking the worker to
// stop. processJob asks once, after the last solving step and before any report is sent.
bool TaskwellWorker::exitingCancelled(kx::MemoryAndCpuWatcher* watcher) {
    stamp(watcher, "Start finalizing");
    KX_LOG_INFO("taskwell") << "Exiting job " << jobId;
    return isJobCancelled() || cancelSource.shouldCancel();
}

// Memory figures are recorded for failed jobs too, but the solving figures only after success, as
// a solver that gave up may have filled them in part. The peak is again a fraction of its limit:
// 512 MiB under a limit of 2048 gives 0.25.
void TaskwellWorker::recordEndStatistics(const kx::kxProcess& process, bool failed,
                                         const SolvingStats& solvingStats, int64_t roadStart,
                                         kx::kxVariant::kxVariantMapImpl& stats) const {
    int64_t currentBytes = 0, peakBytes = 0;
    process.getMemoryStatistics(currentBytes, peakBytes);
    stats["memorypeakmb"] = kx::kxVariant(static_cast<int64_t>(peakBytes >> 20));
    stats["memoryendmb"] = kx::kxVariant(static_cast<int64_t>(currentBytes >> 20));
    stats["memorylimitpeakusepercent"] = kx::kxVariant(
        maxMemoryMB > 0 ? static_cast<double>(peakBytes) / (static_cast<double>(maxMemoryMB) * 1048576.0)
                        : 0.0);
    if (!failed) recordSolvingStats(solvingStats, peakBytes, roadStart, stats);
}

// Once more as a failure when a successful upload is refused.
bool TaskwellWorker::finalizeJob(bool failed, const Consolidation& consolidation,
                                 kx::MemoryAndCpuWatcher* watcher,
                                 std::unique_ptr<TaskwellSolverInterface>& solver,
                                 kx::kxVariant::kxVariantMapImpl& stats) {
    // A failed job is posted once. A successful one whose upload is refused gets an extra entry in
    // publicErrors and a second post, this time as a failure without data. True means that one of
    // the posts was accepted, so it can also follow a job reported as failed; failed is a local
    // copy and processJob does not see it change.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (postFinalize(failed, consolidation, stats)) {
            // Destroyed only after the post was accepted, because until then consolidation.device
            // may still be read.
            solver.reset();
            stamp(watcher, "Solver destroyed");
            return true;
        }
        if (failed) break;
        publicErrors.push_back("Fail to upload result");
        failed = true;
    }
    return false;
}

// Also updates stats, which is shared by both attempts: succeeded is overwritten by the second one
// and errortype is added. Consolidation figures recorded earlier stay in the statistics even if
// the upload was refused.
kx::kxVariant::kxVariantMapImpl TaskwellWorker::buildResultInfo(bool failed,
                                                                const Consolidation& consolidation,
                                                                kx::kxVariant::kxVariantMapImpl& stats) {
    Map resultInfo;
    resultInfo["workermarker"] = kx::kxVariant(workerMarker);
    resultInfo["succeeded"] = kx::kxVariant(!failed);
    stats["succeeded"] = kx::kxVariant(!failed);
    if (failed) {
        resultInfo["msg"] = kx::kxVariant(kx::kxStringUtils::join(publicErrors, "\n"));
        stats["errortype"] = kx::kxVariant(std::string("worker error"));
        KX_LOG_WARNING(nullptr) << "Processing of job " << jobId << " failed with error "
                                << kx::kxStringUtils::join(publicErrors, ", ");
    } else {
        resultInfo["resultext"] = kx::kxVariant(consolidation.extension);
        resultInfo["rescompression"] = kx::kxVariant(consolidation.encoding);
        // This is the size before packing; the length of the bytes actually sent goes into the
        // header of the data part.
        resultInfo["resfilesize"] = kx::kxVariant(consolidation.sizeBefore);
    }
    // Comes last because it takes the statistics as they are now; entries added to stats later
    // would not reach the report.
    resultInfo["stats"] = kx::kxVariant(stats);
    return resultInfo;
}

// Sends one multipart request: the JSON report and, for a success with a device, the result data.
// The whole body is built again on each call, so the second attempt shares nothing with the first
// except stats and publicErrors.
bool TaskwellWorker::postFinalize(bool failed, const Consolidation& consolidation,
                                  kx::kxVariant::kxVariantMapImpl& stats) {
    const Map resultInfo = buildResultInfo(failed, consolidation, stats);
    std::string json;
    kx::json::Json2Variant::Convert(resultInfo, json, false);
    kx::http::MultiPartBuilder body{std::string()};
    kx::http::HttpHeaders infoHeaders;
    infoHeaders.setHeaderValue("content-type", "application/json; charset=utf-8");
    body.queueSrcBuffer(json.data(), json.size(), "jobresultinfo", nullptr, infoHeaders);
    if (!failed && consolidation.device != nullptr) {
        kx::http::HttpHeaders dataHeaders;
        dataHeaders.setHeaderValue("content-type", "application/octet-stream");
        // The length and the digests describe the packed bytes, since those are what the device
        // delivers.
        dataHeaders.setHeaderValue("x-perlanth-data-length", std::to_string(consolidation.sizeAfter));
        dataHeaders.setHeaderValue("Digest", "md5=" + consolidation.md5 + ",sha256=" + consolidation.sha256);
        body.queueSrcDevice(*consolidation.device, "jobresultdata", nullptr, dataHeaders);
    }
    kx::http::HttpHeaders requestHeaders;
    // The boundary comes from the body builder, so the header has to be generated from the same
    // object that is posted.
    requestHeaders.setHeaderValue("Content-Type",
                                  body.generateContentTypeHeaderValueWithBoundary("form-data"));
    requestHeaders.setHeaderValue("content-encoding", "identity");
    const kx::http::HttpUrl url = jobUrl(backendUrl, jobId, "finalize");
    kx::http::HttpConnectionLocker connection(connectionPool, url);
    kx::http::HttpResult result;
    if (kx::http::HttpHelpers::HttpPost(connection, url, body, 200, &result, &connectionParameters,
                                        &requestHeaders, &cancelSource)) {
        return true;
    }
    // A 404 is taken to mean that the backend no longer has this job, so the job is marked as
    // cancelled instead of logging an error. Other failures are logged unless the caller stopped
    // the request.
    if (result.getHttpStatus() == 404) {
        setJobCancelled();
    } else if (!cancelSource.shouldCancel()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to update job " << connection->getLastErrorMsg();
    }
    return false;
}

}  // namespace tq
