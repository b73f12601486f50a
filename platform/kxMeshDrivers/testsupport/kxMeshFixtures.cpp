/*
 * Writes small glTF, Collada, VRML and raw buffer files whose geometry is known in advance, and
 * takes stock of loaded models. The file writers compose the content in memory and hand it to
 * writeText, which reports failure through error. On the reading side, readAssimpFacts walks the
 * scene Assimp loads from a file and records each mesh use with its placement, while meshesOf and
 * trianglesOf walk a kx scene graph. Both walks use an explicit stack and visit children in their
 * stored order.
 */
#include "kxMeshFixtures.h"

#include <assimp/scene.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxBase64.h"

namespace kx {
namespace testsupport {

namespace {

// Binary mode writes the bytes as given, which matters for the raw float buffers that also pass
// through here. An existing file is overwritten.
bool writeText(const std::string& path, const std::string& text, std::string& error) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closed before the test, because buffered data may fail to reach the disk only at this point.
    // A file that could not be opened is caught by the same test.
    out.close();
    if (!out) {
        error = "Fail to write " + path;
        return false;
    }
    return true;
}

// Rotation by angle (radians) about the unit axis (x, y, z), row-major.
void rotation(double x, double y, double z, double angle, double out[9]) {
    // Axis-angle formula. The axis must have length 1, or the result is no rotation. A quarter
    // turn about (0, 0, 1) gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1).
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    const double m[9] = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y,
                         t * x * y + s * z, t * y * y + c,     t * y * z - s * x,
                         t * x * z - s * y, t * y * z + s * x, t * z * z + c};
    std::memcpy(out, m, sizeof m);
}

// One Collada geometry: a fan of triangles from the origin over triangles + 1 points of the unit
// circle.
std::string colladaFan(const std::string& id, int triangles) {
    // Point 0 is the centre and triangle i joins it to points i + 1 and i + 2, so 2 triangles need
    // 4 points and the indices 0 1 2 0 2 3. The id is also the stem of the inner ids, so it must
    // be unique in the document and need no XML escaping.
    std::ostringstream positions, indices;
    positions << "0 0 0";
    for (int i = 0; i <= triangles; ++i) {
        // Steps of half a radian: up to 12 triangles the fan stays within one turn and does not
        // overlap itself.
        const double angle = 0.5 * i;
        positions << " " << std::cos(angle) << " " << std::sin(angle) << " 0";
    }
    for (int i = 0; i < triangles; ++i) {
        indices << (i == 0 ? "" : " ") << "0 " << i + 1 << " " << i + 2;
    }
    // The centre plus triangles + 1 points on the circle; the float array holds three numbers for
    // each.
    const int count = triangles + 2;
    std::ostringstream text;
    text << "<geometry id=\"" << id << "\" name=\"" << id << "\"><mesh>"
         << "<source id=\"" << id << "-pos\"><float_array id=\"" << id << "-array\" count=\"" << 3 * count
         << "\">" << positions.str() << "</float_array><technique_common><accessor source=\"#" << id
         << "-array\" count=\"" << count
         << "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
            "<param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
         << "<vertices id=\"" << id << "-vtx\"><input semantic=\"POSITION\" source=\"#" << id
         << "-pos\"/></vertices><triangles count=\"" << triangles
         << "\"><input semantic=\"VERTEX\" source=\"#" << id << "-vtx\" offset=\"0\"/><p>" << indices.str()
         << "</p></triangles></mesh></geometry>\n";
    return text.str();
}

// Counts a polygon of n corners as n - 2 triangles, so a quad gives 2, while points and lines give
// 0. This is needed because readAssimpFacts loads without triangulating.
size_t triangleCount(const aiMesh& mesh) {
    size_t triangles = 0;
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        triangles += mesh.mFaces[f].mNumIndices >= 3 ? mesh.mFaces[f].mNumIndices - 2 : 0;
    }
    return triangles;
}

}  // namespace

