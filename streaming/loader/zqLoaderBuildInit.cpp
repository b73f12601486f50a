// Build initialisation of the loader's working context: the per-build tables read once from the
// geometric database, the dynamic low-definition records, the retriever of the build's data
// location; and the per-geometry refresh after a visibler update.
#include <algorithm>
#include <cmath>
#include <limits>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxHighResTimer.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/cache/GeometricDataRetrieverHttpImplementation.h"
#include "streaming/cache/GeometricDataRetrieverPoolImplementation.h"
#include "streaming/loader/zqResourceRequestClient.h"

namespace zqLoader {

namespace {

// Channels of the feature-line vertex layout: position 3, two one-byte user channels, texture
// coordinate units 5 to 10 with 3 each.
constexpr uint64_t kFeatureLayoutChannels = 3 + 2 + 6 * 3;

// Counts capacity, not size, since reserved but unused elements occupy memory too. Memory owned by
// the elements themselves is not included.
template <typename T>
uint64_t vectorBytes(const std::vector<T>& values) {
    return uint64_t(values.capacity()) * sizeof(T);
}

}  // namespace

// --- working context -------------------------------------------------------------------------

zq::SourceModelInfo* ResourceRequestClient_WorkingThreadContext::sourceModelInfo(int64_t id) {
    // The sign is tested before the cast, which would turn -1 into a huge unsigned number. A
    // refused id is logged and gives null, so callers must test the result. The pointer goes stale
    // when the table is cleared or resized.
    if (id < 0 || uint64_t(id) >= sourceModelInfos.size()) {
        outOfRange.reject(outOfRange.sourceModel, "source model", uint64_t(id), sourceModelInfos.size());
        return nullptr;
    }
    return &sourceModelInfos[size_t(id)];
}

// Same contract as sourceModelInfo, but the id is unsigned and one comparison is enough.
GeometryLoadInfo* ResourceRequestClient_WorkingThreadContext::geometryLoadInfo(uint64_t id) {
    if (id >= geometryLoadInfos.size()) {
        outOfRange.reject(outOfRange.geometry, "geometry", id, geometryLoadInfos.size());
        return nullptr;
    }
    return &geometryLoadInfos[size_t(id)];
}

uint64_t ResourceRequestClient_WorkingThreadContext::getMemoryUsage() {
    uint64_t bytes = vectorBytes(visiblerInfos) + vectorBytes(visiblerInfoPointers) +
                     vectorBytes(dynamicLowDefRecords) + vectorBytes(visibleGeometries) +
                     vectorBytes(wantedSourceModels) + vectorBytes(geometryLoadInfos) +
                     vectorBytes(sourceModelInfos) + vectorBytes(rankings);
    // The instance lists are heap blocks of their own, which the outer vector's byte count misses.
    for (const zq::SourceModelInfo& info : sourceModelInfos) {
        bytes += vectorBytes(info.instances);
    }
    return bytes + stateBuffers.getMemoryUsage();
}

// Swapping with an empty temporary gives the memory back, whereas clear() would keep the capacity
// and getMemoryUsage would go on counting it. The visibler tables and the state buffers are left
// alone.
void ResourceRequestClient_WorkingThreadContext::clearTables() {
    std::vector<zq::SourceModelInfo>().swap(sourceModelInfos);
    std::vector<GeometryLoadInfo>().swap(geometryLoadInfos);
    std::vector<uint8_t>().swap(visibleGeometries);
    std::vector<uint8_t>().swap(wantedSourceModels);
    std::vector<SourceModelRanking>().swap(rankings);
    std::vector<zq::DynamicLowDef::ClientConnexityData>().swap(dynamicLowDefRecords);
}

// --- GPU estimate ----------------------------------------------------------------------------

uint32_t estimateSourceModelGpuBytes(uint32_t geometryFormat, uint32_t featureFormat, uint32_t vertexCount,
                                     uint32_t indexCount) {
    // Compact vertex: 12 bytes of position, 6 of 16-bit normal and 2 of material id, 20 together.
    // The full format below takes 12 + 12 + 4 = 28.
    uint64_t vertexBytes = 20;
    uint64_t indexBytes = 4;
    if (geometryFormat == 0) {
        vertexBytes = 28;
    } else if (geometryFormat == 2 || geometryFormat == 3) {
        indexBytes = 2;
    }
    // Follows the merge, which falls back to 32-bit indices above 65535 vertices whatever the
    // format.
    if (vertexCount > 65535) {
        indexBytes = 4;
    }
    // Computed in 64 bits. Format 2 with 1000 vertices and 3000 indices gives 20000 + 6000 = 26000
    // bytes.
    uint64_t bytes = vertexBytes * vertexCount + indexBytes * indexCount;
    if (featureFormat == 1 || featureFormat == 2) {
        bytes += (kFeatureLayoutChannels * 2 + 8) * indexCount;
    }
    // Saturates at the largest 32-bit value, so a huge model cannot wrap round and look small.
    return uint32_t(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max()));
}

