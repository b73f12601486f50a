/*
 * Moves CPU-side buffer and image data into request objects and drops the resident copy once it is
 * no longer wanted. A load request is built from a resource id or a resource, then execute()
 * resolves the source, fills the request's data members and records the outcome in mReturnCode.
 * Callers have to check that code before using the data, since some failure paths leave earlier
 * results in place. processResource() comes afterwards, and every release goes through
 * ReleaseResidentData, so one rule decides when memory is freed.
 */
#include "kxSceneGraph/kxCPURequests.h"

#include <cstring>

#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxMipMapImage.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace kx {

namespace {

// Shared by the load requests through their common base; the delete requests build their own
// policy.
const kxRequestInterface::SchedulingPolicy kCPUPolicy{{0, 1}};

}  // namespace

// Frees only when keepCPUData is false and the resource either has a file path or is forced.
// keepCPUData wins over forceCPURelease. For example, with an empty path and both flags false
// nothing is freed, so data with no file behind it survives unless the caller forces the release.
void ReleaseResidentData(kxDynamicLoadingResource* resource, bool keepCPUData, bool forceCPURelease) {
    if (resource != nullptr && !keepCPUData &&
        (!resource->getResourceFilePath().empty() || forceCPURelease)) {
        resource->freeResidentData();
    }
}

// Stores just the id, so the object has to be resolved when source() is called in execute().
kxResourceCPULoadRequest::kxResourceCPULoadRequest(uint64_t id,
                                                   kxResourceRequestClientInterface* requestClient)
    : kxRequestInterfaceForDynamicResource(requestClient, kCPUPolicy) {
    resourceId = id;
}

kxResourceCPULoadRequest::kxResourceCPULoadRequest(kxDynamicLoadingResource* resource,
                                                   kxResourceRequestClientInterface* requestClient)
    : kxRequestInterfaceForDynamicResource(requestClient, kCPUPolicy), mResource(resource) {
    // A null resource is accepted and gives id 0.
    resourceId = resource != nullptr ? resource->getResourceId() : 0;
}

// --- index buffers ---------------------------------------------------------------------------

kxIndexBufferCPULoadRequest::kxIndexBufferCPULoadRequest(uint64_t id,
                                                         kxResourceRequestClientInterface* requestClient,
                                                         const kxDynamicLoadingResourceHandler*)
    : kxResourceCPULoadRequest(id, requestClient) {}

kxIndexBufferCPULoadRequest::kxIndexBufferCPULoadRequest(kxDynamicLoadingResource* resource,
                                                         kxResourceRequestClientInterface* requestClient)
    : kxResourceCPULoadRequest(resource, requestClient) {}

kxIndexBufferCPULoadRequest::~kxIndexBufferCPULoadRequest() = default;

// Takes a private copy of the indices, so the result does not depend on the buffer's own storage
// afterwards. On both failure returns mData and mSize keep their previous values.
void kxIndexBufferCPULoadRequest::execute(kxRC_WorkingThreadContext*) {
    kxIndexBuffer* buffer = source<kxIndexBuffer>();
    if (buffer == nullptr) {
        mReturnCode = kxDynamicLoadingResourceHandler::RC_NotFound;
        return;
    }
    // Has to precede the copy below, which reads GetDataSize() bytes from the raw pointer.
    if (!buffer->isCPUDataLoaded()) {
        mReturnCode = kxDynamicLoadingResourceHandler::RC_NoData;
        return;
    }
    mSize = buffer->GetDataSize();
    // Rounds the byte count up to whole 32-bit words: 6 bytes give (6 + 3) / 4 = 2 words. The copy
    // still moves mSize bytes, so the 2 padding bytes in that case hold no defined value.
    mData.reset(new uint32_t[(mSize + 3) / 4]);
    std::memcpy(mData.get(), buffer->GetRawData(), mSize);
    mReturnCode = kxDynamicLoadingResourceHandler::RC_Success;
}

