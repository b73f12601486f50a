/*
 * Loads mesh files from disk through the driver that kxMeshManager picks for an extension, and
 * checks the scenes that come back. Some inputs are sample models under KX_ASSIMP_MODELS; the
 * large binary STLs are generated into a temporary folder, so their expected corners can be worked
 * out from the facet number or read back with Assimp. The fixture initializes the drivers before
 * each test and terminates them after it, and a driver may only be chosen in between. Scenes are
 * inspected either by summing them up with collect or by comparing vertex and index buffers
 * element by element.
 */
#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxMeshFixtures.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxWorldUnitsMetaData.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

// The buffers are a set of addresses, so a buffer used by several meshes counts once, and fewer
// buffers than meshes means sharing. The normals flag stays true for a scene without meshes, so it
// says something only together with a triangle count.
struct SceneFacts {
    size_t nodes = 0;
    size_t meshes = 0;
    size_t triangles = 0;
    std::set<const kx::kxVertexBuffer*> buffers;
    bool normals = true;
};

// Walks the scene with its own stack instead of recursion, so a deep scene does not use up the
// call stack. A node reached through two parents is counted twice, which is how shared meshes
// show. Results are added to facts, so pass a fresh one for each scene; the buffer pointers in it
// are valid only while the scene lives.
void collect(const kx::kxSpatial* spatial, SceneFacts& facts) {
    std::vector<const kx::kxSpatial*> pending{spatial};
    while (!pending.empty()) {
        const kx::kxSpatial* node = pending.back();
        pending.pop_back();
        ++facts.nodes;
        if (const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node)) {
            ++facts.meshes;
            facts.triangles += size_t(mesh->GetTriangleQuantity());
            facts.buffers.insert(mesh->getVBuffer());
            facts.normals = facts.normals && mesh->getVBuffer()->GetAttributes().GetNormalChannels() == 3;
        }
        if (const kx::kxNode* group = kx::DynamicCast<kx::kxNode>(node)) {
            for (int i = 0; i < group->GetQuantity(); ++i) {
                if (group->GetChild(i) != nullptr) pending.push_back(group->GetChild(i));
            }
        }
    }
}

// A binary STL of count facets: facet(t, values) gives facet t's normal, then its three corners.
template <class Facet>
bool writeBinaryStl(const std::string& path, uint32_t count, const Facet& facet,
                    const std::string& headerText = "binary", uint16_t attribute = 0) {
    // The file is an 80-byte header, a 4-byte count and 50 bytes for each facet, so 340,000 facets
    // take 84 + 17,000,000 bytes.
    std::ofstream out(path, std::ios::binary);
    char header[80] = {};
    // Text longer than 80 bytes is cut, and shorter text is followed by zeros.
    std::memcpy(header, headerText.data(), std::min(headerText.size(), sizeof header));
    out.write(header, 80);
    out.write(reinterpret_cast<const char*>(&count), 4);
    char record[50] = {};
    for (uint32_t t = 0; t < count; ++t) {
        // The array is not initialized, so the facet callback must fill all twelve floats.
        float values[12];
        facet(t, values);
        std::memcpy(record, values, sizeof values);
        // The twelve floats take bytes 0 to 47 of the record, and the attribute takes the last
        // two.
        std::memcpy(record + 48, &attribute, 2);
        out.write(record, 50);
    }
    return out.good();
}

class RealFiles : public ::testing::Test {
protected:
    void SetUp() override { kx::initializeKxMeshDrivers(); }
    // The test body has returned by now, so scenes held by its local pointers are released before
    // the drivers are terminated.
    void TearDown() override { kx::terminateKxMeshDrivers(); }

