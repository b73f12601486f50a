#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "kxCadFixtures.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxMeshDrivers/kxOcctMeshDrivers.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxWorldUnitsMetaData.h"

namespace {

using kx::testsupport::CadFormat;

class CadDrivers : public ::testing::Test {
protected:
    void SetUp() override {
        kx::initializeKxMeshDrivers();
        kx::initializeCoreTechno("", true, true);
        char pattern[] = "/tmp/kxcadXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mFolder = pattern;
    }
    void TearDown() override {
        kx::terminateCoreTechno();
        kx::terminateKxMeshDrivers();
        std::system(("rm -rf " + mFolder).c_str());
    }
    kx::kxPointer<kx::kxNode> load(const std::string& path, std::list<std::string>& messages) {
        const std::string extension = path.substr(path.find_last_of('.') + 1);
        kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver(extension, kx::LoadMeshOptions());
        std::vector<kx::kxPointer<kx::kxObject>> objects;
        const bool ok =
            driver != nullptr && driver->loadMeshes(objects, path, nullptr, kx::LoadMeshOptions());
        if (driver != nullptr) messages = driver->getMessages();
        return ok && objects.size() == 1
                   ? kx::kxPointer<kx::kxNode>(kx::DynamicCast<kx::kxNode>(objects[0].get()))
                   : nullptr;
    }
    std::string mFolder;
};

TEST_F(CadDrivers, StepAssemblyWithOnePartTwice) {
    for (const char* extension : {"step"}) {
        const std::string path = mFolder + "/assembly." + extension;
        std::string error;
        ASSERT_TRUE(kx::testsupport::writeCadAssembly(
            path, std::string(extension) == "step" ? CadFormat::Step : CadFormat::Iges, 1, 2, error))
            << error;
        std::list<std::string> messages;
        kx::kxPointer<kx::kxNode> root = load(path, messages);
        ASSERT_TRUE(root) << extension << " " << (messages.empty() ? "" : messages.front());
        EXPECT_EQ(root->GetName(), "assembly");
        ASSERT_NE(root->getMetadata<kx::kxWorldUnitsMetaData>(), nullptr);
        EXPECT_EQ(root->getMetadata<kx::kxWorldUnitsMetaData>()->getFactor(), 0.001);
        ASSERT_EQ(root->GetQuantity(), 1) << extension;
        const kx::kxNode* assembly = kx::DynamicCast<kx::kxNode>(root->GetChild(0));
        ASSERT_NE(assembly, nullptr);
        const kx::kxInstanceDefId* assemblyDefinition =
            assembly->getMetadata<kx::kxInstanceMetaData>()->getDefinition();
        EXPECT_EQ(assemblyDefinition->kind, uint32_t(kx::kxInstanceDefId::KindAssembly)) << extension;
        ASSERT_EQ(assembly->GetQuantity(), 2) << extension;
        const kx::kxNode* first = kx::DynamicCast<kx::kxNode>(assembly->GetChild(0));
        const kx::kxNode* second = kx::DynamicCast<kx::kxNode>(assembly->GetChild(1));
        ASSERT_TRUE(first && second);
        const kx::kxInstanceDefId* part = first->getMetadata<kx::kxInstanceMetaData>()->getDefinition();
        EXPECT_EQ(part, second->getMetadata<kx::kxInstanceMetaData>()->getDefinition()) << extension;
        EXPECT_EQ(part->kind, uint32_t(kx::kxInstanceDefId::KindPart));
        EXPECT_EQ(part->metadata.at("Name").toString(), "Bolt") << extension;
        // Millimetres whatever the file's unit; the second instance 100 mm further along x.
        const Wm4::Vector3<float> shift = second->Local.GetTranslate() - first->Local.GetTranslate();
        EXPECT_NEAR(shift[0], 100.0f, 1e-3f) << extension;
        ASSERT_EQ(first->GetQuantity(), 1);
        const kx::kxTriMesh* a = kx::DynamicCast<kx::kxTriMesh>(first->GetChild(0));
        const kx::kxTriMesh* b = kx::DynamicCast<kx::kxTriMesh>(second->GetChild(0));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->getVBuffer(), b->getVBuffer());
        EXPECT_EQ(a->GetTriangleQuantity(), 12) << extension;
        float maxZ = 0;
        for (int i = 0; i < a->getVBuffer()->GetVertexQuantity(); ++i) {
            maxZ = std::max(maxZ, a->getVBuffer()->Position3(i)[2]);
        }
        EXPECT_NEAR(maxZ, 30.0f, 1e-3f) << extension;
        ASSERT_NE(a->getMaterialState(), nullptr) << extension;
        EXPECT_NEAR(a->getMaterialState()->Diffuse[0], 1.0f, 1e-3f);
        EXPECT_NEAR(a->getMaterialState()->Diffuse[1], 0.0f, 1e-3f);
    }
}