// --- vertex buffers --------------------------------------------------------------------------

kxVertexBufferCPULoadRequest::kxVertexBufferCPULoadRequest(uint64_t id,
                                                           kxResourceRequestClientInterface* requestClient,
                                                           const kxDynamicLoadingResourceHandler*)
    : kxResourceCPULoadRequest(id, requestClient) {}

kxVertexBufferCPULoadRequest::kxVertexBufferCPULoadRequest(kxDynamicLoadingResource* resource,
                                                           kxResourceRequestClientInterface* requestClient)
    : kxResourceCPULoadRequest(resource, requestClient) {}

kxVertexBufferCPULoadRequest::~kxVertexBufferCPULoadRequest() = default;

// Unlike the index request, this allocates no array of its own: it keeps what getResidentData()
// returns. mSize is written only on success, so after RC_NoData it may still hold the size of an
// earlier run.
void kxVertexBufferCPULoadRequest::execute(kxRC_WorkingThreadContext*) {
    kxVertexBuffer* buffer = source<kxVertexBuffer>();
    if (buffer == nullptr) {
        mReturnCode = kxDynamicLoadingResourceHandler::RC_NotFound;
        return;
    }
    mResident = buffer->getResidentData();
    if (mResident == nullptr) {
        mReturnCode = kxDynamicLoadingResourceHandler::RC_NoData;
        return;
    }
    mSize = buffer->GetDataSize();
    mReturnCode = kxDynamicLoadingResourceHandler::RC_Success;
}

// --- images ----------------------------------------------------------------------------------

kxImageCPULoadRequest::kxImageCPULoadRequest(uint64_t id, kxResourceRequestClientInterface* requestClient,
                                             const kxDynamicLoadingResourceHandler*)
    : kxResourceCPULoadRequest(id, requestClient) {}

kxImageCPULoadRequest::kxImageCPULoadRequest(kxDynamicLoadingResource* resource,
                                             kxResourceRequestClientInterface* requestClient)
    : kxResourceCPULoadRequest(resource, requestClient) {}

// A missing image leaves mPixels untouched, while an image without data sets it to null and
// reports RC_NoData.
void kxImageCPULoadRequest::execute(kxRC_WorkingThreadContext*) {
    kxImage* image = source<kxImage>();
    if (image == nullptr) {
        mReturnCode = kxDynamicLoadingResourceHandler::RC_NotFound;
        return;
    }
    mPixels = image->GetData();
    mReturnCode = mPixels != nullptr ? kxDynamicLoadingResourceHandler::RC_Success
                                     : kxDynamicLoadingResourceHandler::RC_NoData;
}

bool kxImageCPULoadRequest::processResource(kxDynamicLoadingResource* resource, bool keepCPUData,
                                            bool forceCPURelease) {
    // Repeats the condition inside ReleaseResidentData so that mPixels is dropped in the same
    // cases in which the image data is freed. Change both together, or the request could keep a
    // pointer to released pixels.
    if (resource != nullptr && !keepCPUData &&
        (!resource->getResourceFilePath().empty() || forceCPURelease)) {
        mPixels = nullptr;
    }
    // Runs after mPixels is cleared, so the request no longer refers to the pixels when they go.
    ReleaseResidentData(resource, keepCPUData, forceCPURelease);
    return true;
}

// --- mip-map images -------------------------------------------------------------------------

kxMipMapImageCPULoadRequest::kxMipMapImageCPULoadRequest() : kxResourceCPULoadRequest(uint64_t(0), nullptr) {}

kxMipMapImageCPULoadRequest::kxMipMapImageCPULoadRequest(kxDynamicLoadingResource* resource,
                                                         kxResourceRequestClientInterface* requestClient)
    : kxResourceCPULoadRequest(resource, requestClient), mHasSource(resource != nullptr) {}

