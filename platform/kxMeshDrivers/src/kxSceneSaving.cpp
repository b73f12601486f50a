// Scene saving through Assimp's exporter: the saved node tree becomes Assimp's node tree (names and
// local placements), each distinct (vertex buffer, index buffer, material) of a geometry one mesh
// that every use shares, each material state one material (its diffuse colour as given, and as the
// linear base colour of the physically based materials, alpha as opacity). Normals are written unit
// length: a zero or non-finite one is the area-weighted normal of its triangles, (0, 0, 1) when they
// have none.
// STL is written here, not through Assimp: binary, every use of a geometry placed (its facets turned
// back where the placement mirrors), each facet's normal that of its corners' placed normals (of its
// corners when the geometry has none), the file written at once.
// glTF and binary glTF are metres with +Y up: their scene is placed under a node that scales the
// saved scene's unit (the first object's kxWorldUnitsMetaData, metres per unit; 1 without one) and
// turns its +Z up into +Y up ((x, y, z) to (x, z, -y)).

#include "kxSceneSaving.h"

#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Exporter.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "kxMeshDrivers/kxAssimpMeshDrivers.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxWorldUnitsMetaData.h"

namespace kx {
namespace scenesave {

// Reads one index whatever the buffer's width: any type other than 32-bit is taken as 16-bit, two
// bytes per index. The position is not checked, so callers stay within GetIndexQuantity().
uint32_t indexAt(const kxIndexBuffer& indices, size_t position) {
    if (indices.GetIndexType() == kxIndexBuffer::IBT_32BIT) return indices.GetData()[position];
    uint16_t index;
    std::memcpy(&index, static_cast<const unsigned char*>(indices.GetRawData()) + position * 2, 2);
    return index;
}

// The gate before any vertex is read through an index: the mesh builder and the STL writer use
// indices as subscripts without checking them again. The reason is set only when the result is
// false.
bool triangleGeometry(const kxBaseGeometry& geometry, std::string& reason) {
    const kxVertexBuffer* vertices = geometry.getVBuffer();
    const kxIndexBuffer* indices = geometry.getIBuffer();
    if (vertices == nullptr || indices == nullptr || vertices->GetAttributes().GetPositionChannels() < 3 ||
        vertices->GetVertexQuantity() == 0 || indices->GetIndexQuantity() < 3) {
        reason = "the geometry has no positions or no triangles";
        return false;
    }
    const uint32_t vertexCount = uint32_t(vertices->GetVertexQuantity());
    // Rounds down to whole triangles, as the writers do. With 8 indices only the first 6 are
    // checked, and the last 2 are never used.
    const size_t count = size_t(indices->GetIndexQuantity()) / 3 * 3;
    for (size_t i = 0; i < count; ++i) {
        if (indexAt(*indices, i) >= vertexCount) {
            reason = "index " + std::to_string(i) + " is outside the vertices";
            return false;
        }
    }
    return true;
}

// Finds the matrix by probing the transformation instead of reading its parts, so it works
// whatever form the transformation is stored in. The result is row-major for column vectors: entry
// (r, c) is out[4 * r + c], and the translation ends up in out[3], out[7] and out[11].
void homogeneous(const kxGenericTransformation<float>& t, float out[16]) {
    const Wm4::Vector3<float> origin = t.ApplyForward(Wm4::Vector3<float>(0.0f, 0.0f, 0.0f), true);
    for (int c = 0; c < 3; ++c) {
        Wm4::Vector3<float> axis(0.0f, 0.0f, 0.0f);
        axis[c] = 1.0f;
        // The image of a unit axis, taken as a direction without the translation, is that axis's
        // column of the linear part.
        const Wm4::Vector3<float> column = t.ApplyForward(axis, false);
        for (int r = 0; r < 3; ++r) out[4 * r + c] = column[r];
    }
    for (int r = 0; r < 3; ++r) out[4 * r + 3] = origin[r];
    out[12] = out[13] = out[14] = 0.0f;
    out[15] = 1.0f;
}

namespace {

// glTF's transfer function from an sRGB-encoded component to a linear one.
float linearFromSrgb(float c) {
    // Clamping first keeps the power's base positive and the result within 0 to 1. For example 0.5
    // becomes (0.555 / 1.055) ^ 2.4, about 0.214.
    c = std::min(1.0f, std::max(0.0f, c));
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Unit normals of a mesh's vertices (see the file comment); normals holds one per vertex.
void unitNormals(const kxVertexBuffer& vertices, const kxIndexBuffer& indices, aiVector3D* normals) {
    const unsigned count = unsigned(vertices.GetVertexQuantity());
    // Filled in ascending vertex order, which the binary search below relies on.
    std::vector<unsigned> broken;
    for (unsigned v = 0; v < count; ++v) {
        const Wm4::Vector3<float>& n = vertices.Normal3(int(v));
        // Squared in double: a component such as 1e30 or 1e-30 would overflow or vanish when
        // squared as a float, and a usable normal would be taken for a broken one.
        const double length = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
        if (length > 0.0 && std::isfinite(length)) {
            normals[v] = aiVector3D(float(n[0] / length), float(n[1] / length), float(n[2] / length));
        } else {
            // Starts the sum to which the triangles around this vertex are added below.
            normals[v] = aiVector3D(0.0f, 0.0f, 0.0f);
            broken.push_back(v);
        }
    }
    // The pass over the triangles is needed only to repair normals.
    if (broken.empty()) return;
    const size_t corners = size_t(indices.GetIndexQuantity()) / 3 * 3;
    for (size_t t = 0; t < corners; t += 3) {
        const uint32_t i[3] = {indexAt(indices, t), indexAt(indices, t + 1), indexAt(indices, t + 2)};
        const Wm4::Vector3<float> a = vertices.Position3(int(i[0]));
        // The cross product is left unnormalised because its length is twice the triangle's area,
        // which provides the area weighting. Corners (0, 0, 0), (2, 0, 0) and (0, 3, 0) give (0,
        // 0, 6) for an area of 3.
        const Wm4::Vector3<float> face =
            (vertices.Position3(int(i[1])) - a).Cross(vertices.Position3(int(i[2])) - a);
        // One triangle with a non-finite corner would otherwise spoil the sum for all its
        // vertices.
        if (!std::isfinite(face[0]) || !std::isfinite(face[1]) || !std::isfinite(face[2])) continue;
        for (uint32_t corner : i) {
            if (std::binary_search(broken.begin(), broken.end(), unsigned(corner)))
                normals[corner] += aiVector3D(face[0], face[1], face[2]);
        }
    }
    for (unsigned v : broken) {
        const double length = normals[v].Length();
        // The sum is zero when no triangle with an area uses the vertex, or when its triangles
        // cancel each other out.
        normals[v] =
            length > 0.0 && std::isfinite(length) ? normals[v] / float(length) : aiVector3D(0.0f, 0.0f, 1.0f);
    }
}

// Builds an Assimp scene from scene objects. Nodes are converted depth first, and meshes and
// materials are collected on the way in arrays whose positions are the indices that nodes and
// meshes refer to. A builder serves one build: the index maps are not reset when the arrays are
// handed over.
class AssimpSceneBuilder {
public:
    explicit AssimpSceneBuilder(std::list<std::string>& messages) : mMessages(messages) {}

    // Returns a scene owned by the caller, or null with the reason added to the messages. Each
    // object becomes one top node, and their order is kept.
    aiScene* build(const std::vector<kxPointer<kxObject>>& objects) {
        std::unique_ptr<aiScene> scene(new aiScene());
        std::vector<aiNode*> tops;
        for (const kxPointer<kxObject>& object : objects) {
            const kxSpatial* spatial = DynamicCast<kxSpatial>(object.get());
            if (spatial == nullptr) {
                mMessages.push_back("Fail to save: an object is not a scene node or geometry");
                return nullptr;
            }
            aiNode* node = convert(*spatial);
            if (node == nullptr) return nullptr;
            tops.push_back(node);
        }
        // A single group can serve as the root itself. A single geometry still gets a "root" above
        // it, so the root node never refers to a mesh.
        if (tops.size() == 1 && tops[0]->mNumMeshes == 0) {
            scene->mRootNode = tops[0];
        } else {
            scene->mRootNode = new aiNode("root");
            adopt(scene->mRootNode, tops);
        }
        // Groups and empty leaves alone convert without error, so a scene without any mesh is
        // noticed only here.
        if (mMeshes.empty()) {
            mMessages.push_back("Fail to save: the scene has no triangles");
            for (aiMesh* mesh : mMeshes) delete mesh;
            return nullptr;
        }
        if (mMaterials.empty()) mMaterials.push_back(makeMaterial(nullptr, 0));
        scene->mNumMeshes = unsigned(mMeshes.size());
        scene->mMeshes = new aiMesh*[mMeshes.size()];
        std::copy(mMeshes.begin(), mMeshes.end(), scene->mMeshes);
        scene->mNumMaterials = unsigned(mMaterials.size());
        scene->mMaterials = new aiMaterial*[mMaterials.size()];
        std::copy(mMaterials.begin(), mMaterials.end(), scene->mMaterials);
        // The scene's destructor now deletes the meshes and materials. Without clearing these
        // lists the builder's destructor would delete them a second time.
        mMeshes.clear();
        mMaterials.clear();
        return scene.release();
    }

    // Frees what was collected when the build stopped early; after a successful build both lists
    // are empty.
    ~AssimpSceneBuilder() {
        for (aiMesh* mesh : mMeshes) delete mesh;
        for (aiMaterial* material : mMaterials) delete material;
    }

private:
    // Links in both directions, as Assimp expects, and passes ownership of the children to the
    // parent, whose destructor deletes them. Without children the parent's array stays null and
    // its count 0.
    static void adopt(aiNode* parent, const std::vector<aiNode*>& children) {
        if (children.empty()) return;
        parent->mNumChildren = unsigned(children.size());
        parent->mChildren = new aiNode*[children.size()];
        for (size_t i = 0; i < children.size(); ++i) {
            children[i]->mParent = parent;
            parent->mChildren[i] = children[i];
        }
    }

    static aiMatrix4x4 matrixOf(const kxGenericTransformation<float>& t) {
        float m[16];
        homogeneous(t, m);
        // Assimp's constructor takes the elements row by row, the order in which homogeneous
        // writes them.
        return aiMatrix4x4(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12],
                           m[13], m[14], m[15]);
    }

    // Null (message set) on a broken geometry; other leaves become empty nodes.
    aiNode* convert(const kxSpatial& spatial) {
        // Held by a smart pointer so that the null returns below free the node.
        std::unique_ptr<aiNode> node(new aiNode(spatial.GetName()));
        node->mTransformation = matrixOf(spatial.getLocalTransformation());
        if (const kxBaseGeometry* geometry = DynamicCast<kxBaseGeometry>(const_cast<kxSpatial*>(&spatial))) {
            std::string reason;
            // A geometry with neither buffer counts as an empty leaf. One with only a single
            // buffer goes on to the check and fails the save.
            if (geometry->getVBuffer() == nullptr && geometry->getIBuffer() == nullptr) return node.release();
            // Buffers shared by many uses are checked once.
            const auto buffers = std::make_pair(geometry->getVBuffer(), geometry->getIBuffer());
            // The check walks all the indices, so its result is remembered per pair of buffers.
            // The material is not part of this key, as it has no bearing on whether the indices
            // are valid.
            if (mChecked.count(buffers) == 0 && !triangleGeometry(*geometry, reason)) {
                mMessages.push_back("Fail to save geometry '" + spatial.GetName() + "': " + reason);
                return nullptr;
            }
            mChecked.insert(buffers);
            node->mNumMeshes = 1;
            // Assimp nodes refer to meshes by their position in the scene's mesh array, which is
            // how several nodes share one mesh.
            node->mMeshes = new unsigned[1]{meshIndex(*geometry)};
            return node.release();
        }
        // Converted children belong to this list until adopt attaches them to the node.
        std::vector<aiNode*> children;
        if (const kxNode* group = DynamicCast<kxNode>(const_cast<kxSpatial*>(&spatial))) {
            for (int i = 0; i < group->GetQuantity(); ++i) {
                const kxSpatial* child = group->GetChild(i);
                if (child == nullptr) continue;
                aiNode* converted = convert(*child);
                if (converted == nullptr) {
                    // These are not attached yet, so freeing the node would not free them.
                    for (aiNode* done : children) delete done;
                    return nullptr;
                }
                children.push_back(converted);
            }
        }
        adopt(node.get(), children);
        return node.release();
    }

    // The index only serves to name a material whose state has no name: the third one becomes
    // "material2". Without a state the material has a name and no colours.
    aiMaterial* makeMaterial(const kxMaterialState* state, size_t index) {
        aiMaterial* material = new aiMaterial();
        const std::string text = state != nullptr && !state->GetName().empty()
                                     ? state->GetName()
                                     : "material" + std::to_string(index);
        const aiString name(text);
        material->AddProperty(&name, AI_MATKEY_NAME);
        if (state != nullptr) {
            const aiColor3D diffuse(state->Diffuse.R(), state->Diffuse.G(), state->Diffuse.B());
            const aiColor3D specular(state->Specular.R(), state->Specular.G(), state->Specular.B());
            const aiColor3D emissive(state->Emissive.R(), state->Emissive.G(), state->Emissive.B());
            // The exporters multiply the base alpha by the opacity.
            const aiColor4D base(linearFromSrgb(state->Diffuse.R()), linearFromSrgb(state->Diffuse.G()),
                                 linearFromSrgb(state->Diffuse.B()), 1.0f);
            material->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
            material->AddProperty(&base, 1, AI_MATKEY_BASE_COLOR);
            material->AddProperty(&specular, 1, AI_MATKEY_COLOR_SPECULAR);
            material->AddProperty(&emissive, 1, AI_MATKEY_COLOR_EMISSIVE);
            // With Alpha 0.5 the exported alpha is 1 * 0.5 = 0.5; putting Alpha into the base
            // colour as well would give 0.25.
            material->AddProperty(&state->Alpha, 1, AI_MATKEY_OPACITY);
        }
        return material;
    }

    // Materials are shared by the address of their state, not by equal colours. Null is a key like
    // any other, so all geometries without a state share one material.
    unsigned materialIndex(const kxMaterialState* state) {
        const auto found = mMaterialIndex.find(state);
        if (found != mMaterialIndex.end()) return found->second;
        const unsigned index = unsigned(mMaterials.size());
        mMaterials.push_back(makeMaterial(state, index));
        mMaterialIndex[state] = index;
        return index;
    }

    // Expects a geometry that passed triangleGeometry. The mesh takes the name of the first
    // geometry that uses it; later uses differ only in their node's name and placement.
    unsigned meshIndex(const kxBaseGeometry& geometry) {
        const auto key = std::make_tuple(geometry.getVBuffer(), geometry.getIBuffer(),
                                         static_cast<const kxMaterialState*>(geometry.getMaterialState()));
        const auto found = mMeshIndex.find(key);
        if (found != mMeshIndex.end()) return found->second;
        const kxVertexBuffer& vertices = *geometry.getVBuffer();
        const kxIndexBuffer& indices = *geometry.getIBuffer();
        aiMesh* mesh = new aiMesh();
        mesh->mName = aiString(geometry.GetName());
        // The material belongs to the mesh in Assimp, not to the node. This is why the same
        // buffers with two materials must become two meshes.
        mesh->mMaterialIndex = materialIndex(geometry.getMaterialState());
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        const unsigned vertexCount = unsigned(vertices.GetVertexQuantity());
        mesh->mNumVertices = vertexCount;
        mesh->mVertices = new aiVector3D[vertexCount];
        const bool withNormals = vertices.GetAttributes().GetNormalChannels() >= 3;
        // Without normal channels mNormals stays null, which tells Assimp that the mesh has none.
        if (withNormals) mesh->mNormals = new aiVector3D[vertexCount];
        for (unsigned v = 0; v < vertexCount; ++v) {
            const Wm4::Vector3<float>& p = vertices.Position3(int(v));
            mesh->mVertices[v] = aiVector3D(p[0], p[1], p[2]);
        }
        if (withNormals) unitNormals(vertices, indices, mesh->mNormals);
        const size_t triangles = size_t(indices.GetIndexQuantity()) / 3;
        mesh->mNumFaces = unsigned(triangles);
        mesh->mFaces = new aiFace[triangles];
        for (size_t t = 0; t < triangles; ++t) {
            aiFace& face = mesh->mFaces[t];
            face.mNumIndices = 3;
            // Every face owns its index array; Assimp's face destructor deletes it.
            face.mIndices = new unsigned[3];
            for (size_t c = 0; c < 3; ++c) face.mIndices[c] = indexAt(indices, 3 * t + c);
        }
        // The position the mesh is about to take, read before it is appended.
        const unsigned index = unsigned(mMeshes.size());
        mMeshes.push_back(mesh);
        mMeshIndex[key] = index;
        return index;
    }

    std::list<std::string>& mMessages;
    // Owned here until build hands them to the scene; the same holds for mMaterials.
    std::vector<aiMesh*> mMeshes;
    std::vector<aiMaterial*> mMaterials;
    std::map<std::tuple<const kxVertexBuffer*, const kxIndexBuffer*, const kxMaterialState*>, unsigned>
        mMeshIndex;
    std::map<const kxMaterialState*, unsigned> mMaterialIndex;
    // Pairs of buffers that passed triangleGeometry. A failed pair is not recorded, since it ends
    // the build.
    std::set<std::pair<const kxVertexBuffer*, const kxIndexBuffer*>> mChecked;
};

// Binary STL of the geometries under objects, each placed by the local placements from its object
// down. False with a message as the scene builder gives them.
class StlWriter {
public:
    explicit StlWriter(std::list<std::string>& messages) : mMessages(messages) {}

