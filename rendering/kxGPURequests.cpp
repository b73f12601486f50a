/*
 * Moves index, vertex and texture data into GL and releases it again, with a load and a delete
 * request class for each kind of resource. The builders near the end create a request either from
 * an id and a handler or from an existing resource. Buffer loads derive from the CPU load requests
 * and send mData in chunks across repeated calls, while texture requests own an image request and
 * forward the CPU work to it. Both ways of running the GPU half end in processResource, where true
 * means that no further call is needed. These calls need the GL context to be current.
 */
#include "rendering/kxGPURequests.h"

#include <GL/glew.h>

#include <memory>

#include "kxSceneGraph/kxCPURequests.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxMipMapImage.h"
#include "kxSceneGraph/kxTexture.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/kxGLRenderer.h"

namespace kx {

namespace {

using ReturnCode = kxDynamicLoadingResourceHandler::ReturnCode;
// Used by the delete requests and the texture load. The buffer loads inherit the constructors of
// their CPU base classes, so this policy is not passed there.
const kxRequestInterface::SchedulingPolicy kGPUPolicy{{0, 1}};
// Stored in requestFlags by the delete constructors; the texture load constructor leaves
// requestFlags as its base class set it.
const uint32_t kDeleteFlags = 10;

// 4 same class, 1 the opposite request of the kind, 8 anything else.
template <class Self, class Opposite>
int relation(const kxRequestInterface* other) {
    // Types alone decide here; resource ids are not compared. An index load asked about an index
    // delete fails this cast, matches Opposite and gives 1. Asked about a vertex load it fails
    // both casts and gives 8, and so does a null pointer.
    if (dynamic_cast<const Self*>(other) != nullptr) {
        return 4;
    }
    return dynamic_cast<const Opposite*>(other) != nullptr ? 1 : 8;
}

// Chunked upload state shared by the two buffer loads.
struct BufferUpload {
    unsigned uploadOffset = 0;  // bytes already sent; back to 0 after the last chunk
    unsigned glName = 0;        // buffer being filled, owned until bound
    bool refused = false;       // the buffer does not fit the renderer's 32-bit sizes

    // Frees a buffer whose upload was cut short. As this is a GL call, a request with a partial
    // upload must be destroyed where the GL context is current.
    ~BufferUpload() {
        if (glName != 0) {
            glDeleteBuffers(1, &glName);
        }
    }

    // One chunk; true when the buffer is complete (glName then holds it).
    template <class Send>
    bool step(uint64_t size, Send send) {
        unsigned total = 0;
        // A refusal also returns true, because repeating the call would not change the size.
        // Callers therefore have to test refused before they treat glName as a complete buffer.
        if (!kxGLRenderer::CheckedUploadSize(size, total)) {
            refused = true;
            return true;
        }
        const uint64_t chunk = kxDynamicLoadingResourceHandler::msMaxUploadSize;
        const uint64_t remaining = uint64_t(total) - uploadOffset;
        // With a chunk of 4, a size of 10 goes out as 4, 4 and 2 bytes at offsets 0, 4 and 8,
        // returning false, false, true. A size of 8 takes a third call with zero bytes that
        // reports completion. A chunk limit of 0 sends everything in one call.
        if (chunk > 0 && remaining >= chunk) {
            // The narrowing cast loses nothing: chunk is at most remaining here, and remaining
            // fits in 32 bits because total does.
            send(glName, total, uploadOffset, unsigned(chunk));
            uploadOffset += unsigned(chunk);
            return false;
        }
        send(glName, total, uploadOffset, unsigned(remaining));
        uploadOffset = 0;
        return true;
    }
};

// Declared ahead because the load classes come first and name their delete counterparts in
// getRelationWith.
class kxIndexBufferGPUDeleteRequest;
class kxVertexBufferGPUDeleteRequest;
class kxTextureGPUDeleteRequest;

// Adds the GPU half to the CPU load request, whose mData and mSize it reads. One object has to
// live through all chunks, since the progress is kept in its upload member.
class kxIndexBufferGPULoadRequest : public kxIndexBufferCPULoadRequest {
public:
    using kxIndexBufferCPULoadRequest::kxIndexBufferCPULoadRequest;