    // Loads through the driver the registry chooses for the file's extension.
    bool load(const std::string& relative, kx::kxPointer<kx::kxNode>& root,
              std::list<std::string>& messages) {
        const std::string path = std::string(KX_ASSIMP_MODELS) + "/" + relative;
        // The registry is asked with the extension in lower case and without its dot:
        // "OBJ/box.obj" gives "obj".
        std::string extension = path.substr(path.find_last_of('.') + 1);
        for (char& c : extension) c = char(tolower(c));
        kx::LoadMeshOptions options;
        options.generateMissingNormals = true;
        options.keepInstanceDefinitions = true;
        kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver(extension, options);
        if (driver == nullptr) {
            messages.push_back("no driver");
            return false;
        }
        std::vector<kx::kxPointer<kx::kxObject>> objects;
        const bool ok = driver->loadMeshes(objects, path, nullptr, options);
        messages = driver->getMessages();
        // Anything but exactly one loaded object leaves root as it was, and load then returns
        // false even if the driver succeeded. Because root is not cleared here, callers pass an
        // empty pointer.
        if (ok && objects.size() == 1) {
            root = kx::DynamicCast<kx::kxNode>(objects[0].get());
        }
        return ok && root;
    }
};

TEST_F(RealFiles, AssimpAndVrmlModels) {
    struct Case {
        const char* file;
        size_t minTriangles;
        double metresPerUnit;  // 0: no unit metadata
    };
    // The triangle counts are lower bounds, not exact values. For the FBX model, 100 centimetres
    // per unit is 1 metre, hence 1.0.
    const Case cases[] = {
        {"glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", 100000, 1.0},
        {"OBJ/box.obj", 12, 0.0},
        {"STL/Spider_binary.stl", 1000, 0.0},
        {"Collada/duck.dae", 4000, 1.0},
        {"FBX/box.fbx", 12, 1.0},  // UnitScaleFactor 100: centimetres per unit
        {"WRL/Wuson.wrl", 1000, 1.0},
    };
    for (const Case& c : cases) {
        kx::kxPointer<kx::kxNode> root;
        std::list<std::string> messages;
        ASSERT_TRUE(load(c.file, root, messages))
            << c.file << " " << (messages.empty() ? "" : messages.front());
        SceneFacts facts;
        collect(root, facts);
        EXPECT_GE(facts.triangles, c.minTriangles) << c.file;
        // load asks for missing normals to be generated, so this must hold even for a model that
        // stores none.
        EXPECT_TRUE(facts.normals) << c.file;
        const kx::kxWorldUnitsMetaData* units = root->getMetadata<kx::kxWorldUnitsMetaData>();
        if (c.metresPerUnit == 0.0) {
            EXPECT_EQ(units, nullptr) << c.file;
        } else {
            ASSERT_NE(units, nullptr) << c.file;
            // The tolerance is relative, one millionth of the expected factor.
            EXPECT_NEAR(units->getFactor(), c.metresPerUnit, c.metresPerUnit * 1e-6) << c.file;
        }
    }
}

TEST_F(RealFiles, EngineSharesMeshesBetweenNodes) {
    kx::kxPointer<kx::kxNode> root;
    std::list<std::string> messages;
    ASSERT_TRUE(load("glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", root, messages));
    SceneFacts facts;
    collect(root, facts);
    EXPECT_GT(facts.meshes, facts.buffers.size());  // some meshes are used by several nodes
}