    // Gathers the entire file in memory before opening it, so an unusable geometry or an empty
    // scene leaves an existing file at path untouched.
    bool write(const std::vector<kxPointer<kxObject>>& objects, const std::string& path) {
        // Binary STL starts with an 80-byte header, left as zeros, and a 4-byte facet count that
        // is known only after the traversal.
        mFacets.assign(84, '\0');
        for (const kxPointer<kxObject>& object : objects) {
            const kxSpatial* spatial = DynamicCast<kxSpatial>(object.get());
            if (spatial == nullptr) {
                mMessages.push_back("Fail to save: an object is not a scene node or geometry");
                return false;
            }
            if (!add(*spatial, spatial->getLocalTransformation())) return false;
        }
        // The count follows from the size: two triangles make 84 + 100 = 184 bytes, and (184 - 84)
        // / 50 = 2.
        const uint32_t count = uint32_t((mFacets.size() - 84) / 50);
        if (count == 0) {
            mMessages.push_back("Fail to save: the scene has no triangles");
            return false;
        }
        std::memcpy(&mFacets[80], &count, 4);
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
        // The file is closed explicitly because buffered data may fail to reach the disk only at
        // that point. Releasing it first keeps the smart pointer from closing it again; after a
        // short write the smart pointer does the closing.
        if (file == nullptr || std::fwrite(mFacets.data(), 1, mFacets.size(), file.get()) != mFacets.size() ||
            std::fclose(file.release()) != 0) {
            mMessages.push_back("Fail to save " + path + ": the file cannot be written");
            return false;
        }
        return true;
    }

private:
    // Walks the tree depth first; world is the placement of spatial itself, already combined with
    // those of its ancestors. Unlike the scene builder it repeats the index check at every use,
    // because every use also writes its own facets.
    bool add(const kxSpatial& spatial, const kxGenericTransformation<float>& world) {
        if (const kxBaseGeometry* geometry = DynamicCast<kxBaseGeometry>(const_cast<kxSpatial*>(&spatial))) {
            if (geometry->getVBuffer() == nullptr && geometry->getIBuffer() == nullptr) return true;
            std::string reason;
            if (!triangleGeometry(*geometry, reason)) {
                mMessages.push_back("Fail to save geometry '" + spatial.GetName() + "': " + reason);
                return false;
            }
            facets(*geometry, world);
            return true;
        }
        if (const kxNode* group = DynamicCast<kxNode>(const_cast<kxSpatial*>(&spatial))) {
            for (int i = 0; i < group->GetQuantity(); ++i) {
                const kxSpatial* child = group->GetChild(i);
                if (child == nullptr) continue;
                kxGenericTransformation<float> placed;
                // The parent's placement stands first and the child's own second. The order
                // matters, because a rotation and a translation do not commute.
                placed.Product(world, child->getLocalTransformation());
                if (!add(*child, placed)) return false;
            }
        }
        return true;
    }