    int getRelationWith(const kxRequestInterface* other) const override {
        return relation<kxIndexBufferGPULoadRequest, kxIndexBufferGPUDeleteRequest>(other);
    }
    // Sends one chunk per call and looks the resource up again each time. With keepCPUData false,
    // the CPU copy is dropped once the upload is complete; a direct call of processResource can
    // keep it.
    bool mainthread_execute() override { return processResource(findResource(), false, false); }
    bool processResource(kxDynamicLoadingResource* resource, bool keepCPUData, bool) override {
        kxIndexBuffer* buffer = DynamicCast<kxIndexBuffer>(resource);
        kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
        // Tested again before each chunk. The binding is set only after the last one, so
        // hasGPUData does not stop this request's own upload. If the buffer gets bound by other
        // means in between, the partial GL buffer stays in upload and is deleted by its
        // destructor.
        if (buffer == nullptr || renderer == nullptr || !mData || buffer->hasGPUData()) {
            return true;
        }
        const uint32_t* data = mData.get();
        const bool done =
            upload.step(mSize, [&](unsigned& name, unsigned total, unsigned offset, unsigned size) {
                renderer->onLoadIBuffer(name, data, total, offset, size);
            });
        // Three cases leave here: more chunks to come (false), a refused size (true), and a
        // finished upload for which the renderer produced no name (true). In none of them is there
        // a complete buffer to bind.
        if (!done || upload.refused || upload.glName == 0) {
            return done;
        }
        buffer->setGPUBinding(&kxGLRenderer::ReleaseIBuffer, new kxResourceIdentifier(upload.glName));
        // The binding is now responsible for the GL buffer. Without this line the destructor of
        // upload would delete a buffer that is in use.
        upload.glName = 0;
        // The data must stay in place until this point because each chunk is read from the same
        // array. Either the buffer takes over the array, or both the buffer's copy and the
        // request's copy are dropped.
        if (keepCPUData) {
            buffer->adoptResidentData(std::move(mData));
        } else {
            buffer->freeResidentData();
            mData.reset();
        }
        return true;
    }
    ReturnCode getReturnCode() const override {
        // A refused size shows up only in upload, since processResource leaves mReturnCode alone;
        // it therefore takes precedence over the result of the CPU half.
        return upload.refused ? kxDynamicLoadingResourceHandler::RC_Refused : mReturnCode;
    }

private:
    BufferUpload upload;
};

// Works like the index load, except that the vertices may come from mResident instead of an array
// the request owns.
class kxVertexBufferGPULoadRequest : public kxVertexBufferCPULoadRequest {
public:
    using kxVertexBufferCPULoadRequest::kxVertexBufferCPULoadRequest;

