#pragma once
// Feature migration of one stored geometry: the record's data (brotli of a scene object file holding
// one node) is decompressed and loaded, the feature data of every triangle mesh under the node is
// computed again from the cleaned mesh (SubmeshFeatures.h), the node's oriented box is computed again,
// the index ranges of its source-model metadata follow the cleaned meshes, and the node is saved and
// compressed again (brotli 9). The record keeps its key; its data and raw size become the new ones.
//
// Every failure is one CRITICAL line ending with " (source model '<key>')" and fails the record; a
// load or save that the cancel stopped fails it without a line (the run reports the cancellation).

#include <cstdint>
#include <memory>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxSceneGraph/kxFileStreamMeshDriver.h"
#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSceneGraph/kxSpatial.h"
#include "migration/from40to41/MeshCleaner40.h"
#include "migration/from40to41/SubmeshFeatures.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqNormalFormat.h"

namespace tq::migration::ferrygate {

// One worker's migrator. A copy shares the normal format and the counters and starts with devices,
// mesh driver and outline builder of its own; a copy is used by one thread at a time.
class GeometryMigrationFunctor {
public:
    static constexpr size_t kDeviceBufferBytes = 3145728;
    // Largest uncompressed record: raw sizes are below 2^31.
    static constexpr uint64_t kMaxRawBytes = (uint64_t(1) << 31) - 1;

    GeometryMigrationFunctor(zq::NormalFormat normalFormat, FeatureMigrationCounters* counters);
    GeometryMigrationFunctor(const GeometryMigrationFunctor& other);
    GeometryMigrationFunctor& operator=(const GeometryMigrationFunctor&) = delete;
    ~GeometryMigrationFunctor();

    // Migrates the record data in place: on success data holds the new record data and rawSize its
    // uncompressed byte count. cancel may be null; it reaches the load, the feature computation and
    // the save.
    bool migrateGeometry(const GeometryRecordHeader& header, std::vector<char>& data, uint32_t& rawSize,
                         const kx::kxCancelInterfaceReadOnly* cancel);

private:
    std::unique_ptr<kx::kxIoDeviceDelegable> mDecompressor;  // created by the first record
    std::unique_ptr<kx::kxIoDeviceDelegable> mCompressor;    // created by the first record
    kx::kxFileStreamMeshDriver mMeshDriver;
    kx::kxOutlineMetadataBuilder mOutlineBuilder;
    zq::NormalFormat mNormalFormat;
    FeatureMigrationCounters* mCounters;  // shared by every copy
};

// computeSubmeshFeatures on node and every node below it, parents first; children are skipped once
// cancel (may be null) reports cancellation. False as soon as a mesh's normals cannot be encoded back.
bool computeSubtreeFeatures(kx::kxSpatial* node, SubmeshFeatureContext& context,
                            const kx::kxCancelInterfaceReadOnly* cancel);

// Remaps the index ranges of the entries: remaps[i] belongs to mesh number i (an entry's childPos).
// Each entry's ranges become the maximal runs of new slots its old slots moved to; an entry left
// without range is removed. False when an entry's mesh number has no remapping or a range runs past
// its remapping's slots (entries may then be partly remapped).
bool patchIndexRanges(std::vector<zq::SourceModelPsMetadata::Entry>& entries,
                      const std::vector<IndexRemapInfo>& remaps);

}  // namespace tq::migration::ferrygate