    void facets(const kxBaseGeometry& geometry, const kxGenericTransformation<float>& world) {
        const kxVertexBuffer& vertices = *geometry.getVBuffer();
        const kxIndexBuffer& indices = *geometry.getIBuffer();
        const bool normals = vertices.GetAttributes().GetNormalChannels() >= 3;
        float m[16];
        homogeneous(world, m);
        // Normals turn by the cofactors of the linear part (its inverse transpose up to the scale).
        float n[9];
        // The cyclic indices already give the cofactors their signs: n[0] is m[5] * m[10] - m[6] *
        // m[9]. A stretch by 2 along x gives the diagonal (1, 2, 2), so the normal (1, 1, 0)
        // becomes (1, 2, 0), still perpendicular to the edge (1, -1, 0), which became (2, -1, 0).
        // No division is involved, so a flattening placement needs no special case.
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
                n[3 * r + c] = m[4 * r1 + c1] * m[4 * r2 + c2] - m[4 * r1 + c2] * m[4 * r2 + c1];
            }
        }
        // The first row times its cofactors is the determinant of the linear part; it is negative
        // when the placement mirrors.
        const bool mirrored = m[0] * n[0] + m[1] * n[1] + m[2] * n[2] < 0.0f;
        const size_t count = size_t(indices.GetIndexQuantity()) / 3;
        size_t at = mFacets.size();
        // Growing once per geometry avoids repeated reallocation, and the zero fill provides the
        // two attribute bytes that end each facet.
        mFacets.resize(at + 50 * count, '\0');
        for (size_t t = 0; t < count; ++t, at += 50) {
            uint32_t corner[3] = {indexAt(indices, 3 * t), indexAt(indices, 3 * t + 1),
                                  indexAt(indices, 3 * t + 2)};
            // Swapping two corners reverses the winding. Mirrored in x, the corners (0, 0, 0), (1,
            // 0, 0), (0, 1, 0) are written as (0, 0, 0), (0, 1, 0), (-1, 0, 0), which run
            // counterclockwise seen from +z, as before.
            if (mirrored) std::swap(corner[1], corner[2]);
            aiVector3D p[3], normal(0.0f, 0.0f, 0.0f);
            for (int k = 0; k < 3; ++k) {
                const Wm4::Vector3<float>& q = vertices.Position3(int(corner[k]));
                p[k] = aiVector3D(m[0] * q[0] + m[1] * q[1] + m[2] * q[2] + m[3],
                                  m[4] * q[0] + m[5] * q[1] + m[6] * q[2] + m[7],
                                  m[8] * q[0] + m[9] * q[1] + m[10] * q[2] + m[11]);
                if (normals) {
                    const Wm4::Vector3<float>& v = vertices.Normal3(int(corner[k]));
                    aiVector3D turned(n[0] * v[0] + n[1] * v[1] + n[2] * v[2],
                                      n[3] * v[0] + n[4] * v[1] + n[5] * v[2],
                                      n[6] * v[0] + n[7] * v[1] + n[8] * v[2]);
                    // Normalised before adding, so the three corners weigh the same whatever the
                    // length of their stored normals. A zero vector stays zero here instead of
                    // becoming NaN.
                    normal += turned.NormalizeSafe();
                }
            }
            // Assimp's ^ is the cross product. It uses the placed corners after any swap, so the
            // normal agrees with the order in which they are written.
            if (!normals) normal = (p[1] - p[0]) ^ (p[2] - p[0]);
            // A facet without area keeps the normal (0, 0, 0).
            normal.NormalizeSafe();
            char* out = &mFacets[at];
            std::memcpy(out, &normal, 12);
            // The corners go to bytes 12, 24 and 36 of the facet, after the normal, and end at
            // byte 48. The copies rely on Assimp vectors being three 4-byte floats.
            for (int k = 0; k < 3; ++k) std::memcpy(out + 12 + 12 * k, &p[k], 12);
        }
    }