// One box mesh of 12 triangles is placed by five nodes, or six when mirrored, which makes 60 or 72
// placed triangles. The nodes place it by translation, quaternion, uniform scale, full matrix and
// a parent group; the mirrored one has a negative determinant.
bool writeInstancedGltf(const std::string& path, std::string& error, bool mirrored) {
    // The unit cube's corners: 0 to 3 at z = 0 and 4 to 7 at z = 1, both counter-clockwise seen
    // from above.
    const float positions[24] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    // Two triangles per side, wound so that the normals point outwards.
    const uint16_t indices[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                  1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    // Positions fill bytes 0 to 95 and indices bytes 96 to 167. The buffer views and accessors
    // below repeat these sizes as literals, so the arrays and the JSON must change together.
    std::string bytes(reinterpret_cast<const char*>(positions), sizeof positions);
    bytes.append(reinterpret_cast<const char*>(indices), sizeof indices);
    // Column-major matrix: 30 degrees about (1, 1, 1), then a move by (1, 2, 3).
    double turn[9];
    const double axis = 1.0 / std::sqrt(3.0);
    rotation(axis, axis, axis, M_PI / 6.0, turn);
    std::ostringstream matrix;
    // Seventeen digits bring a double back exactly when the text is read.
    matrix.precision(17);
    for (int column = 0; column < 3; ++column) {
        // turn is stored by rows and glTF wants columns, so one column is picked with a stride of
        // 3 and closed by a 0. The translation follows as the fourth column.
        matrix << turn[column] << "," << turn[3 + column] << "," << turn[6 + column] << ",0,";
    }
    matrix << "1,2,3,1";
    // Sine and cosine of 45 degrees, the half angle of a quarter turn. In glTF's x, y, z, w order,
    // Use1 turns about z and Group about x.
    const double half = std::sqrt(0.5);
    std::ostringstream text;
    text.precision(17);
    // Nodes refer to each other by position in the list: 4 is Group, 5 its child Use4 and 6 the
    // mirrored node. Node 5 must stay out of the scene's roots, as it is reached through Group.
    // Group's turn about x leaves Use4's offset (5, 0, 0) alone, so that box has its origin at (5,
    // 0, -20).
    text
        << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1,2,3,4)" << (mirrored ? ",6" : "")
        << R"(]}],"nodes":[)"
        << R"({"name":"Use0","mesh":0,"translation":[10,0,0]},)"
        << R"({"name":"Use1","mesh":0,"rotation":[0,0,)" << half << "," << half
        << R"(],"translation":[0,10,0]},)"
        << R"({"name":"Use2","mesh":0,"scale":[2,2,2],"translation":[0,0,10]},)"
        << R"({"name":"Use3","mesh":0,"matrix":[)" << matrix.str() << "]},"
        << R"({"name":"Group","rotation":[)" << half << ",0,0," << half
        << R"(],"translation":[0,0,-20],"children":[5]},)"
        << R"({"name":"Use4","mesh":0,"translation":[5,0,0]})"
        << (mirrored ? R"(,{"name":"Mirror","mesh":0,"scale":[-1,1,1],"translation":[0,-10,0]})" : "") << "],"
        << R"("meshes":[{"name":"Box","primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
        << R"("buffers":[{"byteLength":)" << bytes.size()
        << R"(,"uri":"data:application/octet-stream;base64,)" << base64Encode(bytes.data(), bytes.size())
        << R"("}],"bufferViews":[{"buffer":0,"byteLength":96},{"buffer":0,"byteOffset":96,"byteLength":72}],)"
        << R"("accessors":[{"bufferView":0,"componentType":5126,"count":8,"type":"VEC3",)"
        << R"("min":[0,0,0],"max":[1,1,1]},{"bufferView":1,"componentType":5123,"count":36,"type":"SCALAR"}]})";
    return writeText(path, text.str(), error);
}

