/*
 * Turns load and delete orders for a cube texture into one request that drives a CPU request per
 * face. A load request prepares its handler and face requests when built, fills the faces' buffers
 * in execute, and then passes those buffers to the renderer in processResource, so the calls must
 * come in that order. A delete request has nothing to do in execute and works entirely in
 * processResource. Both find their texture again through findResource when mainthread_execute
 * runs, and both report the faces' outcome as their own return code. The builder functions at the
 * end are the way in from outside.
 */
#include "rendering/kxCubeTextureRequests.h"

#include <vector>

#include "kxSceneGraph/kxCPURequests.h"
#include "kxSceneGraph/kxCubeTexture.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "rendering/kxGLRenderer.h"

namespace kx {

namespace {

using ReturnCode = kxDynamicLoadingResourceHandler::ReturnCode;
const kxRequestInterface::SchedulingPolicy kGPUPolicy{{0, 1}};
const uint32_t kDeleteFlags = 10;
constexpr int kFaces = kxCubeTexture::kFaceCount;

class kxCubeTextureGPULoadRequest;
class kxCubeTextureGPUDeleteRequest;

// Compares request types only, not resource identifiers: 4 for the same kind, 1 for the opposite
// kind, 8 for anything else. A null pointer fails both casts and also gives 8.
template <class Self, class Opposite>
int relation(const kxRequestInterface* other) {
    if (dynamic_cast<const Self*>(other) != nullptr) {
        return 4;
    }
    return dynamic_cast<const Opposite*>(other) != nullptr ? 1 : 8;
}

// The first non-zero code of the face requests, in face order.
template <class Face>
ReturnCode firstFaceCode(const Face (&faces)[kFaces]) {
    for (const Face& face : faces) {
        const ReturnCode code = face.getReturnCode();
        // If faces 2 and 4 both failed, the code of face 2 is returned and that of face 4 stays
        // hidden.
        if (code != kxDynamicLoadingResourceHandler::RC_Success) {
            return code;
        }
    }
    return kxDynamicLoadingResourceHandler::RC_Success;
}

class kxCubeTextureGPULoadRequest : public kxRequestInterfaceForDynamicResource {
public:
    // From an identifier: the face requests read the face handlers of the request's own copy, so
    // the given handler need not outlive the call.
    kxCubeTextureGPULoadRequest(uint64_t id, kxResourceRequestClientInterface* requestClient,
                                const kxDynamicLoadingResourceHandler* given)
        : kxRequestInterfaceForDynamicResource(requestClient, kGPUPolicy) {
        resourceId = id;
        const kxCubeTextureHandler* cube = dynamic_cast<const kxCubeTextureHandler*>(given);
        // The copy has to precede the loop, which passes on addresses inside handler. A null
        // handler or one of another type leaves handler as constructed and the face requests
        // without a handler, though they still get their client.
        if (cube != nullptr) {
            handler.setCubeTextureHandler(*cube);
        }
        for (int i = 0; i < kFaces; ++i) {
            faceRequests[i].client = requestClient;
            if (cube != nullptr) {
                faceRequests[i].setHandler(&handler.faceHandlers[i]);
            }
        }
    }
    // Reads the description from the live texture instead of a handler. The resource is
    // dereferenced at once, so it must not be null; loadFromResource filters that case.
    kxCubeTextureGPULoadRequest(kxDynamicLoadingResource* resource,
                                kxResourceRequestClientInterface* requestClient)
        : kxRequestInterfaceForDynamicResource(requestClient, kGPUPolicy) {
        resourceId = resource->getResourceId();
        kxCubeTexture* texture = DynamicCast<kxCubeTexture>(resource);
        if (texture != nullptr) {
            handler.setCubeTextureHandler(texture);
        }
        for (int i = 0; i < kFaces; ++i) {
            faceRequests[i].client = requestClient;
            kxImage* face = texture != nullptr ? texture->editCubeImage(i) : nullptr;
            // A face that is missing or is not a mip-mapped image gets no handler, while the other
            // faces are still prepared.
            if (DynamicCast<kxMipMapImage>(face) != nullptr) {
                faceRequests[i].setHandler(static_cast<kxDynamicLoadingResource*>(face));
            }
        }
    }

