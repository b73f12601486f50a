/*
 * These tests hold the OBJ driver's sliced reading to Assimp's reading of the same file. Generated
 * text first goes through planObjSlices, which either cuts it at object or group boundaries or
 * leaves it whole, and objSliceText then renumbers a slice's faces. The large test goes on to load
 * the file both ways and walks the two scene trees together. The shrinking test cuts the file
 * short from a hook inside the load and expects an error message and no objects. The last test
 * pins down, on tiny texts, which ones may be cut.
 */
#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxObjSlices.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

// An OBJ assembly of objects (or groups) of n x n quads with normals and a vertex unused, the
// materials of a library switched inside objects and carried over object boundaries, relative
// indices in every third object; above 4 MiB, so that the driver reads it in slices on a pool.
std::string assembly(const char* keyword, int objects, int n) {
    std::ostringstream out;
    out << "# assembly\nmtllib parts.mtl\n";
    // Running totals over the whole file, because OBJ indices count from its start and not from
    // the object.
    int vertices = 0, normals = 0;
    for (int o = 0; o < objects; ++o) {
        out << keyword << " part" << o << "\n";
        // Objects 0, 4 and 8 name m0, m1 and m2. Object 1 switches to m2 halfway (see below), so
        // objects 2 and 3 inherit m2 until object 4 names m1. A slice that starts at object 2 or 3
        // is right only if it is told the material in force before it.
        if (o % 4 == 0) out << "usemtl m" << o % 3 << "\n";  // the others keep the material before them
        const int first = vertices;
        for (int j = 0; j <= n; ++j) {
            for (int i = 0; i <= n; ++i) {
                out << "v " << o * 40 + i << ' ' << j << ' ' << (i * j + o) % 7 << "\n";
            }
        }
        // One no face uses: a miscounted vertex before it shifts the faces after it inside their slice.
        out << "v 0 0 0\n";
        // The extra one is the unused vertex. With n = 44 an object adds 45 * 45 + 1 = 2026
        // vertices.
        vertices += (n + 1) * (n + 1) + 1;
        out << "vn 0 0 1\nvn 0 " << (o % 2 ? "1" : "-1") << " 0\n";
        normals += 2;
        for (int j = 0; j < n; ++j) {
            if (j == n / 2 && o % 5 == 1) out << "usemtl m" << (o + 1) % 3 << "\n";
            for (int i = 0; i < n; ++i) {
                // OBJ counts from 1, hence the + 1; c lies one row above a. For object 1 with n =
                // 44, first is 2026, so its first quad has a = 2027, b = 2028, c = 2072, d = 2073.
                // Faces list a, b, d, c to go round the quad.
                const int a = first + j * (n + 1) + i + 1, b = a + 1, c = a + n + 1, d = c + 1;
                // Neighbouring quads alternate between the object's two normals, so vertices they
                // share have to be split or matched per face corner.
                const int normal = normals - (i + j) % 2;
                // The last vertex read is -1, so a turns into a - vertices - 1. In object 2 with n
                // = 44 the first vertex is 4053 of 6078, which gives -2026. The indices hold only
                // while the vertex count up to this face is exact.
                if (o % 3 == 2) {
                    // Relative to the last vertex and normal read.
                    out << "f " << a - vertices - 1 << "//-1 " << b - vertices - 1 << "//-1 "
                        << d - vertices - 1 << "//-1 " << c - vertices - 1 << "//-1\n";
                } else {
                    out << "f " << a << "//" << normal << ' ' << b << "//" << normal << ' ' << d << "//"
                        << normal << ' ' << c << "//" << normal << "\n";
                }
            }
        }
    }
    return out.str();
}

bool writeText(const std::string& path, const std::string& text) {
    // Binary mode keeps the carriage returns and form feeds of the altered texts as they are, and
    // the file as long as the string.
    std::ofstream out(path, std::ios::binary);
    out << text;
    return out.good();
}

std::vector<const kx::kxNode*> childNodes(const kx::kxNode& node) {
    std::vector<const kx::kxNode*> nodes;
    for (int i = 0; i < node.GetQuantity(); ++i) {
        // Children of another type are passed over. Nodes and meshes are gathered in separate
        // lists that keep their order, since Assimp also stores a node's meshes apart from its
        // children.
        if (const kx::kxNode* child = kx::DynamicCast<kx::kxNode>(node.GetChild(i))) nodes.push_back(child);
    }
    return nodes;
}

