/*
 * Takes one source model through its stages and writes its blob record. processAndGenerateFiles
 * sets up a ModelBuild that the stages read and extend in turn; the first one to return false ends
 * the chain, leaving an error text and result for finishModel. With a pool, the voxels and the
 * hull run on threads of their own beside conversion and saving. The stages release what later
 * ones do not read, so their order cannot be changed freely. The clocks, the cleaner, the voxel
 * holder and the record buffer belong to the builder, so two models must not go through one
 * builder at once.
 */
#include <exception>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "base/kxScopeGuard.h"
#include "generator/psconverter/sourcemodel/PsConverterOutsourcedBuilder.h"
#include "generator/psconverter/sourcemodel/SourceModelStages.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"

namespace zq {

namespace {

// A start equal to the lowest int64 gives the largest value, since subtracting it from the current
// time would overflow.
int64_t since(int64_t start) {
    return start == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max()
                                                        : kx::kxSystemUtils::GetTimeBaseMs() - start;
}

}  // namespace

// An empty message still gets the blank, because its empty prefix does not equal one.
std::string mirrorErrorText(MirrorError kind, const std::string& message) {
    return MirrorErrorHelper(kind).getText() + (message.compare(0, 1, " ") == 0 ? "" : " ") + message;
}

// State of one model on its way through the stages. The settings, error and statistics members
// refer to objects of the creator, which must outlive the build; the branches of spreadLateStages
// hand in their own error and statistics to keep the threads apart.
struct PsConverterOutsourcedBuilder::ModelBuild {
    ModelBuild(kx::kxPointer<kx::kxSpatial> graph, const GeometrySettings& modelSettings,
               std::string& errorText, kx::kxVariant::kxVariantMapImpl& modelStatistics)
        : sceneGraph(std::move(graph)),
          settings(modelSettings),
          error(errorText),
          statistics(modelStatistics) {}

    // Adds to the entry instead of replacing it, so sizes recorded in a loop sum up: groups of 100
    // and 50 bytes under one key give 150.
    void record(const char* key, int64_t value) { statistics.editAsType<int64_t>(key, 0) += value; }

    // Every failure but the empty ones and the size limit is an error: the model is not dropped
    // silently.
    void fail(MirrorError kind, const std::string& message) {
        // This text is never empty, as mirrorErrorText puts at least a blank in it. finishModel
        // relies on that: an empty error means success there.
        error = mirrorErrorText(kind, message);
        result = kind == ME_EmptyFile || kind == ME_InputDataOutOfBound ? uint32_t(Empty) : uint32_t(Failed);
    }