    void execute(kxRC_WorkingThreadContext* context) override {
        // Every face is executed even when an earlier one fails; the result is only looked at
        // later, through getReturnCode.
        for (kxMipMapImageCPULoadRequest& face : faceRequests) {
            face.execute(context);
        }
    }
    int getRelationWith(const kxRequestInterface* other) const override {
        return relation<kxCubeTextureGPULoadRequest, kxCubeTextureGPUDeleteRequest>(other);
    }
    int64_t getThreadCPUMemoryAllocation() const override { return handler.memorySize; }
    void cancel() override {}
    bool mainthread_execute() override {
        processResource(findResource(), false, false);
        return true;
    }
    bool processResource(kxDynamicLoadingResource* resource, bool keepCPUData, bool forceCPURelease) override;
    ReturnCode getReturnCode() const override { return firstFaceCode(faceRequests); }

private:
    // Uploads the faces; the new GL name, 0 when nothing was uploaded.
    unsigned upload(kxGLRenderer& renderer, const kxCubeTexture& texture);

    kxMipMapImageCPULoadRequest faceRequests[kFaces];
    kxCubeTextureHandler handler;
};

// Gives up with 0 before any GL call unless all faces can supply the base and n further levels.
// The level sizes are taken from face 0 alone and apply to all faces.
unsigned kxCubeTextureGPULoadRequest::upload(kxGLRenderer& renderer, const kxCubeTexture& texture) {
    const int n = handler.mipLevels;
    const kxMipMapImage* face0 = DynamicCast<kxMipMapImage>(texture.getCubeImage(0));
    // This check keeps the getMipMapImage calls below within the levels that face 0 has.
    if (face0 == nullptr || face0->getMipMapCount() < n) {
        return 0;
    }
    // Holds width, height and depth 1 per level, base first. With n = 2 and square levels of 256,
    // 128 and 64 it becomes 256, 256, 1, 128, 128, 1, 64, 64, 1.
    std::vector<int> bounds;
    bounds.reserve(size_t(3 * (n + 1)));
    for (int level = 0; level <= n; ++level) {
        // The image's own level list leaves out the base, so level 1 is found at index 0.
        const kxImage* image = level == 0 ? face0 : face0->getMipMapImage(level - 1);
        bounds.insert(bounds.end(), {image->GetWidth(), image->GetHeight(), 1});
    }
    unsigned char** faces[kFaces];
    for (int i = 0; i < kFaces; ++i) {
        // Every face must carry the base and the n levels the texture samples down to.
        faces[i] = faceRequests[i].getDatas();
        // getNbMipMaps includes the base, unlike getMipMapCount above: for n = 2 this asks for 3
        // levels where the earlier check asked for 2.
        if (faces[i] == nullptr || faceRequests[i].getNbMipMaps() < n + 1) {
            return 0;
        }
    }
    unsigned name = 0;
    // The renderer writes the new texture's name into name. It is given both the number of levels,
    // n + 1, and the deepest level's index, n.
    renderer.onLoadCubeTexture(name, handler.imageFormat, faces, n + 1, bounds.data(), handler.dimension, n,
                               handler.anisotropy, handler.borderColor, handler.wraps, handler.filter);
    return name;
}

bool kxCubeTextureGPULoadRequest::processResource(kxDynamicLoadingResource* resource, bool keepCPUData,
                                                  bool forceCPURelease) {
    kxCubeTexture* texture = DynamicCast<kxCubeTexture>(resource);
    // A texture that already has GPU data is left alone, since another upload would bind a second
    // name over the first. The face requests are not processed in that case.
    if (texture == nullptr || texture->hasGPUData()) {
        return true;
    }
    kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
    if (renderer == nullptr) {
        return true;
    }
    // The upload reads the buffers held by the face requests, so it runs before the loop below
    // passes those requests on to their images.
    const unsigned name = upload(*renderer, *texture);
    if (name != 0) {
        texture->setGPUBinding(&kxGLRenderer::ReleaseTexture, new kxResourceIdentifier(name));
    }
    // Runs even when the upload gave 0, so the faces' CPU side is dealt with whether or not a
    // binding was set.
    for (int i = 0; i < kFaces; ++i) {
        faceRequests[i].processResource(texture->editCubeImage(i), keepCPUData, forceCPURelease);
    }
    return true;
}

// Keeps only an identifier and no pointer to the texture, which is looked up when the request runs
// on the main thread.
class kxCubeTextureGPUDeleteRequest : public kxRequestInterfaceForDynamicResource {
public:
    kxCubeTextureGPUDeleteRequest(uint64_t id, kxResourceRequestClientInterface* requestClient)
        : kxRequestInterfaceForDynamicResource(requestClient, kGPUPolicy) {
        resourceId = id;
        requestFlags = kDeleteFlags;
        for (kxMipMapImageCPUDeleteRequest& face : faceRequests) {
            face.client = requestClient;
            // The face requests need no identifier of their own because processResource hands them
            // their images directly.
            face.resourceId = 0;
        }
    }

