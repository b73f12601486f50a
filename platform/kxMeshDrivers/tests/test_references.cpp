// External references of the Assimp formats (glTF buffers and images, OBJ material libraries and
// maps, Collada images) are read from the model's folder only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxMeshFixtures.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"

namespace {

std::vector<const kx::kxTriMesh*> meshesOf(const kx::kxSpatial* root) {
    std::vector<const kx::kxTriMesh*> meshes;
    std::vector<const kx::kxSpatial*> pending{root};
    while (!pending.empty()) {
        const kx::kxSpatial* node = pending.back();
        pending.pop_back();
        if (const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node)) meshes.push_back(mesh);
        if (const kx::kxNode* group = kx::DynamicCast<kx::kxNode>(node)) {
            for (int i = 0; i < group->GetQuantity(); ++i) {
                if (group->GetChild(i) != nullptr) pending.push_back(group->GetChild(i));
            }
        }
    }
    return meshes;
}

std::string colladaWithImage(const std::string& image) {
    return "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
           "version=\"1.4.1\"><asset><unit meter=\"1\"/><up_axis>Y_UP</up_axis></asset>"
           "<library_images><image id=\"img\"><init_from>" +
           image +
           "</init_from></image></library_images>"
           "<library_effects><effect id=\"fx\"><profile_COMMON>"
           "<newparam sid=\"surf\"><surface type=\"2D\"><init_from>img</init_from></surface></newparam>"
           "<newparam sid=\"samp\"><sampler2D><source>surf</source></sampler2D></newparam>"
           "<technique sid=\"t\"><lambert><diffuse><texture texture=\"samp\" texcoord=\"uv\"/></diffuse>"
           "</lambert></technique></profile_COMMON></effect></library_effects>"
           "<library_materials><material id=\"mat\"><instance_effect url=\"#fx\"/></material>"
           "</library_materials><library_geometries><geometry id=\"g\"><mesh>"
           "<source id=\"p\"><float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array>"
           "<technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"><param name=\"X\" "
           "type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
           "</accessor></technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" "
           "source=\"#p\"/></vertices><triangles count=\"1\" material=\"m\"><input semantic=\"VERTEX\" "
           "source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh></geometry></library_geometries>"
           "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><instance_geometry url=\"#g\">"
           "<bind_material><technique_common><instance_material symbol=\"m\" target=\"#mat\"/>"
           "</technique_common></bind_material></instance_geometry></node></visual_scene>"
           "</library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>";
}

class ModelReferences : public ::testing::Test {
protected:
    void SetUp() override {
        kx::initializeKxMeshDrivers();
        char pattern[] = "/tmp/kxrefsXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mRoot = pattern;
        std::string error;
        ASSERT_TRUE(kx::testsupport::writeReferenceFolders(mRoot, error)) << error;
    }
    void TearDown() override {
        kx::terminateKxMeshDrivers();
        std::system(("rm -rf " + mRoot).c_str());
    }

    // Writes model/<name> and loads it with the options of a conversion.
    bool load(const std::string& name, const std::string& content) {
        const std::string path = mRoot + "/model/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        kx::LoadMeshOptions options;
        options.keepInstanceDefinitions = true;
        options.generateMissingNormals = true;
        kx::kxCoreMeshDriver* driver =
            kx::kxMeshManager::chooseLoadDriver(name.substr(name.rfind('.') + 1), options);
        if (driver == nullptr) return false;
        objects.clear();
        const bool loaded = driver->loadMeshes(objects, path, nullptr, options);
        messages = driver->getMessages();
        return loaded;
    }
    bool hasMessage(const std::string& text) const {
        for (const std::string& m : messages)
            if (m == text) return true;
        return false;
    }

    std::string mRoot;
    std::vector<kx::kxPointer<kx::kxObject>> objects;
    std::list<std::string> messages;
};

