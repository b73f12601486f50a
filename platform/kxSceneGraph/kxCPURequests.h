#pragma once
// CPU requests of vertex buffers, index buffers and images: the CPU half of a GPU load, run by
// execute on a worker thread (or by the caller), and the CPU release of a delete.
//
// A request built from a resource reads that resource; one built from an identifier looks the
// resource up through its client (a kxCoreResourceRequestInterface) when it executes. The data is
// the resource's resident copy (kxRendererInterface::LoadCPUData brings a freed one back from its
// resource file).

#include <cstdint>
#include <memory>
#include <vector>

#include "kxSceneGraph/kxDynamicLoadingResource.h"

namespace kx {

class kxImage;
class kxIndexBuffer;
class kxVertexBuffer;

// What the CPU loads share: the resource given at construction, or the one of the identifier.
class kxResourceCPULoadRequest : public kxRequestInterfaceForDynamicResource {
public:
    kxResourceCPULoadRequest(uint64_t id, kxResourceRequestClientInterface* client);
    kxResourceCPULoadRequest(kxDynamicLoadingResource* resource, kxResourceRequestClientInterface* client);

protected:
    // The resource to read as a T, or null.
    template <class T>
    T* source() const {
        return DynamicCast<T>(mResource != nullptr ? mResource : findResource());
    }

    kxDynamicLoadingResource* mResource = nullptr;  // given at construction, or null
    kxDynamicLoadingResourceHandler::ReturnCode mReturnCode = kxDynamicLoadingResourceHandler::RC_NoData;
};

// Copies the index bytes into an array of its own.
class kxIndexBufferCPULoadRequest : public kxResourceCPULoadRequest {
public:
    kxIndexBufferCPULoadRequest(uint64_t id, kxResourceRequestClientInterface* client,
                                const kxDynamicLoadingResourceHandler* handler);
    kxIndexBufferCPULoadRequest(kxDynamicLoadingResource* resource, kxResourceRequestClientInterface* client);
    ~kxIndexBufferCPULoadRequest() override;

    void execute(kxRC_WorkingThreadContext* context) override;
    int64_t getThreadCPUMemoryAllocation() const override { return int64_t(mSize); }
    bool processResource(kxDynamicLoadingResource*, bool, bool) override { return true; }
    kxDynamicLoadingResourceHandler::ReturnCode getReturnCode() const override { return mReturnCode; }

protected:
    kxIndexBuffer* mSource = nullptr;   // resource given at construction, or null
    std::unique_ptr<uint32_t[]> mData;  // the CPU copy read by execute
    uint64_t mSize = 0;                 // bytes of mData
};

// Borrows the buffer's resident vertex array (mResident); mData stays for a copy read elsewhere.
class kxVertexBufferCPULoadRequest : public kxResourceCPULoadRequest {
public:
    kxVertexBufferCPULoadRequest(uint64_t id, kxResourceRequestClientInterface* client,
                                 const kxDynamicLoadingResourceHandler* handler);
    kxVertexBufferCPULoadRequest(kxDynamicLoadingResource* resource,
                                 kxResourceRequestClientInterface* client);
    ~kxVertexBufferCPULoadRequest() override;

    void execute(kxRC_WorkingThreadContext* context) override;
    int64_t getThreadCPUMemoryAllocation() const override { return mData ? int64_t(mSize) : 0; }
    bool processResource(kxDynamicLoadingResource*, bool, bool) override { return true; }
    kxDynamicLoadingResourceHandler::ReturnCode getReturnCode() const override { return mReturnCode; }

protected:
    std::unique_ptr<float[]> mData;    // owned copy, or null
    const float* mResident = nullptr;  // borrowed resident array of the buffer, or null
    uint64_t mSize = 0;                // bytes
};

// The image's pixels, borrowed.
class kxImageCPULoadRequest : public kxResourceCPULoadRequest {
public:
    kxImageCPULoadRequest(uint64_t id, kxResourceRequestClientInterface* client,
                          const kxDynamicLoadingResourceHandler* handler);
    kxImageCPULoadRequest(kxDynamicLoadingResource* resource, kxResourceRequestClientInterface* client);

