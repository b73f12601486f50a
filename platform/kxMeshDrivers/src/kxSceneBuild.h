#pragma once
// Helpers the drivers share to build scenes: meshes over new buffers, shared materials, instance
// definitions and the limits of a scene.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"

namespace kx {
namespace meshdrivers {

// Buffers of one mesh: positions (x, y, z per vertex), normals (the same count, or empty), and
// triangles (three indices each, every index below the vertex count).
struct MeshData {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<uint32_t> indices;
};

// New buffers for data (normals computed when data has none and computeNormals is set); null for a
// mesh without triangles.
kxTriMesh* makeTriMesh(const MeshData& data, bool computeNormals);
// A new mesh over the buffers (and material and texture states) of prototype.
kxTriMesh* shareTriMesh(const kxTriMesh& prototype, const std::string& name);

// One material state per colour.
class MaterialCache {
public:
    kxMaterialState* get(float red, float green, float blue);

private:
    std::map<std::tuple<float, float, float>, kxPointer<kxMaterialState>> mMaterials;
};

// Marks node as one instance of definition.
void attachInstance(kxSpatial& node, kxInstanceDefId* definition);

// Counts the nodes a load creates against kMaxSceneNodes and checks depths against kMaxSceneDepth;
// the first refusal keeps its message.
class SceneBudget {
public:
    bool takeNode(size_t depth);
    const std::string& message() const { return mMessage; }

private:
    size_t mNodes = 0;     // nodes created so far
    std::string mMessage;  // why the budget refused, empty while it accepts
};

// Lower-case file name without folder and extension.
std::string baseName(const std::string& path);

}  // namespace meshdrivers
}  // namespace kx
