#include "streaming/loader/zqLoaderRequest.h"

#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/loader/zqRequestContentMatrixUpdatingBatch.h"

namespace zqLoader {

namespace {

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

kx::kxRequestInterface::SchedulingPolicy basePolicy() {
    kx::kxRequestInterface::SchedulingPolicy policy;
    policy.words[0] = 0;
    policy.words[1] = 1;
    return policy;
}

}  // namespace

Request::Request(kx::kxResourceRequestClientInterface* requestClient, zq::zqGeometryManager* geometryManager,
                 int32_t id, Type type, RequestContent* content, GeometricDataRetrieverInterface* retriever)
    : kx::kxRequestInterface(requestClient, basePolicy()),
      mId(id),
      mType(type),
      mGeometryManager(geometryManager),
      mContent(content),
      mRetriever(retriever) {
    resourceId = uint64_t(int64_t(id));
    if (type < LOAD || type > MATRIX_UPDATE_BATCH) {
        return;
    }
    const Scheduling& scheduling = kScheduling[type];
    orderingKey = scheduling.orderingKey;
    schedulingWords.words[0] = scheduling.words[0];
    schedulingWords.words[1] = scheduling.words[1];
    priority = type == UNLOAD ? -float(kx::kxSystemUtils::GetTimeBaseMs()) : 0.0f;
}

Request::~Request() = default;

int Request::getRelationWith(const kx::kxRequestInterface* other) const {
    const auto* request = dynamic_cast<const Request*>(other);
    if (request == nullptr) {
        return 8;
    }
    const Type otherType = request->mType;
    if ((mType == LOAD && otherType == UNLOAD) || (mType == UNLOAD && otherType == LOAD)) {
        return 1;
    }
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

bool Request::mainthread_execute() {
    if (mGeometryManager == nullptr) {
        return true;
    }
    switch (mType) {
        case UNLOAD:
            // An unload: no buffers, cull mode 3 (unloaded), no loading error.
            mGeometryManager->setSourceModelGeometry(mId, nullptr, nullptr, nullptr, nullptr, zq::CullAuto,
                                                     false);
            break;
        case LOADER_INITIALIZED:
            mGeometryManager->onLoaderInitialized();
            break;
        case MATRIX_UPDATE_BATCH:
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
    return true;
}

}  // namespace zqLoader