std::vector<const kx::kxTriMesh*> childMeshes(const kx::kxNode& node) {
    std::vector<const kx::kxTriMesh*> meshes;
    for (int i = 0; i < node.GetQuantity(); ++i) {
        if (const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node.GetChild(i)))
            meshes.push_back(mesh);
    }
    return meshes;
}

// The differences between the driver's node and Assimp's node of the same file: names, the meshes'
// vertices, normals, triangles and diffuse colours, the children in order.
void compareNode(const kx::kxNode& node, const aiNode& expected, const aiScene& scene, size_t& differences,
                 size_t& triangles) {
    // A comparison adds 0 or 1, so the total counts mismatches and zero means equality.
    differences += node.GetName() != expected.mName.C_Str();
    const std::vector<const kx::kxTriMesh*> meshes = childMeshes(node);
    differences += meshes.size() != expected.mNumMeshes;
    // Bounded by both sides: a missing mesh has already been counted above and must not be
    // indexed.
    for (unsigned m = 0; m < expected.mNumMeshes && m < meshes.size(); ++m) {
        const aiMesh& mesh = *scene.mMeshes[expected.mMeshes[m]];
        const kx::kxVertexBuffer& vertices = *meshes[m]->getVBuffer();
        const kx::kxIndexBuffer& indices = *meshes[m]->getIBuffer();
        // The loops below index both sides by Assimp's counts, so the lengths must agree first. A
        // mesh skipped here also leaves its triangles out of the total.
        if (vertices.GetVertexQuantity() != int(mesh.mNumVertices) ||
            indices.GetIndexQuantity() != int(3 * mesh.mNumFaces)) {
            ++differences;
            continue;
        }
        for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
            for (int a = 0; a < 3; ++a) {
                // Exact comparison without a tolerance: both readers must turn the same digits
                // into the same floats. A component counts once even if position and normal both
                // differ.
                differences += vertices.Position3(int(v))[a] != mesh.mVertices[v][a] ||
                               vertices.Normal3(int(v))[a] != mesh.mNormals[v][a];
            }
        }
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            for (unsigned k = 0; k < 3; ++k)
                differences += indices.GetData()[3 * f + k] != mesh.mFaces[f].mIndices[k];
        }
        triangles += mesh.mNumFaces;
        aiColor4D diffuse;
        const kx::kxMaterialState* material = meshes[m]->getMaterialState();
        // The order of the conditions matters: diffuse is filled only on success, and material is
        // tested for null before its colour is read.
        if (aiGetMaterialColor(scene.mMaterials[mesh.mMaterialIndex], AI_MATKEY_COLOR_DIFFUSE, &diffuse) !=
                aiReturn_SUCCESS ||
            material == nullptr || material->Diffuse[0] != diffuse.r || material->Diffuse[1] != diffuse.g ||
            material->Diffuse[2] != diffuse.b) {
            ++differences;
        }
    }
    const std::vector<const kx::kxNode*> children = childNodes(node);
    differences += children.size() != expected.mNumChildren;
    // The recursion adds to the same two totals, so the caller's call on the root yields the
    // figures for the whole tree.
    for (unsigned c = 0; c < expected.mNumChildren && c < children.size(); ++c) {
        compareNode(*children[c], *expected.mChildren[c], scene, differences, triangles);
    }
}

class ObjSlices : public ::testing::Test {
protected:
    // The drivers are set up and torn down around each test, so a driver chosen in one test is not
    // kept for the next.
    void SetUp() override { kx::initializeKxMeshDrivers(); }
    void TearDown() override { kx::terminateKxMeshDrivers(); }
};

// Bytes of the importer's own reading put into an assembly: the first vertex line of a part ended
// otherwise, or a line after it that the importer skips (its indices stay those of the assembly).
struct Alteration {
    int part;
    std::string ending;  // for the vertex line's line feed
    std::string line;    // after it
};