// --- initialisation --------------------------------------------------------------------------

namespace {

// Reads the source models with instances into the tables (step 8 of the initialisation).
void readDatabaseContent(ResourceRequestClient_WorkingThreadContext& context,
                         const zq::zqGeometricDbCache& cache, uint32_t maxSourceModelId,
                         uint32_t maxGeometryId) {
    // The tables are indexed directly by id, so they need the highest id plus one entries, slot 0
    // included. assign also resets entries left from before.
    context.geometryLoadInfos.assign(size_t(maxGeometryId) + 1, GeometryLoadInfo());
    context.visibleGeometries.assign(size_t(maxGeometryId) + 1, 0);
    context.sourceModelInfos.assign(size_t(maxSourceModelId) + 1, zq::SourceModelInfo());
    context.wantedSourceModels.assign(size_t(maxSourceModelId) + 1, 0);
    context.rankings.assign(size_t(maxSourceModelId) + 1, SourceModelRanking());
    context.stateBuffers.resize(maxGeometryId + 1);

    // Starting from opposite infinities lets the first measured size set both bounds.
    float smallest = std::numeric_limits<float>::infinity();
    float largest = -std::numeric_limits<float>::infinity();
    OutOfRangeIdLog& log = context.outOfRange;
    for (zq::zqGeometricDbCache::SrcModelWithInstancesIterator it(cache); it.isNext(); ++it) {
        const uint32_t s = it.getSourceModelBuildId();
        if (s >= context.sourceModelInfos.size()) {
            log.reject(log.sourceModel, "source model", s, context.sourceModelInfos.size());
            continue;
        }
        zq::SourceModelInfo& info = context.sourceModelInfos[s];
        // Source model 0 is never looked up in the database and works with a default record.
        const zq::zqGeometricDbCache::SourceModelRecord record =
            s != 0 ? cache.getSourceModel(s) : zq::zqGeometricDbCache::SourceModelRecord();
        info.gpuBytes = estimateSourceModelGpuBytes(context.geometryFormat, context.featureFormat,
                                                    record.vertexCount, record.indexCount);
        info.triangleCount = record.indexCount / 3;
        // The model's size comes from its first accepted instance. An instance refused for its id
        // leaves the flag set, so the next one is measured instead.
        bool first = true;
        for (uint32_t g : it.getInstances()) {
            if (g >= context.geometryLoadInfos.size()) {
                log.reject(log.geometry, "geometry", g, context.geometryLoadInfos.size());
                continue;
            }
            info.instances.push_back(g);
            // Links the geometry back to its model. If two models list the same geometry, the one
            // iterated last wins.
            context.geometryLoadInfos[g].sourceModelIndex = int32_t(s);
            if (first) {
                first = false;
                // The box holds three minima followed by three maxima. From (0,0,0) to (3,4,12)
                // the diagonal is sqrt(9 + 16 + 144) = 13. Without a box the size counts as
                // infinite.
                const float* box = g != 0 ? cache.getGeometryBox(g) : nullptr;
                float diagonal = std::numeric_limits<float>::infinity();
                if (box != nullptr) {
                    float squared = 0.0f;
                    for (int a = 0; a < 3; ++a) {
                        const float extent = box[3 + a] - box[a];
                        squared += extent * extent;
                    }
                    diagonal = std::sqrt(squared);
                }
                info.size = std::max(info.size, diagonal);
                smallest = std::min(smallest, info.size);
                largest = std::max(largest, info.size);
            }
        }
    }

    // Fills in centres and matrices through context.dbCache, which therefore has to be set before
    // this function runs. The tables already have their final size, so the resize there keeps the
    // entries written above.
    refreshGeometryLoadInfos(context);

    // Record material ids are local to their source model: make them build-wide.
    const std::vector<uint32_t>& materialTable = cache.getMaterialIdTable();
    // Rewrites the ids in place, so it must run once per load of the records; a second run would
    // treat build-wide ids as local ones.
    for (zq::DynamicLowDef::ClientConnexityData& record : context.dynamicLowDefRecords) {
        const int32_t s = record.sourceModelId;
        // Material 0 is the fallback for source model 0, for an unknown model and for a local id
        // out of range.
        int32_t material = 0;
        if (s != 0) {
            if (s < 0 || uint32_t(s) > maxSourceModelId) {
                log.reject(log.sourceModel, "source model", uint64_t(int64_t(s)),
                           uint64_t(maxSourceModelId) + 1);
            } else {
                const zq::zqGeometricDbCache::SourceModelRecord model = cache.getSourceModel(uint32_t(s));
                // Added in 64 bits so the sum cannot wrap. Offset 40 with local id 3 reads entry
                // 43 of the table.
                const uint64_t position =
                    uint64_t(model.materialOffset) + uint64_t(uint32_t(record.materialId));
                // Checking against the model's own count matters as much as the table's end: an id
                // too large for its model would otherwise pick up the next model's material.
                if (record.materialId >= 0 && uint32_t(record.materialId) < model.materialCount &&
                    position < materialTable.size()) {
                    material = int32_t(materialTable[size_t(position)]);
                }
            }
        }
        record.materialId = material;
    }

    const float range = largest - smallest;
    // Maps the measured sizes to the range 0 to 1: with bounds 2 and 10 the factor is 0.125, and
    // size 4 becomes 0.25. If both bounds are the same finite size, the factor 1 avoids a division
    // by zero and that size becomes 0.
    const float k = range > 0.0f ? 1.0f / range : 1.0f;
    for (zq::SourceModelInfo& info : context.sourceModelInfos) {
        info.normalisedSize = (info.size - smallest) * k;
        // Instances end up ascending by geometry id; code that appends to the list later has to
        // restore that order.
        std::sort(info.instances.begin(), info.instances.end());
    }
}

}  // namespace