    void execute(kxRC_WorkingThreadContext*) override {}
    int getRelationWith(const kxRequestInterface* other) const override {
        return relation<kxCubeTextureGPUDeleteRequest, kxCubeTextureGPULoadRequest>(other);
    }
    void cancel() override {}
    bool mainthread_execute() override {
        processResource(findResource(), false, false);
        return true;
    }
    bool processResource(kxDynamicLoadingResource* resource, bool keepCPUData,
                         bool forceCPURelease) override {
        kxHardwareRendererInterface* renderer = kxRendererInterface::GetHardwareRenderer();
        // Without a resource or a renderer the request still counts as finished, and the face
        // requests are not touched.
        if (resource == nullptr || renderer == nullptr) {
            return true;
        }
        renderer->releaseTexture(resource->getBindable());
        // The release above works on any resource, but only a cube texture has faces to offer; for
        // another type each face request receives null.
        kxCubeTexture* texture = DynamicCast<kxCubeTexture>(resource);
        for (int i = 0; i < kFaces; ++i) {
            faceRequests[i].processResource(texture != nullptr ? texture->editCubeImage(i) : nullptr,
                                            keepCPUData, forceCPURelease);
        }
        return true;
    }
    ReturnCode getReturnCode() const override { return firstFaceCode(faceRequests); }

private:
    kxMipMapImageCPUDeleteRequest faceRequests[kFaces];
};

kxRequestInterfaceForDynamicResource* loadFromId(uint64_t id, kxResourceRequestClientInterface* client,
                                                 const kxDynamicLoadingResourceHandler* handler) {
    return new kxCubeTextureGPULoadRequest(id, client, handler);
}

// The handler goes unused, as a delete needs nothing beyond the identifier.
kxRequestInterfaceForDynamicResource* deleteFromId(uint64_t id, kxResourceRequestClientInterface* client,
                                                   const kxDynamicLoadingResourceHandler*) {
    return new kxCubeTextureGPUDeleteRequest(id, client);
}

kxRequestInterfaceForDynamicResource* loadFromResource(kxDynamicLoadingResource* resource,
                                                       kxResourceRequestClientInterface* client) {
    return resource != nullptr ? new kxCubeTextureGPULoadRequest(resource, client) : nullptr;
}

// Reduces the resource to its identifier, so the result is the same kind of request as from
// deleteFromId. Null in gives null out.
kxRequestInterfaceForDynamicResource* deleteFromResource(kxDynamicLoadingResource* resource,
                                                         kxResourceRequestClientInterface* client) {
    return resource != nullptr ? new kxCubeTextureGPUDeleteRequest(resource->getResourceId(), client)
                               : nullptr;
}

}  // namespace

void registerCubeTextureGPURequestBuilders() {
    // The argument order matters: the two identifier builders share one signature, as do the two
    // resource builders, so swapping load and delete would still compile.
    kxDynamicLoadingResource::RegisterGPURequestBuilder(kxCubeTexture::GetResourceHandlerType(), &loadFromId,
                                                        &deleteFromId, &loadFromResource,
                                                        &deleteFromResource);
}

}  // namespace kx