std::string altered(std::string text, const char* keyword, const std::vector<Alteration>& alterations) {
    for (const Alteration& a : alterations) {
        // The line feed in the pattern keeps part 2 from matching part20. The part must exist in
        // the text, as a failed search is not caught here.
        const size_t part = text.find(std::string(keyword) + " part" + std::to_string(a.part) + "\n");
        // The match starts at the line feed before the vertex line, so + 1 lands on its v. A
        // usemtl line between the part's name and its vertices is stepped over.
        const size_t vertex = text.find("\nv ", part) + 1;
        const size_t end = text.find('\n', vertex);
        if (!a.ending.empty()) text.replace(end, 1, a.ending);
        // The line feed is searched again because a longer ending, such as "\r\n", has moved it.
        if (!a.line.empty()) text.insert(text.find('\n', vertex) + 1, a.line);
    }
    return text;
}

TEST_F(ObjSlices, ALargeAssemblyReadInSlicesIsTheSceneTheLibraryReadsWhole) {
    const kxtest::TempFolder tmp("kxMeshDriversSlicedObj");
    ASSERT_TRUE(
        writeText(tmp.path() + "/parts.mtl",
                  "newmtl m0\nKd 0.8 0.1 0.1\nnewmtl m1\nKd 0.1 0.7 0.2\nnewmtl m2\nKd 0.2 0.3 0.9\n"));
    const int objects = 48, n = 44;
    struct Case {
        const char* what;
        const char* keyword;
        std::vector<Alteration> alterations;
        bool openEnd;  // the last line's line feed taken off
        bool cut;      // and read in slices, or read whole as the library reads it
    };
    // Part 40 names m1 itself, so its comment case tells two readings apart: ending the comment at
    // the form feed makes the part m2, reading on to the line feed leaves it m1. The driver has to
    // agree with Assimp on which.
    const Case cases[] = {
        {"objects", "o", {}, false, true},
        {"groups", "g", {}, false, true},
        {"lines ended by a form feed, a NUL, a carriage return, both, and a comment by a form feed",
         "o",
         {{20, "\f", ""},
          {25, std::string(1, '\0'), ""},
          {30, "\r", ""},
          {35, "\r\n", ""},
          {40, "", "# a\fusemtl m2\n"}},
         false,
         true},
        {"a vertical tab between numbers", "o", {{20, "", "v 1\v2 3\n"}}, false, false},
        {"numbers starting with a point", "o", {{20, "", "v .5 .5 .5\n"}}, false, false},
        {"a comment of numbers", "o", {{20, "", "v 1 2 3 # 4 5\n"}}, false, false},
        {"a last line without its end", "o", {}, true, false},
    };
    kx::ConcurrentPool pool(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tmp.path() + "/assembly.obj";
        std::string text = altered(assembly(c.keyword, objects, n), c.keyword, c.alterations);
        if (c.openEnd) text.pop_back();
        // Below this size the driver would not take the sliced path, and the comparison would
        // prove nothing about it.
        ASSERT_GT(text.size(), size_t(4) << 20);
        // The text is cut, every slice renumbered, or it is not cut (and the driver reads it whole).
        const kx::meshdrivers::ObjPlan plan =
            kx::meshdrivers::planObjSlices(text.data(), text.size(), 16, &pool);
        ASSERT_EQ(plan.slices.size(), c.cut ? 16u : 0u);
        // The uncut cases end with the plan: their files are neither written nor loaded.
        if (!c.cut) continue;
        for (size_t s = 0; s < plan.slices.size(); ++s) {
            std::string slice;
            // The pointer is to the slice's own first byte, not to the start of the text. Success
            // means that no face of the slice reaches a vertex outside it.
            EXPECT_TRUE(kx::meshdrivers::objSliceText(text.data() + plan.slices[s].begin, plan, s, slice))
                << s;
        }
        // Read in windows shorter than a line, the plan is the same.
        const kx::meshdrivers::ObjPlan windowed = kx::meshdrivers::planObjSlices(
            [&text](size_t offset, size_t length, char* into) {
                // std::string::copy takes the length before the offset and adds no terminator, so
                // exactly the window asked for is filled.
                text.copy(into, length, offset);
                return true;
            },
            text.size(), 16, &pool, 7);
        // Must hold before the loop, which indexes both plans by the first one's count.
        ASSERT_EQ(windowed.slices.size(), plan.slices.size());
        for (size_t s = 0; s < plan.slices.size(); ++s) {
            EXPECT_EQ(windowed.slices[s].begin, plan.slices[s].begin);
            EXPECT_EQ(windowed.slices[s].material, plan.slices[s].material);
            EXPECT_EQ(windowed.slices[s].before[0], plan.slices[s].before[0]);
        }

        ASSERT_TRUE(writeText(path, text));
        kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver("obj", kx::LoadMeshOptions());
        ASSERT_NE(driver, nullptr);
        kx::LoadMeshOptions options;
        options.pool = &pool;
        // Matches aiProcess_GenNormals below, so that both readers are asked for the same
        // treatment of normals.
        options.generateMissingNormals = true;
        std::vector<kx::kxPointer<kx::kxObject>> loaded;
        ASSERT_TRUE(driver->loadMeshes(loaded, path, nullptr, options));
        ASSERT_EQ(loaded.size(), 1u);
        const kx::kxNode* root = kx::DynamicCast<kx::kxNode>(loaded[0].get());
        ASSERT_NE(root, nullptr);

        // Triangulation is needed for the comparison, which expects three indices per face, while
        // the file holds quads.
        const aiScene* scene =
            aiImportFile(path.c_str(), aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_GenNormals);
        ASSERT_NE(scene, nullptr);
        size_t differences = 0, triangles = 0;
        compareNode(*root, *scene->mRootNode, *scene, differences, triangles);
        EXPECT_EQ(differences, 0u);
        // The file's own count: two triangles per quad.
        EXPECT_EQ(triangles, size_t(2 * objects * n * n));
        // The scene belongs to the importer's C interface and is released there, after its last
        // use.
        aiReleaseImport(scene);
    }
}