// Starts from a cleared context and raises initialised as its last act. The early returns leave it
// false with no retriever set, and a kept retriever also loses the context's share there. The
// cache is stored as a plain pointer and not owned, so it must outlive its use through the
// context, including later refreshes.
void initialiseLoaderBuild(ResourceRequestClient_WorkingThreadContext& context, const zq::zqDMUInfo& dmu,
                           const zq::zqGeometricDbCache* cache, uint32_t geometryFormat, bool retrieverOption,
                           uint32_t featureFormat, bool keepRetriever) {
    context.clearTables();
    // A new build replaces the current one: its retriever goes with its tables (the LOAD requests
    // still pending keep their own share of it). The same build initialised again keeps it: a new
    // retriever could not take the cache folder's lock from it, and would start with empty caches.
    std::shared_ptr<GeometricDataRetrieverInterface> kept;
    // Has to be moved aside before the reset below, which would otherwise drop the context's share
    // of it.
    if (keepRetriever) {
        kept = std::move(context.retriever);
    }
    context.retriever.reset();
    context.initialised = false;
    context.initialRequestPending = false;

    kx::kxHighResTimer timer(true);
    // These settings come before the database is read, because the size estimates use both formats
    // and the refresh uses dbCache.
    context.dmu = dmu;
    context.normalFormat = uint32_t(dmu.getBuildProperties().getNormalFormat());
    context.geometryFormat = geometryFormat;
    context.featureFormat = featureFormat;
    context.dbCache = cache;
    context.outOfRange.reset();

    // Loaded once into a local, so the records and the tables are either both read or both skipped
    // even if the flag changes meanwhile.
    const bool readContent = context.readDatabaseContent.load();
    // Must come before readDatabaseContent, which translates the material ids of these records.
    if (readContent && context.loadDynamicLowDef.load()) {
        const std::string path =
            kx::kxDirUtils::JoinPath(dmu.getBuildLocalCacheFolderUtf8(), "ld_dynamic.bin");
        std::string error;
        // The file is the build's static file as the data session serves it: a brotli stream.
        if (!zq::DynamicLowDef::FileStreaming::LoadDynamicLowDefUtf8(path, context.dynamicLowDefRecords, true,
                                                                     &error)) {
            KX_LOG_CRITICAL(nullptr) << "Error while loading dynamic lowdef data";
            KX_LOG_DEBUG("zqloader") << path << ": " << error;
            return;
        }
    }

    const int64_t timeBase = kx::kxSystemUtils::GetTimeBaseMs();
    if (cache == nullptr || !cache->isValid()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to load the Geometric Cache, the resource loader will not work ";
        return;
    }
    const uint32_t maxSourceModelId = cache->getMaxSourceModelId();
    const uint32_t maxGeometryId = cache->getMaxGeometryId();
    // Id 0 is not looked up as a real entry when the tables are filled, so a highest id of 0 means
    // there is nothing to load.
    if (maxSourceModelId == 0 || maxGeometryId == 0) {
        KX_LOG_CRITICAL(nullptr)
            << "Fail to retrive max geom_id/source_model_id, the resource loader will not work";
        return;
    }
    // When skipped, the tables stay empty from clearTables and id lookups are refused until
    // refreshGeometryLoadInfos sizes them.
    if (readContent) {
        readDatabaseContent(context, *cache, maxSourceModelId, maxGeometryId);
    }
    KX_LOG_TRACE("perf") << "Loader read db content in "
                         << kx::kxStringUtils::humanizeDuration(
                                double(kx::kxSystemUtils::GetTimeBaseMs() - timeBase), 1, true);

    // A kept retriever is reused as it stands, without another onNewDMU call. Otherwise the data
    // location picks the implementation: HTTP for HttpBackend, the pool for other locations.
    if (kept != nullptr) {
        context.retriever = std::move(kept);
    } else {
        if (dmu.getDataLocation() == zq::zqDMUInfo::HttpBackend) {
            context.retriever = std::make_shared<GeometricDataRetrieverHttpImplementation>();
        } else {
            context.retriever = std::make_shared<GeometricDataRetrieverPoolImplementation>();
        }
        if (!context.retriever->onNewDMU(cache->getSourceModelInfoCache(), dmu, context.retrieverSettings,
                                         retrieverOption)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to initialize data retriever";
        }
    }

    KX_LOG_DEBUG("memory") << "Loader initialized in "
                           << kx::kxStringUtils::humanizeDuration(int(timer.elapsedMs()), 1, false)
                           << ", use "
                           << kx::kxStringUtils::humanizeNumberGeneric(context.getMemoryUsage(), 3, 1, true,
                                                                       true, false)
                           << "B of memory";
    // Raised last, once the tables and the retriever are in place.
    context.initialised = true;
    context.initialRequestPending = true;
}

