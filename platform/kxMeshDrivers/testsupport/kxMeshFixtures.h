#pragma once
// Mesh files for the tests of the Assimp drivers, and what Assimp itself reads from a file (the
// peer the tests check the drivers and the conversion against).

#include <cstddef>
#include <string>
#include <vector>

namespace kx {
class kxSpatial;
class kxTriMesh;

namespace testsupport {

// Triangles of the box of writeInstancedGltf.
constexpr size_t kInstancedGltfTriangles = 12;

// A glTF file (buffer embedded as Base64) whose one mesh, a box of 12 triangles, is used by five
// nodes "Use0" to "Use4": translated, turned about z, scaled, placed by a tilted matrix, and under a
// turned group node "Group". mirrored adds a sixth node "Mirror", scaled by (-1, 1, 1) and moved.
bool writeInstancedGltf(const std::string& path, std::string& error, bool mirrored = false);

// A Collada file of three geometries: node "Both" uses "Single" (1 triangle, used once) and
// "Shared" (2 triangles), node "Other" uses "Shared" too, and node "Twice" uses "Fan" (3 triangles)
// twice.
bool writeSharedCollada(const std::string& path, std::string& error);

// A model folder and what lies around it, under root:
//   secret/x.bin     the nine float32 of kReferenceTriangle (a valid glTF buffer)
//   secret/x.mtl     a material library "Secret", diffuse 0.25 0.5 0.75
//   secret/x.wrl     a VRML shape: the triangle of kReferenceTriangle
//   model/sub/       copies of x.bin, x.mtl and x.wrl
//   model/link.bin   a symlink to ../secret/x.bin, model/linkdir one to ../secret
// Models written into model/ reach the secret only through a reference that leaves the folder.
bool writeReferenceFolders(const std::string& root, std::string& error);
extern const float kReferenceTriangle[9];
// A glTF file of one unindexed triangle read from the buffer at bufferUri (36 bytes); with imageUri,
// its material has a base colour texture there.
std::string referencingGltf(const std::string& bufferUri, const std::string& imageUri);

// One use of a mesh by a node, as Assimp reads the file.
struct AssimpMeshUse {
    unsigned mesh = 0;                   // index in the scene's meshes
    std::string node;                    // the node's name
    std::vector<std::string> ancestors;  // the names of the nodes above it, the root first
    size_t triangles = 0;                // of the mesh
    double placement[16]{};              // the node's world matrix, row-major, column vectors
    double worldBox[6]{};          // the mesh's vertices so placed: minimum x, y, z, then maximum x, y, z
    bool hasBaseColour = false;    // its material has a base colour (glTF's baseColorFactor)
    double baseColour[4]{};        // red, green, blue, alpha as stored (linear in glTF)
    double normalLength[2]{0, 0};  // the shortest and longest vertex normal; 0 and 0 without normals
};

// The file as Assimp reads it without post-processing: polygons of n >= 3 corners count n - 2
// triangles; points and lines count none.
struct AssimpFacts {
    std::vector<AssimpMeshUse> uses;  // in depth-first node order, a node's meshes in its order
    size_t distinctTriangles = 0;     // triangles of the meshes some node uses, each mesh once
    size_t placedTriangles = 0;       // the same, once per use
    size_t sharedMeshes = 0;          // meshes used more than once
};

bool readAssimpFacts(const std::string& path, AssimpFacts& facts, std::string& error);

// The meshes of a loaded scene, depth first, a node's meshes before its child nodes (the order
// readAssimpFacts lists the uses in), and their triangles.
std::vector<const kx::kxTriMesh*> meshesOf(const kx::kxSpatial* root);
size_t trianglesOf(const kx::kxSpatial* root);

}  // namespace testsupport
}  // namespace kx