    int getRelationWith(const kxRequestInterface* other) const override {
        return relation<kxVertexBufferGPULoadRequest, kxVertexBufferGPUDeleteRequest>(other);
    }
    bool mainthread_execute() override { return processResource(findResource(), false, false); }
    bool processResource(kxDynamicLoadingResource* resource, bool keepCPUData, bool) override {
        kxVertexBuffer* buffer = DynamicCast<kxVertexBuffer>(resource);
        kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
        // Evaluated on each call, so the choice must stay the same between chunks; neither pointer
        // changes here until the last chunk has been sent.
        const float* data = mData ? mData.get() : mResident;
        if (buffer == nullptr || renderer == nullptr || data == nullptr || buffer->hasGPUData()) {
            return true;
        }
        const bool done =
            upload.step(mSize, [&](unsigned& name, unsigned total, unsigned offset, unsigned size) {
                renderer->onLoadVBuffer(name, data, total, offset, size);
            });
        if (!done || upload.refused || upload.glName == 0) {
            return done;
        }
        buffer->setGPUBinding(&kxGLRenderer::ReleaseVBuffer, new kxResourceIdentifier(upload.glName));
        upload.glName = 0;
        if (keepCPUData) {
            // Without mData the upload read from mResident, so the request owns no array that it
            // could hand over.
            if (mData) {
                buffer->adoptResidentData(std::move(mData));
            }
        } else {
            buffer->freeResidentData();
            mData.reset();
        }
        // Cleared whether or not the CPU data is kept, so that the finished request holds no
        // pointer to memory it does not own.
        mResident = nullptr;
        return true;
    }
    ReturnCode getReturnCode() const override {
        return upload.refused ? kxDynamicLoadingResourceHandler::RC_Refused : mReturnCode;
    }

private:
    BufferUpload upload;
};

// Common delete request for both buffer kinds. Buffer selects the resource type to cast to, and
// Load is the request that getRelationWith reports as the opposite.
template <class Buffer, class Load>
class BufferGPUDeleteRequest : public kxRequestInterfaceForDynamicResource {
public:
    BufferGPUDeleteRequest(uint64_t id, kxResourceRequestClientInterface* requestClient)
        : kxRequestInterfaceForDynamicResource(requestClient, kGPUPolicy) {
        resourceId = id;
        requestFlags = kDeleteFlags;
    }
    // Inside the template the class name means this one specialization, so an index delete and a
    // vertex delete are unrelated (8) and not the same class (4).
    int getRelationWith(const kxRequestInterface* other) const override {
        return relation<BufferGPUDeleteRequest, Load>(other);
    }
    bool mainthread_execute() override { return processResource(findResource(), false, false); }
    bool processResource(kxDynamicLoadingResource* resource, bool keepCPUData,
                         bool forceCPURelease) override {
        Buffer* buffer = DynamicCast<Buffer>(resource);
        kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
        if (buffer == nullptr || renderer == nullptr) {
            return true;
        }
        // The GL side goes first, then the two flags decide what happens to the CPU copy. There
        // are no chunks, so one call finishes the request.
        release(*renderer, buffer->getBindable());
        ReleaseResidentData(buffer, keepCPUData, forceCPURelease);
        return true;
    }
    // Fixed result: a missing buffer or renderer also ends as success, because there was nothing
    // to release through this request.
    ReturnCode getReturnCode() const override { return kxDynamicLoadingResourceHandler::RC_Success; }

private:
    // Only declared in the template, because the renderer has a separate release method per buffer
    // kind. Another Buffer type would need its own specialization, or linking fails.
    static void release(kxGLRenderer& renderer, kxBindable* bindable);
};

// A real class and not an alias, so that it matches the forward declaration that the load request
// relies on. The vertex variant below is a class for the same reason.
class kxIndexBufferGPUDeleteRequest
    : public BufferGPUDeleteRequest<kxIndexBuffer, kxIndexBufferGPULoadRequest> {
    using BufferGPUDeleteRequest::BufferGPUDeleteRequest;
};
class kxVertexBufferGPUDeleteRequest
    : public BufferGPUDeleteRequest<kxVertexBuffer, kxVertexBufferGPULoadRequest> {
    using BufferGPUDeleteRequest::BufferGPUDeleteRequest;
};

template <>
void BufferGPUDeleteRequest<kxIndexBuffer, kxIndexBufferGPULoadRequest>::release(kxGLRenderer& renderer,
                                                                                 kxBindable* bindable) {
    renderer.releaseIBuffer(bindable);
}
template <>
void BufferGPUDeleteRequest<kxVertexBuffer, kxVertexBufferGPULoadRequest>::release(kxGLRenderer& renderer,
                                                                                   kxBindable* bindable) {
    renderer.releaseVBuffer(bindable);
}

// --- textures --------------------------------------------------------------------------------

class kxTextureGPULoadRequest : public kxRequestInterfaceForDynamicResource {
public:
    // Takes ownership of the image request, which must not be null since the other methods use it
    // unchecked. The settings go into the request's own textureHandler, as textureLoadFromResource
    // passes a local handler that is gone once it returns.
    kxTextureGPULoadRequest(uint64_t id, kxResourceRequestClientInterface* requestClient,
                            std::unique_ptr<kxRequestInterfaceForDynamicResource> image,
                            const kxTextureHandler& handler)
        : kxRequestInterfaceForDynamicResource(requestClient, kGPUPolicy), imageRequest(std::move(image)) {
        resourceId = id;
        textureHandler.setTextureHandler(handler);
    }
    int getRelationWith(const kxRequestInterface* other) const override {
        return relation<kxTextureGPULoadRequest, kxTextureGPUDeleteRequest>(other);
    }
    // The CPU half of a texture is the loading of its image, so the work, its memory estimate and
    // the return code all come from imageRequest.
    void execute(kxRC_WorkingThreadContext* context) override { imageRequest->execute(context); }
    int64_t getThreadCPUMemoryAllocation() const override {
        return imageRequest->getThreadCPUMemoryAllocation();
    }
    bool mainthread_execute() override { return processResource(findResource(), false, false); }
    bool processResource(kxDynamicLoadingResource* resource, bool keepCPUData, bool forceCPURelease) override;
    ReturnCode getReturnCode() const override { return imageRequest->getReturnCode(); }

private:
    // The levels of a mip-map image request, each of the base level's format and of the size the
    // request reports; a level that differs would be read past its pixels, so nothing is uploaded.
    void uploadManualLevels(kxGLRenderer* renderer, kxTexture* texture, unsigned& name);

