// Meshes used more than once, read through the Assimp drivers and checked against Assimp's own
// reading of the same files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxMeshFixtures.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using kx::testsupport::AssimpFacts;

// point placed by the local transformations from spatial up to the top.
Wm4::Vector3<float> placed(const kx::kxSpatial* spatial, Wm4::Vector3<float> point) {
    // Each step applies one node's local transformation to the result of the one below, so the
    // mesh's own comes first and the root's last; another order would give another point. Only
    // local transformations are read, so nothing has to update world transformations first. A null
    // spatial gives the point back unchanged.
    for (; spatial != nullptr; spatial = spatial->GetParent()) {
        point = spatial->getLocalTransformation().ApplyForward(point, true);
    }
    return point;
}

// Registers the drivers before each test and terminates them after it. The temporary folder is a
// member, so the files a test writes there last until the fixture is destroyed, after TearDown.
class SharedMeshes : public ::testing::Test {
protected:
    void SetUp() override {
        kx::initializeKxMeshDrivers();
        mTemp = mTmp.path();
    }
    void TearDown() override { kx::terminateKxMeshDrivers(); }

    // Loads through the driver the registry chooses, with the options of a conversion.
    bool load(const std::string& path, kx::kxPointer<kx::kxNode>& root, std::string& message) {
        // Succeeds only when the driver reports success and yields exactly one object that is a
        // kxNode. root is not cleared on entry, so callers pass an empty pointer: one left from an
        // earlier load would make the final test true.
        kx::LoadMeshOptions options;
        options.generateMissingNormals = true;
        options.keepInstanceDefinitions = true;
        // Takes what follows the last dot and lower-cases it, so teapot_instancenodes.DAE asks for
        // the driver of "dae".
        std::string extension = path.substr(path.find_last_of('.') + 1);
        for (char& c : extension) c = char(tolower(c));
        kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver(extension, options);
        if (driver == nullptr) {
            message = "no driver";
            return false;
        }
        std::vector<kx::kxPointer<kx::kxObject>> objects;
        const bool ok = driver->loadMeshes(objects, path, nullptr, options);
        // The driver's first message is passed on even after a successful load, so a non-empty
        // message is no sign of failure; the returned bool is.
        message = driver->getMessages().empty() ? "" : driver->getMessages().front();
        if (ok && objects.size() == 1) root = kx::DynamicCast<kx::kxNode>(objects[0].get());
        return ok && root;
    }

    kxtest::TempFolder mTmp{"kxshared"};
    std::string mTemp;
};

