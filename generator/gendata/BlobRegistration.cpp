// Blob registration: one source model's generation-data blob into the build-wide material registry,
// its source-model and geometry-instance records and the job's result. Everything a refused blob
// would leave behind in the result (visibler sources, dynamic low-definition entries, box
// extension, statistics, normal format) is gathered in locals and appended only on success, so a
// blob fetched again after a failure is never counted twice.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "generator/gendata/GenerationDataDownload.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"
#include "skimwaveCore/zqNormalFormat.h"
#include "skimwaveCore/zqSimplificationWeights.h"
#include "skimwaveCore/zqUnit.h"
#include "skimwaveCore/zqVoxelGroup.h"

namespace tq::server {

namespace {

using Vec = Wm4::Vector3<float>;
// The id counter stops at this value, the largest int32_t, so the increment in registerMaterials
// cannot overflow.
constexpr int32_t kMaxMaterialId = 2147483647;
// Visibler sources a part of the job's list is opened for: 64 MiB, which the heap maps on its own
// and gives back whole when the parts are freed.
constexpr size_t kSourcePartItems = (size_t(64) << 20) / sizeof(InstancedVisiblerSource);

// A start of INT64_MIN would overflow the signed subtraction, so it yields the longest possible
// duration without reading the clock. Any other start must come from the same millisecond time
// base.
int64_t elapsedSince(int64_t start) {
    return start == INT64_MIN ? INT64_MAX : kx::kxSystemUtils::GetTimeBaseMs() - start;
}

// The placement of a geometry instance: p' = M p + t, M row by row.
struct Placement {
    // Both pointers borrow the arrays of a geometry instance record, nine floats for m and three
    // for t, so a Placement must not outlive that record.
    const float* m;
    const float* t;
    Vec point(const Vec& p) const {
        return Vec(m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + t[0],
                   m[3] * p[0] + m[4] * p[1] + m[5] * p[2] + t[1],
                   m[6] * p[0] + m[7] * p[1] + m[8] * p[2] + t[2]);
    }
    // A direction has no position, so t is left out. With M the identity and t = (10, 0, 0),
    // vector (1, 0, 0) is unchanged while point() turns the same coordinates into (11, 0, 0).
    Vec vector(const Vec& v) const {
        return Vec(m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
                   m[6] * v[0] + m[7] * v[1] + m[8] * v[2]);
    }
};

// The oriented box moved by the placement: axes carried and renormalised, extents scaled by them.
Wm4::Box3<float> bakeObb(const Wm4::Box3<float>& box, const Placement& placement) {
    Wm4::Box3<float> baked;
    baked.Center = placement.point(box.Center);
    for (int i = 0; i < 3; ++i) {
        const Vec axis = placement.vector(box.Axis[i]);
        // The length of the moved axis is the scale along it. Axis (1, 0, 0) with extent 2 under a
        // uniform scale of 3 becomes (3, 0, 0), length 3: the axis is divided back to (1, 0, 0)
        // and the extent grows to 6. Axis times extent therefore remains the moved half-edge.
        const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        // An axis flattened to length zero cannot be normalised. The old direction is kept and the
        // extent below becomes 0, so no division by zero reaches the box.
        baked.Axis[i] =
            length > 0.0f ? Vec(axis[0] / length, axis[1] / length, axis[2] / length) : box.Axis[i];
        baked.Extent[i] = box.Extent[i] * length;
    }
    return baked;
}

// Along each world axis the box reaches as far as the sum of the absolute components of its three
// half-edges, so no corners need enumerating. A square with extents 1 and 1 turned by 45 degrees
// gives 0.707 + 0.707 = 1.414 as its half width in x.
kxBBox obbToAabb(const Wm4::Box3<float>& box) {
    kxBBox aabb;
    for (int j = 0; j < 3; ++j) {
        float half = 0.0f;
        for (int i = 0; i < 3; ++i) half += std::fabs(box.Axis[i][j]) * box.Extent[i];
        aabb.min[j] = box.Center[j] - half;
        aabb.max[j] = box.Center[j] + half;
    }
    return aabb;
}

// The limit holds three minima followed by three maxima, and a box that just touches it counts as
// inside. Both ends are tested against both sides, so the answer does not depend on min being
// below max.
bool insideLimit(const kxBBox& box, const float* limit) {
    for (int j = 0; j < 3; ++j) {
        if (box.min[j] < limit[j] || box.min[j] > limit[3 + j] || box.max[j] < limit[j] ||
            box.max[j] > limit[3 + j])
            return false;
    }
    return true;
}

float volumeOf(const kxBBox& box) {
    return (box.max[0] - box.min[0]) * (box.max[1] - box.min[1]) * (box.max[2] - box.min[2]);
}

// What a blob adds to the job's result once it is registered.
struct BlobAdditions {
    // One entry per voxel and geometry instance, with all voxels of one instance before those of
    // the next.
    std::vector<InstancedVisiblerSource> sources;
    std::vector<DynamicLowDefSourceEntry> entries;
    kx::NumericStatistics<double> geometry[GeometryStatisticCount];
    // The box starts inverted so that the first instance replaces it entirely. A source model
    // without instances leaves it inverted, and merging it then changes nothing in the result's
    // box.
    float box[6] = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    uint32_t weightCount = 0;
};

// Compares the blob with what its own job has accepted so far and with the build parameters. Two
// jobs that settled on different normal formats are not noticed here but in mergeResults.
bool checkBlobSettings(const zq::PsConverterBlob& blob, uint32_t resultNormalFormat,
                       const BuildParameters& parameters) {
    const uint32_t normalFormat = blob.settings.normalformat;
    // The value 4 stands for no format declared yet. While the result holds 4 a blob passes
    // whatever its format; once a blob of format 1 is committed, a blob of format 2 is refused.
    if (resultNormalFormat != 4 && resultNormalFormat != normalFormat) {
        KX_LOG_CRITICAL(nullptr) << "Aborting : conflicting normal format, source model unique id \""
                                 << blob.sourceModelId << "\" has a normal format of "
                                 << zq::NormalFormatToString(normalFormat)
                                 << ", while previously declared source models have a normal format of "
                                 << zq::NormalFormatToString(resultNormalFormat);
        return false;
    }
    // Coordinates are not converted during registration, and the statistics are later scaled by
    // one factor taken from the build unit, so a blob in another unit cannot be mixed in.
    if (blob.settings.unit != parameters.unit) {
        KX_LOG_CRITICAL(nullptr) << "Aborting : blob unit does not match unit specified in build parameters, "
                                    "source model unique id \""
                                 << blob.sourceModelId << "\" unit is "
                                 << zq::zqUnit::UnitToString(blob.settings.unit)
                                 << ", while buildparameters unit is "
                                 << zq::zqUnit::UnitToString(parameters.unit);
        return false;
    }
    return true;
}

// Must run before placeGeometryInstances, because instanceAabb reads the bounds from the record
// and not from the blob.
void copyBlobBounds(const zq::PsConverterBlob& blob, instancegraph::tSourceModelInfo& sourceModel) {
    sourceModel.vertexCount = blob.vcount;
    sourceModel.boundsMin = blob.aabbMin;
    sourceModel.boundsMax = blob.aabbMax;
    sourceModel.indexCount = blob.icount;
}

bool readVoxelBoxes(const zq::PsConverterBlob& blob, std::vector<Wm4::Box3<float>>& voxelBoxes,
                    BlobRegistrationDurations& durations) {
    uint64_t voxelCount = 0;
    // A first pass only sums the voxel counts, so that the boxes of all groups can be reserved at
    // once instead of growing group by group.
    for (const std::vector<uint8_t>& bytes : blob.voxelGroups) {
        voxelCount += zqVisibler::VoxelGroup::ExtractVoxelCountFromByteArray(bytes);
    }
    voxelBoxes.reserve(static_cast<size_t>(voxelCount));
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    zqVisibler::VoxelGroup group;
    for (const std::vector<uint8_t>& bytes : blob.voxelGroups) {
        // On failure voxelBoxes may already hold the groups decoded before this one; the caller
        // gives up on the blob and drops them.
        if (!group.fromByteArray(bytes)) {
            KX_LOG_CRITICAL(nullptr) << "Failed to interpret bytea as VoxelGroup with unique id \""
                                     << blob.sourceModelId << "\"";
            return false;
        }
        // Each voxel of a group gets identical copies of the group's axes and extents.
        // addVisiblerSources relies on this to move the shape once per run.
        for (const Vec& centre : group.voxelCentres) {
            voxelBoxes.emplace_back(centre, group.boxAxes, group.boxExtents);
        }
    }
    durations.visiblersTime.add(elapsedSince(start));
    return true;
}

kxBBox instanceAabb(const zq::PsConverterBlob& blob, const instancegraph::tSourceModelInfo& sourceModel,
                    const instancegraph::GeometryInstanceInfo& instance, const Placement& placement) {
    kxBBox aabb;
    // Type 0 takes the model's bounds as they are and ignores the placement, so it fits only
    // instances that do not move the model.
    if (instance.transformationType == 0) {
        aabb = kxBBox(sourceModel.boundsMin, sourceModel.boundsMax);
    } else if (instance.transformationType == 3) {
        // For type 3 each convex hull point is moved and enclosed, which gives a tighter box than
        // moving the corners of the model's bounds. The inverted start lets the first point set
        // both ends.
        aabb = kxBBox(Vec(FLT_MAX, FLT_MAX, FLT_MAX), Vec(-FLT_MAX, -FLT_MAX, -FLT_MAX));
        for (const Vec& point : blob.convexHull) {
            const Vec p = placement.point(point);
            for (int j = 0; j < 3; ++j) {
                aabb.min[j] = std::min(aabb.min[j], p[j]);
                aabb.max[j] = std::max(aabb.max[j], p[j]);
            }
        }
    } else {
        // Two opposite corners are enough only when the placement maps coordinate axes onto
        // coordinate axes. They are sorted again because a mirror swaps them: x from 1 to 4 under
        // a scale of -1 gives -1 and -4, so min becomes -4 and max -1.
        const Vec a = placement.point(sourceModel.boundsMin);
        const Vec b = placement.point(sourceModel.boundsMax);
        for (int j = 0; j < 3; ++j) {
            aabb.min[j] = std::min(a[j], b[j]);
            aabb.max[j] = std::max(a[j], b[j]);
        }
    }
    return aabb;
}

// Compares bits, not values. Equal numbers with different bits, such as 0.0 and -0.0, merely cause
// the shape to be moved again, so the result stays right.
bool sameShape(const Wm4::Box3<float>& a, const Wm4::Box3<float>& b) {
    return std::memcmp(&a.Axis[0], &b.Axis[0], sizeof(a.Axis)) == 0 &&
           std::memcmp(&a.Extent[0], &b.Extent[0], sizeof(a.Extent)) == 0;
}

void addVisiblerSources(const std::vector<Wm4::Box3<float>>& voxelBoxes,
                        const instancegraph::GeometryInstanceInfo& instance, const Placement& placement,
                        BlobAdditions& additions) {
    kx::NumericStatistics<double>* geometry = additions.geometry;
    // The voxels of a group share their axes and extents: those are moved once per run of equal ones
    // (the same bits as moving them with every voxel), the centres one by one.
    const Wm4::Box3<float>* shape = nullptr;
    Wm4::Box3<float> moved;
    for (const Wm4::Box3<float>& voxel : voxelBoxes) {
        if (shape == nullptr || !sameShape(*shape, voxel)) {
            moved = bakeObb(voxel, placement);
            // Points into voxelBoxes, which must not change during the loop.
            shape = &voxel;
        } else {
            // Axes and extents in moved still belong to the current run; only the centre differs
            // from the previous voxel.
            moved.Center = placement.point(voxel.Center);
        }
        InstancedVisiblerSource source;
        source.geometryInstanceId = instance.geometryInstanceId;
        source.box = obbToAabb(moved);
        additions.sources.push_back(source);
        // The source figures come from the voxel before placement, the baked ones from its
        // world-aligned box, so a scale in the placement also shows as an increase. A unit cube
        // turned by 45 degrees about z has v = 1 and sides 1.414, 1.414 and 1, so a = 2 and both
        // the volume increase and its ratio are 1.
        const double v = 8.0 * voxel.Extent[0] * voxel.Extent[1] * voxel.Extent[2];
        const double a = volumeOf(source.box);
        const float sides[3] = {source.box.max[0] - source.box.min[0], source.box.max[1] - source.box.min[1],
                                source.box.max[2] - source.box.min[2]};
        const double smin = *std::min_element(sides, sides + 3);
        const double smax = *std::max_element(sides, sides + 3);
        // Extents are half lengths, hence the factor 2. The shortest and the longest side each add
        // a sample, so the length statistics count two samples per voxel and the volume statistics
        // one.
        const double omin = 2.0 * *std::min_element(voxel.Extent, voxel.Extent + 3);
        const double omax = 2.0 * *std::max_element(voxel.Extent, voxel.Extent + 3);
        geometry[SrcVolume].add(v);
        geometry[SrcLength].add(omin);
        geometry[SrcLength].add(omax);
        geometry[BakingLengthIncrease].add(smin - omin);
        geometry[BakingLengthIncrease].add(smax - omax);
        // Flat voxels would divide by zero, so they are left out of the ratios. The ratio
        // statistics can thus hold fewer samples than the matching increase statistics.
        if (omin > 0) geometry[BakingLengthIncreaseRatio].add((smin - omin) / omin);
        if (omax > 0) geometry[BakingLengthIncreaseRatio].add((smax - omax) / omax);
        geometry[BakedSrcLength].add(smin);
        geometry[BakedSrcLength].add(smax);
        geometry[BakedSrcVolume].add(a);
        geometry[BakingVolumeIncrease].add(a - v);
        if (v > 0) geometry[BakingVolumeIncreaseRatio].add((a - v) / v);
    }
}

// Geometry instances: their boxes go to the records, the rest to the additions.
bool placeGeometryInstances(const zq::PsConverterBlob& blob, instancegraph::tSourceModelInfo& sourceModel,
                            const std::vector<Wm4::Box3<float>>& voxelBoxes,
                            const BuildParameters& parameters, double volumeFactor, BlobAdditions& additions,
                            BlobRegistrationDurations& durations) {
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    // One source per voxel and instance: 1000 voxels placed 20 times reserve 20000 entries, and
    // the appends below never reallocate.
    additions.sources.reserve(voxelBoxes.size() * sourceModel.geometryInstanceCount);
    for (uint32_t g = 0; g < sourceModel.geometryInstanceCount; ++g) {
        instancegraph::GeometryInstanceInfo& instance = sourceModel.geometryInstances[g];
        const Placement placement{instance.matrix, instance.translation};
        const Wm4::Box3<float> worldObb = bakeObb(blob.obb, placement);
        // Copies the raw bytes of the Wm4 box, so whoever reads worldObb depends on the member
        // order of Box3<float>: centre, axes, extents.
        std::memcpy(instance.worldObb, &worldObb, sizeof(instance.worldObb));
        // The two volumes taken per instance are multiplied by volumeFactor here, whereas the
        // voxel figures stay in build units until exportGeometryStatistics. Scaling them again
        // there would count the factor twice.
        additions.geometry[ObbVolume].add(8.0 * worldObb.Extent[0] * worldObb.Extent[1] * worldObb.Extent[2] *
                                          volumeFactor);

        const kxBBox aabb = instanceAabb(blob, sourceModel, instance, placement);
        // One instance out of range refuses the whole source model. Boxes written to the records
        // of earlier instances stay there, but nothing has reached the job's result yet.
        if (parameters.strictModelAabbLimit && !insideLimit(aabb, parameters.modelAabbLimit)) {
            KX_LOG_CRITICAL(nullptr)
                << "Reject source model, at least one instance AABB is outside modelaabblimit \""
                << blob.sourceModelId << "\"";
            return false;
        }
        for (int j = 0; j < 3; ++j) {
            instance.worldAabb[j] = aabb.min[j];
            instance.worldAabb[3 + j] = aabb.max[j];
            additions.box[j] = std::min(additions.box[j], aabb.min[j]);
            additions.box[3 + j] = std::max(additions.box[3 + j], aabb.max[j]);
        }
        additions.geometry[AabbVolume].add(static_cast<double>(volumeOf(aabb)) * volumeFactor);
        addVisiblerSources(voxelBoxes, instance, placement, additions);
    }
    durations.instanciationTime.add(elapsedSince(start));
    return true;
}

bool readDynamicLowDefEntries(const zq::PsConverterBlob& blob,
                              const instancegraph::tSourceModelInfo& sourceModel,
                              std::vector<DynamicLowDefSourceEntry>& entries) {
    entries.reserve(blob.dynamicLowDefData.size());
    for (const std::vector<uint8_t>& bytes : blob.dynamicLowDefData) {
        DynamicLowDefSourceEntry entry;
        if (!entry.connexityData.fromByteArray(bytes)) {
            KX_LOG_CRITICAL(nullptr) << "Failed to interpret bytea as Dynamic LowDef Data (id "
                                     << blob.sourceModelId << ")";
            return false;
        }
        // This is the build id from before renumbering, the same one the run for these entries
        // carries.
        entry.sourceModelId = static_cast<uint32_t>(sourceModel.buildId);
        entry.boxVolume = entry.connexityData.box.computeVolume();
        // These settings belong to the blob as a whole and are repeated in each entry, so that an
        // entry can be judged without its source model.
        entry.allowDynamicLowDef = blob.settings.allowdynamiclowdef;
        entry.minHeuristic = blob.settings.minheuristicfordynamiclowdef;
        entry.minHeuristicToPrioritize = blob.settings.minheuristictoprioritizedynamiclowdef;
        entry.minObjSize = blob.settings.minobjsizefordynamiclowdef;
        entries.push_back(entry);
    }
    return true;
}

// Simplification weights: the ".weights" file, and its header read back from memory.
bool writeSimplificationWeights(const zq::PsConverterBlob& blob, const GenerationUtils& context,
                                uint32_t& weightCount) {
    // No weights is a success: no file is made and weightCount keeps the value the caller put in.
    if (blob.preSimplificationData.empty()) return true;
    const std::string label = sourceModelIdToHex(blob.sourceModelId);
    const std::string path = kx::kxDirUtils::JoinPath(context.getTempFolder(), label + ".weights");
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Write, true);
    if (!file.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open file " << path << " " << file.getDeviceErrorMsg();
        return false;
    }
    const size_t size = blob.preSimplificationData.size();
    const bool written =
        file.writeBytes(reinterpret_cast<const char*>(blob.preSimplificationData.data()), size) == size;
    // Closing is checked too, because buffered bytes may fail only then. After a short write the
    // close is skipped by the short circuit and the failure is reported directly.
    if (!written || !file.close()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to write/close file " << path << " " << file.getDeviceErrorMsg();
        return false;
    }
    // The header is parsed from the blob's own bytes, which are the ones just written, so the file
    // need not be opened again.
    kx::kxIoDeviceByteContainerReadOnly bytes(blob.preSimplificationData);
    zq::SimplificationWeightsHeader header;
    if (!header.read(bytes)) {
        KX_LOG_CRITICAL(nullptr) << "SimplificationWeightList : Fail to read header of " << label;
        return false;
    }
    weightCount = header.weightCount;
    return true;
}

// Registered: hand everything over to the job's result.
void commitRegistration(const zq::PsConverterBlob& blob, const BlobAdditions& additions,
                        const BlobRegistrationDurations& durations,
                        instancegraph::tSourceModelInfo& sourceModel,
                        GenerationDataThreadProcessingResult& result) {
    if (result.visiblerSourceList.empty()) result.visiblerSourceList.emplace_back();
    if (result.dynamicLowDefSourceList.empty()) result.dynamicLowDefSourceList.emplace_back();
    // The list is joined once after the download: a blob that does not fit the last part opens a new
    // large one, instead of that part growing by copying itself at every doubling.
    std::vector<InstancedVisiblerSource>* target = &result.visiblerSourceList.back();
    const size_t count = additions.sources.size();
    // The first part is created empty with no capacity, so the first blob that has sources opens a
    // second, reserved one. A blob larger than kSourcePartItems gets a part of exactly its own
    // size. The insert below therefore never reallocates.
    if (target->capacity() - target->size() < count) {
        target = &result.visiblerSourceList.emplace_back();
        target->reserve(std::max(count, kSourcePartItems));
    }
    // The run must be recorded before the insert, while target->size() is still the offset of the
    // blob's first source.
    if (count != 0) result.visiblerSourceRuns.push_back({sourceModel.buildId, target, target->size(), count});
    target->insert(target->end(), additions.sources.begin(), additions.sources.end());
    // These entries all go to the last vector, which may reallocate as it grows. The runs stay
    // valid because they hold the vector's address and an offset, not a pointer to an entry.
    std::vector<DynamicLowDefSourceEntry>& targetEntries = result.dynamicLowDefSourceList.back();
    if (!additions.entries.empty()) {
        result.dynamicLowDefSourceRuns.push_back(
            {sourceModel.buildId, &targetEntries, targetEntries.size(), additions.entries.size()});
    }
    targetEntries.insert(targetEntries.end(), additions.entries.begin(), additions.entries.end());
    for (int j = 0; j < 3; ++j) {
        result.boundingBox[j] = std::min(result.boundingBox[j], additions.box[j]);
        result.boundingBox[3 + j] = std::max(result.boundingBox[3 + j], additions.box[3 + j]);
    }
    for (int i = 0; i < GeometryStatisticCount; ++i)
        result.geometryStatistics[i].merge(additions.geometry[i]);
    // Replaces the undeclared value 4 at the first committed blob; for later blobs
    // checkBlobSettings has made sure that it is the same value.
    result.normalFormat = blob.settings.normalformat;
    sourceModel.weightCount = additions.weightCount;
    // Bit 1 marks a registered source model, bit 2 one with simplification weights, bit 4 one with
    // dynamic low-definition data. A refused blob may have left bounds, materials and boxes in the
    // record, but registration sets these bits only here.
    sourceModel.flags |= 1;
    if (!blob.preSimplificationData.empty()) sourceModel.flags |= 2;
    if (!blob.dynamicLowDefData.empty()) sourceModel.flags |= 4;
    result.processingDurations.merge(durations);
}

}  // namespace