    std::list<std::string>& mMessages;
    std::string mFacets;  // header, count, then 50 bytes per facet
};

// The top node of a glTF scene: metres with +Y up.
aiNode* gltfAxesAndUnit(aiNode* root, const std::vector<kxPointer<kxObject>>& objects) {
    // Used when the first object is not a scene node or has no unit. Units on later objects are
    // not looked at.
    double metres = 1.0;
    const kxSpatial* first = objects.empty() ? nullptr : DynamicCast<kxSpatial>(objects.front().get());
    if (const kxWorldUnitsMetaData* units =
            first != nullptr ? first->getMetadata<kxWorldUnitsMetaData>() : nullptr)
        metres = units->getFactor();
    const float f = float(metres);
    aiNode* top = new aiNode("root");
    // Written row by row: x is f * x, y is f * z and z is -f * y. With 0.001 metres per unit the
    // point (1000, 2000, 3000) becomes (1, 3, -2).
    top->mTransformation = aiMatrix4x4(f, 0, 0, 0, 0, 0, f, 0, 0, -f, 0, 0, 0, 0, 0, 1);
    top->mNumChildren = 1;
    // The new node takes over root, so the caller must make it the scene's root in place of the
    // old one.
    top->mChildren = new aiNode* [1] { root };
    root->mParent = top;
    return top;
}

// Assimp's exporter of an extension, and its preprocessing (STL has no node tree: the placements
// are applied to the vertices).
const char* exporterOf(const std::string& extension, unsigned& preprocessing) {
    // The entry for stl is needed although STL has its own writer: saveMeshes rejects an extension
    // without an identifier before it chooses the writer.
    static const std::map<std::string, const char*> kIds = {{"gltf", "gltf2"}, {"glb", "glb2"},
                                                            {"obj", "obj"},    {"stl", "stlb"},
                                                            {"fbx", "fbxa"},   {"dae", "collada"}};
    preprocessing = extension == "stl" ? aiProcess_PreTransformVertices : 0u;
    const auto found = kIds.find(extension);
    return found != kIds.end() ? found->second : nullptr;
}

}  // namespace

}  // namespace scenesave

