// External references of the Assimp formats (glTF buffers and images, OBJ material libraries and
// maps, Collada images) are read from the model's folder only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "kxCadFixtures.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxMeshDrivers/kxVrmlUrls.h"
#include "kxMeshFixtures.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/testsupport/ChildRun.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

// The image is reached through the whole material chain: the triangles' symbol m is bound to #mat,
// that to the effect #fx, whose diffuse texture samp reads surf, which names img, whose init_from
// holds the given text. A break in the chain would leave the image in the library without a
// material using it. The text goes in as it is, so it must hold no XML markup characters such as &
// or <.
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

// gtest builds a new fixture for each test, so each starts with its own folder tree and with empty
// results. After load(), objects and messages describe that one load, and the tests compare them
// whole.
class ModelReferences : public ::testing::Test {
protected:
    // A fatal failure here skips the test's body, while TearDown still runs and balances the call
    // that started the drivers. The tests write into model/ and model/sub/ without making them, so
    // the folders have to be in place when this returns.
    void SetUp() override {
        kx::initializeKxMeshDrivers();
        mRoot = mTmp.path();
        std::string error;
        ASSERT_TRUE(kx::testsupport::writeReferenceFolders(mRoot, error)) << error;
    }
    void TearDown() override { kx::terminateKxMeshDrivers(); }

    // Writes model/<name> and loads it with the options of a conversion.
    bool load(const std::string& name, const std::string& content) {
        const std::string path = mRoot + "/model/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a driver opens it. Truncation matters where a test loads the same name
        // repeatedly, as with abs.gltf and out.stp: nothing of a longer earlier content stays
        // behind.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        kx::LoadMeshOptions options;
        options.keepInstanceDefinitions = true;
        options.generateMissingNormals = true;
        // The extension is what follows the last dot, so "a.gltf" asks for "gltf". A name without
        // a dot would be passed whole, since npos + 1 wraps to 0. The name must be in lower case,
        // as the choice by extension is.
        kx::kxCoreMeshDriver* driver =
            kx::kxMeshManager::chooseLoadDriver(name.substr(name.rfind('.') + 1), options);
        // This return comes before objects and messages are touched: they then still hold what the
        // previous load left.
        if (driver == nullptr) return false;
        // Emptied first so that a check for no objects, or for exactly one, speaks of this load
        // alone and not of the case before it in a loop.
        objects.clear();
        const bool loaded = driver->loadMeshes(objects, path, nullptr, options);
        // Taken after a failed load as well, since the refusals are recognised by their message.
        // The assignment replaces the list of the load before.
        messages = driver->getMessages();
        return loaded;
    }

    kxtest::TempFolder mTmp{"kxrefs"};
    std::string mRoot;
    // Filled by load() and emptied at the start of the next one; a test that keeps plain mesh
    // pointers taken from it must be done with them before it loads again.
    std::vector<kx::kxPointer<kx::kxObject>> objects;
    std::list<std::string> messages;
};

