#pragma once
// The loader's requests to the scene graph's request engine: one class, zqLoader::Request, for every
// kind of loader work on one item, with the work's inputs in an owned zqLoader::RequestContent.
//
// The constructor sets the engine's scheduling fields per type (resource identifier, priority,
// ordering key, scheduling words); getRelationWith answers the engine's comparison with a pending
// request of the same resource identifier: 1 opposite operations (LOAD / UNLOAD of one source
// model), 2 same kind with nothing to merge, 4 this matrix batch merged into the other's, 8
// unrelated. The main-thread step feeds the geometry manager (and, for PROCESSED_VISIBILITY, the
// client).
//
// LOAD: the worker step fetches the source model through the worker thread's own slave retriever
// (zqRequestThreadData, registered in the worker context as "zq::Request::DataRetriever" and made
// again when the request's master retriever is another one), converts its meshes and feature lines
// into the content's buffers; the main-thread step uploads them and installs them in the geometry
// manager, with the loading-error flag when there is nothing to install.
//
// Threads: built and compared on the scheduling thread; the worker step on one worker thread; the
// main-thread step on the GL context's thread; cancel on any. The engine owns a request once handed
// over.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxSceneGraph/kxDynamicLoadingResource.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "streaming/cache/GeometricDataRetrieverInterface.h"
#include "streaming/geometry/zqRequestContentProcessedVisibilityInfo.h"  // RequestContent

namespace zq {
class zqGeometryManager;
}

namespace zqLoader {

// Content of a LOAD: what the conversion needs, and its result.
class RequestContentGeometryLoading : public RequestContent {
public:
    // materialIds are copied.
    RequestContentGeometryLoading(uint64_t expectedGPUMemory, const std::vector<uint32_t>& materialIds,
                                  uint32_t normalFormat, uint32_t geometryFormat, uint32_t featureFormat);
    ~RequestContentGeometryLoading() override;

    kx::kxPointer<kx::kxVertexBuffer> vertexBuffer;  // null until the worker step succeeds
    kx::kxPointer<kx::kxIndexBuffer> indexBuffer;
    kx::kxPointer<kx::kxVertexBuffer> featureVertexBuffer;  // null without feature lines
    kx::kxPointer<kx::kxIndexBuffer> featureIndexBuffer;
    uint8_t cullMode = 0;
    uint32_t geometryFormat;
    std::vector<uint32_t> materialIds;  // build-wide ids; a mesh's material index selects one
    uint64_t expectedGPUMemory;         // bytes the client budgeted
    uint32_t normalFormat;              // in which the build stores normals
    uint32_t featureFormat;             // 0 none, 1 flagged segments only, else all
};

// What one worker thread keeps between LOADs: its slave retriever (made from master, which it keeps
// alive until the slave is gone) and its download buffer.
class zqRequestThreadData : public kx::kxRC_WorkingThreadContext::ThreadData {
public:
    static constexpr const char* kName = "zq::Request::DataRetriever";

    explicit zqRequestThreadData(std::shared_ptr<GeometricDataRetrieverInterface> masterRetriever);
    ~zqRequestThreadData() override;

    std::shared_ptr<GeometricDataRetrieverInterface> master;
    std::unique_ptr<GeometricDataRetrieverInterface> retriever;  // slave of master; null if refused
    GeometricDataRetrieverInterface::tBuffers buffers;
};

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

    // Worker step of LOAD and DYNAMIC_GEOMETRY_UPDATE; nothing for the other types.
    void execute(kx::kxRC_WorkingThreadContext* context) override;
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
    // Keeps the master retriever alive while the request exists (LOAD).
    void holdRetriever(std::shared_ptr<GeometricDataRetrieverInterface> retriever) {
        mRetrieverHold = std::move(retriever);
    }

private:
    void executeLoad(kx::kxRC_WorkingThreadContext* context);
    void mainthreadLoad();
    // The DYNAMIC_GEOMETRY_UPDATE steps (defined with its content).
    void executeDynamicGeometryUpdate();
    void mainthreadDynamicGeometryUpdate();

    int32_t mId;
    Type mType;
    zq::zqGeometryManager* mGeometryManager;      // fed by the main-thread step, not owned
    std::unique_ptr<RequestContent> mContent;     // owned, null for types without content
    GeometricDataRetrieverInterface* mRetriever;  // the client's, used by LOAD, not owned
    std::shared_ptr<GeometricDataRetrieverInterface> mRetrieverHold;  // mRetriever's owner share, or null
    kx::kxCancelInterfaceProxy mCancelProxy;                          // own flag, forwards nowhere
    uint64_t mThreadCPUMemory = 0;                                    // expected GPU memory of a LOAD
};

}  // namespace zqLoader
