/*
 * Starts and stops the mesh drivers around each test and checks the list from which a loader is
 * chosen. The fixture's start and stop calls come in pairs, and between them both tests read the
 * shared list through kxIoManager::msInstance. One test fixes the drivers' order, the extensions
 * offered and the driver chosen; the other nests a second start and stop inside the fixture's
 * pair. The order matters, since a driver is later referred to by its index.
 */
#include <gtest/gtest.h>

#include <map>

#include "kxMeshDrivers/kxAssimpMeshDrivers.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxMeshDrivers/kxOcctMeshDrivers.h"
#include "kxMeshDrivers/kxPlmXmlMeshDriver.h"
#include "kxSceneGraph/kxIoManager.h"

namespace {

class MeshDriversRegistry : public ::testing::Test {
protected:
    void SetUp() override { kx::initializeKxMeshDrivers(); }
    void TearDown() override { kx::terminateKxMeshDrivers(); }
};

TEST_F(MeshDriversRegistry, NineDriversOneAnswerOfTwoPerExtension) {
    const auto& drivers = kx::kxIoManager::msInstance->meshDrivers;
    ASSERT_EQ(drivers.size(), 9u);
    EXPECT_NE(dynamic_cast<kx::kxObjMeshDriver*>(drivers[0]), nullptr);
    EXPECT_NE(dynamic_cast<kx::kxVrmlMeshDriver*>(drivers[1]), nullptr);
    EXPECT_NE(dynamic_cast<kx::kxColladaMeshDriver*>(drivers[2]), nullptr);
    EXPECT_NE(dynamic_cast<kx::kxCtMeshDriver*>(drivers[3]), nullptr);
    EXPECT_NE(dynamic_cast<kx::kxFBXMeshDriver*>(drivers[4]), nullptr);
    EXPECT_NE(dynamic_cast<kx::step::StepMeshDriver*>(drivers[5]), nullptr);
    EXPECT_NE(dynamic_cast<kx::GltfMeshDriver*>(drivers[6]), nullptr);
    EXPECT_NE(dynamic_cast<kx::StlMeshDriver*>(drivers[7]), nullptr);
    EXPECT_NE(dynamic_cast<kx::kxPlmXmlMeshDriver*>(drivers[8]), nullptr);

    std::set<std::string> extensions;
    kx::kxMeshManager::getLoadExtensions(extensions);
    EXPECT_EQ(extensions,
              (std::set<std::string>{"brep", "brp", "dae", "fbx", "glb", "gltf", "iges", "igs", "obj",
                                     "plmxml", "step", "stl", "stp", "vrml", "wrl", "xml"}));
    const kx::LoadMeshOptions options;
    for (const std::string& extension : extensions) {
        // Counts the drivers that answer 2 for the extension, so that two drivers never compete
        // with that answer. For "xml" no driver gives it, yet drivers[8] is chosen below: a lesser
        // answer is enough when there is no 2.
        int twos = 0;
        for (const kx::kxCoreMeshDriver* driver : drivers) {
            twos += driver->canLoad({nullptr, extension}, options) == 2 ? 1 : 0;
        }
        EXPECT_EQ(twos, extension == "xml" ? 0 : 1) << extension;
    }
    EXPECT_EQ(kx::kxMeshManager::chooseLoadDriver("xml", options), drivers[8]);
    for (const char* extension : {"3ds", "ply"}) {  // Assimp reads them, the drivers do not
        EXPECT_EQ(kx::kxMeshManager::chooseLoadDriver(extension, options), nullptr) << extension;
    }
    EXPECT_EQ(kx::kxMeshManager::chooseLoadDriver("STL", options), nullptr);  // extensions are lower case
}

TEST_F(MeshDriversRegistry, CountedStartKeepsOneRegistration) {
    kx::initializeKxMeshDrivers();
    EXPECT_EQ(kx::kxIoManager::msInstance->meshDrivers.size(), 9u);
    // This stop pairs with the start in the test, not with the fixture's, so the list must still
    // be full afterwards.
    kx::terminateKxMeshDrivers();
    EXPECT_EQ(kx::kxIoManager::msInstance->meshDrivers.size(), 9u);
}

}  // namespace
