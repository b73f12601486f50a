/*
 * Starts and stops the built-in mesh drivers, with one counter deciding which of the repeated
 * start and stop calls do the work. sDrivers owns the driver objects while kxIoManager holds plain
 * pointers to them, so registration follows creation and removal precedes deletion. The three
 * library lifetimes are given the same pair of functions.
 */
#include <assimp/version.h>

#include <memory>
#include <string>
#include <vector>

#include "kxMeshDrivers/kxAssimpMeshDrivers.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxOcctMeshDrivers.h"
#include "kxMeshDrivers/kxPlmXmlMeshDriver.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxSceneGraph.h"
#include "kxSystem/kxLibInit.h"

namespace kx {

namespace {

// Objects in one source file are built in order and destroyed in reverse, so the counter and
// sDrivers exist before the three lifetimes and outlast them.
impl::LibInitCounter sMeshDriversInitCounter("meshdrivers", true);
std::vector<std::unique_ptr<kxCoreMeshDriver>> sDrivers;  // registered while started, in order
impl::LibraryLifetime sMeshLibrary("meshlibrary", initializeKxMeshDrivers, terminateKxMeshDrivers);
impl::LibraryLifetime sVrmlDrivers("vrmlmeshdrivers", initializeKxMeshDrivers, terminateKxMeshDrivers);
impl::LibraryLifetime sFbxLibrary("fbxlibrary", initializeKxMeshDrivers, terminateKxMeshDrivers);

}  // namespace

void initializeKxMeshDrivers() {
    if (!sMeshDriversInitCounter.incrementInitCounter()) {
        return;
    }
    // Must come before the registration loop, which dereferences kxIoManager::msInstance and so
    // needs it to be set.
    initializeKxSceneGraph();
    sDrivers.emplace_back(new kxObjMeshDriver());
    sDrivers.emplace_back(new kxVrmlMeshDriver());
    sDrivers.emplace_back(new kxColladaMeshDriver());
    sDrivers.emplace_back(new kxCtMeshDriver());
    sDrivers.emplace_back(new kxFBXMeshDriver());
    sDrivers.emplace_back(new step::StepMeshDriver());
    sDrivers.emplace_back(new GltfMeshDriver());
    sDrivers.emplace_back(new StlMeshDriver());
    sDrivers.emplace_back(new kxPlmXmlMeshDriver());
    for (const auto& driver : sDrivers) {
        kxIoManager::registerDriver(kxIoManager::msInstance->meshDrivers, driver.get(), true);
    }
    impl::RegisterThirdPartyLibVersionInfo("assimp", std::to_string(aiGetVersionMajor()) + "." +
                                                         std::to_string(aiGetVersionMinor()) + "." +
                                                         std::to_string(aiGetVersionPatch()));
}

void terminateKxMeshDrivers() {
    if (!sMeshDriversInitCounter.decrementInitCounter()) {
        return;
    }
    impl::UnRegisterThirdPartyLibVersionInfo("assimp");
    // Without an instance there is no list to leave, and the drivers are simply destroyed.
    if (kxIoManager::msInstance != nullptr) {
        for (const auto& driver : sDrivers) {
            kxIoManager::unregisterDriver(kxIoManager::msInstance->meshDrivers, driver.get());
        }
    }
    // Deletes the drivers, so it must follow unregistering, or the manager's list would keep
    // dangling pointers. The scene graph goes last, mirroring the start.
    sDrivers.clear();
    terminateKxSceneGraph();
}

void initializeKxMeshLibrary() { sMeshLibrary.initialize(); }
void terminateKxMeshLibrary() { sMeshLibrary.terminate(); }
void initializeVrmlMeshDrivers() { sVrmlDrivers.initialize(); }
void terminateVrmlMeshDrivers() { sVrmlDrivers.terminate(); }
void initializeFBXLibrary() { sFbxLibrary.initialize(); }
void terminateFBXLibrary() { sFbxLibrary.terminate(); }

}  // namespace kx