    void execute(kxRC_WorkingThreadContext* context) override;
    // Settles the image's CPU data as a delete does (keepCPUData false frees a re-readable image's
    // pixels, or any image's when forced).
    bool processResource(kxDynamicLoadingResource* resource, bool keepCPUData, bool forceCPURelease) override;
    kxDynamicLoadingResourceHandler::ReturnCode getReturnCode() const override { return mReturnCode; }
    // The pixels after execute; null when the image has none.
    const unsigned char* getData() const { return mPixels; }

private:
    const unsigned char* mPixels = nullptr;  // borrowed
};

// The level pixels of a mip-map image, borrowed: the base level first, then each level below it.
// Built empty (the cube-texture requests hold six of them); setHandler says what to read: a handler
// (the resource of its identifier, looked up through the client when executing; the handler is not
// kept) or the image itself.
class kxMipMapImageCPULoadRequest : public kxResourceCPULoadRequest {
public:
    kxMipMapImageCPULoadRequest();
    kxMipMapImageCPULoadRequest(kxDynamicLoadingResource* resource, kxResourceRequestClientInterface* client);

    void setHandler(const kxDynamicLoadingResourceHandler* handler);
    void setHandler(kxDynamicLoadingResource* resource);
    // Whether setHandler gave something to read.
    bool hasSource() const { return mHasSource; }

    // RC_NotFound without a source or a mip-map image behind it, RC_NoData when a level has no pixels.
    void execute(kxRC_WorkingThreadContext* context) override;
    int64_t getThreadCPUMemoryAllocation() const override { return 0; }
    // Settles the image's CPU data as a delete does; the borrowed pointers go with freed pixels.
    bool processResource(kxDynamicLoadingResource* resource, bool keepCPUData, bool forceCPURelease) override;
    kxDynamicLoadingResourceHandler::ReturnCode getReturnCode() const override { return mReturnCode; }

    // After a successful execute: getNbMipMaps() level pointers, and three ints (width, height, 1)
    // per level in getTexBounds(). Null / 0 otherwise.
    unsigned char** getDatas() const { return mLevelData.empty() ? nullptr : mLevelData.data(); }
    int getNbMipMaps() const { return int(mLevelData.size()); }
    const int* getTexBounds() const { return mBounds.empty() ? nullptr : mBounds.data(); }

private:
    bool mHasSource = false;
    mutable std::vector<unsigned char*> mLevelData;  // borrowed pixels per level
    std::vector<int> mBounds;                        // 3 per level
};

// The CPU release of a mip-map image (every level), as kxCPUDeleteRequest.
class kxMipMapImageCPUDeleteRequest : public kxRequestInterfaceForDynamicResource {
public:
    kxMipMapImageCPUDeleteRequest();
    bool processResource(kxDynamicLoadingResource* resource, bool keepCPUData, bool forceCPURelease) override;
    bool mainthread_execute() override { return processResource(findResource(), false, false); }
    kxDynamicLoadingResourceHandler::ReturnCode getReturnCode() const override {
        return kxDynamicLoadingResourceHandler::RC_Success;
    }
};

// Frees the CPU data of a resource that can be read again (or of any when forced).
class kxCPUDeleteRequest : public kxRequestInterfaceForDynamicResource {
public:
    kxCPUDeleteRequest(uint64_t id, kxResourceRequestClientInterface* client);
    bool processResource(kxDynamicLoadingResource* resource, bool keepCPUData, bool forceCPURelease) override;
    bool mainthread_execute() override { return processResource(findResource(), false, false); }
    kxDynamicLoadingResourceHandler::ReturnCode getReturnCode() const override {
        return kxDynamicLoadingResourceHandler::RC_Success;
    }
};

// The CPU release shared by the delete requests: frees the resident data of a buffer or an image
// when keepCPUData is false and the resource has a file path or the release is forced.
void ReleaseResidentData(kxDynamicLoadingResource* resource, bool keepCPUData, bool forceCPURelease);

}  // namespace kx