// Three sources are held against each other: the numbers in the table, Assimp's reading of the
// file, and the scene the driver builds. The table is compared with Assimp first, so a wrong
// expectation shows up before the driver is judged.
TEST_F(SharedMeshes, EveryUseIsAnInstanceOfOneDefinitionPlacedAsInTheFile) {
    std::string error;
    const std::string gltf = mTemp + "/five.gltf", collada = mTemp + "/shared.dae";
    ASSERT_TRUE(kx::testsupport::writeInstancedGltf(gltf, error)) << error;
    ASSERT_TRUE(kx::testsupport::writeSharedCollada(collada, error)) << error;
    const std::string models = std::string(KX_ASSIMP_MODELS) + "/";
    struct Case {
        std::string file;
        // The file's own numbers (its JSON or XML): uses of meshes by nodes, meshes used more than
        // once, triangles of the meshes in use, each once.
        size_t uses;
        size_t sharedMeshes;
        size_t distinctTriangles;
    };
    // The teapot has two uses and one shared mesh, so both uses are of that mesh and its 1024
    // triangles count once. The duck has one use and nothing shared, so it must come out without
    // instance metadata.
    const Case cases[] = {
        {gltf, 5, 1, kx::testsupport::kInstancedGltfTriangles},
        {collada, 5, 2, 1 + 2 + 3},
        {models + "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", 115, 19, 75730},
        {models + "Collada/teapot_instancenodes.DAE", 2, 1, 1024},
        {models + "Collada/duck.dae", 1, 0, 4212},
    };
    // Four points that do not lie in one plane: an affine transformation is fixed by where it
    // takes them, so agreement on these means agreement everywhere, within the tolerance.
    const Wm4::Vector3<float> probes[] = {
        {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.3f, -0.7f, 1.1f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        AssimpFacts facts;
        ASSERT_TRUE(kx::testsupport::readAssimpFacts(c.file, facts, error)) << error;
        ASSERT_EQ(facts.uses.size(), c.uses);
        EXPECT_EQ(facts.sharedMeshes, c.sharedMeshes);
        EXPECT_EQ(facts.distinctTriangles, c.distinctTriangles);

        kx::kxPointer<kx::kxNode> root;
        ASSERT_TRUE(load(c.file, root, error)) << error;
        // The top node is unplaced: its own placement would reach no part of a conversion.
        EXPECT_TRUE(root->getLocalTransformation().IsIdentity());
        const std::vector<const kx::kxTriMesh*> meshes = kx::testsupport::meshesOf(root);
        // The loop pairs meshes[i] with facts.uses[i], so the counts must match before any
        // indexing, and both lists must be in the same order. The parent's name, compared below,
        // shows when they are not.
        ASSERT_EQ(meshes.size(), facts.uses.size());
        std::map<unsigned, size_t> usesOf;
        for (const kx::testsupport::AssimpMeshUse& use : facts.uses) ++usesOf[use.mesh];
        std::map<unsigned, const kx::kxTriMesh*> firstOf;
        std::set<const kx::kxInstanceDefId*> definitions;
        // Meshes are told apart by the addresses of their vertex and index buffers; a pair adds
        // its triangles to distinct only the first time it is met.
        std::set<std::pair<const void*, const void*>> buffers;
        size_t distinct = 0;
        for (size_t i = 0; i < meshes.size(); ++i) {
            const kx::testsupport::AssimpMeshUse& use = facts.uses[i];
            const kx::kxTriMesh& mesh = *meshes[i];
            SCOPED_TRACE(use.node);
            ASSERT_NE(mesh.GetParent(), nullptr);
            EXPECT_EQ(mesh.GetParent()->GetName(), use.node);
            EXPECT_EQ(size_t(mesh.GetTriangleQuantity()), use.triangles);
            if (buffers.emplace(mesh.getVBuffer(), mesh.getIBuffer()).second) distinct += use.triangles;

            // One definition per mesh used more than once, none for a mesh used once.
            const kx::kxInstanceMetaData* instance = mesh.getMetadata<kx::kxInstanceMetaData>();
            // A reference into the map: operator[] inserts null for a mesh not met before, and the
            // next line fills that entry. On a first use the comparisons with first are therefore
            // of the mesh with itself.
            const kx::kxTriMesh*& first = firstOf[use.mesh];
            if (first == nullptr) first = &mesh;
            if (usesOf[use.mesh] == 1) {
                EXPECT_EQ(instance, nullptr);
            } else {
                ASSERT_NE(instance, nullptr);
                ASSERT_NE(instance->getDefinition(), nullptr);
                EXPECT_EQ(instance->getDefinition()->instanceCount, usesOf[use.mesh]);
                EXPECT_EQ(instance->getDefinition()->kind, uint32_t(kx::kxInstanceDefId::KindNone));
                definitions.insert(instance->getDefinition());
                const kx::kxInstanceMetaData* firstInstance = first->getMetadata<kx::kxInstanceMetaData>();
                ASSERT_NE(firstInstance, nullptr);
                // Compared by address: equal contents in two separate definitions would not do.
                EXPECT_EQ(instance->getDefinition(), firstInstance->getDefinition());
                EXPECT_EQ(mesh.GetName(), first->GetName());
            }
            EXPECT_EQ(mesh.getVBuffer(), first->getVBuffer());
            EXPECT_EQ(mesh.getIBuffer(), first->getIBuffer());

            // Placed as Assimp places the node.
            for (const Wm4::Vector3<float>& probe : probes) {
                const Wm4::Vector3<float> got = placed(&mesh, probe);
                for (int row = 0; row < 3; ++row) {
                    // placement is stored row by row, four doubles a row, with the translation in
                    // the fourth.
                    const double* m = use.placement + 4 * row;
                    const double want = m[0] * probe[0] + m[1] * probe[1] + m[2] * probe[2] + m[3];
                    // The tolerance grows with the value, as the scene holds floats: 1e-4 near
                    // zero, about 0.01 at 100.
                    EXPECT_NEAR(got[row], want, 1e-4 * (1.0 + std::fabs(want)));
                }
            }
        }
        // The loop shows that uses of one mesh agree; these counts show the converse, that
        // different meshes share neither a definition nor a pair of buffers.
        EXPECT_EQ(definitions.size(), c.sharedMeshes);
        EXPECT_EQ(buffers.size(), usesOf.size());
        EXPECT_EQ(distinct, c.distinctTriangles);
    }
}

}  // namespace