// Switches the request to lookup by id: clearing mResource stops a previously set object from
// being used. A null handler leaves the request without a source, and execute() then reports
// RC_NotFound.
void kxMipMapImageCPULoadRequest::setHandler(const kxDynamicLoadingResourceHandler* handler) {
    mResource = nullptr;
    mHasSource = handler != nullptr;
    resourceId = handler != nullptr ? handler->resourceId : 0;
}

void kxMipMapImageCPULoadRequest::setHandler(kxDynamicLoadingResource* resource) {
    mResource = resource;
    mHasSource = resource != nullptr;
    resourceId = resource != nullptr ? resource->getResourceId() : 0;
}

// Gathers one data pointer and three bounds per level, the base image first. The result is all or
// nothing: one level without data empties both lists.
void kxMipMapImageCPULoadRequest::execute(kxRC_WorkingThreadContext*) {
    // Cleared first because the loop appends; a request run twice would otherwise hold the levels
    // of both runs.
    mLevelData.clear();
    mBounds.clear();
    // mHasSource skips the lookup altogether when neither a resource nor a handler was given.
    kxMipMapImage* image = mHasSource ? source<kxMipMapImage>() : nullptr;
    if (image == nullptr) {
        mReturnCode = kxDynamicLoadingResourceHandler::RC_NotFound;
        return;
    }
    // The bound is inclusive because getMipMapCount() leaves out the base. A count of 2 gives
    // three passes: the image itself, then editMipMapImage(0) and editMipMapImage(1).
    for (int level = 0; level <= image->getMipMapCount(); ++level) {
        kxImage* levelImage = level == 0 ? image : image->editMipMapImage(level - 1);
        if (levelImage->GetData() == nullptr) {
            mLevelData.clear();
            mBounds.clear();
            mReturnCode = kxDynamicLoadingResourceHandler::RC_NoData;
            return;
        }
        mLevelData.push_back(levelImage->GetData());
        // Level i starts at mBounds[3 * i]; a 256 x 128 level adds 256, 128, 1.
        mBounds.insert(mBounds.end(), {levelImage->GetWidth(), levelImage->GetHeight(), 1});
    }
    mReturnCode = kxDynamicLoadingResourceHandler::RC_Success;
}

bool kxMipMapImageCPULoadRequest::processResource(kxDynamicLoadingResource* resource, bool keepCPUData,
                                                  bool forceCPURelease) {
    // Same test as ReleaseResidentData, so the level pointers are forgotten before the pixels
    // behind them are freed.
    if (resource != nullptr && !keepCPUData &&
        (!resource->getResourceFilePath().empty() || forceCPURelease)) {
        mLevelData.clear();
        mBounds.clear();
    }
    ReleaseResidentData(resource, keepCPUData, forceCPURelease);
    return true;
}

// Has no client and no id; the resource to release arrives as the argument of processResource().
kxMipMapImageCPUDeleteRequest::kxMipMapImageCPUDeleteRequest()
    : kxRequestInterfaceForDynamicResource(nullptr, kxRequestInterface::SchedulingPolicy{{0, 10}}) {
    requestFlags = 10;
}

bool kxMipMapImageCPUDeleteRequest::processResource(kxDynamicLoadingResource* resource, bool keepCPUData,
                                                    bool forceCPURelease) {
    ReleaseResidentData(resource, keepCPUData, forceCPURelease);
    return true;
}

// --- deletes ---------------------------------------------------------------------------------

kxCPUDeleteRequest::kxCPUDeleteRequest(uint64_t id, kxResourceRequestClientInterface* requestClient)
    : kxRequestInterfaceForDynamicResource(requestClient, kxRequestInterface::SchedulingPolicy{{0, 10}}) {
    resourceId = id;
    requestFlags = 10;
}

// Reports true whether or not anything was freed, so the result does not tell the caller if memory
// was released.
bool kxCPUDeleteRequest::processResource(kxDynamicLoadingResource* resource, bool keepCPUData,
                                         bool forceCPURelease) {
    ReleaseResidentData(resource, keepCPUData, forceCPURelease);
    return true;
}

}  // namespace kx
