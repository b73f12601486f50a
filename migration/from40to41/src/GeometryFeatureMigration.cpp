/*
 * Rewrites one compressed geometry record in memory: decompress and load, compute features per
 * submesh, patch the metadata, then save and compress into the same byte vector. The feature step
 * leaves one index remap per mesh in a map keyed by mesh pointer. Those remaps are then lined up
 * with the mesh order of the node, because the metadata entries name their mesh by position. The
 * compressor, decompressor and mesh driver are members reused from record to record, so one
 * functor serves one thread at a time.
 */
#include "migration/from40to41/GeometryFeatureMigration.h"

#include <map>
#include <utility>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSceneGraph/kxBoxUtils.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProgressNotifier.h"

namespace tq::migration::ferrygate {

namespace {

bool fail(const std::string& message, const std::string& suffix) {
    KX_LOG_CRITICAL(nullptr) << message << suffix;
    return false;
}

}  // namespace

GeometryMigrationFunctor::GeometryMigrationFunctor(zq::NormalFormat normalFormat,
                                                   FeatureMigrationCounters* counters)
    : mNormalFormat(normalFormat), mCounters(counters) {}

// Copies the settings and the counters pointer, so all copies count into the same counters. The
// codecs are left out: each copy makes its own on its first migrateGeometry call and shares no
// stream state.
GeometryMigrationFunctor::GeometryMigrationFunctor(const GeometryMigrationFunctor& other)
    : mNormalFormat(other.mNormalFormat), mCounters(other.mCounters) {}

GeometryMigrationFunctor::~GeometryMigrationFunctor() = default;

// On success data holds the new compressed record and rawSize its uncompressed length. On false,
// data may already be cleared or half written, so the caller must not store it. A failure caused
// by the cancel is returned without a log line.
bool GeometryMigrationFunctor::migrateGeometry(const GeometryRecordHeader& header, std::vector<char>& data,
                                               uint32_t& rawSize,
                                               const kx::kxCancelInterfaceReadOnly* cancel) {
    const std::string suffix = sourceModelSuffix(&header);
    zq::RegisterStreamingCoreFactories();
    kx::kxProgressNotifierCancelSupportOnly notifier;
    notifier.setParentCancelInterface(cancel);
    // Created on first use and kept for later records. A null result is not reported here but by
    // the check in front of beginDelegation.
    if (!mDecompressor) {
        mDecompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(kx::kxIoDeviceDelegable::Brotli,
                                                                          kDeviceBufferBytes, kMaxRawBytes);
    }
    if (!mCompressor) {
        mCompressor = kx::kxIoDeviceCompressFactory::CreateCompressor(kx::kxIoDeviceDelegable::Brotli, 9,
                                                                      kDeviceBufferBytes);
    }

    kx::kxPointer<kx::kxSpatial> node;
    {
        kx::kxIoDeviceByteContainerReadOnly input(data.data(), data.size());
        if (!mDecompressor || !mDecompressor->beginDelegation(&input, kx::kxIoDevice::Read)) {
            return fail("Fail to init decompressor", suffix);
        }
        std::vector<kx::kxPointer<kx::kxObject>> objects;
        kx::LoadMeshOptions options;
        options.loadMetadata = true;
        kx::kxImageCatalog images;
        if (!mMeshDriver.loadMeshes(objects, *mDecompressor, &notifier, options, images)) {
            // The delegation is ended on the failure path too, since the same decompressor is used
            // again for the next record.
            mDecompressor->endDelegation();
            // A load the cancel stopped failed nothing: the run says it was cancelled.
            if (notifier.shouldCancel()) return false;
            return fail("Fail to parse geometry data", suffix);
        }
        if (!mDecompressor->endDelegation()) return fail("Fail to finalize decompressor", suffix);
        // A record must hold exactly one object, and it must be a scene node; zero, two or another
        // type is refused.
        kx::kxSpatial* spatial =
            objects.size() == 1 ? kx::DynamicCast<kx::kxSpatial>(objects[0].get()) : nullptr;
        if (spatial == nullptr) return fail("Unexpected geometry data content", suffix);
        // The smart pointer takes its reference here, before the objects vector goes out of scope
        // and drops its own.
        node = spatial;
    }
    // The input device over these bytes is gone by now, and the output device below writes into
    // the same vector.
    data.clear();

    zq::SourceModelPsMetadata* psMetadata = nullptr;
    // Stops at the first entry that has the type id and also passes the cast.
    for (uint32_t i = 0; i < node->getMetadataCount() && psMetadata == nullptr; ++i) {
        kx::kxMetadataInterface* entry = node->getMetadataAt(i);
        if (entry != nullptr && entry->GetMetadataTypeId() == zq::SourceModelPsMetadata::MetadataTypeId) {
            psMetadata = kx::DynamicCast<zq::SourceModelPsMetadata>(entry);
        }
    }
    if (psMetadata == nullptr) return fail("SourceModelPsMetadata is missing", suffix);

    std::map<kx::kxTriMesh*, IndexRemapInfo> remapMap;
    {
        SubmeshFeatureContext context;
        context.remapMap = &remapMap;
        context.packNormalFormat = mNormalFormat;
        context.counters = mCounters;
        context.cancel = cancel;
        context.header = &header;
        // The geometry fails here only when normals could not be encoded back (logged already).
        if (!computeSubtreeFeatures(node.get(), context, nullptr)) return false;
    }

    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, node.get(), false);
    Wm4::Box3<float> box;
    // The box is taken from the meshes as the feature step left them, so it has to follow that
    // step.
    if (!kx::kxBoxUtils::ComputeOBB(meshes.data(), int(meshes.size()), box, false,
                                    kx::kxBoxUtils::AxesBestOfSurfaceCovarianceAndAligned)) {
        return fail("Fail to compute OBB", suffix);
    }
    psMetadata->setOBB(box);

