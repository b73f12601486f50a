// The worker object, the solver registry and the solver's services to the worker.

#include "jobs/TaskwellWorker.h"

#include <map>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxUUID.h"

namespace tq {

namespace {

// The registry: written while the plug-in initialises, before any reader.
std::map<TaskwellType, TaskwellWorker::SolverFactory>& registry() {
    // Built on the first call, so a registration can never run before the map exists.
    static std::map<TaskwellType, TaskwellWorker::SolverFactory> sRegistry;
    return sRegistry;
}

kx::http::HttpConnectionParameters workerConnectionParameters() {
    kx::http::HttpConnectionParameters parameters;
    parameters.lowSpeedLimitBytesPerSec = 1;
    parameters.requestTimeoutSec = 60;
    return parameters;
}

}  // namespace

std::string NewTimeOrderedUuidText() { return kx::UUID::Create<kx::UUID::TimeOrdered, kx::UUID::Digits>(); }

// Only composes the working folder's path; the folder itself is not created here. The fresh id
// gives each worker its own subfolder of tmpFolder, so the clearing in the destructor does not
// reach the files of other workers sharing tmpFolder.
TaskwellWorker::TaskwellWorker(const kx::http::HttpUrl& backendUrl_, const std::string& jobId_,
                               uint64_t maxCpu_, uint64_t maxMemoryMB_, uint64_t maxTimeSec_,
                               const std::string& tmpFolder, const WorkerDebugOptions& debugOptions_,
                               const kx::kxCancelInterfaceReadOnly* cancel, uint16_t localProxyPort_)
    : connectionParameters(workerConnectionParameters()),
      backendUrl(backendUrl_),
      jobId(jobId_),
      maxCpu(maxCpu_),
      maxMemoryMB(maxMemoryMB_),
      maxTimeSec(maxTimeSec_),
      cancelSource(cancel),
      workerMarker(kx::UUID::Create<kx::UUID::Random, kx::UUID::Digits>()),
      workingFolder(tmpFolder + "/" + NewTimeOrderedUuidText()),
      localProxyPort(localProxyPort_),
      debugOptions(debugOptions_) {}

TaskwellWorker::~TaskwellWorker() {
    // The life signal stops first, before the folder is cleared and the members are destroyed.
    stopLifeSignal();
    std::string error;
    // A failure is only logged, since a destructor has no result to hand back.
    if (!kx::kxDirUtils::ClearFolderUtf8(workingFolder, true, &error, nullptr)) {
        KX_LOG_WARNING(nullptr) << "Fail to clear tmp folder " << workingFolder << " " << error;
    }
}

void TaskwellWorker::setProxyApiKeySecrets(const std::string& passPhrase, const std::string& saltSuffix) {
    proxyApiKeyPassPhrase = passPhrase;
    proxyApiKeySaltSuffix = saltSuffix;
}

// Registering a type again replaces its factory instead of failing.
void TaskwellWorker::RegisterSolver(TaskwellType type, SolverFactory factory) { registry()[type] = factory; }

void TaskwellWorker::GetRegisteredSolverTypes(std::set<TaskwellType>& types) {
    types.clear();
    for (const auto& entry : registry()) types.insert(entry.first);
}

// Returns null for an unregistered type, so the result needs a check before it is called. Looking
// up with find adds no empty entry, which GetRegisteredSolverTypes would then list as a registered
// type.
TaskwellWorker::SolverFactory TaskwellWorker::FindSolverFactory(TaskwellType type) {
    auto found = registry().find(type);
    return found != registry().end() ? found->second : nullptr;
}

void TaskwellWorker::ClearRegisteredSolvers() { registry().clear(); }

// ---- solver interface ----

using Solver = TaskwellWorker::TaskwellSolverInterface;

const std::string Solver::__EnumTypeNameOf_PublicErrorEnum =
    "tq::TaskwellWorker::TaskwellSolverInterface::PublicErrorEnum";
// These names are the text setSolverErrorMessage adds to the public errors, so renaming one
// changes what readers of that list receive.
const kx::EnumNameTable<int32_t> Solver::__EnumToStringMapOf_PublicErrorEnum =
    kx::buildEnumNameTable<int32_t>(
        "InternalError = 0, FailToParsePayload, FailToAllocateResources, FailToRetrieveResources, "
        "ProcessingError, "
        "FailToConsolidateResult");

Solver::TaskwellSolverInterface() = default;

Solver::~TaskwellSolverInterface() = default;

// Must run before setSolverErrorMessage or onProgressChanged, which use the worker pointer without
// a check. The worker is held by address and has to outlive that use; the flag is passed on by
// address too, so give it a lasting variable, not a temporary.
void Solver::setWorker(TaskwellWorker& owner, const bool& cancelFlag) {
    worker = &owner;
    setSharedCancelFlag(&cancelFlag);
    setParentCancelInterface(&owner.getCancelSource());
}

// Only the code's name goes into the public errors, while the detailed message stays in the log.
// Repeated calls append, so the same name can appear more than once.
void Solver::setSolverErrorMessage(PublicErrorEnum code, const std::string& message) {
    const kx::EnumHelperInterface<PublicErrorEnum, __EnumTypeNameOf_PublicErrorEnum,
                                  __EnumToStringMapOf_PublicErrorEnum>
        name(code);
    worker->editPublicErrors().push_back(name.getText());
    KX_LOG_CRITICAL(nullptr) << "[job " << worker->getJobId() << "] " << name.getText() << " " << message;
}

void Solver::onProgressChanged(double progress) {
    const double scaled = progress * 1000.0;
    // Progress is kept in whole thousandths, rounded down: 0.4567 becomes 456. The test for zero
    // or less keeps a negative value from wrapping to a huge unsigned number.
    worker->setProgress(scaled <= 0.0 ? 0u : static_cast<uint32_t>(static_cast<int64_t>(scaled)));
}

}  // namespace tq
