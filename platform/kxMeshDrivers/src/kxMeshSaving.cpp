/*
 * Writes one object to a file or device, preferring a registered mesh driver and falling back on
 * Assimp for geometry saved by path. Both saveMesh overloads lower-case the extension and ask
 * chooseSaveDriver; the device overload ends there, while the path overload can turn a
 * kxBaseGeometry into an aiScene and export it. Failures detected here return false and, when the
 * caller gave a message list, leave a reason in it.
 */
#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Exporter.hpp>
#include <cctype>
#include <cstring>
#include <memory>

#include "kxMeshDrivers/kxMeshManager.h"
#include "kxSceneGraph/kxBaseGeometry.h"
#include "kxSceneGraph/kxIoManager.h"

namespace kx {

namespace {

// The result is always false, so a caller can report and give up in a single return statement; a
// null list just drops the text.
bool fail(std::list<std::string>* messages, const std::string& message) {
    if (messages != nullptr) messages->push_back(message);
    return false;
}

uint32_t indexAt(const kxIndexBuffer& indices, size_t position) {
    if (indices.GetIndexType() == kxIndexBuffer::IBT_32BIT) return indices.GetData()[position];
    // Indices of the other type are read as two bytes each: position 5 starts at byte 10. memcpy
    // avoids reading the raw buffer through a pointer of another type.
    uint16_t index;
    std::memcpy(&index, static_cast<const unsigned char*>(indices.GetRawData()) + position * 2, 2);
    return index;
}

// The geometry as a one-mesh scene; null (with the reason) when it cannot be written.
aiScene* makeScene(const kxBaseGeometry& geometry, std::list<std::string>* messages) {
    const kxVertexBuffer* vertices = geometry.getVBuffer();
    const kxIndexBuffer* indices = geometry.getIBuffer();
    if (vertices == nullptr || indices == nullptr || vertices->GetAttributes().GetPositionChannels() < 3) {
        fail(messages, "Fail to save mesh: the geometry has no positions or no triangles");
        return nullptr;
    }
    const uint32_t vertexCount = uint32_t(vertices->GetVertexQuantity());
    // Integer division drops an incomplete last triangle: 8 indices give 2 triangles, and only the
    // first 6 are checked and copied.
    const size_t triangleCount = size_t(indices->GetIndexQuantity()) / 3;
    if (vertexCount == 0 || triangleCount == 0) {
        fail(messages, "Fail to save mesh: the geometry has no positions or no triangles");
        return nullptr;
    }
    // Checked before the scene is allocated, so the early return has nothing to free and the
    // exporter gets no index past the vertex array.
    for (size_t i = 0; i < 3 * triangleCount; ++i) {
        if (indexAt(*indices, i) >= vertexCount) {
            fail(messages, "Fail to save mesh: index " + std::to_string(i) + " is outside the vertices");
            return nullptr;
        }
    }
    // The scene's destructor deletes the node, material, mesh and their arrays, which is why each
    // is allocated with new or new[] and handed over. The caller owns the returned scene.
    aiScene* scene = new aiScene();
    scene->mRootNode = new aiNode("root");
    scene->mRootNode->mMeshes = new unsigned[1]{0};
    scene->mRootNode->mNumMeshes = 1;

    aiMaterial* material = new aiMaterial();
    const aiString name("material0");
    // AddProperty copies the value, so the local name may go out of scope.
    material->AddProperty(&name, AI_MATKEY_NAME);
    if (const kxMaterialState* state = geometry.getMaterialState()) {
        const aiColor3D diffuse(state->Diffuse.R(), state->Diffuse.G(), state->Diffuse.B());
        material->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
    }
    scene->mMaterials = new aiMaterial* [1] { material };
    scene->mNumMaterials = 1;

    aiMesh* mesh = new aiMesh();
    scene->mMeshes = new aiMesh* [1] { mesh };
    scene->mNumMeshes = 1;
    mesh->mMaterialIndex = 0;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = vertexCount;
    mesh->mVertices = new aiVector3D[vertexCount];
    const bool withNormals = vertices->GetAttributes().GetNormalChannels() >= 3;
    // Without three normal channels mNormals stays null, which Assimp takes as a mesh without
    // normals.
    if (withNormals) mesh->mNormals = new aiVector3D[vertexCount];
    for (uint32_t v = 0; v < vertexCount; ++v) {
        const Wm4::Vector3<float>& p = vertices->Position3(int(v));
        mesh->mVertices[v] = aiVector3D(p[0], p[1], p[2]);
        if (withNormals) {
            const Wm4::Vector3<float>& n = vertices->Normal3(int(v));
            mesh->mNormals[v] = aiVector3D(n[0], n[1], n[2]);
        }
    }
    mesh->mNumFaces = unsigned(triangleCount);
    mesh->mFaces = new aiFace[triangleCount];
    for (size_t t = 0; t < triangleCount; ++t) {
        aiFace& face = mesh->mFaces[t];
        face.mNumIndices = 3;
        face.mIndices = new unsigned[3];
        for (size_t c = 0; c < 3; ++c) face.mIndices[c] = indexAt(*indices, 3 * t + c);
    }
    return scene;
}

}  // namespace

kxCoreMeshDriver* kxMeshManager::chooseSaveDriver(const std::string& extension,
                                                  const SaveMeshOptions& options) {
    if (kxIoManager::msInstance == nullptr) return nullptr;
    kxCoreMeshDriver* accepting = nullptr;
    for (kxCoreMeshDriver* driver : kxIoManager::msInstance->meshDrivers) {
        // Ranked as for loading: 2 wins at once, otherwise the first driver that answered 1,
        // otherwise null.
        const int answer = driver->canSave(extension, options);
        if (answer == 2) return driver;
        if (answer == 1 && accepting == nullptr) accepting = driver;
    }
    return accepting;
}

namespace {

std::string lowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    // A dot before the last slash belongs to a folder name: "out.v2/part" gives an empty
    // extension, while "out/Part.OBJ" ends up as "obj".
    std::string extension = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                                ? std::string()
                                : path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

// The save runs while the caller evaluates the arguments, so getMessages is read after it has
// finished. Messages are passed on after a success too.
bool driverSave(kxCoreMeshDriver& driver, bool saved, std::list<std::string>* messages) {
    if (messages != nullptr)
        messages->insert(messages->end(), driver.getMessages().begin(), driver.getMessages().end());
    return saved;
}

}  // namespace

bool kxMeshManager::saveMesh(const kxObject* object, kxIoDevice& device, const std::string& extension,
                             kxProgressNotifierBase* notifier, const SaveMeshOptions& options,
                             std::list<std::string>* messages) {
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    kxCoreMeshDriver* driver = chooseSaveDriver(lower, options);
    // A driver that does not support devices cannot serve this overload, and is reported in the
    // same way as having no driver.
    if (driver == nullptr || !driver->isSupportIoDevice()) {
        return fail(messages, "No mesh driver found for extension " + lower);
    }
    if (object == nullptr) return fail(messages, "Fail to save mesh: no object");
    const std::vector<kxPointer<kxObject>> objects{kxPointer<kxObject>(const_cast<kxObject*>(object))};
    return driverSave(*driver, driver->saveMeshes(objects, device, notifier, options), messages);
}

bool kxMeshManager::saveMesh(const kxObject* object, const std::string& path,
                             kxProgressNotifierBase* notifier, const SaveMeshOptions& options,
                             std::list<std::string>* messages) {
    if (kxCoreMeshDriver* driver = chooseSaveDriver(lowerExtension(path), options)) {
        if (object == nullptr) return fail(messages, "Fail to save mesh to " + path + ": no object");
        const std::vector<kxPointer<kxObject>> objects{kxPointer<kxObject>(const_cast<kxObject*>(object))};
        return driverSave(*driver, driver->saveMeshes(objects, path, notifier, options), messages);
    }
    // Reached when no driver accepts the extension. Only a kxBaseGeometry can be turned into a
    // scene; a null or other object ends with the no-driver message.
    const kxBaseGeometry* geometry = object != nullptr && object->IsDerived(kxBaseGeometry::TYPE)
                                         ? static_cast<const kxBaseGeometry*>(object)
                                         : nullptr;
    const std::string extension = lowerExtension(path);
    if (geometry == nullptr) {
        return fail(messages, "No mesh driver found for extension " + extension);
    }
    Assimp::Exporter exporter;
    const char* formatId = nullptr;
    for (size_t f = 0; f < exporter.GetExportFormatCount() && formatId == nullptr; ++f) {
        const aiExportFormatDesc* format = exporter.GetExportFormatDescription(f);
        // The first format with a matching extension is used, since a non-null formatId ends the
        // loop.
        if (format != nullptr && extension == format->fileExtension) formatId = format->id;
    }
    if (formatId == nullptr) {
        return fail(messages, "No mesh driver found for extension " + extension);
    }
    const std::unique_ptr<aiScene> scene(makeScene(*geometry, messages));
    // makeScene has already added the reason, so nothing more is reported.
    if (!scene) {
        return false;
    }
    // The one point where the Assimp route asks about cancelling; the notifier is not handed to
    // Export.
    if (notifier != nullptr && notifier->shouldCancel()) {
        return fail(messages, "Fail to save mesh to " + path + ": cancelled");
    }
    if (exporter.Export(scene.get(), formatId, path) != AI_SUCCESS) {
        return fail(messages, "Fail to save mesh to " + path + ": " + exporter.GetErrorString());
    }
    return true;
}

}  // namespace kx