// Covers three kinds of use: Single is placed once, Shared by two nodes and Fan twice by the same
// node. With 1, 2 and 3 triangles that makes 6 distinct and 1 + 2 + 2 + 3 + 3 = 11 placed
// triangles.
bool writeSharedCollada(const std::string& path, std::string& error) {
    std::ostringstream text;
    // Collada applies a node's transforms from the last to the first, so Other is turned before it
    // is moved: its point (0, 1, 0) goes to (0, 0, 1) and then to (0, 5, 1).
    text << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
            "<asset><unit name=\"meter\" meter=\"1\"/><up_axis>Y_UP</up_axis></asset>\n"
            "<library_geometries>\n"
         << colladaFan("Single", 1) << colladaFan("Shared", 2) << colladaFan("Fan", 3)
         << "</library_geometries>\n<library_visual_scenes><visual_scene id=\"Scene\" name=\"Scene\">\n"
            "<node id=\"Both\" name=\"Both\"><translate>1 0 0</translate>"
            "<instance_geometry url=\"#Single\"/><instance_geometry url=\"#Shared\"/></node>\n"
            "<node id=\"Other\" name=\"Other\"><translate>0 5 0</translate><rotate>1 0 0 90</rotate>"
            "<instance_geometry url=\"#Shared\"/></node>\n"
            "<node id=\"Twice\" name=\"Twice\"><rotate>0 0 1 90</rotate>"
            "<instance_geometry url=\"#Fan\"/><instance_geometry url=\"#Fan\"/></node>\n"
            "</visual_scene></library_visual_scenes>\n"
            "<scene><instance_visual_scene url=\"#Scene\"/></scene>\n</COLLADA>\n";
    return writeText(path, text.str(), error);
}

// The bounds in referencingGltf and the points in the VRML text repeat these numbers, so they must
// change together. They are all halves, which float holds exactly, so text and binary agree.
const float kReferenceTriangle[9] = {11.5f, 12.5f, 13.5f, 21.5f, 12.5f, 13.5f, 11.5f, 22.5f, 33.5f};

// Puts the same triangle and colour in a folder beside the model folder and in one below it. root
// must exist and must not yet hold these folders, since mkdir fails on an existing one. A failure
// leaves what was already created in place.
bool writeReferenceFolders(const std::string& root, std::string& error) {
    const std::string buffer(reinterpret_cast<const char*>(kReferenceTriangle), sizeof kReferenceTriangle);
    const std::string library = "newmtl Secret\nKd 0.25 0.5 0.75\n";
    const std::string vrml =
        "#VRML V2.0 utf8\nTransform { children [ Shape { appearance Appearance { material Material { "
        "diffuseColor 0.25 0.5 0.75 } } geometry IndexedFaceSet { solid TRUE coord Coordinate { point [ 11.5 "
        "12.5 13.5, 21.5 12.5 13.5, 11.5 22.5 33.5 ] } coordIndex [ 0, 1, 2, -1 ] } } ] }\n";
    // A parent comes before its child, as mkdir creates one level only.
    for (const char* folder : {"/secret", "/model", "/model/sub"}) {
        if (mkdir((root + folder).c_str(), 0700) != 0) {
            error = "Fail to create " + root + folder;
            return false;
        }
    }
    if (!writeText(root + "/secret/x.bin", buffer, error) ||
        !writeText(root + "/secret/x.mtl", library, error) ||
        !writeText(root + "/model/sub/x.bin", buffer, error) ||
        !writeText(root + "/model/sub/x.mtl", library, error) ||
        !writeText(root + "/secret/x.wrl", vrml, error) ||
        !writeText(root + "/model/sub/x.wrl", vrml, error)) {
        return false;
    }
    // A relative link target is resolved from the folder that holds the link, so ../secret seen
    // from model is the secret folder under root.
    if (symlink("../secret/x.bin", (root + "/model/link.bin").c_str()) != 0 ||
        symlink("../secret", (root + "/model/linkdir").c_str()) != 0) {
        error = "Fail to create the symlinks of " + root;
        return false;
    }
    return true;
}

