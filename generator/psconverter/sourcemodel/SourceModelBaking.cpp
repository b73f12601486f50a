/*
 * Turns the triangle meshes of a scene graph into world-space meshes with positions and normals,
 * each holding buffers of its own. The first loop strips each input mesh of its buffers as it
 * bakes it, so a scene can go through this once only. It also records which input mesh a baked one
 * came from and gives each input mesh a default location entry. The second loop attaches a face
 * contour to the baked meshes.
 */
#include <cstring>

#include "generator/psconverter/sourcemodel/SourceModelStages.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxOutlineMetadata.h"

namespace zq {

namespace {

// Positions of a position-only buffer with area-weighted normals computed on mesh's triangles.
kx::kxPointer<kx::kxVertexBuffer> withComputedNormals(const kx::kxVertexBuffer& source, kx::kxTriMesh& mesh) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    kx::kxPointer<kx::kxVertexBuffer> buffer(new kx::kxVertexBuffer(layout, source.GetVertexQuantity()));
    for (int v = 0; v < source.GetVertexQuantity(); ++v) buffer->Position3(v) = source.Position3(v);
    // The scratch mesh shares both buffers, so the normals are written straight into the returned
    // one. Its references end with this function, before the caller counts holders of the index
    // buffer.
    kx::kxPointer<kx::kxTriMesh> scratch(new kx::kxTriMesh(buffer.get(), mesh.getIBuffer()));
    scratch->UpdateModelNormals(-2);
    return buffer;
}

// The world-space position + normal buffer of mesh: its own buffer when nothing else holds it and
// the world transformation is the identity (a baked copy would have the same bytes), else a copy.
kx::kxPointer<kx::kxVertexBuffer> bakedWithNormals(kx::kxTriMesh& mesh) {
    kx::kxVertexBuffer* own = mesh.getVBuffer();
    if (own->GetReferences() <= 1 && mesh.getWorldTransformation().IsIdentity()) {
        return kx::kxPointer<kx::kxVertexBuffer>(own);
    }
    return kx::kxPointer<kx::kxVertexBuffer>(
        kx::kxMeshUtils::CreateBakedVBufferOptimizedPositionAndNormal(&mesh));
}

// Returns the buffer itself when the passed pointer is its sole holder, else a clone. The pointer
// comes by reference, so the call adds no holder.
template <class Buffer>
kx::kxPointer<Buffer> exclusive(const kx::kxPointer<Buffer>& buffer) {
    if (buffer->GetReferences() <= 1) return buffer;
    kx::kxRttiInterface* copy = nullptr;
    buffer->Clone(copy);
    return kx::kxPointer<Buffer>(static_cast<Buffer*>(copy));
}

}  // namespace

// Stops at the first unusable mesh with error set; the meshes before it are by then already
// stripped and listed in baked.
bool bakeSourceModelMeshes(kx::kxSpatial& sceneGraph, MeshList& baked, MeshMap& bakedToInput,
                           LocationMap& locations, std::string& error, kx::ConcurrentPool* pool) {
    sceneGraph.UpdateWorldData();
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, &sceneGraph, false);
    for (kx::kxTriMesh* mesh : meshes) {
        const kx::kxVertexBuffer* source = mesh->getVBuffer();
        const kx::kxIndexBuffer* triangles = mesh->getIBuffer();
        // Null data is refused only when the count is positive, so a mesh with zero vertices or
        // indices passes.
        if (source == nullptr || source->GetAttributes().GetPositionChannels() != 3 ||
            (source->GetVertexQuantity() > 0 && source->GetData() == nullptr) || triangles == nullptr ||
            (triangles->GetIndexQuantity() > 0 && triangles->GetData() == nullptr)) {
            error = "Mesh without positions or triangles '" + mesh->GetName() + "'";
            return false;
        }
        const bool normals = source->GetAttributes().GetNormalChannels() >= 1;
        kx::kxPointer<kx::kxVertexBuffer> vertices(
            normals ? bakedWithNormals(*mesh)
                    : kx::kxPointer<kx::kxVertexBuffer>(
                          kx::kxMeshUtils::CreateBakedVBufferOptimizedPosition(mesh, nullptr)));
        kx::kxPointer<kx::kxIndexBuffer> indices(mesh->getIBuffer());
        if (!normals) {
            // The cleaner takes position + normal buffers only: give it computed normals.
            vertices = withComputedNormals(*vertices, *mesh);
        }
        // Drop the input's references before exclusive() counts holders, or it would clone each
        // time. An index buffer held by two meshes has three holders here with the local one;
        // after the reset two remain and it is cloned, while the second mesh finds itself last and
        // keeps the original.
        mesh->IBuffer.reset();
        mesh->VBuffer.reset();
        vertices = exclusive(vertices);
        indices = exclusive(indices);

        kx::kxPointer<kx::kxTriMesh> bakedMesh(new kx::kxTriMesh(vertices.get(), indices.get()));
        bakedMesh->SetName(mesh->GetName());
        bakedMesh->setMaterialState(mesh->getMaterialState());
        bakedMesh->UpdateWorldData();
        bakedMesh->UpdateMS(false, false, -2, pool);
        if (kx::kxOutlineMetadata* outline = mesh->getMetadata<kx::kxOutlineMetadata>()) {
            bakedMesh->setMetadata(outline);
        }
        baked.push_back(bakedMesh);
        // Both maps are keyed by raw pointers, valid only while baked and the scene graph hold the
        // meshes.
        bakedToInput[bakedMesh.get()] = mesh;
        locations[mesh] = SourceModelPsMetadata::GeometryDataLocation();
    }

    kx::kxOutlineMetadataBuilder builder;
    builder.setPool(pool);
    for (const kx::kxPointer<kx::kxTriMesh>& mesh : baked) {
        const kx::kxIndexBuffer* indices = mesh->getIBuffer();
        const int vertexCount = mesh->getVBuffer()->GetVertexQuantity();
        builder.startBuilding(mesh->getVBuffer(), indices);
        // The indices are read as 32-bit integers, and the vertex range is inclusive: 8 vertices
        // give 0 to 7.
        builder.computeFaceContour(reinterpret_cast<const int32_t*>(indices->GetData()),
                                   uint32_t(indices->GetIndexQuantity()), 0, vertexCount - 1);
        if (kx::kxOutlineMetadata* contour = builder.finishBuilding()) {
            kx::kxPointer<kx::kxOutlineMetadata> hold(contour);
            mesh->setMetadata(contour);
        }
    }
    return true;
}

}  // namespace zq