// Each case must fail as a whole: no object is made, and the only message names the reference as
// the file wrote it, not the path it resolves to. The cases leave the folder by climbing, by an
// absolute path, through links whose own names look local, and from inside another inlined file.
TEST_F(ModelReferences, ReferencesLeavingTheFolderAreRefusedByName) {
    // Inlined files resolve against the top scene's folder.
    std::ofstream(mRoot + "/model/sub/nested.wrl") << "#VRML V2.0 utf8\nInline { url \"../secret/x.wrl\" }\n";
    // The content is written under a name whose extension picks the driver, so one table covers
    // glTF, OBJ, Collada and VRML. The names differ from case to case, and no case finds the model
    // file of another.
    struct Case {
        const char* what;
        std::string name, content;
        std::string refused;  // the reference the message names
    };
    // What counts is where a path ends. "sub/../../secret/x.bin" goes model/sub, model, the root,
    // then secret/x.bin, and so ends outside although it starts downwards. In r.wrl the scene's
    // own url is fine, but sub/nested.wrl names "../secret/x.wrl": from model/ that is
    // secret/x.wrl beside the folder, while from model/sub/ it would have been model/secret/x.wrl,
    // inside. The message therefore names the nested url.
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
        {"VRML inline in a sibling folder", "o.wrl",
         "#VRML V2.0 utf8\nGroup { children [ Inline { url \"../secret/x.wrl\" } ] }\n", "../secret/x.wrl"},
        {"VRML inline of a missing file, which the scene would look for in the working folder", "p.wrl",
         "#VRML V2.0 utf8\nInline { url \"absent.wrl\" }\n", "absent.wrl"},
        {"VRML inline through a linked folder", "q.wrl",
         "#VRML V2.0 utf8\nInline { url [\"linkdir/x.wrl\"] }\n", "linkdir/x.wrl"},
        {"VRML inline of an inline leaving the folder", "r.wrl",
         "#VRML V2.0 utf8\nInline { url \"sub/nested.wrl\" }\n", "../secret/x.wrl"},
        {"VRML grouping node whose url the scene reads, in a sibling folder", "t.wrl",
         "#VRML V2.0 utf8\nTransform { url \"../secret/x.wrl\" }\n", "../secret/x.wrl"},
        {"VRML image outside", "s.wrl",
         "#VRML V2.0 utf8\nShape { appearance Appearance { texture ImageTexture { url \"../secret/t.png\" } "
         "} }\n",
         "../secret/t.png"},
        // Assimp hands the image on without its scheme.
        {"Collada image as a file URL", "l.dae", colladaWithImage("file:///etc/passwd"), "/etc/passwd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These are EXPECT checks, so one case that loads does not hide the results of the cases
        // after it; the trace above names the case in each failure.
        EXPECT_FALSE(load(c.name, c.content));
        EXPECT_TRUE(objects.empty());
        // The list is compared whole: a second message, a missing one or a reference spelled
        // otherwise fails the case.
        EXPECT_EQ(messages, std::list<std::string>{"External reference '" + c.refused +
                                                   "' is outside the model's folder"});
    }
}

// Absolute and file URL buffers never were read: the load fails, nothing is made.
TEST_F(ModelReferences, AbsoluteAndFileUrlBuffersStayRefused) {
    // Built at run time because the folder differs from run to run. With a root that starts with a
    // slash, the second form below becomes a file URL with three slashes and an empty host.
    const std::string secret = mRoot + "/secret/x.bin";
    for (const std::string& uri : {secret, "file://" + secret, std::string("file:///etc/passwd")}) {
        SCOPED_TRACE(uri);
        // Only the failure and the empty result are required here. The wording of the messages is
        // left open, unlike in the test of references that leave the folder.
        EXPECT_FALSE(load("abs.gltf", kx::testsupport::referencingGltf(uri, "")));
        EXPECT_TRUE(objects.empty());
    }
}

