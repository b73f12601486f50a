/*
 * Runs one unit of loader work in up to two steps that share the request's owned content. For a
 * LOAD, executeLoad fetches and converts on a worker and fills the content's buffers;
 * mainthreadLoad later uploads them, installs them in the geometry manager and drops the request's
 * references. Worker failures are not reported on their own: the buffers stay null, and the
 * main-thread step turns that into the loading-error flag. Scheduling fields come from a table
 * indexed by type, so the enum, the table and the dispatch in execute and mainthread_execute have
 * to agree.
 */
#include "streaming/loader/zqLoaderRequest.h"

#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/loader/zqFeatureLines.h"
#include "streaming/loader/zqGeometryConversion.h"
#include "streaming/loader/zqRequestContentMatrixUpdatingBatch.h"
#include "streaming/loader/zqResourceRequestClient.h"

namespace zqLoader {

namespace {

// One row of kScheduling. The table is indexed directly by Request::Type, so its rows must follow
// the enum's order, and a new type needs both a row and a wider range check in the constructor.
struct Scheduling {
    int32_t orderingKey;
    uint32_t words[2];
};

// By type: ordering key and scheduling words (the first is 1 when the type has a worker step).
constexpr Scheduling kScheduling[] = {
    {0, {1, 1}},      // LOAD: priority and key set later by the client
    {1026, {0, 2}},   // UNLOAD
    {1027, {0, 0}},   // LOADER_INITIALIZED
    {-1024, {0, 1}},  // PROCESSED_VISIBILITY
    {1024, {1, 1}},   // DYNAMIC_GEOMETRY_UPDATE
    {1025, {0, 0}},   // MATRIX_UPDATE_BATCH
};

// Policy the base class is constructed with; the constructor body then overwrites schedulingWords
// for types that have a table row.
kx::kxRequestInterface::SchedulingPolicy basePolicy() {
    kx::kxRequestInterface::SchedulingPolicy policy;
    policy.words[0] = 0;
    policy.words[1] = 1;
    return policy;
}

// A download buffer grown past this is cut back to kTrimmedBufferBytes after the fetch.
constexpr size_t kMaxKeptBufferBytes = 16777216;
// With these limits a buffer grown to 20 MiB is replaced by one of 2 MiB, while one of 10 MiB is
// kept and reused. One huge model therefore does not pin its memory on the worker thread.
constexpr size_t kTrimmedBufferBytes = 2097152;

}  // namespace

// --- contents and thread data ----------------------------------------------------------------

RequestContentGeometryLoading::RequestContentGeometryLoading(uint64_t expected,
                                                             const std::vector<uint32_t>& materials,
                                                             uint32_t normals, uint32_t geometry,
                                                             uint32_t features)
    : geometryFormat(geometry),
      materialIds(materials),
      expectedGPUMemory(expected),
      normalFormat(normals),
      featureFormat(features) {}

RequestContentGeometryLoading::~RequestContentGeometryLoading() = default;

zqRequestThreadData::zqRequestThreadData(std::shared_ptr<GeometricDataRetrieverInterface> masterRetriever)
    : master(std::move(masterRetriever)) {
    // A null master leaves the slave null too; executeLoad then makes the slave from the request's
    // raw retriever pointer.
    if (master != nullptr) {
        retriever.reset(master->instanciateSlave());
    }
}

zqRequestThreadData::~zqRequestThreadData() {
    retriever.reset();  // the slave goes before its master
    master.reset();
}

// --- request ---------------------------------------------------------------------------------

Request::Request(kx::kxResourceRequestClientInterface* requestClient, zq::zqGeometryManager* geometryManager,
                 int32_t id, Type type, RequestContent* content, GeometricDataRetrieverInterface* retriever)
    : kx::kxRequestInterface(requestClient, basePolicy()),
      mId(id),
      mType(type),
      mGeometryManager(geometryManager),
      mContent(content),
      mRetriever(retriever) {
    // LOAD and UNLOAD of one source model get the same identifier, which is what lets
    // getRelationWith see them as opposites. The cast through int64_t sign-extends: id -1 becomes
    // the largest uint64_t.
    resourceId = uint64_t(int64_t(id));
    // Keeps an out-of-range type from indexing past the table; such a request stays with the base
    // policy.
    if (type < LOAD || type > MATRIX_UPDATE_BATCH) {
        return;
    }
    const Scheduling& scheduling = kScheduling[type];
    orderingKey = scheduling.orderingKey;
    schedulingWords.words[0] = scheduling.words[0];
    schedulingWords.words[1] = scheduling.words[1];
    // An unload built at time 5000 gets priority -5000 and one built at 6000 gets -6000, so later
    // unloads have lower values.
    priority = type == UNLOAD ? -float(kx::kxSystemUtils::GetTimeBaseMs()) : 0.0f;
}

Request::~Request() = default;

// Tests go from the general to the specific: foreign class, opposite operations, different types,
// then equal types. Although const, it changes both contents when two matrix batches meet, so it
// is not a free query to repeat.
int Request::getRelationWith(const kx::kxRequestInterface* other) const {
    const auto* request = dynamic_cast<const Request*>(other);
    if (request == nullptr) {
        return 8;
    }
    const Type otherType = request->mType;
    // The ids are not compared here; the answer relies on being asked only about requests with the
    // same resource identifier.
    if ((mType == LOAD && otherType == UNLOAD) || (mType == UNLOAD && otherType == LOAD)) {
        return 1;
    }
    // Requests that concern no single model use id 0, so a matrix batch can share its identifier
    // with the LOAD of model 0. The type test keeps such pairs unrelated.
    if (mType != otherType) {
        return 8;
    }
    switch (mType) {
        case LOAD:
            KX_LOG_DEBUG("zqloader") << "can't have same type request LOAD";
            return 8;
        case UNLOAD:
            KX_LOG_DEBUG("zqloader") << "can't have same type request UNLOAD";
            return 8;
        case LOADER_INITIALIZED:
        case PROCESSED_VISIBILITY:
        case DYNAMIC_GEOMETRY_UPDATE:
            return 2;
        case MATRIX_UPDATE_BATCH: {
            auto* source = dynamic_cast<RequestContentMatrixUpdatingBatch*>(mContent.get());
            auto* target = dynamic_cast<RequestContentMatrixUpdatingBatch*>(request->getContent());
            // Both contents are checked before the merge, so nothing moves unless both are matrix
            // batches. The direction matters: this request is the source, the other one the
            // target.
            if (source == nullptr || target == nullptr) {
                return 8;
            }
            mergeMatrixBatch(*target, *source);
            return 4;
        }
        default:
            return 8;
    }
}

// The two types handled here are the ones whose first scheduling word is 1 in kScheduling; keep
// both places in step.
void Request::execute(kx::kxRC_WorkingThreadContext* context) {
    if (mType == LOAD) {
        executeLoad(context);
    } else if (mType == DYNAMIC_GEOMETRY_UPDATE) {
        executeDynamicGeometryUpdate();
    }
}

// Each early return leaves the content's buffers as they were, null for a fresh request, which
// mainthreadLoad treats as a failed load. The cancel proxy is also passed to the fetch and to both
// conversions, so a cancel can be noticed after the work has begun.
void Request::executeLoad(kx::kxRC_WorkingThreadContext* context) {
    auto* content = dynamic_cast<RequestContentGeometryLoading*>(mContent.get());
    if (content == nullptr || mRetriever == nullptr || mCancelProxy.shouldCancel()) {
        return;
    }
    // The thread's slave must come from this request's master: a new build brings a new one.
    zqRequestThreadData* data = nullptr;
    // Without a worker context nothing can be kept between loads, so the slave and buffer live
    // only until this method returns.
    std::unique_ptr<zqRequestThreadData> local;
    if (context != nullptr) {
        data = dynamic_cast<zqRequestThreadData*>(context->getThreadData(zqRequestThreadData::kName));
        // Data with a null master also fails this comparison, since mRetriever is known to be
        // non-null here, and is replaced.
        if (data == nullptr || data->master.get() != mRetriever) {
            context->setThreadData(zqRequestThreadData::kName, nullptr);
            data = new zqRequestThreadData(mRetrieverHold);
            if (data->master == nullptr) {
                // Not shared: the retriever's owner keeps it alive for the request's life.
                data->retriever.reset(mRetriever->instanciateSlave());
            }
            // From here the context holds the object and data is only a borrowed pointer to it.
            context->setThreadData(zqRequestThreadData::kName, data);
        }
    } else {
        local = std::make_unique<zqRequestThreadData>(mRetrieverHold);
        if (local->master == nullptr) {
            local->retriever.reset(mRetriever->instanciateSlave());
        }
        data = local.get();
    }
    // A retriever may refuse to make a slave; the load then ends with no buffers.
    if (data->retriever == nullptr) {
        return;
    }
    kx::kxPointer<kx::kxSpatial> scene;
    const int result =
        data->retriever->getGeometricData(mId, data->buffers, &scene, zq::NormalFormatInvalid, mCancelProxy);
    // Swapping with a newly reserved vector is what lowers the capacity; clearing or resizing
    // would keep it. This comes before the result check so that a failed fetch is trimmed as well.
    if (data->buffers.data.capacity() > kMaxKeptBufferBytes) {
        std::vector<uint8_t> fresh;
        fresh.reserve(kTrimmedBufferBytes);
        data->buffers.data.swap(fresh);
    }
    // Must stay after the last use of data, because clearing the slot ends the thread data's life.
    if (data->master == nullptr && context != nullptr) {
        // A slave of a retriever this request does not share must not outlive the request.
        context->setThreadData(zqRequestThreadData::kName, nullptr);
    }
    if (result != 0 || scene == nullptr) {
        return;
    }
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, scene.get(), false);
    // Filled by the mesh conversion and read by the feature-line build, so those two calls cannot
    // change places. With featureFormat 0 the table is not passed on at all.
    zqEdgeTable edges;
    bool converted =
        convertMeshesToGeometry(meshes, content->materialIds, kx::kxAttributes(), content->normalFormat,
                                content->geometryFormat, content->indexBuffer, content->vertexBuffer,
                                content->featureFormat != 0 ? &edges : nullptr, mCancelProxy);
    // Format 1 passes true and keeps flagged segments only; format 2, for example, passes false
    // and takes all of them.
    if (converted && content->featureFormat != 0) {
        converted =
            buildFeatureLineGeometry(meshes, edges, content->featureVertexBuffer, content->featureIndexBuffer,
                                     content->featureFormat == 1, mCancelProxy);
    }
    // All or nothing: a failed feature-line build also discards the mesh buffers already made, so
    // a model is not installed without its requested lines.
    if (!converted) {
        content->indexBuffer = nullptr;
        content->vertexBuffer = nullptr;
        content->featureIndexBuffer = nullptr;
        content->featureVertexBuffer = nullptr;
        return;
    }
    // Only modes 0 to 2 are taken over; a value of 3 or more, or absent metadata, leaves the
    // content's default of 0.
    if (const auto* metadata = scene->getMetadata<zq::SourceModelPsMetadata>()) {
        const uint8_t cullMode = metadata->getGeometryCullMode();
        if (cullMode < 3) {
            content->cullMode = cullMode;
        }
    }
}