// Can be called repeatedly: it overwrites centres and matrices but leaves sourceModelIndex and the
// source model entries as they are.
void refreshGeometryLoadInfos(ResourceRequestClient_WorkingThreadContext& context) {
    const zq::zqGeometricDbCache* cache = context.dbCache;
    if (cache == nullptr || !cache->isValid()) {
        return;  // no database: the tables stay as they are
    }
    // Growing a table may move it, so pointers obtained earlier from geometryLoadInfo or
    // sourceModelInfo must not be held across this call.
    context.geometryLoadInfos.resize(size_t(cache->getMaxGeometryId()) + 1);
    context.sourceModelInfos.resize(size_t(cache->getMaxSourceModelId()) + 1);
    OutOfRangeIdLog& log = context.outOfRange;
    for (zq::zqGeometricDbCache::SrcModelWithInstancesIterator it(*cache); it.isNext(); ++it) {
        // Visits geometries that are instances of a source model; entries without one keep their
        // previous values.
        for (uint32_t g : it.getInstances()) {
            if (g >= context.geometryLoadInfos.size()) {
                log.reject(log.geometry, "geometry", g, context.geometryLoadInfos.size());
                continue;
            }
            GeometryLoadInfo& info = context.geometryLoadInfos[g];
            const float* box = cache->getGeometryBox(g);
            // Without a box the centre keeps its earlier value, and the same goes for the matrix
            // when there is no placement.
            if (box != nullptr) {
                for (int a = 0; a < 3; ++a) {
                    // Minimum plus half the extent: 2 and 6 give 2 + 4 * 0.5 = 4.
                    info.centre[a] = box[a] + (box[3 + a] - box[a]) * 0.5f;
                }
            }
            const float* placement = cache->getGeometryTransformation(g);
            if (placement != nullptr) {
                // Copies 12 floats, so info.matrix must have room for them and the placement must
                // supply as many.
                std::copy(placement, placement + 12, info.matrix);
            }
        }
    }
}

}  // namespace zqLoader
