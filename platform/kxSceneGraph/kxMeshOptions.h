#pragma once
// Options of the mesh drivers' loads and saves (the file drivers of kxMeshDrivers and the scene object
// file driver kxFileStreamMeshDriver).

#include "kxSystem/kxVariant.h"

namespace kx {

class ConcurrentPool;

struct LoadMeshOptions {
    bool loadAnnotations = false;  // annotation metadata on the nodes, when the format has some
    // Metadata of the loaded objects: part and instance metadata of the mesh formats; every metadata
    // entry of a scene object file (without it the entries are read and dropped).
    bool loadMetadata = false;
    bool loadHiddenObjects = false;       // keep objects the file marks hidden (display state 1)
    bool geometryLevelRequested = false;  // the caller builds source models per product-structure level
    // Shared parts keep shared definitions (kxInstanceMetaData) and shared mesh buffers.
    bool keepInstanceDefinitions = false;
    // Meshes without normals get computed ones.
    bool generateMissingNormals = false;
    // The mesh formats' texture coordinates (set 0, v from the image's top row) and their materials'
    // diffuse map as a texture state (an image of the model's folder or embedded in the file). For
    // drawing: the conversion keeps geometry without them.
    bool loadTextures = false;
    // Large meshes are copied out of the reader's scene on it; null: on the calling thread.
    ConcurrentPool* pool = nullptr;
};

struct SaveMeshOptions {
    // Scene object files: the metadata entries of the saved nodes are written; without it every node
    // is written with an empty metadata list. The exporters of kxMeshManager write no metadata.
    bool saveMetadata = false;
    // Driver-specific options by name, read by the drivers that know them.
    kxVariant::kxVariantMapImpl options;
    // STEP: one flat shape instead of the assembly structure.
    bool stepWithoutStepStructure = false;
};

}  // namespace kx
