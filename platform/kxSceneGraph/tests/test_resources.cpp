// Renderer registry, bindables, the request builder registry and the CPU requests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "kxSceneGraph/kxCPURequests.h"
#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSceneGraph/kxTexture.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace {

int sReleases = 0;
bool countRelease(kx::kxBindable* bindable) {
    ++sReleases;
    while (kx::kxResourceIdentifier* identifier = bindable->getCurrentIdentifier()) {
        bindable->forgetIdentifier(identifier);
        delete identifier;
    }
    return true;
}

struct Client : kx::kxCoreResourceRequestInterface {
    kx::kxDynamicLoadingResource* resource = nullptr;
    kx::kxDynamicLoadingResource* getDynamicResourceFromID(uint64_t id, bool) override {
        return resource != nullptr && resource->getResourceId() == id ? resource : nullptr;
    }
};

kx::kxRequestInterfaceForDynamicResource* fakeLoad(kx::kxDynamicLoadingResource* resource,
                                                   kx::kxResourceRequestClientInterface* client) {
    return new kx::kxCPUDeleteRequest(resource->getResourceId(), client);
}

}  // namespace

TEST(DynamicResources, BindablesReleaseThroughTheirFunction) {
    sReleases = 0;
    {
        kx::kxPointer<kx::kxIndexBuffer> buffer(new kx::kxIndexBuffer(3));
        EXPECT_FALSE(buffer->hasGPUData());
        buffer->setGPUBinding(&countRelease, new kx::kxResourceIdentifier(5));
        buffer->setGPUBinding(&countRelease, new kx::kxResourceIdentifier(6));
        EXPECT_TRUE(buffer->hasGPUData());
        EXPECT_EQ(buffer->getBindable()->getCurrentIdentifier()->glName, 5u);
    }
    EXPECT_EQ(sReleases, 1);  // the destructor released the bound names once
    kx::kxTexture texture;
    texture.setGPUBinding(&countRelease, new kx::kxResourceIdentifier(9));
    EXPECT_EQ(texture.getGLName(), 9u);
    EXPECT_EQ(texture.getBindable(), texture.getPhysicalTextureId());
    EXPECT_EQ(kx::kxRendererInterface::GetHardwareRenderer(), nullptr);
    EXPECT_FALSE(kx::kxRendererInterface::InitializeRenderer());
}

TEST(DynamicResources, BuilderRegistryAndCPURequests) {
    kx::kxPointer<kx::kxImage> image(new kx::kxImage(kx::kxImage::IT_RGB888, 2, 1));
    ASSERT_TRUE(image->AllocateData());
    // Nothing registered for images: no GPU request.
    EXPECT_EQ(kx::kxDynamicLoadingResource::CreateGPULoadRequest(image, nullptr), nullptr);
    kx::kxDynamicLoadingResource::RegisterGPURequestBuilder(kx::kxImage::GetResourceHandlerType(), nullptr,
                                                            nullptr, &fakeLoad, nullptr);
    std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> registered(
        kx::kxDynamicLoadingResource::CreateGPULoadRequest(image, nullptr));
    EXPECT_NE(registered, nullptr);
    EXPECT_EQ(kx::kxDynamicLoadingResource::CreateGPUDeleteRequest(image, nullptr), nullptr);

    // CPU loads by resource and by identifier (on a worker thread).
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    kx::kxPointer<kx::kxVertexBuffer> vertices(new kx::kxVertexBuffer(layout, 2));
    kx::kxPointer<kx::kxIndexBuffer> indices(new kx::kxIndexBuffer(4, kx::kxIndexBuffer::IBT_16BIT));
    Client client;
    struct Case {
        kx::kxDynamicLoadingResource* resource;
        int64_t memory;  // the request's own CPU allocation
    };
    const Case cases[] = {{vertices, 0}, {indices, 8}, {image, 0}};
    for (const Case& c : cases) {
        std::unique_ptr<kx::kxDynamicLoadingResourceHandler> handler(c.resource->createHandler());
        EXPECT_EQ(handler->resourceId, c.resource->getResourceId());
        client.resource = c.resource;
        std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> byId(
            kx::kxDynamicLoadingResource::CreateCPULoadRequest(nullptr, &client, handler.get()));
        ASSERT_TRUE(byId);
        std::thread worker([&] { byId->execute(nullptr); });
        worker.join();
        EXPECT_EQ(byId->getReturnCode(), kx::kxDynamicLoadingResourceHandler::RC_Success);
        EXPECT_EQ(byId->getThreadCPUMemoryAllocation(), c.memory);
        client.resource = nullptr;
        std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> missing(
            kx::kxDynamicLoadingResource::CreateCPULoadRequest(nullptr, &client, handler.get()));
        missing->execute(nullptr);
        EXPECT_EQ(missing->getReturnCode(), kx::kxDynamicLoadingResourceHandler::RC_NotFound);
    }
    // A freed CPU copy: no data to load; Save refuses, Equals and Clone stay safe.
    indices->freeResidentData();
    std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> empty(
        kx::kxDynamicLoadingResource::CreateCPULoadRequest(indices, nullptr));
    empty->execute(nullptr);
    EXPECT_EQ(empty->getReturnCode(), kx::kxDynamicLoadingResourceHandler::RC_NoData);
    kx::kxRttiInterface* copy = nullptr;
    EXPECT_TRUE(indices->Clone(copy));
    EXPECT_TRUE(indices->Equals(copy));
    delete copy;

    // CPU deletes free re-readable data, or any when forced.
    kx::kxCPUDeleteRequest drop(image->getResourceId(), nullptr);
    EXPECT_TRUE(drop.processResource(image, false, false));
    EXPECT_NE(image->GetData(), nullptr);
    EXPECT_TRUE(drop.processResource(image, true, true));
    EXPECT_NE(image->GetData(), nullptr);
    image->setResourceFilePath("/data/image.png");
    EXPECT_TRUE(drop.processResource(image, false, false));
    EXPECT_EQ(image->GetData(), nullptr);
    EXPECT_TRUE(drop.processResource(vertices, false, true));
    EXPECT_FALSE(vertices->hasResidentData());
}