// Calls the geometry manager even when the worker step produced nothing, so that it learns of the
// failure. The manager is not checked here: mainthread_execute has already returned if it is null.
void Request::mainthreadLoad() {
    auto* content = dynamic_cast<RequestContentGeometryLoading*>(mContent.get());
    if (content == nullptr) {
        return;
    }
    // A null renderer only skips the upload; the buffers are still installed and count as loaded.
    kx::kxHardwareRendererInterface* renderer = kx::kxRendererInterface::GetHardwareRenderer();
    uint64_t total = 0;
    bool loadingError = true;
    if (content->vertexBuffer != nullptr && content->indexBuffer != nullptr) {
        total +=
            content->vertexBuffer->getGPUMemorySize() + uint64_t(content->indexBuffer->getGPUMemorySize());
        if (renderer != nullptr) {
            renderer->loadGPUData(content->vertexBuffer.get(), false);
            renderer->loadGPUData(content->indexBuffer.get(), false);
        }
        loadingError = false;
    }
    // Feature lines are optional, so their absence leaves loadingError unchanged.
    if (content->featureVertexBuffer != nullptr && content->featureIndexBuffer != nullptr) {
        total += content->featureVertexBuffer->getGPUMemorySize() +
                 uint64_t(content->featureIndexBuffer->getGPUMemorySize());
        if (renderer != nullptr) {
            renderer->loadGPUData(content->featureVertexBuffer.get(), false);
            renderer->loadGPUData(content->featureIndexBuffer.get(), false);
        }
    }
    // Going over budget is only logged. With 1000 bytes expected and 1200 loaded the warning
    // appears, yet the geometry is installed all the same.
    if (content->expectedGPUMemory < total) {
        KX_LOG_WARNING("zqloader") << "Loaded VBOs/IBOs uses more RAM than the loader was expecting";
    }
    mGeometryManager->setSourceModelGeometry(
        mId, content->vertexBuffer.get(), content->indexBuffer.get(), content->featureVertexBuffer.get(),
        content->featureIndexBuffer.get(), zq::CullMode(content->cullMode), loadingError);
    // The manager was given raw pointers, so these references may be dropped only after the call
    // above. Dropping them now keeps a finished request from holding the buffers.
    content->vertexBuffer = nullptr;
    content->indexBuffer = nullptr;
    content->featureVertexBuffer = nullptr;
    content->featureIndexBuffer = nullptr;
}

