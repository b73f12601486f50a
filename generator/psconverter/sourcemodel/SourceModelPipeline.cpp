#include <limits>

#include "base/kxIoDeviceByteContainer.h"
#include "base/kxLogObject.h"
#include "base/kxMeshUtils.h"
#include "generator/psconverter/sourcemodel/PsConverterOutsourcedBuilder.h"
#include "generator/psconverter/sourcemodel/SourceModelStages.h"
#include "kxSystem/kxSystemUtils.h"

namespace zq {

namespace {

int64_t since(int64_t start) {
    return start == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max()
                                                        : kx::kxSystemUtils::GetTimeBaseMs() - start;
}

}  // namespace

std::string mirrorErrorText(MirrorError kind, const std::string& message) {
    return MirrorErrorHelper(kind).getText() + (message.compare(0, 1, " ") == 0 ? "" : " ") + message;
}

uint32_t PsConverterOutsourcedBuilder::processAndGenerateFiles(const std::string& id,
                                                               kx::kxPointer<kx::kxSpatial> sceneGraph,
                                                               const GeometrySettings& settings,
                                                               kx::kxIoDevice& hdDevice,
                                                               kx::kxIoDevice& blobDevice, std::string& error,
                                                               kx::kxVariant::kxVariantMapImpl& statistics) {
    statistics.clear();
    error.clear();
    const double sag = mTessellation != nullptr ? mTessellation[1] : 0.0;
    const double angle = mTessellation != nullptr ? mTessellation[3] : 0.0;
    statistics["tesselation-max-sag (mm)"] = kx::kxVariant(sag);
    statistics["tesselation-max-angle (°)"] = kx::kxVariant(angle);
    PsConverterBlob blob;
    blob.sourceModelId = id;
    blob.settings = settings;
    blob.settings.unit = uint32_t(mOutputUnit);
    mModelStart = kx::kxSystemUtils::GetTimeBaseMs();
    KX_LOG_DEBUG("psconverter") << "Starting processing source model '" << id << "'";

    auto record = [&statistics](const char* key, int64_t value) {
        statistics.editAsType<int64_t>(key, 0) += value;
    };
    auto lap = [this, &record](const char* key) {
        record(key, since(mStageStart));
        mStageStart = kx::kxSystemUtils::GetTimeBaseMs();
    };
    // Every failure but the empty ones and the size limit is an error: the model is not dropped
    // silently.
    uint32_t result = Processed;
    auto fail = [&](MirrorError kind, const std::string& message) {
        error = mirrorErrorText(kind, message);
        result = kind == ME_EmptyFile || kind == ME_InputDataOutOfBound ? uint32_t(Empty) : uint32_t(Failed);
    };
    auto finish = [&]() {
        record("total (ms)", since(mModelStart));
        if (error.empty() && !blob.write(blobDevice, statistics)) {
            error = "Failed to save blob";
            result = Failed;
        }
        return error.empty() ? uint32_t(Processed) : result;
    };

    if (!sceneGraph) {
        fail(ME_EmptyFile, "Processed file returned a NULL spatial");
        return finish();
    }
    mStageStart = kx::kxSystemUtils::GetTimeBaseMs();
    kx::kxPointer<kx::kxNode> merged(new kx::kxNode());
    kx::kxPointer<kx::kxNode> output(new kx::kxNode());

    // Stage 0.
    MeshList baked;
    MeshMap bakedToInput;
    LocationMap locations;
    std::string detail;
    if (!bakeSourceModelMeshes(*sceneGraph, baked, bakedToInput, locations, detail)) {
        fail(ME_InputDataError, detail);
        return finish();
    }
    lap("0- contour extraction (ms)");

    // Stage 1.
    MeshList cleaned;
    uint64_t removedTriangles = 0, removedVertices = 0, removedSegments = 0;
    for (size_t i = 0; i < baked.size(); ++i) {
        uint32_t triangles = 0, vertices = 0;
        int32_t segments = 0;
        bool emptied = false;
        if (!mCleaner->cleanupMesh(*baked[i], triangles, vertices, segments, emptied)) {
            fail(ME_ProcessingError, "Failed to clean meshes");
            return finish();
        }
        removedTriangles += triangles;
        removedVertices += vertices;
        removedSegments += uint64_t(std::max(0, segments));
        if (!emptied) cleaned.push_back(baked[i]);
        baked[i].reset();
    }
    baked.clear();
    blob.cleanupRemovedIndexCount = uint32_t(3 * removedTriangles + 2 * removedSegments);
    blob.cleanupRemovedVertexCount = uint32_t(removedVertices);
    blob.geometryCount = uint32_t(cleaned.size());
    uint64_t indexTotal = 0, vertexTotal = 0;
    for (const kx::kxPointer<kx::kxTriMesh>& mesh : cleaned) {
        indexTotal += uint64_t(mesh->getIBuffer()->GetIndexQuantity());
        vertexTotal += uint64_t(mesh->getVBuffer()->GetVertexQuantity());
    }
    blob.icount = uint32_t(std::min<uint64_t>(indexTotal, 0xFFFFFFFFu));
    blob.vcount = uint32_t(std::min<uint64_t>(vertexTotal, 0xFFFFFFFFu));
    record("mesh clean up - vertices (B)", int64_t(12 * removedVertices));
    record("mesh clean up - indices (B)", int64_t(12 * removedTriangles));
    record("mesh clean up - contouring (B)", int64_t(8 * removedSegments));
    lap("1- mesh cleanup (ms)");
    if (cleaned.empty()) {
        fail(ME_EmptyFile, blob.cleanupRemovedIndexCount != 0 ? " Source model is empty after cleanup"
                                                              : " Source model is empty");
        return finish();
    }

    // Stage 2.
    std::vector<uint32_t> materialIndex;
    extractMaterials(cleaned, materialIndex, blob.materials);
    std::vector<uint32_t> geometryMaterials;
    if (!mergePerSubMaterial(cleaned, materialIndex, uint32_t(blob.materials.size()), *merged,
                             geometryMaterials, locations, bakedToInput)) {
        fail(ME_ProcessingError, "Failed to merge geometries per material");
        return finish();
    }
    cleaned.clear();
    lap("2- material extraction (ms)");

    // Stages 3 and 4.
    MeshList mergedMeshes;
    kx::kxMeshUtils::GetMeshes(mergedMeshes, merged.get(), false);
    if (!mergedMeshes.empty()) {
        int64_t outlineSize = 0, featureSize = 0;
        if (mExtractFeatures) extractFeatures(mergedMeshes, outlineSize, featureSize);
        lap("3- features processing (ms)");
        record("outline size (B)", outlineSize);
        record("feature size (B)", featureSize);
        BoundsInput input;
        input.maxObjectSize = mMaxObjectSize;
        input.tessellationSag = sag;
        input.tessellationAngle = angle;
        input.normalFormat = mNormalFormat;
        bool emptyKind = false;
        if (!computeBoundsAndConvert(mergedMeshes, *merged, sceneGraph.get(), locations, settings, input,
                                     *output, blob, statistics, error, emptyKind)) {
            result = emptyKind ? uint32_t(Empty) : uint32_t(Failed);
            return finish();
        }
    }
    lap("4- mesh conversion (ms)");
    sceneGraph.reset();
    output->setDisplayState(uint8_t((output->getDisplayState() & ~3u) | kx::kxSpatial::CULL_ALWAYS));
    output->markChanged();

    // Stage 5.
    uint64_t savedVertices = 0, savedIndices = 0;
    for (int i = 0; i < output->GetQuantity(); ++i) {
        const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(output->GetChild(i));
        if (mesh == nullptr) continue;
        savedVertices += uint64_t(mesh->getVBuffer()->GetVertexQuantity());
        savedIndices += uint64_t(mesh->getIBuffer()->GetIndexQuantity());
    }
    if (savedVertices > 0xFFFFFF || savedIndices > 0xFFFFFF) {
        fail(ME_ProcessingError, "Source model contains too many vertex or index");
        return finish();
    }
    mStageStart = kx::kxSystemUtils::GetTimeBaseMs();
    output->UpdateWorldData();
    {
        kx::kxPointer<kx::kxObject> saved(output.get());
        if (!mDriverHelper->saveData(hdDevice, saved, nullptr, true)) {
            fail(ME_InternalError, "Failed to save source model high def file");
            return finish();
        }
    }
    if (!hdDevice.good()) {
        fail(ME_InternalError, "The source model write device has an error");
        return finish();
    }
    uint64_t written = 0, raw = 0;
    mDriverHelper->getLastSaveByteCount(written, raw);
    if (written > 0xFFFFFFFFu || raw > 0xFFFFFFFFu) {
        fail(ME_InternalError, "Generated 3D files are too heavy");
        return finish();
    }
    blob.highDefFileSize = uint32_t(written);
    blob.highDefRawSize = uint32_t(raw);
    record("total size raw (B)", int64_t(raw));
    record("total size file (B)", int64_t(written));
    record("5- save source model (ms)", since(mStageStart));
    output.reset();

    // Stage 6.
    mVoxels->reset(settings.maxvoxelcount);
    kx::kxPointer<kx::kxTriMesh> staticLd;
    if (!computeConnexityAndVoxels(*merged, geometryMaterials, settings, staticLd, *mVoxels, blob.voxelGroups,
                                   blob.dynamicLowDefData, detail, statistics)) {
        fail(ME_ProcessingError, "Error while computing connexity (" + detail + ")");
        return finish();
    }
    for (const std::vector<uint8_t>& bytes : blob.voxelGroups)
        record("blob voxel data size (B)", int64_t(bytes.size()));
    for (const std::vector<uint8_t>& bytes : blob.dynamicLowDefData) {
        record("blob dynamic ld data size (B)", int64_t(bytes.size()));
    }

    // Stage 7.
    mStageStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (!computeSourceModelHull(*merged, blob, statistics, mStageStart, detail)) {
        error = detail;
        result = Failed;
        return finish();
    }

    // Stage 8.
    mStageStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (staticLd) {
        kx::kxIoDeviceByteContainer<std::vector<uint8_t>> device(blob.preSimplificationData);
        if (!preprocessSimplification(*merged, staticLd, blob.vcount, device, detail)) {
            blob.preSimplificationData.clear();
            fail(ME_ProcessingError, "Failed to preprocess simplification " + detail);
            return finish();
        }
    }
    record("blob pre simplification data size (B)", int64_t(blob.preSimplificationData.size()));
    record("8- pre simplification (ms)", since(mStageStart));
    staticLd.reset();
    return finish();
}

}  // namespace zq