// What the driver's read hook does to a file it reads in slices: shrinks it to size at the step
// named (once its size is known, or once its plan is made).
struct Shrinking {
    std::string path;
    off_t size = 0;
    bool planned = false;
};
// The hook is handed only a path and a step, so the test passes it the rest through this global,
// set anew before each load.
Shrinking gShrinking;

void shrinkFile(const std::string& path, bool planned) {
    // The path test leaves other files alone, and the step test makes one case shrink the file at
    // one of the two moments only.
    if (path == gShrinking.path && planned == gShrinking.planned) {
        EXPECT_EQ(::truncate(path.c_str(), gShrinking.size), 0);
    }
}

TEST_F(ObjSlices, AFileThatShrinksWhileItIsReadFailsItsLoadByName) {
    const kxtest::TempFolder tmp("kxMeshDriversShrinkingObj");
    ASSERT_TRUE(
        writeText(tmp.path() + "/parts.mtl", "newmtl m0\nKd 0.8 0.1 0.1\nnewmtl m1\nKd 0.1 0.7 0.2\n"));
    const std::string path = tmp.path() + "/assembly.obj";
    const std::string text = assembly("o", 48, 44);
    struct Case {
        const char* what;
        bool planned;
        size_t size;
    };
    // The cases run from losing everything to losing a single byte, the least that a read of the
    // planned length can miss.
    const Case cases[] = {
        {"emptied before it is scanned", false, 0},
        {"halved before it is scanned", false, text.size() / 2},
        {"halved once planned", true, text.size() / 2},
        {"a byte shorter once planned", true, text.size() - 1},
    };
    kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver("obj", kx::LoadMeshOptions());
    ASSERT_NE(driver, nullptr);
    kx::ConcurrentPool pool(4);
    kx::LoadMeshOptions options;
    options.pool = &pool;
    // Installs the hook for a scope and clears it on leaving, so the plain load at the end of the
    // test runs without it.
    struct Hooked {
        Hooked() { kx::meshdrivers::gObjSlicesReadHook = shrinkFile; }
        ~Hooked() { kx::meshdrivers::gObjSlicesReadHook = nullptr; }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case truncated the file, so it is written out in full again.
        ASSERT_TRUE(writeText(path, text));
        gShrinking = Shrinking{path, off_t(c.size), c.planned};
        std::vector<kx::kxPointer<kx::kxObject>> loaded;
        {
            const Hooked hooked;
            EXPECT_FALSE(driver->loadMeshes(loaded, path, nullptr, options));
        }
        EXPECT_TRUE(loaded.empty());
        const std::list<std::string>& messages = driver->getMessages();
        // One driver serves all the cases, so a count of one also shows that messages of an
        // earlier load do not pile up.
        ASSERT_EQ(messages.size(), 1u);
        // The size named is the one from before the shrinking, whichever step the file was cut at.
        EXPECT_EQ(messages.front(), "Fail to read '" + path + "' : the file shrank below its " +
                                        std::to_string(text.size()) + " bytes, or failed, while it was read");
    }
    // Left alone, the same file loads.
    ASSERT_TRUE(writeText(path, text));
    std::vector<kx::kxPointer<kx::kxObject>> loaded;
    EXPECT_TRUE(driver->loadMeshes(loaded, path, nullptr, options));
    EXPECT_EQ(loaded.size(), 1u);
}