// Returns 0 on success, 1 when voxel groups or dynamic low-definition data cannot be decoded, 3
// when an instance exceeds the model limit, and 2 for the other refusals, including cancellation.
// Steps up to the commit may write to the source-model record but add nothing countable to the
// result.
int32_t GenerationBlobDataProcessor::registerBlob(zq::PsConverterBlob& blob,
                                                  instancegraph::tSourceModelInfo* sourceModel,
                                                  GenerationDataThreadProcessingResult& result,
                                                  int64_t loadMs,
                                                  const kx::kxCancelInterfaceReadOnly& cancel) {
    BlobRegistrationDurations durations;
    durations.loadTime.add(loadMs);
    sourceModel->highDefFileSize = blob.highDefFileSize;
    sourceModel->highDefRawSize = blob.highDefRawSize;
    if (!registerMaterials(blob, *sourceModel, result, durations)) return 2;
    const BuildParameters& parameters = mContext->parser->buildParameters;
    if (!checkBlobSettings(blob, result.normalFormat, parameters)) return 2;
    copyBlobBounds(blob, *sourceModel);

    std::vector<Wm4::Box3<float>> voxelBoxes;
    if (!readVoxelBoxes(blob, voxelBoxes, durations)) return 1;
    BlobAdditions additions;
    if (!placeGeometryInstances(blob, *sourceModel, voxelBoxes, parameters, mVolumeFactor, additions,
                                durations))
        return 3;
    if (!readDynamicLowDefEntries(blob, *sourceModel, additions.entries)) return 1;
    // Starts from the record's present count, so a blob without weights leaves that count
    // unchanged at commit.
    additions.weightCount = sourceModel->weightCount;
    if (!writeSimplificationWeights(blob, *mContext, additions.weightCount)) return 2;
    // The last point at which the blob can be dropped; past it the commit runs to its end, so a
    // cancelled job never holds half a blob.
    if (cancel.shouldCancel()) return 2;
    commitRegistration(blob, additions, durations, *sourceModel, result);
    return 0;
}