bool Request::mainthread_execute() {
    // Handled before the manager check because it needs only the client; the other types finish
    // without effect when there is no manager.
    if (mType == PROCESSED_VISIBILITY) {
        auto* loader = dynamic_cast<ResourceRequestClient*>(client);
        auto* info = dynamic_cast<RequestContentProcessedVisibilityInfo*>(mContent.get());
        if (loader != nullptr && info != nullptr) {
            loader->setLastProcessedInfo(*info);
        }
        return true;
    }
    if (mGeometryManager == nullptr) {
        return true;
    }
    switch (mType) {
        case LOAD:
            mainthreadLoad();
            break;
        case UNLOAD:
            // An unload: no buffers, cull mode 3 (unloaded), no loading error.
            mGeometryManager->setSourceModelGeometry(mId, nullptr, nullptr, nullptr, nullptr, zq::CullAuto,
                                                     false);
            break;
        case DYNAMIC_GEOMETRY_UPDATE:
            mainthreadDynamicGeometryUpdate();
            break;
        case LOADER_INITIALIZED:
            mGeometryManager->onLoaderInitialized();
            break;
        case MATRIX_UPDATE_BATCH:
            // The entries can include those of other batches that getRelationWith merged into this
            // one.
            if (auto* batch = dynamic_cast<RequestContentMatrixUpdatingBatch*>(mContent.get())) {
                for (RequestContentMatrixUpdatingBatch::Entry& entry : batch->entries()) {
                    mGeometryManager->setSourceModelGeometryInstances(
                        entry.sourceModelId, entry.directInstances, entry.mirroredInstances);
                }
            }
            break;
        default:
            break;
    }
    // Published after the switch so that both figures, the total and this model's, already reflect
    // the load or unload just applied.
    if (mType == LOAD || mType == UNLOAD) {
        if (auto* loader = dynamic_cast<ResourceRequestClient*>(client)) {
            loader->publishGpuMemoryInUse(mGeometryManager->getSourceModelMemoryConsumption());
            loader->publishSourceModelGpuMemory(mId, mGeometryManager->getSourceModelMemoryConsumption(mId));
        }
    }
    return true;
}

}  // namespace zqLoader