// Picks the writer by the path's extension, then either writes STL directly or builds an Assimp
// scene and exports it. Messages of an earlier call are dropped first, and those left by a failed
// save give its reason.
bool kxAssimpMeshDriver::saveMeshes(const std::vector<kxPointer<kxObject>>& objects, const std::string& path,
                                    kxProgressNotifierInterface* progress,
                                    const SaveMeshOptions& /*options*/) {
    clearMessages();
    const size_t dot = path.find_last_of('.');
    std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    // Makes "part.STL" match "stl". The cast is needed because tolower is undefined for negative
    // values, which a plain char can hold.
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    unsigned preprocessing = 0;
    // The extension must be both enabled in mSaveExtensions and known to exporterOf.
    const char* formatId =
        mSaveExtensions.count(extension) != 0 ? scenesave::exporterOf(extension, preprocessing) : nullptr;
    if (formatId == nullptr) {
        addMessage("Fail to save " + path + ": no exporter for the extension \"" + extension + "\"");
        return false;
    }
    // The writers report into this local list, which is passed on to the driver after they return.
    std::list<std::string> messages;
    if (extension == "stl") {
        if (progress != nullptr && progress->shouldCancel()) {
            addMessage("Fail to save " + path + ": cancelled");
            return false;
        }
        const bool written = scenesave::StlWriter(messages).write(objects, path);
        for (const std::string& message : messages) addMessage(message);
        return written;
    }
    std::unique_ptr<aiScene> scene(scenesave::AssimpSceneBuilder(messages).build(objects));
    // Passed on before the null test, since a failed build explains itself only here.
    for (const std::string& message : messages) addMessage(message);
    if (!scene) return false;
    if (extension == "gltf" || extension == "glb")
        scene->mRootNode = scenesave::gltfAxesAndUnit(scene->mRootNode, objects);
    // The last point at which a save can be cancelled: the exporter is not given the progress
    // object, and no file has been written yet.
    if (progress != nullptr && progress->shouldCancel()) {
        addMessage("Fail to save " + path + ": cancelled");
        return false;
    }
    Assimp::Exporter exporter;
    if (exporter.Export(scene.get(), formatId, path, preprocessing) != AI_SUCCESS) {
        addMessage("Fail to save " + path + ": " + exporter.GetErrorString());
        return false;
    }
    return true;
}

}  // namespace kx