// Materials: build-wide ids, kept even when the blob is refused later on.
bool GenerationBlobDataProcessor::registerMaterials(zq::PsConverterBlob& blob,
                                                    instancegraph::tSourceModelInfo& sourceModel,
                                                    GenerationDataThreadProcessingResult& result,
                                                    BlobRegistrationDurations& durations) {
    // Taken before the lock, so the time spent waiting for other jobs counts as materials time.
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    // The map and the id counter are shared by all jobs. Holding the lock over the whole loop
    // keeps lookup, insertion and increment together, so two jobs cannot give one material two
    // ids.
    std::lock_guard<std::mutex> lock(mMaterialMutex);
    sourceModel.materialCount = static_cast<uint32_t>(blob.materials.size());
    // The array lives in the pages of the job's result, not in the record. Those pages have to
    // outlive the record, which is why the download passes them on to the cache.
    sourceModel.materialBuildIds =
        blob.materials.empty() ? nullptr : result.materialBuildIdPool.allocate(blob.materials.size());
    for (size_t i = 0; i < blob.materials.size(); ++i) {
        // With the counter at 7, new materials A, B, A give ids 7, 8, 7: the second A finds the
        // entry made by the first. A blob fetched again finds the ids it was given before.
        auto found = mMaterialIds.find(blob.materials[i]);
        if (found == mMaterialIds.end()) {
            // A new key takes the blob's bytes: nothing reads the blob's materials afterwards.
            found = mMaterialIds.emplace(std::move(blob.materials[i]), mNextMaterialId).first;
            if (mNextMaterialId == kMaxMaterialId) {
                KX_LOG_CRITICAL(nullptr)
                    << "Aborting : too many materials registered in the build, exceeding " << kMaxMaterialId;
                return false;
            }
            ++mNextMaterialId;
        }
        sourceModel.materialBuildIds[i] = static_cast<uint32_t>(found->second);
    }
    durations.materialsTime.add(elapsedSince(start));
    return true;
}

}  // namespace tq::server