TEST_F(ModelReferences, ReferencesLeavingTheFolderAreRefusedByName) {
    struct Case {
        const char* what;
        std::string name, content;
        std::string refused;  // the reference the message names
    };
    const Case cases[] = {
        {"glTF buffer in a sibling folder", "a.gltf", kx::testsupport::referencingGltf("../secret/x.bin", ""),
         "../secret/x.bin"},
        {"glTF buffer up to the system's files", "b.gltf",
         kx::testsupport::referencingGltf("../../../../../etc/passwd", ""), "../../../../../etc/passwd"},
        {"glTF buffer through a symlink", "c.gltf", kx::testsupport::referencingGltf("link.bin", ""),
         "link.bin"},
        {"glTF buffer through a linked folder", "d.gltf",
         kx::testsupport::referencingGltf("linkdir/x.bin", ""), "linkdir/x.bin"},
        {"glTF buffer down and up again", "e.gltf",
         kx::testsupport::referencingGltf("sub/../../secret/x.bin", ""), "sub/../../secret/x.bin"},
        {"glTF image outside", "f.gltf", kx::testsupport::referencingGltf("sub/x.bin", "../secret/tex.png"),
         "../secret/tex.png"},
        {"glTF image at an absolute path", "g.gltf",
         kx::testsupport::referencingGltf("sub/x.bin", "/etc/passwd"), "/etc/passwd"},
        {"OBJ material library up to the system's files", "h.obj",
         "mtllib ../../etc/passwd\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "../../etc/passwd"},
        {"OBJ material library in a sibling folder", "i.obj",
         "mtllib ../secret/x.mtl\nusemtl Secret\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "../secret/x.mtl"},
        {"OBJ material library through a linked folder", "j.obj",
         "mtllib linkdir/x.mtl\nusemtl Secret\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "linkdir/x.mtl"},
        {"Collada image outside", "k.dae", colladaWithImage("../secret/tex.png"), "../secret/tex.png"},
        // Assimp hands the image on without its scheme.
        {"Collada image as a file URL", "l.dae", colladaWithImage("file:///etc/passwd"), "/etc/passwd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(load(c.name, c.content));
        EXPECT_TRUE(objects.empty());
        EXPECT_TRUE(hasMessage("External reference '" + c.refused + "' is outside the model's folder"))
            << (messages.empty() ? "" : messages.front());
    }
}

// Absolute and file URL buffers never were read: the load fails, nothing is made.
TEST_F(ModelReferences, AbsoluteAndFileUrlBuffersStayRefused) {
    const std::string secret = mRoot + "/secret/x.bin";
    for (const std::string& uri : {secret, "file://" + secret, std::string("file:///etc/passwd")}) {
        SCOPED_TRACE(uri);
        EXPECT_FALSE(load("abs.gltf", kx::testsupport::referencingGltf(uri, "")));
        EXPECT_TRUE(objects.empty());
    }
}

// References that stay inside load, with the file's own numbers.
TEST_F(ModelReferences, ReferencesInsideTheFolderLoad) {
    struct Case {
        const char* what;
        std::string name, content;
    };
    const Case cases[] = {
        {"glTF buffer in a sub-folder", "a.gltf", kx::testsupport::referencingGltf("sub/x.bin", "")},
        {"glTF buffer by a winding path", "b.gltf",
         kx::testsupport::referencingGltf("./sub/../sub/x.bin", "")},
        {"glTF image in a sub-folder", "c.gltf",
         kx::testsupport::referencingGltf("sub/x.bin", "sub/tex.png")},
        {"glTF image inline", "d.gltf",
         kx::testsupport::referencingGltf("sub/x.bin", "data:image/png;base64,iVBORw0KGgo=")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(load(c.name, c.content)) << (messages.empty() ? "" : messages.front());
        ASSERT_EQ(objects.size(), 1u);
        const std::vector<const kx::kxTriMesh*> meshes =
            meshesOf(kx::DynamicCast<kx::kxSpatial>(objects[0].get()));
        ASSERT_EQ(meshes.size(), 1u);
        ASSERT_EQ(meshes[0]->getVBuffer()->GetVertexQuantity(), 3);
        for (int v = 0; v < 3; ++v) {
            const float* expected = kx::testsupport::kReferenceTriangle + 3 * v;
            EXPECT_EQ(meshes[0]->getVBuffer()->Position3(v),
                      Wm4::Vector3<float>(expected[0], expected[1], expected[2]))
                << v;
        }
    }
    // An OBJ material library in a sub-folder gives its colour.
    ASSERT_TRUE(load("m.obj", "mtllib sub/x.mtl\nusemtl Secret\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    const std::vector<const kx::kxTriMesh*> meshes =
        meshesOf(kx::DynamicCast<kx::kxSpatial>(objects[0].get()));
    ASSERT_EQ(meshes.size(), 1u);
    ASSERT_NE(meshes[0]->getMaterialState(), nullptr);
    EXPECT_EQ(meshes[0]->getMaterialState()->Diffuse, Wm4::ColorRGB(0.25f, 0.5f, 0.75f));
    // A Collada image beside the model.
    EXPECT_TRUE(load("n.dae", colladaWithImage("tex.png"))) << (messages.empty() ? "" : messages.front());
}

}  // namespace
