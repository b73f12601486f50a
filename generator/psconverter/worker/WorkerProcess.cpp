/*
 * Runs a conversion job loop, or a query of loadable extensions, with the process-wide mesh-driver
 * registry cut down to a fixed set of driver types. The drivers taken out wait in a list held by
 * the caller, and the same list must go to reregisterDrivers to restore them. Start-up comes
 * before the cut, and kit termination after the restore.
 */
#include "generator/psconverter/worker/WorkerProcess.h"

#include <vector>

#include "generator/psconverter/worker/StructureFileConverterWorker.h"
#include "kxMeshDrivers/kxAssimpMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxMeshDrivers/kxOcctMeshDrivers.h"
#include "kxMeshDrivers/kxPlmXmlMeshDriver.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq {
namespace psconverter {

namespace {

bool isConversionDriver(const kx::kxCoreMeshDriver* driver) {
    // A null pointer fails every cast and so counts as no conversion driver; a class derived from
    // a listed one passes.
    return dynamic_cast<const kx::kxObjMeshDriver*>(driver) != nullptr ||
           dynamic_cast<const kx::kxVrmlMeshDriver*>(driver) != nullptr ||
           dynamic_cast<const kx::kxColladaMeshDriver*>(driver) != nullptr ||
           dynamic_cast<const kx::kxCtMeshDriver*>(driver) != nullptr ||
           dynamic_cast<const kx::kxFBXMeshDriver*>(driver) != nullptr ||
           dynamic_cast<const kx::step::StepMeshDriver*>(driver) != nullptr ||
           dynamic_cast<const kx::GltfMeshDriver*>(driver) != nullptr ||
           dynamic_cast<const kx::StlMeshDriver*>(driver) != nullptr ||
           dynamic_cast<const kx::kxPlmXmlMeshDriver*>(driver) != nullptr;
}

void applyLogLevel(const std::string& level) {
    kx::kxLog* log = kx::kxLog::msInstance;
    if (log == nullptr) return;
    if (level == "TRACE") {
        log->setMinimumLevel(kx::kxLogTrace);
    } else if (level == "DEBUG") {
        log->setMinimumLevel(kx::kxLogDebug);
    } else {
        // Matching is exact, so "INFO", "debug" and an empty text all end here.
        log->setMinimumLevel(kx::kxLogInfo);
    }
}

}  // namespace

void keepConversionDrivers(std::list<kx::kxCoreMeshDriver*>& removed) {
    if (kx::kxIoManager::msInstance == nullptr) return;
    std::vector<kx::kxCoreMeshDriver*>& registry = kx::kxIoManager::msInstance->meshDrivers;
    // The walk needs a copy because unregistering changes the registry. Going backwards, A X B Y
    // with X and Y unwanted fills removed with Y, X; reregisterDrivers takes from the back, so the
    // registry ends as A B X Y.
    const std::vector<kx::kxCoreMeshDriver*> copy = registry;
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
        if (isConversionDriver(*it)) continue;
        removed.push_back(*it);
        kx::kxIoManager::unregisterDriver(registry, *it);
    }
}

void reregisterDrivers(std::list<kx::kxCoreMeshDriver*>& removed) {
    while (!removed.empty()) {
        kx::kxCoreMeshDriver* driver = removed.back();
        removed.pop_back();
        // Without a manager the entry is dropped, so the loop still empties the list.
        if (driver != nullptr && kx::kxIoManager::msInstance != nullptr) {
            kx::kxIoManager::registerDriver(kx::kxIoManager::msInstance->meshDrivers, driver, true);
        }
    }
}

int initializeWorkerProcess(const std::string& logLevel) {
    kx::loadCoreTechnoInterface("");
    applyLogLevel(logLevel);
    if (kx::kxLog::msInstance != nullptr) kx::kxLog::msInstance->setEchoToConsole(false);
    return kx::initializeCoreTechno(kx::kxSystemUtils::GetProgramFolder() + "/bin", true, true) ? 0 : 240;
}

int Worker(const std::string& communicationId, uint64_t maxThreadCount, const std::string& logLevel) {
    const int code = initializeWorkerProcess(logLevel);
    if (code != 0) {
        // The registry is still whole here, so there is nothing to put back.
        kx::terminateCoreTechno();
        return code;
    }
    std::list<kx::kxCoreMeshDriver*> removed;
    keepConversionDrivers(removed);
    {
        // The inner scope destroys the worker while the registry is still narrowed and the kit has
        // not been terminated.
        server::structure::StructureFileConverterWorker worker(communicationId, maxThreadCount);
        while (!worker.hasFinished()) worker.processWorker(1);
    }
    reregisterDrivers(removed);
    kx::terminateCoreTechno();
    return 0;
}

int GetSupportedFileExt(std::set<std::string>& extensions) {
    kx::loadCoreTechnoInterface("");
    if (kx::kxLog::msInstance != nullptr) kx::kxLog::msInstance->setEchoToConsole(false);
    std::list<kx::kxCoreMeshDriver*> removed;
    keepConversionDrivers(removed);
    kx::kxMeshManager::getLoadExtensions(extensions);
    reregisterDrivers(removed);
    return 0;
}

}  // namespace psconverter
}  // namespace tq
