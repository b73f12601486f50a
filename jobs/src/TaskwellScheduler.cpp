/*
 * Announces this process to a backend as a solver and withdraws it again at the end. The
 * constructor gathers the identity and capabilities that startScheduler posts; once that succeeds,
 * the scheduler listens to the event feed and starts its thread. Feed events become pending flags,
 * set under the mutex and signalled through the wait condition. Destruction runs the other way:
 * stop the thread, leave the feed, unregister.
 */
#include "jobs/TaskwellScheduler.h"

#include "gravik/kxJson2Variant.h"
#include "jobs/TaskwellGLLoader.h"
#include "jobs/TaskwellVersion.h"
#include "jobs/TaskwellWorker.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxRandomUtils.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxUUID.h"
#include "orvane/tqPerlanthNodeStatus.h"
#include "wendrel/HttpHelpers.h"
#include "wendrel/HttpPolicies.h"

namespace tq {

namespace {

// With no log instance installed this counts as enabled, so the debug messages are still built and
// handed to the log macros.
bool debugEnabled() {
    return kx::kxLog::msInstance == nullptr || kx::kxLog::IsInstanceEnabled(kx::kxLogDebug);
}

kx::kxVariant::kxVariantListImpl textList(const std::vector<std::string>& texts) {
    kx::kxVariant::kxVariantListImpl list;
    for (const std::string& text : texts) list.push_back(kx::kxVariant(text));
    return list;
}

}  // namespace

TaskwellScheduler::Parameters::Parameters() = default;
TaskwellScheduler::Parameters::~Parameters() = default;

// Zero CPU or zero memory makes the parameters invalid, as does an unusable backend URL; the other
// fields are not checked.
bool TaskwellScheduler::Parameters::isValid() const {
    return maxCpu != 0 && maxMemoryMB != 0 && backendUrl.isValid();
}

// The pool and the event feed are held by the scheduler and used again in the destructor, so both
// must outlive it. Load the OpenGL plug-in before constructing, since its report is read here once
// and not refreshed.
TaskwellScheduler::TaskwellScheduler(const Parameters& parameters_, kx::http::HttpConnectionPool& pool,
                                     tqDirectoryEventFeedListener& eventFeed_,
                                     WorkerCommandBuilder commandBuilder_,
                                     const kx::kxCancelInterfaceReadOnly* cancel)
    : commandBuilder(std::move(commandBuilder_)),
      connectionPool(pool),
      eventFeed(eventFeed_),
      parameters(parameters_),
      cancelProxy(&stopRequested, cancel),
      openGLInfo("n/a") {
    // These limits apply to both the register and the unregister request.
    connectionParameters.lowSpeedLimitBytesPerSec = 1;
    connectionParameters.requestTimeoutSec = 60;

    // Makes a random version 4 UUID: the high half of byte 6 is forced to 4 and the top two bits
    // of byte 8 to binary 10. For example, 0xB7 in byte 6 becomes 0x47 and 0xF3 in byte 8 becomes
    // 0xB3. Each scheduler object thus registers under its own id, even within one process.
    uint8_t bytes[16];
    kx::kxRandomUtils::Rand(bytes, sizeof(bytes));
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    kx::UUID::BinaryToString<kx::UUID::Digits>(bytes, solverId);

    std::set<TaskwellType> types;
    TaskwellWorker::GetRegisteredSolverTypes(types);
    for (TaskwellType type : types) {
        // An empty filter accepts every registered type; otherwise the list is the intersection. A
        // requested type that has no registered solver is dropped without a message.
        if (!parameters.supportedJobTypes.empty() && parameters.supportedJobTypes.count(type) == 0) continue;
        supportedJobTypeNames.push_back(kx::kxVariant(TaskwellTypeHelper(type).getText()));
    }

    kx::kxVariant::kxVariantMapImpl report;
    CompleteHwReportWithTaskwellSolverInfo(report);
    // Without an OpenGL map in the report, openGLInfo keeps "n/a". Otherwise it holds the version
    // and the gpu on two lines, and a missing value is replaced by the text of an empty variant,
    // so the line break is there in either case.
    auto gl = report.find("OpenGL");
    if (gl != report.end() && gl->second.isMap()) {
        const kx::kxVariant* version = gl->second.toMap()->findPath("version", '/');
        const kx::kxVariant* gpu = gl->second.toMap()->findPath("gpu", '/');
        openGLInfo = (version != nullptr ? version->toString() : kx::kxVariant().toString()) + "\n" +
                     (gpu != nullptr ? gpu->toString() : kx::kxVariant().toString());
    }
}

TaskwellScheduler::~TaskwellScheduler() {
    {
        // The flag is set and the wake sent under the mutex, so a thread that tests the flag under
        // the same mutex before waiting cannot miss the wake. The inner scope releases the lock
        // before the join; holding it would block a thread that needs the mutex to finish.
        kx::kxMutexLocker lock(mutex);
        kx::impl::storeCancelFlag(&stopRequested, true);
        waitCondition.wakeAll();
    }
    // The join has no time limit. The members the thread may use are destroyed after this body, so
    // it must have ended by then.
    waitThread(kx::kxWaitCondition::kNoTimeLimit);
    eventFeed.removeListener(this);
    // Does nothing if registration never succeeded or was already undone. The empty list names no
    // jobs to reschedule.
    unregisterScheduler(kx::kxVariant::kxVariantListImpl());
}

// Works on a copy, so the configured URL keeps its own path as a prefix. The action "register"
// gives <backend path>/api/backend/taskwellsolver/<solverId>/register.
kx::http::HttpUrl TaskwellScheduler::solverUrl(const char* action) const {
    kx::http::HttpUrl url = parameters.backendUrl;
    url.pushEncodedPath("/api/backend/taskwellsolver");
    url.pushNonEncodedPath(solverId);
    url.pushEncodedPath(action);
    return url;
}

// The status is derived from the same reasons list that is sent beside it, so the two fields
// cannot disagree.
kx::kxVariant::kxVariantMapImpl TaskwellScheduler::buildRegistrationBody() const {
    std::vector<PerlanthNodeStatusReasons> reasons;
    if (kx::kxLog::IsInstanceEnabled(kx::kxLogDebug)) reasons.push_back(PNSR_DebugLogEnabled);
    // Validation can be switched off globally (the null policy) or for the backend URL alone;
    // either one is enough to report the reason, and it is added once even if both apply.
    if (kx::http::HttpPolicies::ResolveSSLValidatePolicy(nullptr) ==
            kx::http::HttpPolicies::SSLValidateNone ||
        kx::http::HttpPolicies::ResolveSSLValidatePolicy(parameters.backendUrl.getPolicies().get()) ==
            kx::http::HttpPolicies::SSLValidateNone) {
        reasons.push_back(PNSR_SslValidationDisabled);
    }
    kx::kxVariant::kxVariantMapImpl body;
    body["displayname"] = kx::kxVariant(parameters.displayName);
    body["maxmemorymb"] = kx::kxVariant(parameters.maxMemoryMB);
    body["maxcpu"] = kx::kxVariant(parameters.maxCpu);
    body["supportedjobtypes"] = kx::kxVariant(supportedJobTypeNames);
    body["proxypublicurl"] = kx::kxVariant(parameters.proxyPublicUrl);
    body["openglinfo"] = kx::kxVariant(openGLInfo);
    body["softwareversion"] =
        kx::kxVariant(std::string(Taskwell::Version::GetDescStringMajorMinorReleaseRevision(true, true)));
    body["statusreasons"] = kx::kxVariant(textList(PerlanthNodeStatusReasonsListToStringList(reasons)));
    body["status"] =
        kx::kxVariant(PerlanthNodeStatusToString(PerlanthNodeStatusReasonsListToPerlanthNodeStatus(reasons)));
    return body;
}

// Returns true once the solver is registered, listening and running. On false, fatal tells the
// caller whether trying again makes sense, and error holds the message.
bool TaskwellScheduler::startScheduler(bool& fatal, std::string& error) {
    fatal = true;
    error.clear();
    const kx::kxVariant::kxVariantMapImpl body = buildRegistrationBody();
    if (debugEnabled()) {
        KX_LOG_DEBUG("taskwell") << "Register taskwell solver '" << parameters.displayName << "' with "
                                 << parameters.maxCpu << " CPU and "
                                 << kx::kxStringUtils::humanizeNumberGeneric(
                                        static_cast<int64_t>(parameters.maxMemoryMB * 1048576ull), 3, 1, true,
                                        true, false)
                                 << "B of RAM";
    }
    const kx::http::HttpUrl url = solverUrl("register");
    kx::http::HttpConnectionLocker connection(connectionPool, parameters.backendUrl);
    kx::http::HttpResult result;
    std::string json;
    bool sent = false;
    if (kx::json::Json2Variant::Convert(body, json, false)) {
        sent = kx::http::HttpHelpers::HttpPostJson(json, connection, url, 200, &result, &connectionParameters,
                                                   nullptr, &cancelProxy);
    }
    if (!sent) {
        // Cancellation is tested first, so a requested stop is not reported as a registration
        // error; error stays empty in that case.
        if (cancelProxy.shouldCancel()) return false;
        // A 400 or 403 means the backend refused this request, and repeating it would not help.
        // Other failures, such as a 500, clear fatal.
        fatal = result.getHttpStatus() == 400 || result.getHttpStatus() == 403;
        error = "Fail to register solver " + connection->getLastErrorMsg();
        return false;
    }
    // Set before the thread is started, because unregisterScheduler returns early without it and
    // the rollback below would then send nothing. Listening also begins before the thread runs, so
    // an event that arrives in between is kept in the pending flags.
    registered = true;
    eventFeed.addListener(this);
    if (!startThread()) {
        // Without its thread the scheduler serves nothing: undo the registration.
        eventFeed.removeListener(this);
        unregisterScheduler(kx::kxVariant::kxVariantListImpl());
        fatal = true;
        error = "Fail to register solver : cannot start the scheduler thread";
        return false;
    }
    return true;
}

// Sends at most one request per registration: the flag is cleared before posting, so a failure is
// logged and not repeated by a later call.
void TaskwellScheduler::unregisterScheduler(const kx::kxVariant::kxVariantListImpl& jobIds) {
    if (!registered) return;
    registered = false;
    const kx::http::HttpUrl url = solverUrl("unregister");
    kx::kxVariant::kxVariantMapImpl body;
    body["jobstoreschedule"] = kx::kxVariant(jobIds);
    if (debugEnabled()) {
        KX_LOG_DEBUG("taskwell") << "Unregister taskwell solver '" << parameters.displayName << "'";
    }
    kx::http::HttpConnectionLocker connection(connectionPool, parameters.backendUrl);
    kx::http::HttpResult result;
    std::string json;
    // No cancel object is passed, unlike in startScheduler: the destructor has already set
    // stopRequested, and cancelProxy would abort this request.
    if (!kx::json::Json2Variant::Convert(body, json, false) ||
        !kx::http::HttpHelpers::HttpPostJson(json, connection, url, 200, &result, &connectionParameters,
                                             nullptr, nullptr)) {
        KX_LOG_WARNING(nullptr) << "Fail to unregister solver " << connection->getLastErrorMsg();
    }
}

// Records what happened and wakes the waiting thread; the work itself is not done on the feed's
// calling thread. Events of other types are ignored.
void TaskwellScheduler::onEvent(const std::string& eventType, const kx::kxVariant::kxVariantMapImpl& payload,
                                const char*, size_t) {
    if (eventType != tqDirectoryEventFeedListener::GetEventTypeTaskwell()) return;
    auto flag = [&payload](const char* key) {
        auto found = payload.find(key);
        if (found == payload.end()) return false;
        return found->second.isBool() ? found->second.toBool() : found->second.toBool(false);
    };
    kx::kxMutexLocker lock(mutex);
    // Pending flags are only raised here, not lowered. If "canceled" arrives and then an event
    // with just "new", both flags are set; a plain assignment would lose the first. A missing key
    // counts as false.
    if (!cancelEventPending.load()) cancelEventPending.store(flag("canceled"));
    if (!newEventPending.load()) newEventPending.store(flag("new"));
    waitCondition.wakeAll();
}

}  // namespace tq
