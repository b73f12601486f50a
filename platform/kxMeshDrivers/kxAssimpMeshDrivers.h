#pragma once
// Mesh formats read through Assimp: OBJ, Collada, FBX, glTF and STL.
//
// The scene becomes one kxNode per Assimp node (placement as in the file) with one kxTriMesh per
// mesh the node uses, under an unplaced top node named after the file when Assimp's root is placed.
// The uses of a mesh used more than once share its buffers and are instances (kxInstanceMetaData) of
// one definition of kind none: the mesh is one part. Points and lines are dropped, polygons
// triangulated. Units: glTF and Collada in metres (Assimp applies the Collada unit to the scene), FBX
// from its "UnitScaleFactor" (centimetres per unit), OBJ and STL unknown.
//
// External references: every file the importer opens (glTF buffers, OBJ material libraries, ...)
// and every texture file a material names must lie in the model file's folder once normalised and
// its symlinks resolved (an opened file is checked again through its descriptor); the first one
// that does not fails the load (kxCoreMeshDriver::getRefusedReferences).
//
// Saving (the same extensions, through Assimp's exporter; STL binary): the saved node tree with its
// names and local placements, one mesh per distinct vertex buffer, index buffer and material of its
// geometries (uses of one geometry share it), one material per material state (name, diffuse and
// base colour, specular, emissive, opacity). FBX is written in its ASCII form. STL has no tree: the
// placements are applied to the vertices. A geometry whose indices leave its vertices, or a scene without
// triangles, fails.

#include <thread>

#include "kxSceneGraph/kxCoreMeshDriver.h"

namespace kx {

class kxAssimpMeshDriver : public kxCoreMeshDriver {
public:
    // Waits for the release of the last large load's scene.
    ~kxAssimpMeshDriver() override;

    // A large scene (a million vertices or more) is freed on a thread of its own once converted,
    // while the caller goes on; the next load waits for it first.
    bool loadMeshes(std::vector<kxPointer<kxObject>>& objects, const std::string& path, kxIoDevice* device,
                    const LoadMeshOptions& options) override;
    bool saveMeshes(const std::vector<kxPointer<kxObject>>& objects, const std::string& path,
                    kxProgressNotifierInterface* progress, const SaveMeshOptions& options) override;
    using kxCoreMeshDriver::saveMeshes;

protected:
    // How a large file is read on the options' pool: StlFacets, a binary STL in slices of its facets,
    // its mesh put together in the file's order; ObjObjects, an OBJ text in slices of its objects
    // (kxObjSlices.h), each slice's scene converted and released as soon as it is read, its nodes
    // put together in the file's order. Each slice is read by the importer as a file of its own.
    enum class Slicing { None, StlFacets, ObjObjects };

    // metresPerUnit: the file's unit when the format fixes one, else 0 (unknown).
    kxAssimpMeshDriver(std::initializer_list<const char*> extensions, double metresPerUnit,
                       Slicing slicing = Slicing::None);

private:
    double mMetresPerUnit;  // 0: unknown
    Slicing mSlicing;
    std::thread mRelease;  // frees the importer of the last large load; joined by the next load
};

class kxObjMeshDriver : public kxAssimpMeshDriver {
public:
    kxObjMeshDriver() : kxAssimpMeshDriver({"obj"}, 0.0, Slicing::ObjObjects) {}
};

class kxColladaMeshDriver : public kxAssimpMeshDriver {
public:
    kxColladaMeshDriver() : kxAssimpMeshDriver({"dae"}, 1.0) {}
};

class kxFBXMeshDriver : public kxAssimpMeshDriver {
public:
    kxFBXMeshDriver() : kxAssimpMeshDriver({"fbx"}, 0.01) {}
};

class GltfMeshDriver : public kxAssimpMeshDriver {
public:
    GltfMeshDriver() : kxAssimpMeshDriver({"gltf", "glb"}, 1.0) {}
};

class StlMeshDriver : public kxAssimpMeshDriver {
public:
    StlMeshDriver() : kxAssimpMeshDriver({"stl"}, 0.0, Slicing::StlFacets) {}
};

}  // namespace kx
