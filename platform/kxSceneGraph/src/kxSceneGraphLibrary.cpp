#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxSceneGraph.h"
#include "kxSystem/kxLibInit.h"
#include "kxSystem/kxSystem.h"

namespace kx {

kxIoManager* kxIoManager::msInstance = nullptr;

namespace {
impl::LibInitCounter sSceneGraphInitCounter("scenegraph", true);
}  // namespace

void initializeKxSceneGraph() {
    if (!sSceneGraphInitCounter.incrementInitCounter()) {
        return;
    }
    initializeKxSystem(InitTypeLibrary, false);
    kxIoManager::msInstance = new kxIoManager();
}

void terminateKxSceneGraph() {
    if (!sSceneGraphInitCounter.decrementInitCounter()) {
        return;
    }
    delete kxIoManager::msInstance;
    kxIoManager::msInstance = nullptr;
    terminateKxSystem();
}

}  // namespace kx