// References that stay inside load, with the file's own numbers.
TEST_F(ModelReferences, ReferencesInsideTheFolderLoad) {
    // Inlined files resolve against the top scene's folder.
    std::ofstream(mRoot + "/model/sub/inner.wrl") << "#VRML V2.0 utf8\nInline { url \"sub/x.wrl\" }\n";
    // There is no expected geometry per case, since each of these scenes must give the same single
    // triangle whatever its format and however its path is spelled.
    struct Case {
        const char* what;
        std::string name, content;
    };
    // Again the resolved place decides. "../model/sub/x.wrl" climbs out of model/ and comes back,
    // and "./sub/../sub/x.bin" is just sub/x.bin, so both load. In h.wrl the inlined sub/inner.wrl
    // names "sub/x.wrl", which is found from model/; taken from inner.wrl's own folder it would be
    // model/sub/sub/x.wrl. A data URI carries its bytes in the text and names no file.
    const Case cases[] = {
        {"glTF buffer in a sub-folder", "a.gltf", kx::testsupport::referencingGltf("sub/x.bin", "")},
        {"glTF buffer by a winding path", "b.gltf",
         kx::testsupport::referencingGltf("./sub/../sub/x.bin", "")},
        {"glTF image in a sub-folder", "c.gltf",
         kx::testsupport::referencingGltf("sub/x.bin", "sub/tex.png")},
        {"VRML inline in a sub-folder", "e.wrl",
         "#VRML V2.0 utf8\nGroup { children [ Inline { url \"sub/x.wrl\" } ] }\n"},
        {"VRML inline by a winding path", "f.wrl",
         "#VRML V2.0 utf8\nInline { url \"./sub/../sub/x.wrl\" }\n"},
        {"VRML inline through the folder's parent", "g.wrl",
         "#VRML V2.0 utf8\nInline { url \"../model/sub/x.wrl\" }\n"},
        {"VRML inline of an inline", "h.wrl", "#VRML V2.0 utf8\nInline { url \"sub/inner.wrl\" }\n"},
        {"glTF image inline", "d.gltf",
         kx::testsupport::referencingGltf("sub/x.bin", "data:image/png;base64,iVBORw0KGgo=")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ASSERT from here on, because the lines below index objects[0] and meshes[0]; after a
        // failed load there would be nothing at those places.
        ASSERT_TRUE(load(c.name, c.content)) << (messages.empty() ? "" : messages.front());
        ASSERT_EQ(objects.size(), 1u);
        const std::vector<const kx::kxTriMesh*> meshes =
            kx::testsupport::meshesOf(kx::DynamicCast<kx::kxSpatial>(objects[0].get()));
        ASSERT_EQ(meshes.size(), 1u);
        // The corners of the buffer's triangle, in any order.
        std::set<std::array<float, 3>> corners, expected;
        // Collected in a set, a corner stored several times counts once, so a mesh that does not
        // share its vertices between triangles passes too. The floats are compared exactly: a
        // change of unit, axes or precision on the way would show.
        for (int v = 0; v < meshes[0]->getVBuffer()->GetVertexQuantity(); ++v) {
            const Wm4::Vector3<float> p = meshes[0]->getVBuffer()->Position3(v);
            corners.insert({{p[0], p[1], p[2]}});
        }
        // The reference holds its corners one after another as x, y, z, so corner v starts at
        // float 3 * v: for v = 2 that is floats 6, 7 and 8.
        for (int v = 0; v < 3; ++v) {
            const float* corner = kx::testsupport::kReferenceTriangle + 3 * v;
            expected.insert({{corner[0], corner[1], corner[2]}});
        }
        EXPECT_EQ(corners, expected);
        // The set of corners cannot tell one triangle from the same triangle stored twice; the
        // count can.
        EXPECT_EQ(meshes[0]->GetTriangleQuantity(), 1);
    }
    // An OBJ material library in a sub-folder gives its colour.
    ASSERT_TRUE(load("m.obj", "mtllib sub/x.mtl\nusemtl Secret\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    const std::vector<const kx::kxTriMesh*> meshes =
        kx::testsupport::meshesOf(kx::DynamicCast<kx::kxSpatial>(objects[0].get()));
    ASSERT_EQ(meshes.size(), 1u);
    ASSERT_NE(meshes[0]->getMaterialState(), nullptr);
    // Exact comparison is possible because 0.25, 0.5 and 0.75 have exact binary forms and survive
    // the way through text unchanged. A library that was skipped would leave the mesh without this
    // colour.
    EXPECT_EQ(meshes[0]->getMaterialState()->Diffuse, Wm4::ColorRGB(0.25f, 0.5f, 0.75f));
    // A Collada image beside the model.
    EXPECT_TRUE(load("n.dae", colladaWithImage("tex.png"))) << (messages.empty() ? "" : messages.front());
}

}  // namespace

namespace {

// The scan for urls is tested on bare text, without files or a scene. The results are compared as
// a vector, so they must come in the order of the text, without repeats or extras, each with the
// right inlined flag.
TEST(VrmlUrls, FileUrlsOfTheNodesThatNameFiles) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<std::string, bool>> urls;  // url, inlined
    };
    // The flag is true for Inline and for the grouping nodes Transform and Switch, false for an
    // ImageTexture. In the third case the C++ literal stands for the VRML string "e\"f.wrl", whose
    // escape is taken off to give e"f.wrl; the Inline behind # is a comment up to the line's end,
    // and "url" as the value of info is a string, not a field. Text cut off inside a list or a
    // string still yields the url read so far.
    const Case cases[] = {
        {"inline and image",
         "Inline { url \"a.wrl\" } ImageTexture { url [ \"b.png\", \"c.png\" ] }",
         {{"a.wrl", true}, {"b.png", false}, {"c.png", false}}},
        {"named and nested",
         "DEF G Group { children [ DEF I Inline { bboxSize 1 1 1 url \"d.wrl\" } ] }",
         {{"d.wrl", true}}},
        {"comments, escapes, other strings",
         "# Inline { url \"no.wrl\" }\nInline { url \"e\\\"f.wrl\" } "
         "WorldInfo { info \"url\" } Anchor { url \"http://x\" }",
         {{"e\"f.wrl", true}}},
        {"only the url field's value",
         "Inline { url \"g.wrl\" bboxCenter 0 0 0 } Inline { url [] }",
         {{"g.wrl", true}}},
        {"grouping nodes, whose url the scene reads",
         "Transform { url \"t.wrl\" } Switch { url [\"u.wrl\"] }",
         {{"t.wrl", true}, {"u.wrl", true}}},
        {"a node the scene does not read", "Anchor { url \"v.wrl\" }", {}},
        {"unbalanced", "Inline { url [ \"h.wrl\" ", {{"h.wrl", true}}},
        {"unterminated string", "Inline { url \"i.wrl", {{"i.wrl", true}}},
        {"no node", "url \"j.wrl\" } } ]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, bool>> found;
        // The length is passed along, so the cases that stop inside a list or a string end at the
        // text's size and not at a closing mark.
        for (const kx::vrml::FileUrl& url : kx::vrml::fileUrls(c.text.data(), c.text.size()))
            found.emplace_back(url.url, url.inlined);
        EXPECT_EQ(found, c.urls);
    }
}

// An inlined file that is a FIFO without writer or a device is refused by name at once, however the
// scene reaches it: each load runs in a child killed if it waits.
TEST_F(ModelReferences, InlinesThatAreNoRegularFilesAreRefusedWithoutWaiting) {
    const std::string fifo = mRoot + "/model/fifo.wrl";
    // Opening a FIFO for reading normally waits until some process opens it for writing, and no
    // one does here. A loader that opened it plainly would hang, not fail.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A device node in the folder itself (a link to /dev/zero would lead out of it): made where the
    // system lets the test make one (root with the capability).
    const std::string zero = mRoot + "/model/zero.wrl";
    const bool device = ::mknod(zero.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
    // errno is kept at once, since the file written next may change it before the case of the
    // device looks at it.
    const int mknodError = errno;
    // via.wrl lies in sub/ but its url is taken from the top scene's folder, so it means
    // model/fifo.wrl and not model/sub/fifo.wrl.
    std::ofstream(mRoot + "/model/sub/via.wrl") << "#VRML V2.0 utf8\nInline { url \"fifo.wrl\" }\n";
    struct Case {
        const char* what;
        std::string content;
        std::string file;  // the file the message names
    };
    // The message names the resolved path and not the url: "sub/../fifo.wrl" and the url inside
    // sub/via.wrl are both reported as the same model/fifo.wrl.
    const Case cases[] = {
        {"a FIFO", "Inline { url \"fifo.wrl\" }", fifo},
        {"a FIFO by a winding path", "Group { children [ Inline { url [\"sub/../fifo.wrl\"] } ] }", fifo},
        {"a FIFO as a grouping node's url", "Transform { url \"fifo.wrl\" }", fifo},
        {"a FIFO inlined by an inline", "Inline { url \"sub/via.wrl\" }", fifo},
        {"a device", "Inline { url \"zero.wrl\" }", zero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case may be left out only where the system denies the right to make the node.
        // Another error, such as a name already taken, fails the test instead of passing as a
        // missing privilege.
        if (c.file == zero && !device) {
            EXPECT_EQ(mknodError, EPERM) << std::strerror(mknodError);
            std::printf("[   NOTE   ] no device node may be made here: the inline of a device is left out\n");
            continue;
        }
        const std::string expected = "Fail to open VRML file '" + c.file + "' : not a regular file";
        const kxtest::ChildRun run = kxtest::runRefusalInChild(
            [&](std::list<std::string>& given) {
                // Objects left behind by a failed load count as loaded, so a false result means
                // both that the load failed and that it made nothing.
                const bool loaded =
                    load("scene.wrl", "#VRML V2.0 utf8\n" + c.content + "\n") || !objects.empty();
                given = messages;
                return loaded;
            },
            expected, 20);
        // The three checks tell apart a child that had to be killed for waiting, one that did not
        // run, and one that ran but saw another outcome than the refusal.
        EXPECT_FALSE(run.killed);
        EXPECT_TRUE(run.ran);
        EXPECT_EQ(run.exitCode, 0);
    }
}

// Inlines that lead back to their own file would be read without end: refused by that file's name. A
// file inlined twice on separate ways is read twice.
TEST_F(ModelReferences, InlinesLeadingBackToTheirFileAreRefused) {
    // back.wrl spells the way back as "sub/../loop.wrl" while the scene is loaded as
    // model/loop.wrl. Comparing the urls as text would miss that they are one file. loop.wrl
    // itself is written only when its case calls load().
    std::ofstream(mRoot + "/model/back.wrl") << "#VRML V2.0 utf8\nInline { url \"sub/../loop.wrl\" }\n";
    std::ofstream(mRoot + "/model/sub/inner.wrl") << "#VRML V2.0 utf8\nInline { url \"sub/x.wrl\" }\n";
    struct Case {
        const char* what;
        std::string name, content;
        std::string refused;  // the file the message names; empty: the scene loads both triangles
    };
    // In twice.wrl the file sub/x.wrl is reached directly and again through sub/inner.wrl. Neither
    // way passes through a file that is still being read, so this is no loop, and the triangle
    // comes twice. Remembering each file seen and refusing the second meeting would break this
    // case.
    const Case cases[] = {
        {"a scene inlining itself", "self.wrl", "Inline { url \"self.wrl\" }", mRoot + "/model/self.wrl"},
        {"a scene inlining a file that inlines it", "loop.wrl",
         "Group { children [ Inline { url \"back.wrl\" } ] }", mRoot + "/model/loop.wrl"},
        {"a file inlined twice", "twice.wrl", "Inline { url \"sub/x.wrl\" } Inline { url \"sub/inner.wrl\" }",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected =
            "Fail to read VRML file '" + c.refused + "' : its inlines lead back to it";
        // The lambda's result becomes the exit code checked below: 0 is the expected outcome, 1 a
        // scene that should load but did not give one object, 3 a wrong number of triangles, and 2
        // a loop that was not refused with exactly the expected message.
        const kxtest::ChildRun run = kxtest::runInChild(
            [&] {
                const bool loaded = load(c.name, "#VRML V2.0 utf8\n" + c.content + "\n");
                // The code returned tells only which check failed, so the messages are printed to
                // show why.
                for (const std::string& message : messages) std::fprintf(stderr, "%s\n", message.c_str());
                if (c.refused.empty()) {
                    if (!loaded || objects.size() != 1) return 1;
                    int triangles = 0;
                    for (const kx::kxTriMesh* mesh :
                         kx::testsupport::meshesOf(kx::DynamicCast<kx::kxSpatial>(objects[0].get())))
                        triangles += mesh->GetTriangleQuantity();
                    return triangles == 2 ? 0 : 3;
                }
                return !loaded && objects.empty() && messages == std::list<std::string>{expected} ? 0 : 2;
            },
            20);
        EXPECT_FALSE(run.killed);
        EXPECT_TRUE(run.ran);
        EXPECT_EQ(run.exitCode, 0);
    }
}

// What the scene reads of its inlines is what was checked: a copy of each, in a private folder at the
// place its url names from there, which files that change afterwards leave as it was.
TEST(VrmlSceneFiles, TheSceneReadsCopiesOfItsCheckedInlines) {
    const kxtest::TempFolder tmp("kxvrmlfiles");
    const std::string folder = tmp.path() + "/model";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0700), 0);
    // b.wrl is reached in two spellings: as "../model/b.wrl" from the top scene, and as "./b.wrl"
    // from sub/a.wrl, which counts from the top folder and so does not mean sub/b.wrl.
    const std::string top =
        "#VRML V2.0 utf8\nInline { url \"sub/a.wrl\" }\nGroup { url [\"../model/b.wrl\"] }\n";
    const std::string a = "#VRML V2.0 utf8\nInline { url \"./b.wrl\" }\n";
    const std::string b = "#VRML V2.0 utf8\n";
    std::ofstream(folder + "/scene.wrl", std::ios::binary) << top;
    std::ofstream(folder + "/sub/a.wrl", std::ios::binary) << a;
    std::ofstream(folder + "/b.wrl", std::ios::binary) << b;
    // A file that cannot be opened reads as an empty string. Both inlined texts have at least
    // their header line, so a missing copy cannot pass for a right one.
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Kept outside the block so that the path is still known once the SceneFiles object is
    // destroyed, when the folder must be gone.
    std::string inlines;
    {
        const kx::vrml::SceneFiles files(folder + "/scene.wrl");
        EXPECT_EQ(files.error(), "");
        EXPECT_TRUE(files.refused().empty());
        // The text is the scene's own, byte for byte: its urls are not rewritten, which is why the
        // copies have to lie where those urls lead.
        EXPECT_EQ(files.text(), top);
        inlines = files.inlineFolder();
        ASSERT_FALSE(inlines.empty());
        // A url is appended to this folder without a separator, as in inlines + "sub/a.wrl", so
        // the slash must already be there.
        EXPECT_EQ(inlines.back(), '/');
        // The files change into a FIFO and a device: the copies stay.
        ASSERT_EQ(std::remove((folder + "/sub/a.wrl").c_str()), 0);
        ASSERT_EQ(::mkfifo((folder + "/sub/a.wrl").c_str(), 0600), 0);
        ASSERT_EQ(std::remove((folder + "/b.wrl").c_str()), 0);
        ASSERT_EQ(::symlink("/dev/zero", (folder + "/b.wrl").c_str()), 0);
        // Each url as the scene joins it to the folder, the inlined one's against the top folder too.
        for (const std::string url : {"sub/a.wrl", "../model/b.wrl", "./b.wrl"}) {
            struct stat status {};
            // The system itself resolves the joined path here. For "../model/b.wrl" the step up
            // from the private folder must lead to a folder that has a model/ with the copy, while
            // "./b.wrl" needs one in the private folder itself.
            ASSERT_EQ(::stat((inlines + url).c_str(), &status), 0) << url;
            EXPECT_TRUE(S_ISREG(status.st_mode)) << url;
            EXPECT_EQ(read(inlines + url), url == "sub/a.wrl" ? a : b) << url;
        }
    }
    struct stat status {};
    EXPECT_NE(::stat(inlines.c_str(), &status), 0) << "the private folder goes with the files";

    // An url that climbs above the file system's root names a file inside only by the system's stop
    // there: refused.
    std::string climb = "..";
    // One step up per slash, besides the one it starts with: a folder such as /tmp/x/model has
    // three slashes and lies three levels deep, so climb becomes "../../../..", four steps. The
    // system stays at the root for the fourth, and the path would then lead down to the real file.
    for (const char* c = folder.c_str(); *c != 0; ++c) {
        if (*c == '/') climb += "/..";
    }
    // The file named exists inside the folder, so the refusal comes from the climb and not from a
    // file that is absent.
    std::ofstream(folder + "/b.wrl.real", std::ios::binary) << b;
    std::ofstream(folder + "/climb.wrl", std::ios::binary)
        << "#VRML V2.0 utf8\nInline { url \"" << climb << folder << "/b.wrl.real\" }\n";
    const kx::vrml::SceneFiles climbing(folder + "/climb.wrl");
    EXPECT_EQ(climbing.refused(), std::vector<std::string>{climb + folder + "/b.wrl.real"});
}

// A STEP assembly whose part is an external file: named by a path leaving the folder, it is
// refused before Open CASCADE reads it; beside the model, or below it, it loads.
TEST_F(ModelReferences, StepExternalFilesStayInTheFolder) {
    // One box of 10 x 20 x 30 used once. The same sizes are looked for at the end in the mesh that
    // was loaded.
    kx::testsupport::CadAssembly assembly;
    assembly.parts.push_back({"Bolt", {{10.0, 20.0, 30.0}}, {{1.0, 0.0, 0.0}}, false});
    assembly.instances.push_back({});
    std::string error;
    ASSERT_TRUE(kx::testsupport::writeExternalStepAssembly(mRoot + "/secret/asm.stp", assembly, error))
        << error;
    ASSERT_TRUE(kx::testsupport::writeExternalStepAssembly(mRoot + "/model/sub/asm.stp", assembly, error))
        << error;
    std::ifstream in(mRoot + "/secret/asm.stp", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function called main.
    const std::string main((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Without this name in the text, naming() would replace nothing and the loads below would all
    // read the same unchanged reference.
    ASSERT_NE(main.find("'Bolt.stp'"), std::string::npos);
    // The main file with its part's file named otherwise.
    auto naming = [&](const std::string& reference) {
        std::string text = main;
        // The 10 is the length of 'Bolt.stp' with its two quotes. After a replacement the search
        // goes on behind the new text, the reference's length plus two quotes; otherwise a
        // reference equal to the old name would be found again without end.
        for (size_t at = text.find("'Bolt.stp'"); at != std::string::npos; at = text.find("'Bolt.stp'", at)) {
            text.replace(at, 10, "'" + reference + "'");
            at += reference.size() + 2;
        }
        return text;
    };
    for (const std::string& reference :
         {std::string("../secret/Bolt.stp"), mRoot + "/secret/Bolt.stp", std::string("linkdir/Bolt.stp")}) {
        SCOPED_TRACE(reference);
        EXPECT_FALSE(load("out.stp", naming(reference)));
        EXPECT_TRUE(objects.empty());
        EXPECT_EQ(messages, std::list<std::string>{"External reference '" + reference +
                                                   "' is outside the model's folder"});
    }
    for (const std::string& reference : {std::string("sub/Bolt.stp"), std::string("./sub/../sub/Bolt.stp")}) {
        SCOPED_TRACE(reference);
        ASSERT_TRUE(load("in.stp", naming(reference))) << (messages.empty() ? "" : messages.front());
        ASSERT_EQ(objects.size(), 1u);
        const std::vector<const kx::kxTriMesh*> meshes =
            kx::testsupport::meshesOf(kx::DynamicCast<kx::kxSpatial>(objects[0].get()));
        ASSERT_EQ(meshes.size(), 1u);
        // The box of the part's own file: 10 x 20 x 30 mm from the origin.
        Wm4::Vector3<float> high(-1e9f, -1e9f, -1e9f);
        // Keeps the largest coordinate on each axis, starting far below the part so that the first
        // vertex replaces the start values. As the box begins at the origin, its far corner gives
        // the three sizes.
        for (int v = 0; v < meshes[0]->getVBuffer()->GetVertexQuantity(); ++v) {
            for (int axis = 0; axis < 3; ++axis) {
                high[axis] = std::max(high[axis], meshes[0]->getVBuffer()->Position3(v)[axis]);
            }
        }
        EXPECT_NEAR(high[0], 10.0f, 1e-3f);
        EXPECT_NEAR(high[1], 20.0f, 1e-3f);
        EXPECT_NEAR(high[2], 30.0f, 1e-3f);
    }
}

}  // namespace