// IGES keeps no assembly structure: the two instances come back as one part holding both boxes.
TEST_F(CadDrivers, IgesAssemblyComesBackFlat) {
    const std::string path = mFolder + "/assembly.igs";
    std::string error;
    ASSERT_TRUE(kx::testsupport::writeCadAssembly(path, CadFormat::Iges, 1, 2, error)) << error;
    std::list<std::string> messages;
    kx::kxPointer<kx::kxNode> root = load(path, messages);
    ASSERT_TRUE(root) << (messages.empty() ? "" : messages.front());
    EXPECT_EQ(root->getMetadata<kx::kxWorldUnitsMetaData>()->getFactor(), 0.001);
    ASSERT_EQ(root->GetQuantity(), 1);
    const kx::kxNode* part = kx::DynamicCast<kx::kxNode>(root->GetChild(0));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getMetadata<kx::kxInstanceMetaData>()->getDefinition()->kind,
              uint32_t(kx::kxInstanceDefId::KindPart));
    ASSERT_EQ(part->GetQuantity(), 1);
    const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(part->GetChild(0));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetTriangleQuantity(), 24);
    float maxX = 0;
    for (int i = 0; i < mesh->getVBuffer()->GetVertexQuantity(); ++i) {
        maxX = std::max(maxX, mesh->getVBuffer()->Position3(i)[0]);
    }
    EXPECT_NEAR(maxX, 110.0f, 1e-3f);  // written in metres, read in millimetres
}

TEST_F(CadDrivers, CadKitSagAndAngleAndStartState) {
    const std::string path = mFolder + "/box.brep";
    std::string error;
    ASSERT_TRUE(kx::testsupport::writeCadAssembly(path, CadFormat::Brep, 1, 1, error)) << error;
    kx::kxCtMeshDriver* kit = nullptr;
    for (kx::kxCoreMeshDriver* driver : kx::kxIoManager::msInstance->meshDrivers) {
        if (auto* found = dynamic_cast<kx::kxCtMeshDriver*>(driver)) kit = found;
    }
    ASSERT_NE(kit, nullptr);
    kx::kxCtMeshDriver::TesselationParameters minimum, maximum;
    minimum.sag = 0.001;
    maximum.sag = 0.01;  // the box's diagonal / 1000 = 0.0374: clamped
    maximum.angle = 20.0;
    kit->setTesselationParameters(minimum, maximum);
    std::list<std::string> messages;
    ASSERT_TRUE(load(path, messages)) << (messages.empty() ? "" : messages.front());
    EXPECT_EQ(kit->getLastUsedTesselationParameters().sag, 0.01);
    EXPECT_EQ(kit->getLastUsedTesselationParameters().angle, 20.0);
    kx::terminateCoreTechno();
    EXPECT_FALSE(load(path, messages));
    EXPECT_EQ(messages, std::list<std::string>{"CAD kit is not started"});
    kx::initializeCoreTechno("", true, true);
}

TEST_F(CadDrivers, BrokenCadFiles) {
    const std::string garbage = mFolder + "/garbage.";
    for (const char* extension : {"step", "iges", "brep", "wrl"}) {
        const std::string path = garbage + extension;
        FILE* file = fopen(path.c_str(), "w");
        fputs("this is not a CAD file\n", file);
        fclose(file);
        std::list<std::string> messages;
        EXPECT_FALSE(load(path, messages)) << extension;
        EXPECT_FALSE(messages.empty()) << extension;
    }
}

}  // namespace