// Describes one triangle without indices, whose 36 bytes (3 points of 3 floats) come from
// bufferUri. Both URIs go into the JSON as they are, so the caller must escape quotes and
// backslashes.
std::string referencingGltf(const std::string& bufferUri, const std::string& imageUri) {
    std::string text =
        "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
        "\"nodes\":[{\"name\":\"Tri\",\"mesh\":0}],"
        "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}" +
        std::string(imageUri.empty() ? "" : ",\"material\":0") +
        "}]}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\","
        "\"min\":[11.5,12.5,13.5],\"max\":[21.5,22.5,33.5]}],"
        "\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],"
        "\"buffers\":[{\"uri\":\"" +
        bufferUri + "\",\"byteLength\":36}]";
    // Must follow the same condition as the material reference above: an index to a material needs
    // the list, and without an image both are left out.
    if (!imageUri.empty()) {
        text +=
            ",\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}],"
            "\"textures\":[{\"source\":0}],\"images\":[{\"uri\":\"" +
            imageUri + "\"}]";
    }
    return text + "}";
}

// Walks the node tree from the root with accumulated matrices and adds one entry to facts.uses per
// mesh reference of a node. The scene belongs to the importer and dies with it, so names and
// numbers are copied out.
bool readAssimpFacts(const std::string& path, AssimpFacts& facts, std::string& error) {
    facts = AssimpFacts();
    Assimp::Importer importer;
    // With flags 0 Assimp runs no optional processing steps, so polygons, meshes and nodes are
    // taken as the importer delivers them.
    const aiScene* scene = importer.ReadFile(path, 0);
    if (scene == nullptr || scene->mRootNode == nullptr) {
        error = "Assimp cannot read " + path + ": " + importer.GetErrorString();
        return false;
    }
    // Number of uses met so far, by mesh index.
    std::vector<size_t> usesOf(scene->mNumMeshes, 0);
    std::set<const aiNode*> seen;
    std::vector<std::pair<const aiNode*, aiMatrix4x4>> pending{{scene->mRootNode, aiMatrix4x4()}};
    while (!pending.empty()) {
        const aiNode* node = pending.back().first;
        // Parent matrix on the left, so the node's own transform applies first. The product is
        // taken before pop_back removes the parent matrix.
        const aiMatrix4x4 world = pending.back().second * node->mTransformation;
        pending.pop_back();
        std::vector<std::string> ancestors;
        // Inserting at the front puts the root first and the direct parent last; the node itself
        // is left out.
        for (const aiNode* up = node->mParent; up != nullptr; up = up->mParent)
            ancestors.insert(ancestors.begin(), up->mName.C_Str());
        // In a tree a node has one parent. One reached twice would count its meshes twice, so the
        // walk stops with an error.
        if (!seen.insert(node).second) {
            error = "Node met twice in " + path;
            return false;
        }
        for (unsigned m = 0; m < node->mNumMeshes; ++m) {
            const unsigned index = node->mMeshes[m];
            if (index >= scene->mNumMeshes || scene->mMeshes[index] == nullptr) {
                continue;
            }
            AssimpMeshUse use;
            use.mesh = index;
            use.node = node->mName.C_Str();
            use.ancestors = ancestors;
            use.triangles = triangleCount(*scene->mMeshes[index]);
            for (int i = 0; i < 16; ++i) {
                // Assimp's matrices are indexed by row and then column, so placement is row-major,
                // with the translation at 3, 7 and 11.
                use.placement[i] = double(world[i / 4][i % 4]);
            }
            const aiMesh& mesh = *scene->mMeshes[index];
            for (int a = 0; a < 3; ++a) {
                // Starts inside out, so the first vertex sets both ends. A mesh without vertices
                // gets a box of zeros instead of infinities.
                use.worldBox[a] = mesh.mNumVertices ? HUGE_VAL : 0.0;
                use.worldBox[3 + a] = mesh.mNumVertices ? -HUGE_VAL : 0.0;
            }
            for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
                const aiVector3D& p = mesh.mVertices[v];
                for (int a = 0; a < 3; ++a) {
                    const double* row = use.placement + 4 * a;
                    // The vertices themselves are transformed, which gives a tight box even under
                    // a rotation; transforming the corners of a local box could give a larger one.
                    const double q = row[0] * p.x + row[1] * p.y + row[2] * p.z + row[3];
                    use.worldBox[a] = std::min(use.worldBox[a], q);
                    use.worldBox[3 + a] = std::max(use.worldBox[3 + a], q);
                }
            }
            aiColor4D base;
            // A material without this key leaves hasBaseColour untouched, which keeps a missing
            // colour apart from a black one.
            if (mesh.mMaterialIndex < scene->mNumMaterials &&
                aiGetMaterialColor(scene->mMaterials[mesh.mMaterialIndex], AI_MATKEY_BASE_COLOR, &base) ==
                    aiReturn_SUCCESS) {
                use.hasBaseColour = true;
                const double rgba[4] = {base.r, base.g, base.b, base.a};
                std::copy(rgba, rgba + 4, use.baseColour);
            }
            if (mesh.mNormals != nullptr && mesh.mNumVertices > 0) {
                // Shortest and longest normal as stored in the mesh, without the node's placement.
                // The minimum starts at infinity so that the first normal replaces it.
                use.normalLength[0] = HUGE_VAL;
                for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
                    const double length = mesh.mNormals[v].Length();
                    use.normalLength[0] = std::min(use.normalLength[0], length);
                    use.normalLength[1] = std::max(use.normalLength[1], length);
                }
            }
            facts.placedTriangles += use.triangles;
            // The second test sees the count already raised, so a mesh counts as shared once, at
            // its second use. Three uses of a 12-triangle mesh give 36 placed, 12 distinct and 1
            // shared.
            if (usesOf[index]++ == 0) {
                facts.distinctTriangles += use.triangles;
            } else if (usesOf[index] == 2) {
                ++facts.sharedMeshes;
            }
            facts.uses.push_back(use);
        }
        // Pushed from last to first, so the stack hands out the first child next and uses follows
        // the order of the file.
        for (unsigned c = node->mNumChildren; c > 0; --c) {
            if (node->mChildren[c - 1] != nullptr) {
                pending.emplace_back(node->mChildren[c - 1], world);
            }
        }
    }
    return true;
}