    // Turns the map into a list in mesh order, as patchIndexRanges looks remaps up by position.
    // Map and list must match one to one: a mesh without a remap, or a remap left over at the end,
    // fails the record.
    std::vector<IndexRemapInfo> remaps(meshes.size());
    bool complete = true;
    for (size_t i = 0; i < meshes.size() && complete; ++i) {
        auto found = remapMap.find(meshes[i]);
        if (found == remapMap.end()) {
            complete = false;
        } else {
            remaps[i] = std::move(found->second);
            remapMap.erase(found);
        }
    }
    complete = complete && remapMap.empty() && patchIndexRanges(psMetadata->editEntries(), remaps);
    remaps.clear();
    remapMap.clear();
    if (!complete) return fail("Got an error while patching Source Model PS metadata", suffix);

    kx::kxIoDeviceByteContainer<std::vector<char>> output(data);
    if (!mCompressor || !mCompressor->beginDelegation(&output, kx::kxIoDevice::Write)) {
        return fail("fail to initialize compressor", suffix);
    }
    kx::SaveMeshOptions options;
    options.saveMetadata = true;
    if (!mMeshDriver.saveMeshes({kx::kxPointer<kx::kxObject>(node.get())}, *mCompressor, &notifier,
                                options)) {
        mCompressor->endDelegation();
        if (notifier.shouldCancel()) return false;  // stopped by the cancel, as the load above
        return fail("failed to stream the geometry file", suffix);
    }
    if (!mCompressor->endDelegation()) return fail("fail to finalize compressor", suffix);
    const uint64_t uncompressed = mCompressor->getUncompressedByteCount();
    // The value is narrowed before the size check, so rawSize means something only when true is
    // returned. A length of 2147483647 passes, 2147483648 is refused.
    rawSize = uint32_t(uncompressed);
    if (uncompressed >= (uint64_t(1) << 31)) return fail("a geometry buffer is too big", suffix);
    return true;
}

// Handles the node itself first, then its children depth first. A failure stops the walk at once,
// whereas a cancel given here skips the remaining children and still returns true.
bool computeSubtreeFeatures(kx::kxSpatial* node, SubmeshFeatureContext& context,
                            const kx::kxCancelInterfaceReadOnly* cancel) {
    if (!computeSubmeshFeatures(context, node)) return false;
    kx::kxNode* group = kx::DynamicCast<kx::kxNode>(node);
    if (group == nullptr) return true;
    for (int i = 0; i < group->GetQuantity(); ++i) {
        kx::kxSpatial* child = group->GetChild(i);
        if (child == nullptr || (cancel != nullptr && cancel->shouldCancel())) continue;
        if (!computeSubtreeFeatures(child, context, cancel)) return false;
    }
    return true;
}

// Moves each entry's index ranges to the slots their indices have after the remap. Marking single
// slots and collecting runs again merges neighbours and overlaps and sorts the ranges. For
// example, with slots 0-2 kept, 3-5 removed and 6-8 moved to 3-5, the range start 0, count 9
// becomes start 0, count 6. On false, earlier entries are already changed.
bool patchIndexRanges(std::vector<zq::SourceModelPsMetadata::Entry>& entries,
                      const std::vector<IndexRemapInfo>& remaps) {
    std::vector<uint8_t> marks;
    for (auto entry = entries.begin(); entry != entries.end();) {
        const uint32_t mesh = entry->location.childPos;
        if (mesh >= remaps.size()) return false;
        const IndexRemapInfo& remap = remaps[mesh];
        marks.assign(remap.indexCount, 0);
        for (const zq::SourceModelPsMetadata::IndexRange& range : entry->location.ranges) {
            // Added in 64 bits, so a start and count that would wrap in 32 bits cannot pass as a
            // small end.
            if (uint64_t(range.start) + range.count > remap.slotRemap.size()) return false;
            for (uint32_t slot = range.start; slot < range.start + range.count; ++slot) {
                const uint32_t moved = remap.slotRemap[slot];
                // Slots whose new position is negative as a signed number, or beyond the new index
                // count, leave no mark.
                if (int32_t(moved) >= 0 && moved < remap.indexCount) marks[moved] = 1;
            }
        }
        std::list<zq::SourceModelPsMetadata::IndexRange> rebuilt;
        bool open = false;
        for (uint32_t slot = 0; slot < remap.indexCount; ++slot) {
            if (marks[slot] == 0) {
                open = false;
                continue;
            }
            if (!open) {
                rebuilt.push_back({slot, 0});
                open = true;
            }
            ++rebuilt.back().count;
        }
        // None of the entry's indices survived, so the entry goes too; erase returns the next one
        // to visit.
        if (rebuilt.empty()) {
            entry = entries.erase(entry);
        } else {
            entry->location.ranges = std::move(rebuilt);
            ++entry;
        }
    }
    return true;
}

}  // namespace tq::migration::ferrygate
