#pragma once
// The loader's requests to the scene graph's request engine: one class, zqLoader::Request, for every
// kind of loader work on one item, with the work's inputs in an owned zqLoader::RequestContent.
//
// The constructor sets the engine's scheduling fields per type (resource identifier, priority,
// ordering key, scheduling words); getRelationWith answers the engine's comparison with a pending
// request of the same resource identifier: 1 opposite operations (LOAD / UNLOAD of one source
// model), 2 same kind with nothing to merge, 4 this matrix batch merged into the other's, 8
// unrelated. The main-thread step of UNLOAD, LOADER_INITIALIZED and MATRIX_UPDATE_BATCH feeds the
// geometry manager.
//
// Threads: built and compared on the scheduling thread; the engine owns a request once handed over.

#include <cstdint>
#include <memory>

#include "base/kxCancelInterface.h"
#include "kxSceneGraph/kxDynamicLoadingResource.h"
#include "streaming/geometry/zqRequestContentProcessedVisibilityInfo.h"  // RequestContent

namespace zq {
class zqGeometryManager;
}

namespace zqLoader {

class GeometricDataRetrieverInterface;

class Request : public kx::kxRequestInterface {
public:
    enum Type : int32_t {
        LOAD = 0,
        UNLOAD = 1,
        LOADER_INITIALIZED = 2,
        PROCESSED_VISIBILITY = 3,
        DYNAMIC_GEOMETRY_UPDATE = 4,
        MATRIX_UPDATE_BATCH = 5,
    };

    // id: the source model for LOAD and UNLOAD, 0 otherwise. content is owned (may be null);
    // client, geometryManager and retriever are not (each may be null).
    Request(kx::kxResourceRequestClientInterface* client, zq::zqGeometryManager* geometryManager, int32_t id,
            Type type, RequestContent* content, GeometricDataRetrieverInterface* retriever);
    ~Request() override;

    // Merging moves this batch's entries into the other's: this request's content changes.
    int getRelationWith(const kx::kxRequestInterface* other) const override;
    // Main thread; always true.
    bool mainthread_execute() override;
    int64_t getThreadCPUMemoryAllocation() const override { return int64_t(mThreadCPUMemory); }
    // Any thread.
    void cancel() override { mCancelProxy.cancel(); }

    int32_t getId() const { return mId; }
    Type getType() const { return mType; }
    zq::zqGeometryManager* getGeometryManager() const { return mGeometryManager; }
    RequestContent* getContent() const { return mContent.get(); }
    const kx::kxCancelInterfaceReadOnly& getCancelInterface() const { return mCancelProxy; }
    // Expected GPU memory of a LOAD (set by its creator), 0 for other types.
    void setThreadCPUMemory(uint64_t bytes) { mThreadCPUMemory = bytes; }

private:
    int32_t mId;
    Type mType;
    zq::zqGeometryManager* mGeometryManager;      // fed by the main-thread step, not owned
    std::unique_ptr<RequestContent> mContent;     // owned, null for types without content
    GeometricDataRetrieverInterface* mRetriever;  // the client's, used by LOAD, not owned
    kx::kxCancelInterfaceProxy mCancelProxy;      // own flag, forwards nowhere
    uint64_t mThreadCPUMemory = 0;                // expected GPU memory of a LOAD
};

}  // namespace zqLoader