    std::unique_ptr<kxRequestInterfaceForDynamicResource> imageRequest;  // never null
    kxTextureHandler textureHandler;
};

// Leaves name at 0 when it gives up, which is how processResource learns that there is nothing to
// bind.
void kxTextureGPULoadRequest::uploadManualLevels(kxGLRenderer* renderer, kxTexture* texture, unsigned& name) {
    const kxMipMapImageCPULoadRequest* levels =
        dynamic_cast<const kxMipMapImageCPULoadRequest*>(imageRequest.get());
    // The cast fails when the image request is not a mip-map one; a mip-map request without data
    // or levels ends here too.
    if (levels == nullptr || levels->getDatas() == nullptr || levels->getNbMipMaps() == 0) {
        return;
    }
    const kxTextureHandler& h = textureHandler;
    const int* bounds = levels->getTexBounds();
    const kxMipMapImage* chain = DynamicCast<kxMipMapImage>(texture->GetImage());
    if (chain != nullptr) {
        // Level 0 is the chain image itself, and the stored mip-maps start at level 1: with three
        // levels the loop checks chain, getMipMapImage(0) and getMipMapImage(1). The bounds hold
        // three values per level, so level 1 has its width at index 3 and its height at index 4.
        for (int level = 0; level < levels->getNbMipMaps(); ++level) {
            const kxImage* image = level == 0 ? chain : chain->getMipMapImage(level - 1);
            if (image == nullptr || int(image->GetFormat()) != h.imageFormat ||
                image->GetWidth() != bounds[3 * level] || image->GetHeight() != bounds[3 * level + 1]) {
                KX_LOG_CRITICAL("gl")
                    << "Fail to upload the mip-map levels of texture " << texture->getResourceId()
                    << ": level " << level << " does not match the base level's format";
                return;
            }
        }
    }
    renderer->onLoad2DTextureWithManualMipMaping(name, h.imageFormat, levels->getDatas(),
                                                 levels->getNbMipMaps(), bounds, 2, h.maxMipLevel,
                                                 h.anisotropy, h.borderColor, h.wraps, h.filter);
}

// Uploads the whole texture in one call and returns true on all paths, unlike the chunked buffer
// loads. Dimension and mip-map mode come from textureHandler, not from the texture itself.
bool kxTextureGPULoadRequest::processResource(kxDynamicLoadingResource* resource, bool keepCPUData,
                                              bool forceCPURelease) {
    kxTexture* texture = DynamicCast<kxTexture>(resource);
    // An early exit here or at the renderer test below also skips the image request, so the
    // image's CPU data is left as it was.
    if (texture == nullptr || texture->hasGPUData()) {
        return true;
    }
    kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
    if (renderer == nullptr) {
        return true;
    }
    const kxTextureHandler& h = textureHandler;
    // The pixels are borrowed from the image request and stay null if it is of another type. The
    // branches that use data test it first, and manual mip-mapping fetches its own level pointers
    // instead.
    const kxImageCPULoadRequest* image = dynamic_cast<const kxImageCPULoadRequest*>(imageRequest.get());
    const void* data = image != nullptr ? image->getData() : nullptr;
    unsigned name = 0;
    if (h.dimension == 2) {
        // Mode 1 takes the levels supplied with the image, mode 2 has the mip-maps made from the
        // base level, and mode 0 uploads without mip-maps. Another mode uploads nothing and leaves
        // name at 0.
        if (h.mipMapMode == 1) {
            uploadManualLevels(renderer, texture, name);
        } else if ((h.mipMapMode == 0 || h.mipMapMode == 2) && data != nullptr) {
            if (h.mipMapMode == 2) {
                renderer->onLoad2DTextureWithAutomaticMipMaping(name, h.imageFormat, data, h.bounds, 2,
                                                                h.maxMipLevel, h.anisotropy, h.borderColor,
                                                                h.wraps, h.filter);
            } else {
                renderer->onLoad2DTextureWithoutMipMaping(name, h.imageFormat, data, h.bounds, 2,
                                                          h.maxMipLevel, h.anisotropy, h.borderColor, h.wraps,
                                                          h.filter);
            }
        }
    } else if (h.dimension == 1 || h.dimension == 3) {
        if (data != nullptr) {
            renderer->onLoad1D3DTexture(name, h.imageFormat, data, h.bounds, h.dimension, h.maxMipLevel,
                                        h.anisotropy, h.borderColor, h.wraps, h.filter);
        }
    } else {
        KX_LOG_DEBUG(nullptr) << "texture dimension not supported";
    }
    // A name of 0 means that no texture was created, so the resource stays without GPU data.
    if (name != 0) {
        texture->setGPUBinding(&kxGLRenderer::ReleaseTexture, new kxResourceIdentifier(name));
    }
    // Has to follow the upload, because data points at pixels held by the image request, and this
    // call settles what becomes of them. It also runs when nothing was uploaded.
    imageRequest->processResource(texture->GetImage(), keepCPUData, forceCPURelease);
    return true;
}

// Releases the GL texture and then lets the owned image request deal with the CPU copy of the
// image, following the same two flags.
class kxTextureGPUDeleteRequest : public kxRequestInterfaceForDynamicResource {
public:
    kxTextureGPUDeleteRequest(uint64_t id, kxResourceRequestClientInterface* requestClient,
                              std::unique_ptr<kxRequestInterfaceForDynamicResource> image)
        : kxRequestInterfaceForDynamicResource(requestClient, kGPUPolicy), imageRequest(std::move(image)) {
        resourceId = id;
        requestFlags = kDeleteFlags;
    }
    int getRelationWith(const kxRequestInterface* other) const override {
        return relation<kxTextureGPUDeleteRequest, kxTextureGPULoadRequest>(other);
    }
    bool mainthread_execute() override { return processResource(findResource(), false, false); }
    bool processResource(kxDynamicLoadingResource* resource, bool keepCPUData,
                         bool forceCPURelease) override {
        kxTexture* texture = DynamicCast<kxTexture>(resource);
        kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
        if (texture == nullptr || renderer == nullptr) {
            return true;
        }
        // Textures are released by their physical id, whereas the buffer deletes pass the bindable
        // to the renderer.
        renderer->releaseTexture(texture->getPhysicalTextureId());
        imageRequest->processResource(texture->GetImage(), keepCPUData, forceCPURelease);
        return true;
    }
    ReturnCode getReturnCode() const override { return imageRequest->getReturnCode(); }

private:
    std::unique_ptr<kxRequestInterfaceForDynamicResource> imageRequest;  // never null
};

// --- builders --------------------------------------------------------------------------------

template <class Load>
kxRequestInterfaceForDynamicResource* bufferLoadFromId(uint64_t id, kxResourceRequestClientInterface* client,
                                                       const kxDynamicLoadingResourceHandler* handler) {
    // Uses the constructor inherited from the CPU load request; no resource object is needed yet,
    // as mainthread_execute looks it up by id.
    return new Load(id, client, handler);
}
template <class Delete>
kxRequestInterfaceForDynamicResource* bufferDeleteFromId(uint64_t id,
                                                         kxResourceRequestClientInterface* client,
                                                         const kxDynamicLoadingResourceHandler*) {
    // Deleting a buffer needs no settings. The unnamed handler parameter keeps the signature equal
    // to textureDeleteFromId, which is registered in the same position.
    return new Delete(id, client);
}
template <class Buffer, class Load>
kxRequestInterfaceForDynamicResource* bufferLoadFromResource(kxDynamicLoadingResource* resource,
                                                             kxResourceRequestClientInterface* client) {
    // A resource of another type gives null and no request. The load is built on the resource
    // itself, whereas the delete below keeps just its id.
    return DynamicCast<Buffer>(resource) != nullptr ? new Load(resource, client) : nullptr;
}
template <class Buffer, class Delete>
kxRequestInterfaceForDynamicResource* bufferDeleteFromResource(kxDynamicLoadingResource* resource,
                                                               kxResourceRequestClientInterface* client) {
    return DynamicCast<Buffer>(resource) != nullptr ? new Delete(resource->getResourceId(), client) : nullptr;
}

// Checks the type at run time before the static_cast. A null handler or one of another kind gives
// null, which the texture builders pass on as a refusal.
const kxTextureHandler* asTextureHandler(const kxDynamicLoadingResourceHandler* handler) {
    return handler != nullptr && handler->GetType().IsDerived(kxTextureHandler::TYPE)
               ? static_cast<const kxTextureHandler*>(handler)
               : nullptr;
}

kxRequestInterfaceForDynamicResource* textureLoadFromId(uint64_t id, kxResourceRequestClientInterface* client,
                                                        const kxDynamicLoadingResourceHandler* handler) {
    const kxTextureHandler* texture = asTextureHandler(handler);
    if (texture == nullptr) {
        return nullptr;
    }
    std::unique_ptr<kxRequestInterfaceForDynamicResource> image;
    // The image request is built without an image resource, since an id and a handler are all that
    // is known here.
    if (texture->mipMapMode == 1) {
        // The levels come with the image: its mip-map request reads them all.
        kxMipMapImageCPULoadRequest* levels = new kxMipMapImageCPULoadRequest(nullptr, client);
        levels->setHandler(&texture->imageHandler);
        image.reset(levels);
    } else {
        image.reset(kxDynamicLoadingResource::CreateCPULoadRequest(nullptr, client, &texture->imageHandler));
    }
    // CreateCPULoadRequest may yield no request; refusing here keeps the rule that imageRequest is
    // never null.
    return image ? new kxTextureGPULoadRequest(id, client, std::move(image), *texture) : nullptr;
}

kxRequestInterfaceForDynamicResource* textureDeleteFromId(uint64_t id,
                                                          kxResourceRequestClientInterface* client,
                                                          const kxDynamicLoadingResourceHandler* handler) {
    const kxTextureHandler* texture = asTextureHandler(handler);
    if (texture == nullptr) {
        return nullptr;
    }
    // The kind of image request follows from the imageHandler inside the texture handler, so a
    // handler of another type cannot be served.
    std::unique_ptr<kxRequestInterfaceForDynamicResource> image(
        kxDynamicLoadingResource::CreateCPUDeleteRequest(nullptr, client, &texture->imageHandler));
    return image ? new kxTextureGPUDeleteRequest(id, client, std::move(image)) : nullptr;
}

kxRequestInterfaceForDynamicResource* textureLoadFromResource(kxDynamicLoadingResource* resource,
                                                              kxResourceRequestClientInterface* client) {
    kxTexture* texture = DynamicCast<kxTexture>(resource);
    // A texture without an image is refused, because the request would have no CPU half to forward
    // to.
    if (texture == nullptr || texture->GetImage() == nullptr) {
        return nullptr;
    }
    std::unique_ptr<kxRequestInterfaceForDynamicResource> image;
    // Both conditions count: mode 1 with an image that is not a mip-map image gets the ordinary
    // image request.
    if (texture->mipMapMode == 1 && DynamicCast<kxMipMapImage>(texture->GetImage()) != nullptr) {
        image.reset(new kxMipMapImageCPULoadRequest(texture->GetImage(), client));
    } else {
        image.reset(kxDynamicLoadingResource::CreateCPULoadRequest(texture->GetImage(), client));
    }
    if (!image) {
        return nullptr;
    }
    // Collects the texture's current settings, because processResource reads format, bounds and
    // sampling values from the request's handler.
    kxTextureHandler handler;
    handler.setTextureHandler(texture);
    return new kxTextureGPULoadRequest(texture->getResourceId(), client, std::move(image), handler);
}

kxRequestInterfaceForDynamicResource* textureDeleteFromResource(kxDynamicLoadingResource* resource,
                                                                kxResourceRequestClientInterface* client) {
    kxTexture* texture = DynamicCast<kxTexture>(resource);
    if (texture == nullptr || texture->GetImage() == nullptr) {
        return nullptr;
    }
    // Built from the texture's present image, while the texture itself is remembered by id and
    // looked up again when the request runs.
    std::unique_ptr<kxRequestInterfaceForDynamicResource> image(
        kxDynamicLoadingResource::CreateCPUDeleteRequest(texture->GetImage(), client));
    return image ? new kxTextureGPUDeleteRequest(texture->getResourceId(), client, std::move(image))
                 : nullptr;
}

}  // namespace

// The order is load from id, delete from id, load from resource, delete from resource. The load
// and delete builders of a pair have the same type, so swapping them would still compile.
void registerIndexBufferGPURequestBuilders() {
    kxDynamicLoadingResource::RegisterGPURequestBuilder(
        kxIndexBuffer::GetResourceHandlerType(), &bufferLoadFromId<kxIndexBufferGPULoadRequest>,
        &bufferDeleteFromId<kxIndexBufferGPUDeleteRequest>,
        &bufferLoadFromResource<kxIndexBuffer, kxIndexBufferGPULoadRequest>,
        &bufferDeleteFromResource<kxIndexBuffer, kxIndexBufferGPUDeleteRequest>);
}

void registerVertexBufferGPURequestBuilders() {
    kxDynamicLoadingResource::RegisterGPURequestBuilder(
        kxVertexBuffer::GetResourceHandlerType(), &bufferLoadFromId<kxVertexBufferGPULoadRequest>,
        &bufferDeleteFromId<kxVertexBufferGPUDeleteRequest>,
        &bufferLoadFromResource<kxVertexBuffer, kxVertexBufferGPULoadRequest>,
        &bufferDeleteFromResource<kxVertexBuffer, kxVertexBufferGPUDeleteRequest>);
}

// Textures have their own builder functions in the same order, as they must also create the image
// request.
void registerTextureGPURequestBuilders() {
    kxDynamicLoadingResource::RegisterGPURequestBuilder(kxTexture::GetResourceHandlerType(),
                                                        &textureLoadFromId, &textureDeleteFromId,
                                                        &textureLoadFromResource, &textureDeleteFromResource);
}

}  // namespace kx
