/*
 * Forwards CAD file loading to a separate readers module and keeps the start count and interface
 * object of the CAD kit. Each driver's loadMeshes clears its messages, refuses a device, asks
 * readers() for the module's function table and calls the function for its format; the first such
 * request loads the module. kxCtMeshDriver also wants the kit started by initializeCoreTechno,
 * while the STEP and VRML drivers do not. The kit state is guarded by sKitMutex, the module state
 * by a call_once flag.
 */
#include "kxMeshDrivers/kxOcctMeshDrivers.h"

#include <dlfcn.h>

#include <Standard_Version.hxx>
#include <memory>
#include <mutex>

#include "kxCadReaders.h"
#include "kxSystem/kxLibInit.h"
#include "kxSystem/kxLogObject.h"

namespace kx {

namespace {

// ---- CAD kit state

std::mutex sKitMutex;
int sKitStarts = 0;                           // initializeCoreTechno minus terminateCoreTechno
std::unique_ptr<kxCoreTechnoInterface> sKit;  // loaded interface, null when unloaded

// The answer holds only for the moment of the call, as the lock is released before the caller goes
// on to load.
bool kitStarted() {
    std::lock_guard<std::mutex> lock(sKitMutex);
    return sKitStarts > 0;
}

// ---- The readers' module, loaded once from this library's folder and kept to the process end

const meshdrivers::CadReaders* sReaders = nullptr;
// Written only inside the call_once of readers() and read after it, as sReaders is, so neither
// needs a lock.
std::string sReadersError;

// Asks dladdr which library holds this very function, because the module is looked for beside that
// library.
void loadReaders() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&loadReaders), &info) == 0 || info.dli_fname == nullptr) {
        sReadersError = "Fail to find the folder of the CAD readers";
        return;
    }
    const std::string library(info.dli_fname);
    const size_t slash = library.find_last_of('/');
    // The slash is kept: in "/opt/lib/a.so" the last one is at 8, so substr(0, 9) gives
    // "/opt/lib/" and the module name follows directly.
    const std::string path =
        (slash == std::string::npos ? std::string() : library.substr(0, slash + 1)) + KX_CAD_READERS_MODULE;
    // RTLD_NOW makes an unresolved symbol fail here, with a message, and not in the middle of a
    // load; RTLD_LOCAL keeps the module's symbols out of the lookup of libraries loaded later. The
    // handle stays open because sReaders comes from the module.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        sReadersError = "Fail to load the CAD readers: " + std::string(error != nullptr ? error : path);
        return;
    }
    using Entry = const meshdrivers::CadReaders* (*)();
    const Entry entry = reinterpret_cast<Entry>(dlsym(handle, KX_CAD_READERS_ENTRY));
    sReaders = entry != nullptr ? entry() : nullptr;
    if (sReaders == nullptr) {
        sReadersError = "Fail to load the CAD readers: no entry " KX_CAD_READERS_ENTRY " in " + path;
    }
}

// The readers, or null with the reason in error.
const meshdrivers::CadReaders* readers(std::string& error) {
    // A failed load is remembered too: loadReaders returns normally, so the flag is set and later
    // calls give the same error without a new try.
    static std::once_flag once;
    std::call_once(once, loadReaders);
    error = sReadersError;
    return sReaders;
}

}  // namespace

// ---- CAD kit

bool initializeCoreTechno(const std::string& /*folder*/, bool /*withAnnotations*/, bool /*withFonts*/) {
    std::lock_guard<std::mutex> lock(sKitMutex);
    if (sKitStarts++ == 0) {
        impl::RegisterThirdPartyLibVersionInfo("opencascade", OCC_VERSION_COMPLETE);
    }
    return true;
}

void terminateCoreTechno() {
    std::lock_guard<std::mutex> lock(sKitMutex);
    // A call without a matching start changes nothing: two starts and three terminates count 1, 2,
    // 1, 0, 0, and the version entry goes at the second terminate.
    if (sKitStarts > 0 && --sKitStarts == 0) {
        impl::UnRegisterThirdPartyLibVersionInfo("opencascade");
    }
}

void printCtVersion() { KX_LOG_INFO(nullptr) << "CAD kit: Open CASCADE " << OCC_VERSION_COMPLETE; }

bool loadCoreTechnoInterface(const std::string& /*path*/) {
    std::lock_guard<std::mutex> lock(sKitMutex);
    // A repeated load keeps the object, so pointers handed out by getCoreTechnoInterface stay
    // valid until unloadCoreTechnoInterface.
    if (!sKit) {
        sKit.reset(new kxCoreTechnoInterface{OCC_VERSION_COMPLETE});
    }
    return true;
}

kxCoreTechnoInterface* getCoreTechnoInterface() {
    std::lock_guard<std::mutex> lock(sKitMutex);
    return sKit.get();
}

void unloadCoreTechnoInterface() {
    std::lock_guard<std::mutex> lock(sKitMutex);
    sKit.reset();
}

kxCtMeshDriver::kxCtMeshDriver() { mLoadExtensions = {"igs", "iges", "brep", "brp"}; }

void kxCtMeshDriver::setTesselationParameters(const TesselationParameters& minimum,
                                              const TesselationParameters& maximum) {
    mMinimum = minimum;
    mMaximum = maximum;
}

bool kxCtMeshDriver::loadMeshes(std::vector<kxPointer<kxObject>>& objects, const std::string& path,
                                kxIoDevice* device, const LoadMeshOptions& options) {
    clearMessages();
    if (device != nullptr) {
        addMessage("Loading from a device is not supported");
        return false;
    }
    if (!kitStarted()) {
        addMessage("CAD kit is not started");
        return false;
    }
    std::string error;
    const meshdrivers::CadReaders* cad = readers(error);
    if (cad == nullptr) {
        addMessage(error);
        return false;
    }
    return cad->loadCt(*this, objects, path, options);
}

// ---- STEP

namespace step {

StepMeshDriver::StepMeshDriver() { mLoadExtensions = {"stp", "step"}; }

bool StepMeshDriver::loadMeshes(std::vector<kxPointer<kxObject>>& objects, const std::string& path,
                                kxIoDevice* device, const LoadMeshOptions& options) {
    clearMessages();
    if (device != nullptr) {
        addMessage("Loading from a device is not supported");
        return false;
    }
    std::string error;
    const meshdrivers::CadReaders* cad = readers(error);
    if (cad == nullptr) {
        addMessage(error);
        return false;
    }
    return cad->loadStep(*this, objects, path, options);
}

}  // namespace step

// ---- VRML

kxVrmlMeshDriver::kxVrmlMeshDriver() { mLoadExtensions = {"wrl", "vrml"}; }

bool kxVrmlMeshDriver::loadMeshes(std::vector<kxPointer<kxObject>>& objects, const std::string& path,
                                  kxIoDevice* device, const LoadMeshOptions& options) {
    clearMessages();
    if (device != nullptr) {
        addMessage("Loading from a device is not supported");
        return false;
    }
    std::string error;
    const meshdrivers::CadReaders* cad = readers(error);
    if (cad == nullptr) {
        addMessage(error);
        return false;
    }
    return cad->loadVrml(*this, objects, path, options);
}

}  // namespace kx
