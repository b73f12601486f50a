// Scene saving: a small assembly (a part used twice, once turned, and a red part under a scaled
// node) written in each format and read back by Assimp's importer or Open CASCADE's XCAF readers
// directly, never by the project's loaders.

#include <gtest/gtest.h>

#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <IGESCAFControl_Reader.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxMeshFixtures.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxWorldUnitsMetaData.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxXcafDocument.h"

namespace {

using kx::kxPointer;

// A unit tetrahedron at the origin: 4 triangles.
kx::kxTriMesh* tetrahedron(const std::string& name, kx::kxMaterialState* material) {
    static const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Each triangle is wound counter-clockwise seen from outside: 0, 2, 1 in the plane z = 0 has
    // its normal along -z. The surface is closed and wound alike throughout, which the signed
    // volumes in the STL test depend on.
    static const uint32_t t[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    auto* vertices = new kx::kxVertexBuffer(layout, 4);
    for (int v = 0; v < 4; ++v) {
        vertices->Position3(v) = Wm4::Vector3<float>(p[v][0], p[v][1], p[v][2]);
        // All four normals point along z and not along the facets. They only have to be valid unit
        // vectors here.
        vertices->Normal3(v) = Wm4::Vector3<float>(0, 0, 1);
    }
    auto* indices = new kx::kxIndexBuffer(12, kx::kxIndexBuffer::IBT_32BIT);
    for (int i = 0; i < 12; ++i) indices->GetData()[i] = t[i];
    auto* mesh = new kx::kxTriMesh(vertices, indices);
    mesh->SetName(name);
    mesh->setMaterialState(material);
    // The mesh comes back without an owner: the caller puts it in a kxPointer or attaches it to a
    // node.
    return mesh;
}

// Sets a translation only; callers that need a rotation or scale read the local transformation
// back, change it and set it again, which keeps the translation. The node is returned without an
// owner.
kx::kxNode* named(const std::string& name, float tx, float ty, float tz) {
    auto* node = new kx::kxNode();
    node->SetName(name);
    kx::kxGenericTransformation<float> local;
    local.SetTranslate(Wm4::Vector3<float>(tx, ty, tz));
    node->setLocalTransformation(local);
    return node;
}

// Root
//   Bolt_1 at (10, 0, 0): Bolt (tetrahedron, grey)
//   Bolt_2 at (0, 10, 0), turned a quarter about z: the same Bolt geometry
//   Big at (0, 0, 20), scaled 2: Nut (tetrahedron, red)
// World box: x from -1 to 11, y from 0 to 11, z from 0 to 22.
kxPointer<kx::kxNode> sampleScene() {
    kxPointer<kx::kxMaterialState> grey(new kx::kxMaterialState());
    grey->Diffuse = Wm4::ColorRGB(0.5f, 0.5f, 0.5f);
    grey->SetName("grey");
    kxPointer<kx::kxMaterialState> red(new kx::kxMaterialState());
    red->Diffuse = Wm4::ColorRGB(1.0f, 0.0f, 0.0f);
    red->SetName("red");
    kxPointer<kx::kxNode> root(named("Root", 0, 0, 0));
    kxPointer<kx::kxTriMesh> bolt(tetrahedron("Bolt", grey.get()));
    kx::kxNode* first = named("Bolt_1", 10, 0, 0);
    first->AttachChild(bolt.get());
    kx::kxNode* second = named("Bolt_2", 0, 10, 0);
    kx::kxGenericTransformation<float> turned = second->getLocalTransformation();
    // The matrix is given row by row and turns (x, y, z) into (-y, x, z). The corner (0, 1, 0)
    // becomes (-1, 0, 0) and with the node's offset (-1, 10, 0), the low x of the world box; (1,
    // 0, 0) ends at (0, 11, 0), its high y.
    turned.SetRotate(Wm4::Matrix3<float>(0, -1, 0, 1, 0, 0, 0, 0, 1));
    second->setLocalTransformation(turned);
    // A second mesh object over the very same vertex and index buffers. That sharing is what lets
    // a writer store the geometry once; with copied buffers the counts of shared meshes and
    // distinct triangles below would no longer hold.
    kxPointer<kx::kxTriMesh> copy(new kx::kxTriMesh(bolt->getVBuffer(), bolt->getIBuffer()));
    copy->SetName("Bolt");
    copy->setMaterialState(grey.get());
    second->AttachChild(copy.get());
    kx::kxNode* big = named("Big", 0, 0, 20);
    kx::kxGenericTransformation<float> scaled = big->getLocalTransformation();
    // The red part grows from 1 to 2 units and stands at z = 20, so it reaches z = 22, the top of
    // the world box.
    scaled.SetUniformScale(2.0f);
    big->setLocalTransformation(scaled);
    big->AttachChild(tetrahedron("Nut", red.get()));
    root->AttachChild(first);
    root->AttachChild(second);
    root->AttachChild(big);
    return root;
}

class SceneSaving : public ::testing::Test {
protected:
    // The drivers start once for all tests of the suite, while the scene below is a member and so
    // is built anew for each test. Tests may therefore change its normals, materials or children.
    static void SetUpTestSuite() { kx::initializeKxMeshDrivers(); }
    static void TearDownTestSuite() { kx::terminateKxMeshDrivers(); }

    // The format follows from the extension of the name. The messages are emptied first, so
    // front() is the first message of this save.
    bool save(const std::string& name, const kx::SaveMeshOptions& options = kx::SaveMeshOptions()) {
        messages.clear();
        return kx::kxMeshManager::saveMesh(scene.get(), folder + "/" + name, nullptr, options, &messages);
    }

    kxtest::TempFolder mTmp{"kxscenesave"};
    // Initialised from mTmp, so it must stay declared after it: members are built in the order of
    // their declaration.
    std::string folder = mTmp.path();
    kxPointer<kx::kxNode> scene = sampleScene();
    std::list<std::string> messages;
};

TEST_F(SceneSaving, MeshFormatsReadBackByAssimp) {
    struct Case {
        const char* file;
        bool tree;  // node names and shared meshes survive (ASCII FBX: Assimp 5.2 misreads its binary FBX)
    };
    for (const Case& c : {Case{"s.glb", true}, Case{"s.gltf", true}, Case{"s.dae", true}, Case{"s.fbx", true},
                          Case{"s.obj", false}, Case{"s.stl", false}}) {
        ASSERT_TRUE(save(c.file)) << c.file << ": " << (messages.empty() ? "" : messages.front());
        kx::testsupport::AssimpFacts facts;
        std::string error;
        ASSERT_TRUE(kx::testsupport::readAssimpFacts(folder + "/" + c.file, facts, error)) << error;
        // Three placed parts of 4 triangles each make 12. This holds for flat formats too, whether
        // the bolt is stored once or twice.
        EXPECT_EQ(facts.placedTriangles, 12u) << c.file;
        // The lows start at plus infinity and the highs at minus infinity, so the first use
        // replaces them all. The first three values are the lows, the last three the highs.
        double box[6] = {HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        std::set<std::string> nodes;
        for (const auto& use : facts.uses) {
            nodes.insert(use.node);
            for (int a = 0; a < 3; ++a) {
                box[a] = std::min(box[a], use.worldBox[a]);
                box[3 + a] = std::max(box[3 + a], use.worldBox[3 + a]);
            }
        }
        // glTF is +Y up: (x, y, z) becomes (x, z, -y); the other formats keep the scene's axes.
        const bool gltf = std::string(c.file).find(".gl") != std::string::npos;
        const double expected[6] = {-1, 0, 0, 11, 11, 22};
        // The scene's y from 0 to 11 becomes z from -11 to 0, its z from 0 to 22 becomes y;
        // negating swaps the low and the high end.
        const double turned[6] = {-1, 0, -11, 11, 22, 0};
        for (int a = 0; a < 6; ++a)
            EXPECT_NEAR(box[a], (gltf ? turned : expected)[a], 1e-3) << c.file << " box " << a;
        if (c.tree) {
            // Bolt and nut make 8 triangles when the bolt is stored once and used by two nodes; 12
            // would mean that it was written out twice.
            EXPECT_EQ(facts.distinctTriangles, 8u) << c.file;
            EXPECT_EQ(facts.sharedMeshes, 1u) << c.file;
            // Exporters may make repeated names unique ("Bolt_3").
            EXPECT_TRUE(nodes.count("Bolt") && nodes.count("Nut")) << c.file;
        }
    }
    // Assimp's own command-line tool agrees on the binary glTF.
    const std::string command = "assimp info '" + folder + "/s.glb' 2>/dev/null | grep -E '^(Meshes|Faces):'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256];
    std::string text;
    while (fgets(line, sizeof line, pipe) != nullptr) text += line;
    pclose(pipe);
    EXPECT_NE(text.find("Meshes:"), std::string::npos) << text;
    // The leading space and the line's end keep a number such as 12 from matching. The tool counts
    // stored meshes and faces, hence 2 and 8 and not the 3 placed parts with 12.
    EXPECT_NE(text.find(" 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" 8\n"), std::string::npos) << text;
}

TEST_F(SceneSaving, GltfInMetresWithLinearBaseColoursAndUnitNormals) {
    // A scene in millimetres whose red part has a zero and a non-finite normal.
    scene->setMetadata(new kx::kxWorldUnitsMetaData(0.001));
    // Found by position: the third child of the root is Big, and its first child is the nut. A
    // change of the order in sampleScene() would reach another part.
    kx::kxTriMesh* nut =
        kx::DynamicCast<kx::kxTriMesh>(kx::DynamicCast<kx::kxNode>(scene->GetChild(2))->GetChild(0));
    // Vertex 0 keeps its unit normal, so the four vertices cover a good, a zero, a non-finite and
    // a too long normal. Each must come out with length 1.
    nut->getVBuffer()->Normal3(1) = Wm4::Vector3<float>(0, 0, 0);
    nut->getVBuffer()->Normal3(2) = Wm4::Vector3<float>(NAN, 0, 0);
    nut->getVBuffer()->Normal3(3) = Wm4::Vector3<float>(0, 0, 3);
    nut->getMaterialState()->Alpha = 0.4f;
    for (const char* file : {"u.glb", "u.gltf", "u.stl"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(save(file)) << (messages.empty() ? "" : messages.front());
        kx::testsupport::AssimpFacts facts;
        std::string error;
        ASSERT_TRUE(kx::testsupport::readAssimpFacts(folder + "/" + file, facts, error)) << error;
        double box[6] = {HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (const auto& use : facts.uses) {
            for (int a = 0; a < 3; ++a) {
                box[a] = std::min(box[a], use.worldBox[a]);
                box[3 + a] = std::max(box[3 + a], use.worldBox[3 + a]);
            }
            EXPECT_NEAR(use.normalLength[0], 1.0, 1e-6) << use.node;
            EXPECT_NEAR(use.normalLength[1], 1.0, 1e-6) << use.node;
            if (std::string(file) == "u.stl") continue;
            // glTF's base colour is linear: sRGB 0.5 is 0.2140.
            ASSERT_TRUE(use.hasBaseColour) << use.node;
            // The sRGB curve gives ((0.5 + 0.055) / 1.055) ^ 2.4 = 0.2140 for the grey. The red
            // part's 1 and 0 stay the same on that curve, so only the grey shows whether the
            // conversion took place.
            const double component = use.node == "Nut" ? 1.0 : 0.21404114;
            EXPECT_NEAR(use.baseColour[0], component, 1e-5) << use.node;
            EXPECT_NEAR(use.baseColour[1], use.node == "Nut" ? 0.0 : component, 1e-5) << use.node;
            // Alpha is no colour and is not converted: 0.4 stays 0.4.
            EXPECT_NEAR(use.baseColour[3], use.node == "Nut" ? 0.4 : 1.0, 1e-6) << use.node;
        }
        // STL keeps the scene's unit and axes.
        const bool stl = std::string(file) == "u.stl";
        // Scaled by 0.001 and turned to +Y up: the scene's x of 11 becomes 0.011, its z of 22
        // becomes y = 0.022, and its y of 11 becomes z = -0.011.
        const double metres[6] = {-0.001, 0, -0.011, 0.011, 0.022, 0};
        const double millimetres[6] = {-1, 0, 0, 11, 11, 22};
        for (int a = 0; a < 6; ++a) EXPECT_NEAR(box[a], (stl ? millimetres : metres)[a], 1e-6) << a;
    }
}

TEST_F(SceneSaving, StlPlacesEveryUseAndTurnsMirroredFacetsBack) {
    // The sample scene beside a mirrored copy of its bolt at x = -20.
    kxPointer<kx::kxNode> mirror(named("Mirror", -20, 0, 0));
    kx::kxGenericTransformation<float> flip = mirror->getLocalTransformation();
    // A scale with one negative factor mirrors the part, which turns the winding of its triangles
    // inside out unless the writer swaps corners. The corner at x = 1 goes to -1 - 20 = -21, the
    // lowest x of the scene.
    flip.SetScale(Wm4::Vector3<float>(-1, 1, 1));
    mirror->setLocalTransformation(flip);
    auto* bolt = kx::DynamicCast<kx::kxTriMesh>(kx::DynamicCast<kx::kxNode>(scene->GetChild(0))->GetChild(0));
    kxPointer<kx::kxTriMesh> copy(new kx::kxTriMesh(bolt->getVBuffer(), bolt->getIBuffer()));
    mirror->AttachChild(copy.get());
    scene->AttachChild(mirror.get());
    ASSERT_TRUE(save("m.stl")) << (messages.empty() ? "" : messages.front());
    // Read as bytes: 16 facets. The signed volume of the facets of a closed tetrahedron tells its
    // winding: the mirrored copy (x below -15) must enclose its volume as the first bolt (x 9 to 11).
    std::ifstream in(folder + "/m.stl", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A binary STL starts with an 80-byte header and a 4-byte count, so there must be 84 bytes
    // before the count is copied out.
    ASSERT_GE(bytes.size(), 84u);
    uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 80, 4);
    // The sample scene's 12 facets and the 4 of the mirrored copy. Each takes 50 bytes: twelve
    // floats, the normal and three corners, then a 2-byte attribute.
    ASSERT_EQ(count, 16u);
    ASSERT_EQ(bytes.size(), 84u + 50u * count);
    double mirroredVolume = 0.0, boltVolume = 0.0, lowX = HUGE_VAL;
    for (uint32_t f = 0; f < count; ++f) {
        float v[12];
        std::memcpy(v, bytes.data() + 84 + 50 * f, 48);
        const float* a = v + 3;
        const float* b = v + 6;
        const float* c = v + 9;
        // A sixth of the determinant of the three corners is the signed volume between the facet
        // and the origin. Summed over a closed surface, the parts outside it cancel, so the place
        // of the solid does not matter, and the sign tells which way the facets face.
        const double volume = (a[0] * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
                               a[1] * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
                               a[2] * (double(b[0]) * c[1] - double(b[1]) * c[0])) /
                              6.0;
        // The first corner is enough to sort the facets: the mirrored copy lies at x from -21 to
        // -20, the first bolt at 10 to 11, and the other two parts between -1 and 2.
        if (a[0] < -15.0f) mirroredVolume += volume;
        if (a[0] > 8.5f && a[1] < 1.5f && a[2] < 1.5f) boltVolume += volume;
        for (int k = 0; k < 3; ++k) lowX = std::min(lowX, double(v[3 + 3 * k]));
    }
    // The size alone is fixed at 1/6, and the next check compares the two volumes with their
    // signs. A mirrored copy left inside out would give the opposite sign.
    EXPECT_NEAR(std::fabs(boltVolume), 1.0 / 6.0, 1e-5);
    EXPECT_NEAR(mirroredVolume, boltVolume, 1e-5);
    EXPECT_NEAR(lowX, -21.0, 1e-6);
}

// Filled by readCad() and collect(). components, coloured and faces count uses, so a part placed
// twice counts twice, while names holds each name once.
struct CadFacts {
    int freeShapes = 0;
    int components = 0;
    std::set<std::string> names;
    int coloured = 0;
    double box[6] = {0, 0, 0, 0, 0, 0};
    int faces = 0;
};

// A label without a name gives an empty string, which then goes into the set of names like the
// others.
std::string nameOf(const TDF_Label& label) {
    Handle(TDataStd_Name) name;
    if (!label.FindAttribute(TDataStd_Name::GetID(), name)) return "";
    TCollection_AsciiString text(name->Get());
    return text.ToCString();
}

// Walks down from a free shape: for an assembly, each component is counted and followed to the
// shape it refers to, whose name and colour are read there. The component's own label is not asked
// for either. XCAF sequences count from 1.
void collect(const Handle(XCAFDoc_ShapeTool) & shapes, const Handle(XCAFDoc_ColorTool) & colors,
             const TDF_Label& label, CadFacts& facts) {
    facts.names.insert(nameOf(label));
    Quantity_Color color;
    if (colors->GetColor(label, XCAFDoc_ColorSurf, color)) ++facts.coloured;
    TDF_LabelSequence children;
    if (XCAFDoc_ShapeTool::IsAssembly(label)) {
        XCAFDoc_ShapeTool::GetComponents(label, children);
        for (int i = 1; i <= children.Length(); ++i) {
            ++facts.components;
            TDF_Label referred;
            if (XCAFDoc_ShapeTool::GetReferredShape(children.Value(i), referred))
                collect(shapes, colors, referred, facts);
        }
    }
}

// The STEP and IGES readers share the methods used here, so one body serves both. A file that
// cannot be read or transferred returns false and leaves the facts as they were.
template <class Reader>
bool readCad(const std::string& path, CadFacts& facts) {
    kx::testsupport::XcafDocument xcaf;
    Reader reader;
    // Both modes are set before Transfer, the step that builds the document with the names and
    // colours asked for.
    reader.SetNameMode(true);
    reader.SetColorMode(true);
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone || !reader.Transfer(xcaf.document)) return false;
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(xcaf.document->Main());
    Handle(XCAFDoc_ColorTool) colors = XCAFDoc_DocumentTool::ColorTool(xcaf.document->Main());
    TDF_LabelSequence free;
    shapes->GetFreeShapes(free);
    facts.freeShapes = free.Length();
    Bnd_Box box;
    for (int i = 1; i <= free.Length(); ++i) {
        collect(shapes, colors, free.Value(i), facts);
        const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(free.Value(i));
        BRepBndLib::Add(shape, box);
        // The explorer meets a shared face once per placement, so the two bolts and the nut give 3
        // x 4 = 12 faces even if the bolt is stored once.
        for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) ++facts.faces;
    }
    // Asking an empty box for its limits throws in Open CASCADE; without shapes the facts keep
    // their zeros.
    if (!box.IsVoid())
        box.Get(facts.box[0], facts.box[1], facts.box[2], facts.box[3], facts.box[4], facts.box[5]);
    return true;
}

void expectBox(const CadFacts& facts, const char* what) {
    const double expected[6] = {-1, 0, 0, 11, 11, 22};
    // The tolerance is wider than for the mesh formats because the box from BRepBndLib is enlarged
    // by the tolerances of the shapes.
    for (int a = 0; a < 6; ++a) EXPECT_NEAR(facts.box[a], expected[a], 1e-2) << what << " box " << a;
}

TEST_F(SceneSaving, CadFormatsReadBackByOpenCascade) {
    ASSERT_TRUE(save("s.step")) << (messages.empty() ? "" : messages.front());
    CadFacts step;
    ASSERT_TRUE(readCad<STEPCAFControl_Reader>(folder + "/s.step", step));
    EXPECT_EQ(step.freeShapes, 1);
    EXPECT_EQ(step.faces, 12);
    EXPECT_TRUE(step.names.count("Root") && step.names.count("Bolt_1") && step.names.count("Bolt") &&
                step.names.count("Nut"));
    EXPECT_GE(step.components, 5);  // three under the root, one under each placed node
    // At least the grey and the red part must carry a surface colour on the shapes that were
    // visited.
    EXPECT_GE(step.coloured, 2);
    expectBox(step, "step");

    kx::SaveMeshOptions flat;
    flat.stepWithoutStepStructure = true;
    ASSERT_TRUE(save("flat.stp", flat)) << (messages.empty() ? "" : messages.front());
    CadFacts flatFacts;
    ASSERT_TRUE(readCad<STEPCAFControl_Reader>(folder + "/flat.stp", flatFacts));
    EXPECT_EQ(flatFacts.freeShapes, 1);
    // Without the structure the parts lie in one shape named after the root: no components and no
    // part names are left, but still 12 faces in the same box.
    EXPECT_EQ(flatFacts.components, 0);
    EXPECT_EQ(flatFacts.faces, 12);
    EXPECT_EQ(flatFacts.names, std::set<std::string>{"Root"});
    expectBox(flatFacts, "flat step");

    ASSERT_TRUE(save("s.igs")) << (messages.empty() ? "" : messages.front());
    CadFacts iges;
    ASSERT_TRUE(readCad<IGESCAFControl_Reader>(folder + "/s.igs", iges));
    EXPECT_EQ(iges.faces, 12);
    expectBox(iges, "iges");
}

TEST_F(SceneSaving, RefusedSaves) {
    EXPECT_FALSE(save("s.jt"));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "No mesh driver found for extension jt");
    // A geometry whose index leaves its vertices: nothing written in any format.
    kxPointer<kx::kxTriMesh> broken(tetrahedron("broken", nullptr));
    // Position 5 is the last index of the second triangle, which becomes 0, 1, 9 while only
    // vertices 0 to 3 exist. The message names that position and not the value 9.
    broken->getIBuffer()->GetData()[5] = 9;
    scene->AttachChild(broken.get());
    for (const char* file : {"b.glb", "b.obj", "b.step"}) {
        EXPECT_FALSE(save(file)) << file;
        ASSERT_FALSE(messages.empty());
        EXPECT_NE(messages.front().find("index 5 is outside the vertices"), std::string::npos)
            << messages.front();
    }
    kxPointer<kx::kxNode> empty(named("Empty", 0, 0, 0));
    // These saves do not go through save(), which would take the fixture's scene, so the messages
    // are emptied by hand. A node without geometry is refused by the mesh and the CAD writer
    // alike.
    messages.clear();
    EXPECT_FALSE(kx::kxMeshManager::saveMesh(empty.get(), folder + "/e.glb", nullptr, kx::SaveMeshOptions(),
                                             &messages));
    EXPECT_FALSE(kx::kxMeshManager::saveMesh(empty.get(), folder + "/e.step", nullptr, kx::SaveMeshOptions(),
                                             &messages));
}

}  // namespace
