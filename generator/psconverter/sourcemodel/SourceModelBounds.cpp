/*
 * Measures the baked meshes, then fills the blob's boxes and the output node with children in the
 * requested normal format. The work has two steps: computeMeshBoxes does the computing and only
 * records a failure, as a false flag or a null buffer, and computeBoundsAndConvert turns these
 * records into errors. Both must see the same merged node with its children in the same order,
 * since converted buffers are matched by child index.
 */
#include <locale>
#include <sstream>

#include "generator/geometry/MeshBounds.h"
#include "generator/psconverter/sourcemodel/SourceModelStages.h"
#include "kxSceneGraph/kxBoxUtils.h"
#include "kxSystem/kxStringUtils.h"
#include "skimwaveCore/zqNormalFormatConversion.h"

namespace zq {

namespace {

// Returns false so that a caller can report and leave in one statement. emptyResult becomes true
// for an empty file or an out-of-bound input, and false for a processing error.
bool fail(std::string& error, bool& emptyResult, MirrorError kind, const std::string& message) {
    error = mirrorErrorText(kind, message);
    emptyResult = kind == ME_EmptyFile || kind == ME_InputDataOutOfBound;
    return false;
}

// Three significant digits, not decimals: 12.345 gives "12.3" and 1234.5 gives "1.23e+03". The
// classic locale keeps the decimal point whatever the global locale is.
std::string threeDigits(float value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(3);
    text << value;
    return text.str();
}

}  // namespace

// Both numbers are rounded, so a radius of 10.01 against a limit of 10 reads as 10 against 10.
std::string radiusMessage(float radius, float maxObjectSize) {
    return "Sourcer model obb radius (" + threeDigits(radius) + ") is bigger than " +
           threeDigits(maxObjectSize);
}

void computeMeshBoxes(const MeshList& meshes, const kx::kxNode& merged, uint32_t normalFormat,
                      MeshBoxes& boxes) {
    std::vector<kx::kxTriMesh*> raw;
    for (const kx::kxPointer<kx::kxTriMesh>& mesh : meshes) raw.push_back(mesh.get());
    boxes.obbComputed = kx::kxBoxUtils::ComputeOBB(raw.data(), int(raw.size()), boxes.obb, false,
                                                   kx::kxBoxUtils::AxesBestOfSurfaceCovarianceAndAligned);
    // An inverted box, minimum above maximum, is the neutral start for growing bounds: the first
    // point replaces both ends.
    Wm4::Vector3<float> accMin(std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::max());
    Wm4::Vector3<float> accMax = -accMin;
    tq::server::computeMeshesAABB(raw, boxes.aabbMin, boxes.aabbMax, accMin, accMax);
    // One slot per child, null until converted, so that slot i belongs to child i even when an
    // earlier child fails.
    boxes.converted.assign(size_t(std::max(0, merged.GetQuantity())), nullptr);
    for (int i = 0; i < merged.GetQuantity(); ++i) {
        const kx::kxTriMesh* child = kx::DynamicCast<kx::kxTriMesh>(merged.GetChild(i));
        kx::kxPointer<kx::kxVertexBuffer> converted;
        if (child != nullptr && normalformat::ConvertPositionAndNormal(child->getVBuffer(), NormalFloat,
                                                                       normalFormat, converted)) {
            boxes.converted[size_t(i)] = converted;
        }
    }
}

// Checks run from the boxes to the children, and a failure leaves what was already written to
// blob, output and statistics in place.
bool computeBoundsAndConvert(const MeshBoxes& boxes, kx::kxNode& merged, kx::kxSpatial* sceneGraph,
                             const LocationMap& locations, const GeometrySettings& settings,
                             const BoundsInput& input, kx::kxNode& output, PsConverterBlob& blob,
                             kx::kxVariant::kxVariantMapImpl& statistics, std::string& error,
                             bool& emptyResult) {
    emptyResult = false;
    if (!boxes.obbComputed) {
        return fail(error, emptyResult, ME_ProcessingError, "Failed to compute OBB");
    }
    const Wm4::Box3<float>& box = boxes.obb;
    blob.obb = box;
    float radius = 0.0f;
    if (!kx::kxBoxUtils::CheckOBBRadius(box, input.maxObjectSize, radius)) {
        return fail(error, emptyResult, ME_InputDataOutOfBound, radiusMessage(radius, input.maxObjectSize));
    }
    blob.aabbMin = boxes.aabbMin;
    blob.aabbMax = boxes.aabbMax;

    kx::kxPointer<SourceModelPsMetadata> metadata(new SourceModelPsMetadata());
    // locations must be keyed by the meshes of sceneGraph, as bakeSourceModelMeshes fills it, not
    // by the baked ones.
    if (!metadata->initializeFromSceneGraph(sceneGraph, locations, settings.subgeometrylevel)) {
        return fail(error, emptyResult, ME_ProcessingError, "Failed to initialize ps metadata");
    }
    metadata->setTesselationParameters(float(input.tessellationSag), float(input.tessellationAngle));
    metadata->setGeometryCullMode(settings.backfaceculling);
    metadata->setOBB(box);
    output.setMetadata(metadata.get());

    // A reference into the statistics map, so the sizes add to what an earlier call left under
    // this key.
    int64_t& meshSize = statistics.editAsType<int64_t>("mesh size (B)", 0);
    for (int i = 0; i < merged.GetQuantity(); ++i) {
        kx::kxTriMesh* child = kx::DynamicCast<kx::kxTriMesh>(merged.GetChild(i));
        if (child == nullptr) {
            return fail(error, emptyResult, ME_ProcessingError,
                        "Failed to convert normal formal, unexpected child type");
        }
        kx::kxPointer<kx::kxTriMesh> copy(new kx::kxTriMesh(nullptr, nullptr));
        kx::kxRttiInterface* cloned = copy.get();
        if (!child->Clone(cloned)) {
            return fail(error, emptyResult, ME_ProcessingError,
                        "Failed to convert normal formal, clone error");
        }
        output.AttachChild(copy.get());
        // Counts the merged child before conversion: 1,000 vertices of 24 bytes and 3,000 indices
        // of 4 bytes add 36,000.
        meshSize +=
            int64_t(child->getVBuffer()->GetDataSize()) +
            int64_t(child->getIBuffer()->GetIndexQuantity()) * int64_t(child->getIBuffer()->GetIndexSize());
        // Only the copy gets the converted buffer; the merged child keeps its float normals. A
        // null slot is where a conversion that failed in computeMeshBoxes gets reported.
        copy->VBuffer = size_t(i) < boxes.converted.size() ? boxes.converted[size_t(i)] : nullptr;
        if (!copy->VBuffer) {
            return fail(error, emptyResult, ME_ProcessingError, "Failed to convert normal formal");
        }
    }
    // Without children the loop does nothing, so the empty model is caught here, with emptyResult
    // set to true.
    if (merged.GetQuantity() == 0) {
        return fail(error, emptyResult, ME_EmptyFile, " Source file is empty after processing");
    }
    return true;
}

}  // namespace zq
