#include "kxSystem/kxSystem.h"

#include "kxSystem/kxLibInit.h"
#include "kxSystem/kxLog.h"

namespace kx {

namespace {
impl::LibInitCounter sKxSystemInitCounter("kxsystem", true);
InitType sInitType = InitTypeLibrary;  // type of the first start of the current run
bool sOwnsLog = false;                 // this layer created the process-wide log
}  // namespace

void initializeKxSystem(InitType type, bool installLog) {
    if (!sKxSystemInitCounter.incrementInitCounter()) {
        return;
    }
    sInitType = type;
    if (installLog && kxLog::msInstance == nullptr) {
        kxLog::createInstance(true);
        sOwnsLog = true;
    }
}

void terminateKxSystem() {
    if (!sKxSystemInitCounter.decrementInitCounter()) {
        return;
    }
    if (sOwnsLog) {
        kxLog::destroyInstance();
        sOwnsLog = false;
    }
    sInitType = InitTypeLibrary;
}

int getKxSystemInitCount() { return sKxSystemInitCounter.getCount(); }

InitType getKxSystemInitType() { return sInitType; }

}  // namespace kx
