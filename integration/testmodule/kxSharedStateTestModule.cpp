// A module opened at run time by the tests: reports the base system's state as it sees it.
#include <map>
#include <string>

#include "kxSystem/kxLibInit.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxSystem.h"

#define KX_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

KX_MODULE_ENTRY const void* kxSharedStateLogInstance() { return kx::kxLog::msInstance; }

KX_MODULE_ENTRY int kxSharedStateInitCount() { return kx::getKxSystemInitCount(); }

KX_MODULE_ENTRY void kxSharedStateStart() { kx::initializeKxSystem(kx::InitTypeLibrary, false); }

KX_MODULE_ENTRY void kxSharedStateStop() { kx::terminateKxSystem(); }

// Whether the register of library versions holds name.
KX_MODULE_ENTRY bool kxSharedStateHasVersion(const char* name) {
    return kx::impl::GetThirdPartyLibVersionInfos().count(name) != 0;
}