// Depth first, in child order. Unlike the Assimp walk it keeps no record of visited nodes, so a
// mesh reachable by two paths is listed twice. The pointers are borrowed and last as long as the
// graph does.
std::vector<const kx::kxTriMesh*> meshesOf(const kx::kxSpatial* root) {
    std::vector<const kx::kxTriMesh*> meshes;
    std::vector<const kx::kxSpatial*> pending{root};
    while (!pending.empty()) {
        const kx::kxSpatial* node = pending.back();
        pending.pop_back();
        if (const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node)) meshes.push_back(mesh);
        if (const kx::kxNode* group = kx::DynamicCast<kx::kxNode>(node)) {
            for (int i = group->GetQuantity(); i > 0; --i) {
                // Empty child slots are skipped, so what reaches the casts above is a real node,
                // apart from the root, which is passed in unchecked.
                if (group->GetChild(i - 1) != nullptr) pending.push_back(group->GetChild(i - 1));
            }
        }
    }
    return meshes;
}

// Sums over meshesOf, so a mesh listed twice counts twice. The count is widened before adding,
// which keeps the sum out of int range limits.
size_t trianglesOf(const kx::kxSpatial* root) {
    size_t triangles = 0;
    for (const kx::kxTriMesh* mesh : meshesOf(root)) triangles += size_t(mesh->GetTriangleQuantity());
    return triangles;
}

}  // namespace testsupport
}  // namespace kx