TEST_F(ObjSlices, TextsTheCutsCannotKeepWholeAreNotCut) {
    // The three vertex lines take 8 bytes each, so the first 24 bytes are the vertices without the
    // face; the slices at the end of this test rely on that.
    const std::string object = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const std::string objects = "o a\n" + object + "o b\n" + object + "o c\n" + object;
    struct Case {
        const char* what;
        std::string text;
        bool cut;
    };
    // The refused cases are near neighbours of accepted ones. Names count by their first word, so
    // "a 1" and "a 2" are the same object. The faces of objects b and c point at a's vertices and
    // the text is still cut: the plan does not judge faces, objSliceText does.
    const Case cases[] = {
        {"objects", objects, true},
        {"groups", "g a\n" + object + "g b\n" + object, true},
        {"a group named again", "g a\n" + object + "g a\n" + object, false},
        {"objects and groups", "o a\n" + object + "g b\n" + object, false},
        {"an object named again", "o a\n" + object + "o a\n" + object, false},
        {"an object named again by its first word", "o a 1\n" + object + "o a 2\n" + object, false},
        {"curves", objects + "cstype bspline\n", false},
        {"a continued line", objects + "f 1 2 \\\n 3\n", false},
        {"a lone carriage return", objects + "v 1 2 3\rv 1 2 3\n", true},
        {"a vertex of a number starting with a point", objects + "v 1 .2 3\n", false},
        {"a vertex with a comment", objects + "v 1 2 3 # 4\n", false},
        {"a vertex with a vertical tab", objects + "v 1 2\v3\n", false},
        {"a line continued before a form feed", objects + "f 1 2 \\\f 3\n", false},
        {"a last line without its end", objects + "f 1 2 3", false},
        {"a byte order mark", "\xEF\xBB\xBF" + objects, false},
        {"a material before its library", "usemtl x\n" + objects + "mtllib x.mtl\n", false},
        {"a vertex of two components", objects + "v 1 2\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kx::meshdrivers::ObjPlan plan =
            kx::meshdrivers::planObjSlices(c.text.data(), c.text.size(), 4, nullptr);
        EXPECT_EQ(!plan.slices.empty(), c.cut);
    }
    // A slice's face is renumbered into the slice; one that reaches into another slice refuses it.
    const std::string text = "o a\n" + object + "o b\nusemtl m\n" + object.substr(0, 24) + "f 4 5 -1\no c\n" +
                             object.substr(0, 24) + "f 7 2 9\n";
    const kx::meshdrivers::ObjPlan plan =
        kx::meshdrivers::planObjSlices(text.data(), text.size(), 8, nullptr);
    // Eight slices are asked for but three come back, as an object is not divided.
    ASSERT_EQ(plan.slices.size(), 3u);
    std::string slice;
    ASSERT_TRUE(kx::meshdrivers::objSliceText(text.data() + plan.slices[1].begin, plan, 1, slice));
    // Three vertices precede the slice, so 4 and 5 become 1 and 2. The relative -1 counts back
    // from the face and stays as it is.
    EXPECT_EQ(slice, "o b\nusemtl m\n" + object.substr(0, 24) + "f 1 2 -1\n");
    // Vertices 7 and 9 are the slice's own, but 2 belongs to object a and has no number inside
    // this slice.
    EXPECT_FALSE(kx::meshdrivers::objSliceText(text.data() + plan.slices[2].begin, plan, 2, slice));
}

}  // namespace
