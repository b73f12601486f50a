/*
 * Turns plain arrays into scene meshes and supplies the bookkeeping shared while a scene is built.
 * A mesh is made once from its arrays and can then be reused by further meshes over the same
 * buffers, while materials are reused by colour. The budget is meant to be asked before a node is
 * created, and once it refuses it goes on refusing.
 */
#include "kxSceneBuild.h"

#include <cstring>

namespace kx {
namespace meshdrivers {

kxTriMesh* makeTriMesh(const MeshData& data, bool computeNormals) {
    const size_t vertexCount = data.positions.size() / 3;
    // Both counts are later passed as int, hence the upper limits.
    if (data.indices.size() < 3 || vertexCount == 0 || vertexCount > size_t(INT32_MAX) ||
        data.indices.size() > size_t(INT32_MAX)) {
        return nullptr;
    }
    // Normals of any other length count as absent.
    const bool hasNormals = data.normals.size() == data.positions.size();
    kxAttributes layout;
    layout.SetPositionChannels(3);
    if (hasNormals || computeNormals) {
        layout.SetNormalChannels(3);
    }
    kxPointer<kxVertexBuffer> vertices(new kxVertexBuffer(layout, int(vertexCount)));
    const size_t stride = size_t(layout.GetVertexSize());
    unsigned char* out = vertices->GetData();
    for (size_t v = 0; v < vertexCount; ++v) {
        std::memcpy(out + v * stride + size_t(layout.GetPositionOffset()), &data.positions[v * 3], 12);
        if (hasNormals) {
            std::memcpy(out + v * stride + size_t(layout.GetNormalOffset()), &data.normals[v * 3], 12);
        }
    }
    // An incomplete last triangle is dropped: 8 indices become 6.
    const size_t indexCount = data.indices.size() - data.indices.size() % 3;
    kxPointer<kxIndexBuffer> indices(new kxIndexBuffer(int(indexCount)));
    std::memcpy(indices->GetData(), data.indices.data(), indexCount * 4);
    kxTriMesh* mesh = new kxTriMesh(vertices, indices);
    if (!hasNormals && computeNormals) {
        mesh->UpdateModelNormals(-2);
    }
    return mesh;
}

kxTriMesh* shareTriMesh(const kxTriMesh& prototype, const std::string& name) {
    kxTriMesh* mesh = new kxTriMesh(prototype.getVBuffer(), prototype.getIBuffer());
    mesh->setMaterialState(prototype.getMaterialState());
    mesh->setTextureState(prototype.getTextureState());
    mesh->SetName(name);
    return mesh;
}

kxMaterialState* MaterialCache::get(float red, float green, float blue) {
    // The lookup inserts an empty pointer for a new colour, filled through the reference. Colours
    // match only when their floats are equal.
    kxPointer<kxMaterialState>& material = mMaterials[std::make_tuple(red, green, blue)];
    if (!material) {
        material = new kxMaterialState(Wm4::ColorRGB(red, green, blue));
    }
    return material.get();
}

void attachInstance(kxSpatial& node, kxInstanceDefId* definition) {
    kxInstanceMetaData* instance = new kxInstanceMetaData();
    instance->setDefinition(definition);
    node.setMetadata(instance);
}

bool SceneBudget::takeNode(size_t depth) {
    // An earlier refusal stands, so the first message is not overwritten.
    if (!mMessage.empty()) {
        return false;
    }
    if (depth > kMaxSceneDepth) {
        mMessage = "Scene deeper than " + std::to_string(kMaxSceneDepth) + " levels";
        return false;
    }
    // Counting before comparing accepts exactly kMaxSceneNodes nodes.
    if (++mNodes > kMaxSceneNodes) {
        mMessage = "Scene larger than " + std::to_string(kMaxSceneNodes) + " nodes";
        return false;
    }
    return true;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // A leading dot is part of the name: ".cache" stays whole, while "a/part.v2.obj" gives
    // "part.v2".
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace meshdrivers
}  // namespace kx
