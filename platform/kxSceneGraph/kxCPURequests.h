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
