#pragma once
// Start and stop of the mesh-driver library, counted. The first start starts the scene graph and
// registers, in this order, the OBJ, VRML, Collada, CAD-kit, FBX, STEP, glTF, STL and PLM XML
// drivers; the last stop unregisters and destroys them.
//
//   driver                  extensions            built on
//   kxObjMeshDriver         obj                   Assimp
//   kxVrmlMeshDriver        wrl, vrml             Open CASCADE (VrmlData_Scene)
//   kxColladaMeshDriver     dae                   Assimp
//   kxCtMeshDriver          igs, iges, brep, brp  Open CASCADE (the CAD kit: XCAF, BRepMesh)
//   kxFBXMeshDriver         fbx                   Assimp
//   step::StepMeshDriver    stp, step             Open CASCADE (STEPCAFControl)
//   GltfMeshDriver          gltf, glb             Assimp
//   StlMeshDriver           stl                   Assimp
//   kxPlmXmlMeshDriver      plmxml (2), xml (1)   libxml2
//
// Limits of every driver: scenes deeper than kMaxSceneDepth levels, or with more than
// kMaxSceneNodes nodes once shared parts are expanded, fail with a message.

#include <cstddef>

namespace kx {

constexpr size_t kMaxSceneDepth = 1000;
constexpr size_t kMaxSceneNodes = 2000000;

void initializeKxMeshDrivers();
void terminateKxMeshDrivers();

// The mesh library, the VRML drivers and the FBX library: each its own counted start that holds
// one start of the drivers above (their drivers are registered there), stopped in reverse.
void initializeKxMeshLibrary();
void terminateKxMeshLibrary();
void initializeVrmlMeshDrivers();
void terminateVrmlMeshDrivers();
void initializeFBXLibrary();
void terminateFBXLibrary();

}  // namespace kx