// A binary STL of a million corners and more, loaded twice by one driver: the first load's scene is
// freed beside the second load's start, which waits for it; both give the same mesh.
TEST_F(RealFiles, ALargeSceneIsFreedBesideTheNextLoad) {
    const kxtest::TempFolder tmp("kxMeshDriversLargeStl");
    const std::string& folder = tmp.path();
    const std::string path = folder + "/large.stl";
    // With three corners each this gives 1,020,000 vertices, just over the million checked below.
    const uint32_t triangles = 340000;
    ASSERT_TRUE(writeBinaryStl(path, triangles, [](uint32_t t, float values[12]) {
        const float facet[12] = {0, 0, 0, float(t), 0, 0, float(t) + 1, 0, 0, float(t), 1, float(t % 7)};
        std::memcpy(values, facet, sizeof facet);
    }));
    kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver("stl", kx::LoadMeshOptions());
    ASSERT_NE(driver, nullptr);
    // Positions are copied out as plain floats because each round's scene is gone before the two
    // rounds are compared.
    std::vector<std::vector<float>> loaded;
    for (int round = 0; round < 2; ++round) {
        // Declared inside the loop so that the first scene is let go at the end of round 0, before
        // the second load begins.
        std::vector<kx::kxPointer<kx::kxObject>> objects;
        ASSERT_TRUE(driver->loadMeshes(objects, path, nullptr, kx::LoadMeshOptions())) << round;
        ASSERT_EQ(objects.size(), 1u);
        SceneFacts facts;
        collect(kx::DynamicCast<kx::kxSpatial>(objects[0].get()), facts);
        ASSERT_EQ(facts.triangles, size_t(triangles)) << round;
        ASSERT_EQ(facts.buffers.size(), 1u) << round;
        const kx::kxVertexBuffer* vertices = *facts.buffers.begin();
        ASSERT_GE(vertices->GetVertexQuantity(), 1000000) << round;
        loaded.emplace_back();
        // Sampling every 9973rd vertex takes 103 of 1,020,000. The step is not a multiple of 3, so
        // the samples move through all three corners of a facet.
        for (int v = 0; v < vertices->GetVertexQuantity(); v += 9973) {
            const Wm4::Vector3<float>& p = vertices->Position3(v);
            loaded.back().insert(loaded.back().end(), {p[0], p[1], p[2]});
        }
    }
    EXPECT_EQ(loaded[0], loaded[1]);
}