    // Released once the conversion has read it; null in the branches of spreadLateStages.
    kx::kxPointer<kx::kxSpatial> sceneGraph;
    const GeometrySettings& settings;
    std::string& error;
    kx::kxVariant::kxVariantMapImpl& statistics;
    // Counts only when error is set: finishModel returns Processed for an empty error whatever
    // stands here.
    uint32_t result = Processed;
    double sag = 0.0;
    double angle = 0.0;
    PsConverterBlob blob;
    // One geometry per material, read by conversion, voxels, hull and pre-simplification. The
    // branches of spreadLateStages share this node, they do not copy it.
    kx::kxPointer<kx::kxNode> merged;
    // The converted meshes, released as soon as they are saved.
    kx::kxPointer<kx::kxNode> output;
    MeshList baked;
    MeshMap bakedToInput;
    LocationMap locations;
    std::string detail;
    MeshList cleaned;
    // One material index per geometry of merged; the voxel stage needs it, so its branch gets a
    // copy.
    std::vector<uint32_t> geometryMaterials;
    // Set by the voxel stage for the pre-simplification, which writes no data when it is null.
    kx::kxPointer<kx::kxTriMesh> staticLd;
};

uint32_t PsConverterOutsourcedBuilder::processAndGenerateFiles(const std::string& id,
                                                               kx::kxPointer<kx::kxSpatial> sceneGraph,
                                                               const GeometrySettings& settings,
                                                               kx::kxIoDevice& hdDevice,
                                                               kx::kxIoDevice& blobDevice, std::string& error,
                                                               kx::kxVariant::kxVariantMapImpl& statistics) {
    statistics.clear();
    // Both are emptied before the build takes references to them, as a leftover error text would
    // make finishModel report a failure.
    error.clear();
    ModelBuild build(std::move(sceneGraph), settings, error, statistics);
    // Entries 1 and 3 are the maximum sag and angle, under which names they are recorded below;
    // without a tessellation both are 0.
    build.sag = mTessellation != nullptr ? mTessellation[1] : 0.0;
    build.angle = mTessellation != nullptr ? mTessellation[3] : 0.0;
    statistics["tesselation-max-sag (mm)"] = kx::kxVariant(build.sag);
    statistics["tesselation-max-angle (°)"] = kx::kxVariant(build.angle);
    build.blob.sourceModelId = id;
    build.blob.settings = settings;
    // Only the blob's copy gets the output unit; build.settings still refers to the caller's
    // settings.
    build.blob.settings.unit = uint32_t(mOutputUnit);
    mModelStart = kx::kxSystemUtils::GetTimeBaseMs();
    KX_LOG_DEBUG("psconverter") << "Starting processing source model '" << id << "'";

    // Each && lets the next stage run only after the one before succeeded. Both forms of the late
    // stages leave merged and staticLd in place for the pre-simplification.
    if (startStages(build) && bakeMeshes(build) && cleanMeshes(build) && mergeMaterials(build) &&
        (mPool != nullptr ? spreadLateStages(build, hdDevice)
                          : convertMeshes(build) && saveHighDefinition(build, hdDevice) &&
                                computeVoxels(build) && computeHull(build))) {
        // Has no return value: a failure shows in build.error, which finishModel reads next.
        preprocessSimplificationData(build);
    }
    return finishModel(build, blobDevice);
}

// Charges the time since the last lap to key and restarts the clock: a start at 100 ms with laps
// at 130 and 180 records 30 and 50. mStageStart is shared by the whole builder, so code that runs
// on a branch thread must not call this.
void PsConverterOutsourcedBuilder::lap(ModelBuild& build, const char* key) {
    build.record(key, since(mStageStart));
    mStageStart = kx::kxSystemUtils::GetTimeBaseMs();
}

bool PsConverterOutsourcedBuilder::startStages(ModelBuild& build) {
    // A missing scene ends as Empty, not Failed, through ME_EmptyFile.
    if (!build.sceneGraph) {
        build.fail(ME_EmptyFile, "Processed file returned a NULL spatial");
        return false;
    }
    mStageStart = kx::kxSystemUtils::GetTimeBaseMs();
    // Both nodes must exist before the merge and the conversion, which fill them by reference.
    build.merged = new kx::kxNode();
    build.output = new kx::kxNode();
    return true;
}

bool PsConverterOutsourcedBuilder::bakeMeshes(ModelBuild& build) {
    // The input meshes give up their buffers here, so from now on the geometry lives in
    // build.baked. The scene itself stays for the metadata that the conversion reads.
    if (!bakeSourceModelMeshes(*build.sceneGraph, build.baked, build.bakedToInput, build.locations,
                               build.detail, mPool)) {
        build.fail(ME_InputDataError, build.detail);
        return false;
    }
    lap(build, "0- contour extraction (ms)");
    return true;
}

// Cleans the baked meshes in place, passes on in their order those that still hold something, and
// fills the blob's counts. A single mesh that cannot be cleaned fails the whole model.
bool PsConverterOutsourcedBuilder::cleanMeshes(ModelBuild& build) {
    PsConverterBlob& blob = build.blob;
    uint64_t removedTriangles = 0, removedVertices = 0, removedSegments = 0;
    mCleaner->setPool(mPool);
    for (size_t i = 0; i < build.baked.size(); ++i) {
        uint32_t triangles = 0, vertices = 0;
        int32_t segments = 0;
        bool emptied = false;
        if (!mCleaner->cleanupMesh(*build.baked[i], triangles, vertices, segments, emptied)) {
            build.fail(ME_ProcessingError, "Failed to clean meshes");
            return false;
        }
        removedTriangles += triangles;
        removedVertices += vertices;
        // A negative count is taken as 0; converted to unsigned it would become a huge number in
        // the sum.
        removedSegments += uint64_t(std::max(0, segments));
        if (!emptied) build.cleaned.push_back(build.baked[i]);
        // The list gives up its reference at once, so an emptied mesh need not stay in memory
        // until the loop ends.
        build.baked[i].reset();
    }
    build.baked.clear();
    // A triangle takes three indices and a contour segment two: 10 triangles and 4 segments
    // removed give 38.
    blob.cleanupRemovedIndexCount = uint32_t(3 * removedTriangles + 2 * removedSegments);
    blob.cleanupRemovedVertexCount = uint32_t(removedVertices);
    blob.geometryCount = uint32_t(build.cleaned.size());
    uint64_t indexTotal = 0, vertexTotal = 0;
    for (const kx::kxPointer<kx::kxTriMesh>& mesh : build.cleaned) {
        indexTotal += uint64_t(mesh->getIBuffer()->GetIndexQuantity());
        vertexTotal += uint64_t(mesh->getVBuffer()->GetVertexQuantity());
    }
    // A total beyond 32 bits is held at the largest value instead of wrapping round to a small
    // one.
    blob.icount = uint32_t(std::min<uint64_t>(indexTotal, 0xFFFFFFFFu));
    blob.vcount = uint32_t(std::min<uint64_t>(vertexTotal, 0xFFFFFFFFu));
    build.record("mesh clean up - vertices (B)", int64_t(12 * removedVertices));
    build.record("mesh clean up - indices (B)", int64_t(12 * removedTriangles));
    build.record("mesh clean up - contouring (B)", int64_t(8 * removedSegments));
    lap(build, "1- mesh cleanup (ms)");
    // Tested after the counts and the lap, so that an empty model has them in its statistics too.
    // The removed index count tells a model emptied by the cleanup from one that had nothing to
    // begin with.
    if (build.cleaned.empty()) {
        build.fail(ME_EmptyFile, blob.cleanupRemovedIndexCount != 0 ? " Source model is empty after cleanup"
                                                                    : " Source model is empty");
        return false;
    }
    return true;
}

bool PsConverterOutsourcedBuilder::mergeMaterials(ModelBuild& build) {
    std::vector<uint32_t> materialIndex;
    extractMaterials(build.cleaned, materialIndex, build.blob.materials);
    if (!mergePerSubMaterial(build.cleaned, materialIndex, uint32_t(build.blob.materials.size()),
                             *build.merged, build.geometryMaterials, build.locations, build.bakedToInput)) {
        build.fail(ME_ProcessingError, "Failed to merge geometries per material");
        return false;
    }
    // The merged geometries take over from here; dropping the list frees the cleaned meshes before
    // the conversion needs memory.
    build.cleaned.clear();
    lap(build, "2- material extraction (ms)");
    return true;
}

// Features, bounds and the conversion of the merged meshes into the output node.
bool PsConverterOutsourcedBuilder::convertMeshes(ModelBuild& build) {
    MeshList mergedMeshes;
    kx::kxMeshUtils::GetMeshes(mergedMeshes, build.merged.get(), false);
    // Without a mesh the output stays an empty node and the stage still succeeds.
    if (!mergedMeshes.empty()) {
        int64_t outlineSize = 0, featureSize = 0;
        MeshBoxes boxes;
        const auto measure = [&] { computeMeshBoxes(mergedMeshes, *build.merged, mNormalFormat, boxes); };
        if (mExtractFeatures && mPool != nullptr) {
            // The boxes read only positions, normals and triangles, which the features leave as they
            // are: they are computed beside them, on a thread of their own (the features use the pool).
            std::exception_ptr failure;
            // An exception that left the thread's function would end the process, so it is kept
            // and thrown again on the calling thread.
            std::thread beside([&measure, &failure] {
                try {
                    measure();
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            {
                // Joins even when extractFeatures throws: destroying a joinable std::thread
                // terminates the program, and this one works on locals by reference. The block
                // closes before failure is read, so the thread has finished writing it.
                kx::kxScopeGuard joined([&beside] { beside.join(); });
                extractFeatures(mergedMeshes, outlineSize, featureSize);
            }
            if (failure) std::rethrow_exception(failure);
        } else {
            if (mExtractFeatures) extractFeatures(mergedMeshes, outlineSize, featureSize);
            measure();
        }
        lap(build, "3- features processing (ms)");
        build.record("outline size (B)", outlineSize);
        build.record("feature size (B)", featureSize);
        BoundsInput input;
        input.maxObjectSize = mMaxObjectSize;
        input.tessellationSag = build.sag;
        input.tessellationAngle = build.angle;
        input.normalFormat = mNormalFormat;
        bool emptyKind = false;
        if (!computeBoundsAndConvert(boxes, *build.merged, build.sceneGraph.get(), build.locations,
                                     build.settings, input, *build.output, build.blob, build.statistics,
                                     build.error, emptyKind)) {
            // computeBoundsAndConvert has already written the full error text, so only the result
            // is chosen here and fail is not used.
            build.result = emptyKind ? uint32_t(Empty) : uint32_t(Failed);
            return false;
        }
    }
    lap(build, "4- mesh conversion (ms)");
    // Its metadata is on the output by now and no later stage reads the scene, so its memory is
    // released before the save.
    build.sceneGraph.reset();
    kx::kxNode& output = *build.output;
    // Clears the two low bits first so that no former culling value mixes with CULL_ALWAYS; the
    // higher bits are kept, as 0b1101 leaves 0b1100.
    output.setDisplayState(uint8_t((output.getDisplayState() & ~3u) | kx::kxSpatial::CULL_ALWAYS));
    output.markChanged();
    return true;
}

// Writes the output node to the device and notes its sizes in the blob. The vertices and indices
// are counted first, so a model that is too large fails before anything is written.
bool PsConverterOutsourcedBuilder::saveHighDefinition(ModelBuild& build, kx::kxIoDevice& hdDevice) {
    kx::kxPointer<kx::kxNode>& output = build.output;
    uint64_t savedVertices = 0, savedIndices = 0;
    for (int i = 0; i < output->GetQuantity(); ++i) {
        const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(output->GetChild(i));
        if (mesh == nullptr) continue;
        savedVertices += uint64_t(mesh->getVBuffer()->GetVertexQuantity());
        savedIndices += uint64_t(mesh->getIBuffer()->GetIndexQuantity());
    }
    // Each total may reach 16777215; one more fails the model.
    if (savedVertices > 0xFFFFFF || savedIndices > 0xFFFFFF) {
        build.fail(ME_ProcessingError, "Source model contains too many vertex or index");
        return false;
    }
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    output->UpdateWorldData();
    {
        // Blocked whatever the pool, so that the file is the same for every pool size.
        mDriverHelper->setDeflateThreads(mPool != nullptr ? mPool->getThreadCount() : 1);
        // A second reference to the same node, not a copy. It ends with this block, so that the
        // reset further down can free the node.
        kx::kxPointer<kx::kxObject> saved(output.get());
        if (!mDriverHelper->saveData(hdDevice, saved, nullptr, true)) {
            build.fail(ME_InternalError, "Failed to save source model high def file");
            return false;
        }
    }
    // The device is asked as well, since its own state can hold an error that saveData did not
    // return.
    if (!hdDevice.good()) {
        build.fail(ME_InternalError, "The source model write device has an error");
        return false;
    }
    uint64_t written = 0, raw = 0;
    mDriverHelper->getLastSaveByteCount(written, raw);
    // The blob keeps both sizes in 32 bits, so a larger one fails the model instead of being cut
    // short.
    if (written > 0xFFFFFFFFu || raw > 0xFFFFFFFFu) {
        build.fail(ME_InternalError, "Generated 3D files are too heavy");
        return false;
    }
    build.blob.highDefFileSize = uint32_t(written);
    build.blob.highDefRawSize = uint32_t(raw);
    build.record("total size raw (B)", int64_t(raw));
    build.record("total size file (B)", int64_t(written));
    build.record("5- save source model (ms)", since(start));
    output.reset();
    return true;
}

bool PsConverterOutsourcedBuilder::computeVoxels(ModelBuild& build) {
    PsConverterBlob& blob = build.blob;
    // The holder belongs to the builder and serves model after model, hence the reset before each
    // use. No other stage here touches it, so this may run on a branch thread.
    mVoxels->reset(build.settings.maxvoxelcount);
    // Beside the features, which spread over the process pool (a pool runs one run at a time), the
    // voxels of a large mesh take the build's own pool, idle meanwhile.
    mVoxels->setPool(mPool);
    if (!computeConnexityAndVoxels(*build.merged, build.geometryMaterials, build.settings, build.staticLd,
                                   *mVoxels, blob.voxelGroups, blob.dynamicLowDefData, build.detail,
                                   build.statistics)) {
        build.fail(ME_ProcessingError, "Error while computing connexity (" + build.detail + ")");
        return false;
    }
    for (const std::vector<uint8_t>& bytes : blob.voxelGroups)
        build.record("blob voxel data size (B)", int64_t(bytes.size()));
    for (const std::vector<uint8_t>& bytes : blob.dynamicLowDefData) {
        build.record("blob dynamic ld data size (B)", int64_t(bytes.size()));
    }
    return true;
}

bool PsConverterOutsourcedBuilder::computeHull(ModelBuild& build) {
    // A local clock, because mStageStart may be in use by the converting thread at this moment.
    int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    if (!computeSourceModelHull(*build.merged, build.blob, build.statistics, start, build.detail)) {
        // Set by hand instead of through fail: the text stays as the hull stage wrote it and the
        // result is Failed in every case.
        build.error = build.detail;
        build.result = Failed;
        return false;
    }
    return true;
}

// The voxels and the hull read only the merged meshes' positions, normals, triangles and world
// transformations, which the features and the conversion leave as they are: each runs on a thread of
// its own from the start, with a state of its own, while the calling thread converts and saves with
// the pool. The outcomes are then taken in stage order, up to the first failure, as if the stages had
// run one after the other: a failed conversion drops the branches' results and statistics.
bool PsConverterOutsourcedBuilder::spreadLateStages(ModelBuild& build, kx::kxIoDevice& hdDevice) {
    // One late stage with the state it writes to. done and failure are set by the thread and may
    // be read only after it is joined.
    struct Branch {
        std::string error;
        kx::kxVariant::kxVariantMapImpl statistics;
        std::unique_ptr<ModelBuild> build;
        bool done = false;
        std::exception_ptr failure;
        std::thread thread;
    };
    Branch branches[2];
    for (Branch& branch : branches) {
        // Neither stage reads the scene, so the branch gets none. The build refers to the error
        // and statistics of its Branch, which must therefore stay where it is; the fixed array
        // sees to that.
        branch.build = std::make_unique<ModelBuild>(nullptr, build.settings, branch.error, branch.statistics);
        branch.build->merged = build.merged;
    }
    branches[0].build->geometryMaterials = build.geometryMaterials;
    // May run twice, by hand and again from the guard: a thread already joined or never started is
    // not joinable and is skipped.
    const auto joinBranches = [&branches] {
        for (Branch& branch : branches) {
            if (branch.thread.joinable()) branch.thread.join();
        }
    };
    {
        // Covers the early return and exceptions: the threads use the branches by reference, so
        // none may outlive this function.
        kx::kxScopeGuard joined(joinBranches);
        for (int stage = 0; stage < 2; ++stage) {
            Branch& branch = branches[stage];
            // stage is captured by value because the loop goes on changing it while the thread
            // starts.
            branch.thread = std::thread([this, &branch, stage] {
                try {
                    branch.done = stage == 0 ? computeVoxels(*branch.build) : computeHull(*branch.build);
                } catch (...) {
                    branch.failure = std::current_exception();
                }
            });
        }
        // The guard still waits for both branches on this return, but their statistics and errors
        // are never merged.
        if (!convertMeshes(build)) return false;
        // The outcome is held back until the branch statistics are merged, as a failed save keeps
        // them.
        const bool saved = saveHighDefinition(build, hdDevice);
        joinBranches();
        for (Branch& branch : branches) {
            if (branch.failure) std::rethrow_exception(branch.failure);
        }
        for (Branch& branch : branches) {
            // Replaces the value under an equal key instead of adding to it, unlike record.
            for (const auto& entry : branch.statistics) build.statistics[entry.first] = entry.second;
        }
        if (!saved) return false;
    }
    // The voxels come first, so their error is the one reported when both branches failed.
    for (Branch& branch : branches) {
        if (!branch.done) {
            build.error = branch.error;
            build.result = branch.build->result;
            return false;
        }
    }
    PsConverterBlob& blob = build.blob;
    // Only the fields a branch computed are moved; taking its whole blob would wipe the counts,
    // materials and sizes gathered in this one.
    blob.voxelGroups = std::move(branches[0].build->blob.voxelGroups);
    blob.dynamicLowDefData = std::move(branches[0].build->blob.dynamicLowDefData);
    build.staticLd = std::move(branches[0].build->staticLd);
    blob.convexHull = std::move(branches[1].build->blob.convexHull);
    return true;
}

void PsConverterOutsourcedBuilder::preprocessSimplificationData(ModelBuild& build) {
    PsConverterBlob& blob = build.blob;
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    // Without static candidates the stage does no work and records a size of 0.
    if (build.staticLd) {
        kx::kxIoDeviceByteContainer<std::vector<uint8_t>> device(blob.preSimplificationData);
        if (!preprocessSimplification(*build.merged, build.staticLd, blob.vcount, device, build.detail)) {
            // The device writes straight into the blob's vector, so a failure may have left part
            // of a record there.
            blob.preSimplificationData.clear();
            build.fail(ME_ProcessingError, "Failed to preprocess simplification " + build.detail);
            return;
        }
    }
    build.record("blob pre simplification data size (B)", int64_t(blob.preSimplificationData.size()));
    build.record("8- pre simplification (ms)", since(start));
    build.staticLd.reset();
}

// The model's total time, then its blob record unless it failed.
uint32_t PsConverterOutsourcedBuilder::finishModel(ModelBuild& build, kx::kxIoDevice& blobDevice) {
    build.record("total (ms)", since(mModelStart));
    if (build.error.empty()) {
        // The record is gathered first: the compressor then takes it in one call instead of one per
        // field.
        mBlobRecord.clear();
        kx::kxIoDeviceByteContainer<std::vector<char>> record(mBlobRecord);
        // The record is complete before the device sees any of it; a short write counts as a
        // failure too.
        if (!build.blob.write(record, build.statistics) ||
            blobDevice.writeBytes(mBlobRecord.data(), mBlobRecord.size()) != mBlobRecord.size()) {
            build.error = "Failed to save blob";
            build.result = Failed;
        }
    }
    // Comes after the write, so a blob that could not be saved fails a model whose stages all
    // succeeded.
    return build.error.empty() ? uint32_t(Processed) : build.result;
}

}  // namespace zq
