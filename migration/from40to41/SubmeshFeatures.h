#pragma once
// Feature data of the triangle meshes of a stored geometry, computed again from the cleaned mesh:
// crease edges (5 degrees) and the outline of the face contours, through the contouring and the
// measurement libraries. Every outcome is counted in the feature-migration report.
//
// The normals are decoded from the pack's format to three floats for the computation and encoded
// back afterwards; a mesh whose normals cannot be encoded back fails its geometry, so that no normals
// are ever stored under a format they are not in.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/kxByteArrayLowFootprint.h"
#include "base/kxCancelInterface.h"
#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSceneGraph/kxSpatial.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "migration/from40to41/MeshCleaner40.h"
#include "skimwaveCore/zqNormalFormat.h"

namespace tq::migration::ferrygate {

// The report's counters, shared by every worker. The report adds the first, second and fourth into
// "Errors (sum)"; "No features found" is not an error.
struct FeatureMigrationCounters {
    std::atomic<uint32_t> normalConversionErrors{0};    // "Normal conversion errors"
    std::atomic<uint32_t> cleanupErrors{0};             // "Cleanup errors"
    std::atomic<uint32_t> noFeaturesFound{0};           // "No features found"
    std::atomic<uint32_t> featureComputationErrors{0};  // "Feature computation errors"
    std::atomic<uint32_t> total{0};                     // "Total": triangle meshes visited
};

// One geometry record's header as taken from the pack reader; only the key is read here.
struct GeometryRecordHeader {
    uint32_t dataSize = 0;
    uint32_t rawSize = 0;
    kx::kxByteArrayLowFootprint key;  // the source model's identifier bytes
    std::vector<uint8_t> md5;
    std::vector<uint8_t> sha256;
};

// The state of one geometry's walk, used by one thread.
struct SubmeshFeatureContext {
    std::map<kx::kxTriMesh*, IndexRemapInfo>* remapMap = nullptr;  // one entry per cleaned submesh
    kx::kxOutlineMetadataBuilder outlineBuilder;
    MeshCleaner cleaner;
    zq::NormalFormat packNormalFormat = zq::NormalFloat;
    FeatureMigrationCounters* counters = nullptr;
    const kx::kxCancelInterfaceReadOnly* cancel = nullptr;  // may be null
    const GeometryRecordHeader* header = nullptr;
};

// The key as Base64 text (URL-safe alphabet, no padding): how log lines name a source model.
std::string sourceModelIdText(const kx::kxByteArrayLowFootprint& key);
// " (source model '" + the key's text + "')": the end of every message about one source model.
std::string sourceModelSuffix(const GeometryRecordHeader* header);

// For every node: drops its feature and outline metadata. For a triangle mesh also: decodes its
// normals, builds its face-contour outline, cleans it (its IndexRemapInfo into the remap map), computes
// its feature metadata, drops the outline and encodes the normals back. Failures are counted and
// logged at DEBUG ("migration"); the result is false only when the normals cannot be encoded back
// (CRITICAL line): the geometry must then fail.
bool computeSubmeshFeatures(SubmeshFeatureContext& context, kx::kxSpatial* node);

}  // namespace tq::migration::ferrygate