// A binary STL large enough to be copied in ranges on a pool: every corner, normal and triangle
// comes out in the file's order, as the file's own numbers give them.
TEST_F(RealFiles, ALargeMeshKeepsTheFilesOrder) {
    const kxtest::TempFolder tmp("kxMeshDriversOrderedStl");
    const std::string& folder = tmp.path();
    const std::string path = folder + "/ordered.stl";
    const uint32_t triangles = 150001;  // more than one range per pool thread, an uneven last one
    // Position, height and normal all depend on t, so a range copied to the wrong place shows up.
    // For t = 1001 the first corner is (1, 1, 0.5), and as 1001 % 3 is 2 the normal is (0, 1, 0).
    // These values are exact in a float, which allows the comparison without a tolerance below.
    const auto facet = [](uint32_t t, float values[12]) {
        const float x = float(t % 1000), y = float(t / 1000);
        const float normal[3] = {0.0f, float(t % 3) - 1.0f, t % 3 == 1 ? 1.0f : 0.0f};
        const float corners[9] = {x, y, 0.5f, x + 1, y, float(t % 5), x, y + 1, -float(t % 11)};
        std::memcpy(values, normal, sizeof normal);
        std::memcpy(values + 3, corners, sizeof corners);
    };
    ASSERT_TRUE(writeBinaryStl(path, triangles, facet));
    kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver("stl", kx::LoadMeshOptions());
    ASSERT_NE(driver, nullptr);
    kx::ConcurrentPool pool(5);
    kx::LoadMeshOptions options;
    // The options hold only a pointer, so the pool must outlive the load.
    options.pool = &pool;
    std::vector<kx::kxPointer<kx::kxObject>> objects;
    ASSERT_TRUE(driver->loadMeshes(objects, path, nullptr, options));
    ASSERT_EQ(objects.size(), 1u);
    const std::vector<const kx::kxTriMesh*> meshes =
        kx::testsupport::meshesOf(kx::DynamicCast<kx::kxSpatial>(objects[0].get()));
    ASSERT_EQ(meshes.size(), 1u);
    const kx::kxVertexBuffer* vertices = meshes[0]->getVBuffer();
    ASSERT_EQ(vertices->GetAttributes().GetNormalChannels(), 3);
    // Corners are not merged: 150,001 triangles must give 450,003 vertices, even where neighbours
    // share a position.
    ASSERT_EQ(vertices->GetVertexQuantity(), int(3 * triangles));
    const kx::kxIndexBuffer* indices = meshes[0]->getIBuffer();
    ASSERT_EQ(indices->GetIndexQuantity(), int(3 * triangles));
    // Mismatches are counted rather than asserted one by one, so a shifted range gives one failure
    // with a number instead of a flood of messages.
    size_t wrong = 0;
    for (uint32_t t = 0; t < triangles; ++t) {
        float values[12];
        facet(t, values);
        for (uint32_t k = 0; k < 3; ++k) {
            // Corner k of facet t is vertex 3t + k, so corner 1 of facet 2 is vertex 7, and its
            // index entry must be 7 too.
            const int v = int(3 * t + k);
            const Wm4::Vector3<float>& p = vertices->Position3(v);
            const Wm4::Vector3<float>& n = vertices->Normal3(v);
            wrong += indices->GetData()[v] != uint32_t(v);
            // Floats 0 to 2 are the facet's normal, which all three corners repeat, and the
            // corners follow: k = 1, a = 2 reads values[8], the second corner's z. The sum grows
            // by one if either the position or the normal differs.
            for (int a = 0; a < 3; ++a) wrong += p[a] != values[3 + 3 * k + a] || n[a] != values[a];
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// Large binary STLs whose headers the library reads in different ways (plain, starting as a text
// STL does, giving a colour), loaded on a pool: the scene is the one the library gives for the whole
// file, read here directly: every corner, normal and index, the material's colour and the names.
TEST_F(RealFiles, ALargeBinaryStlLoadsAsTheLibraryReadsItWhole) {
    const kxtest::TempFolder tmp("kxMeshDriversSlicedStl");
    const std::string& folder = tmp.path();
    const std::string path = folder + "/sliced.stl";
    // That is 196,615 facets, so slices of 65,536 would leave a last one of 7.
    const uint32_t triangles = 3 * 65536 + 7;  // several slices, an uneven last one
    const auto facet = [](uint32_t t, float values[12]) {
        const float x = float(t % 977), y = float(t / 977);
        const float normal[3] = {float(t % 4) - 2.0f, 0.25f, t % 5 == 0 ? 0.0f : 1.0f};
        const float corners[9] = {x, y, float(t % 13), x + 0.5f, y, -1.0f, x, y + 2, float(t % 7)};
        std::memcpy(values, normal, sizeof normal);
        std::memcpy(values + 3, corners, sizeof corners);
    };
    struct Case {
        std::string header;
        uint16_t attribute;
    };
    // The second header begins with the word that opens a text STL, yet the file must still be
    // read as binary. In the third, four raw bytes follow "COLOR=", and the space after \xff is
    // needed to end the hex escape before the next letters.
    const Case cases[] = {
        {"binary grid", 0},
        {"solid grid, written as a binary file", 0},
        {"COLOR=\x40\x80\xc0\xff colour of the part", 0x7c1f},
    };
    for (const Case& c : cases) {
        // Six characters are enough to tell the cases apart, and they stop just before the raw
        // colour bytes.
        SCOPED_TRACE(c.header.substr(0, 6));
        // Each case overwrites the same path, so a result kept from the previous case would show
        // as a wrong name, colour or mesh.
        ASSERT_TRUE(writeBinaryStl(path, triangles, facet, c.header, c.attribute));
        kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver("stl", kx::LoadMeshOptions());
        ASSERT_NE(driver, nullptr);
        kx::ConcurrentPool pool(6);
        kx::LoadMeshOptions options;
        options.pool = &pool;
        options.generateMissingNormals = true;
        std::vector<kx::kxPointer<kx::kxObject>> objects;
        ASSERT_TRUE(driver->loadMeshes(objects, path, nullptr, options));
        ASSERT_EQ(objects.size(), 1u);
        // This raw pointer and the meshes taken from it are kept alive by objects until the end of
        // the iteration.
        const kx::kxSpatial* root = kx::DynamicCast<kx::kxSpatial>(objects[0].get());
        const std::vector<const kx::kxTriMesh*> meshes = kx::testsupport::meshesOf(root);
        ASSERT_EQ(meshes.size(), 1u);

        // GenNormals corresponds to generateMissingNormals above. No flag to join identical
        // vertices is given, so the library keeps three vertices for each facet and the two meshes
        // can be compared index by index.
        const aiScene* scene =
            aiImportFile(path.c_str(), aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_GenNormals);
        ASSERT_NE(scene, nullptr);
        ASSERT_EQ(scene->mNumMeshes, 1u);
        const aiMesh& expected = *scene->mMeshes[0];
        EXPECT_EQ(root->GetName(), scene->mRootNode->mName.C_Str());
        const kx::kxVertexBuffer* vertices = meshes[0]->getVBuffer();
        const kx::kxIndexBuffer* indices = meshes[0]->getIBuffer();
        // The loops below run to the library's counts, so the sizes must match first or they would
        // read past the driver's buffers.
        ASSERT_EQ(vertices->GetVertexQuantity(), int(expected.mNumVertices));
        ASSERT_EQ(indices->GetIndexQuantity(), int(3 * expected.mNumFaces));
        size_t wrong = 0;
        for (unsigned v = 0; v < expected.mNumVertices; ++v) {
            const Wm4::Vector3<float>& p = vertices->Position3(int(v));
            const Wm4::Vector3<float>& n = vertices->Normal3(int(v));
            for (int a = 0; a < 3; ++a) {
                wrong += p[a] != expected.mVertices[v][a] || n[a] != expected.mNormals[v][a];
            }
        }
        for (unsigned f = 0; f < expected.mNumFaces; ++f) {
            // The driver's indices are one flat list: corner k of face f is entry 3f + k.
            for (unsigned k = 0; k < 3; ++k)
                wrong += indices->GetData()[3 * f + k] != expected.mFaces[f].mIndices[k];
        }
        EXPECT_EQ(wrong, 0u);
        aiColor4D diffuse;
        ASSERT_EQ(
            aiGetMaterialColor(scene->mMaterials[expected.mMaterialIndex], AI_MATKEY_COLOR_DIFFUSE, &diffuse),
            aiReturn_SUCCESS);
        const kx::kxMaterialState* material = meshes[0]->getMaterialState();
        ASSERT_NE(material, nullptr);
        // Exact equality is meant: the colour must be the library's own value, not a rounded copy.
        // Alpha is not compared.
        EXPECT_EQ(material->Diffuse[0], diffuse.r);
        EXPECT_EQ(material->Diffuse[1], diffuse.g);
        EXPECT_EQ(material->Diffuse[2], diffuse.b);
        // A scene from aiImportFile must be freed by this call, and only after the last use of
        // expected, which refers into it.
        aiReleaseImport(scene);
    }
}

// Nodes that contain each other must end in a failed load, not endless recursion. The single
// message has to name the file, which also tells it apart from the "no driver" message of load.
TEST_F(RealFiles, RecursiveNodesFailCleanly) {
    kx::kxPointer<kx::kxNode> root;
    std::list<std::string> messages;
    EXPECT_FALSE(load("glTF2/RecursiveNodes/RecursiveNodes.gltf", root, messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages.front().find("RecursiveNodes.gltf"), std::string::npos) << messages.front();
}

// Covers four extensions, so failure has to be reported for each format, with a message as well as
// a false result.
TEST_F(RealFiles, MissingAndBrokenFiles) {
    for (const char* file : {"OBJ/none.obj", "invalid/empty.dae", "STL/none.stl", "WRL/none.wrl"}) {
        kx::kxPointer<kx::kxNode> root;
        std::list<std::string> messages;
        EXPECT_FALSE(load(file, root, messages)) << file;
        EXPECT_FALSE(messages.empty()) << file;
    }
}

}  // namespace
