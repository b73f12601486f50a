// Renderer registry, bindables, the request builder registry and the CPU requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxBufferAllocation.h"
#include "kxSceneGraph/kxCPURequests.h"
#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSceneGraph/kxSceneContent.h"
#include "kxSceneGraph/kxTexture.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

// The release function is a plain function pointer and cannot carry state, so the count is global.
// The test that reads it resets it first.
int sReleases = 0;
// Counts calls, not identifiers: two bound names released in one call add 1. Each identifier has
// to be forgotten before it is deleted, otherwise the bindable would go on returning the dead
// pointer and the loop would not end.
bool countRelease(kx::kxBindable* bindable) {
    ++sReleases;
    while (kx::kxResourceIdentifier* identifier = bindable->getCurrentIdentifier()) {
        bindable->forgetIdentifier(identifier);
        delete identifier;
    }
    return true;
}

// Knows at most one resource. With resource set to null, every id is unknown, which gives the
// not-found case.
struct Client : kx::kxCoreResourceRequestInterface {
    kx::kxDynamicLoadingResource* resource = nullptr;
    kx::kxDynamicLoadingResource* getDynamicResourceFromID(uint64_t id, bool) override {
        return resource != nullptr && resource->getResourceId() == id ? resource : nullptr;
    }
};

// The registry test needs just a non-null request from the builder, so a CPU delete request will
// do and no renderer is involved.
kx::kxRequestInterfaceForDynamicResource* fakeLoad(kx::kxDynamicLoadingResource* resource,
                                                   kx::kxResourceRequestClientInterface* client) {
    return new kx::kxCPUDeleteRequest(resource->getResourceId(), client);
}

// Fills and frees a block of bytes: the allocator may hand the same memory out again.
void leaveDirtyMemory(size_t bytes) {
    for (int round = 0; round < 2; ++round) {
        std::unique_ptr<unsigned char[]> block(new unsigned char[bytes]);
        std::memset(block.get(), 0xab, bytes);
        // The volatile read keeps the compiler from dropping a fill whose block is freed right
        // after it.
        volatile unsigned char seen = block[bytes / 2];
        (void)seen;
    }
}

}  // namespace

TEST(DynamicResources, BindablesReleaseThroughTheirFunction) {
    sReleases = 0;
    {
        kx::kxPointer<kx::kxIndexBuffer> buffer(new kx::kxIndexBuffer(3));
        EXPECT_FALSE(buffer->hasGPUData());
        buffer->setGPUBinding(&countRelease, new kx::kxResourceIdentifier(5));
        // A second binding does not replace the first: the current identifier remains the one with
        // name 5. Both are deleted in the single release call counted below.
        buffer->setGPUBinding(&countRelease, new kx::kxResourceIdentifier(6));
        EXPECT_TRUE(buffer->hasGPUData());
        EXPECT_EQ(buffer->getBindable()->getCurrentIdentifier()->glName, 5u);
    }
    EXPECT_EQ(sReleases, 1);  // the destructor released the bound names once
    kx::kxTexture texture;
    texture.setGPUBinding(&countRelease, new kx::kxResourceIdentifier(9));
    EXPECT_EQ(texture.getGLName(), 9u);
    // For a texture the bindable and the physical texture id are the same object.
    EXPECT_EQ(texture.getBindable(), texture.getPhysicalTextureId());
    // No hardware renderer exists in this test program, and initializing without one reports
    // false.
    EXPECT_EQ(kx::kxRendererInterface::GetHardwareRenderer(), nullptr);
    EXPECT_FALSE(kx::kxRendererInterface::InitializeRenderer());
}

TEST(DynamicResources, BuilderRegistryAndCPURequests) {
    kx::kxPointer<kx::kxImage> image(new kx::kxImage(kx::kxImage::IT_RGB888, 2, 1));
    ASSERT_TRUE(image->AllocateData());
    // Nothing registered for images: no GPU request.
    EXPECT_EQ(kx::kxDynamicLoadingResource::CreateGPULoadRequest(image, nullptr), nullptr);
    // Only the load builder is given. The delete builder stays null, so the delete request below
    // is still null although the type is now registered. The check for an unregistered type has to
    // come before this call.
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
    // Four 16-bit indices take 4 * 2 = 8 bytes, the allocation expected for this buffer in the
    // table below.
    kx::kxPointer<kx::kxIndexBuffer> indices(new kx::kxIndexBuffer(4, kx::kxIndexBuffer::IBT_16BIT));
    Client client;
    struct Case {
        kx::kxDynamicLoadingResource* resource;
        int64_t memory;  // the request's own CPU allocation
    };
    const Case cases[] = {{vertices, 0}, {indices, 8}, {image, 0}};
    for (const Case& c : cases) {
        // The handler names the resource by id. With a null resource as the first argument, the
        // request has to find it through the client and this handler.
        std::unique_ptr<kx::kxDynamicLoadingResourceHandler> handler(c.resource->createHandler());
        EXPECT_EQ(handler->resourceId, c.resource->getResourceId());
        client.resource = c.resource;
        std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> byId(
            kx::kxDynamicLoadingResource::CreateCPULoadRequest(nullptr, &client, handler.get()));
        ASSERT_TRUE(byId);
        std::thread worker([&] { byId->execute(nullptr); });
        // Joined before the return code and the memory count are read, so these reads do not race
        // with execute().
        worker.join();
        EXPECT_EQ(byId->getReturnCode(), kx::kxDynamicLoadingResourceHandler::RC_Success);
        EXPECT_EQ(byId->getThreadCPUMemoryAllocation(), c.memory);
        // The handler keeps its id, but the client no longer knows it: the request is still built,
        // and the failure appears in the return code after execute().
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
    // Clone() hands the new object back through this pointer and the caller deletes it.
    kx::kxRttiInterface* copy = nullptr;
    EXPECT_TRUE(indices->Clone(copy));
    EXPECT_TRUE(indices->Equals(copy));
    delete copy;

    // CPU deletes free re-readable data, or any when forced.
    kx::kxCPUDeleteRequest drop(image->getResourceId(), nullptr);
    // Answers true although the pixels are kept: the image has no file to read them from again.
    // The result does not tell whether anything was freed.
    EXPECT_TRUE(drop.processResource(image, false, false));
    EXPECT_NE(image->GetData(), nullptr);
    // The first flag wins over the second: with both set, the data stays.
    EXPECT_TRUE(drop.processResource(image, true, true));
    EXPECT_NE(image->GetData(), nullptr);
    // With a path set, the same call that kept the pixels before now frees them.
    image->setResourceFilePath("/data/image.png");
    EXPECT_TRUE(drop.processResource(image, false, false));
    EXPECT_EQ(image->GetData(), nullptr);
    // Forced by the last flag, the data goes even though this buffer has no resource file.
    EXPECT_TRUE(drop.processResource(vertices, false, true));
    EXPECT_FALSE(vertices->isCPUDataLoaded());
}

// A buffer whose CPU copy a delete request frees comes back from its resource file; duplicates
// carry the file only through copyStreamInfo.
TEST(DynamicResources, FreedBuffersLoadBackFromTheirResourceFile) {
    // Reading a buffer back creates an object of the type stored in the stream, so the factories
    // are registered first.
    kx::RegisterSceneContentFactories();
    // Has to outlive every load below, as the files lie in this folder.
    const kxtest::TempFolder tmp("kxsg_reload");
    const std::string vertexPath = tmp.path("vertices.bin");
    const std::string indexPath = tmp.path("indices.bin");
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    kx::kxPointer<kx::kxVertexBuffer> vertices(new kx::kxVertexBuffer(attributes, 2));
    // Values other than zero tell reloaded data from a buffer that was merely allocated and
    // zero-filled.
    vertices->Position3(1) = Wm4::Vector3<float>(1.0f, 2.0f, 3.0f);
    kx::kxPointer<kx::kxIndexBuffer> indices(new kx::kxIndexBuffer(3, kx::kxIndexBuffer::IBT_32BIT));
    indices->GetData()[2] = 7;
    // Stream and file are local, so the file is closed when the lambda returns and can then be
    // opened for reading.
    const auto save = [](const kx::kxRttiInterface& object, const std::string& path) {
        kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Write, true);
        kx::kxBaseStream stream(file);
        return file.isOpen() && stream.SaveObject(object);
    };
    ASSERT_TRUE(save(*vertices, vertexPath));
    ASSERT_TRUE(save(*indices, indexPath));

    // Without a resource file the data stays; with one a delete frees it.
    kx::kxCPUDeleteRequest drop(0, nullptr);
    drop.processResource(vertices.get(), false, false);
    EXPECT_TRUE(vertices->isCPUDataLoaded());
    vertices->setResourceFilePath(vertexPath);
    // The delete goes by the path being set and does not look at what the file holds, so the
    // indices are freed as well. The mismatch shows up at the load further down.
    indices->setResourceFilePath(vertexPath);  // the wrong kind of buffer first
    drop.processResource(vertices.get(), false, false);
    drop.processResource(indices.get(), false, false);
    ASSERT_FALSE(vertices->isCPUDataLoaded());
    ASSERT_FALSE(indices->isCPUDataLoaded());
    // Cloning needs the CPU copy and gives null once that is freed, whereas duplicate() below
    // still returns a buffer, just without data.
    EXPECT_EQ(kx::CloneVertexBuffer(vertices.get()), nullptr);

    kx::kxPointer<kx::kxVertexBuffer> copy(vertices->duplicate());
    EXPECT_FALSE(copy->isCPUDataLoaded());
    EXPECT_TRUE(copy->getResourceFilePath().empty());
    // Neither data nor a path to read it from, so the load fails until copyStreamInfo() supplies
    // the path.
    EXPECT_FALSE(kx::kxRendererInterface::LoadCPUData(copy.get()));
    vertices->copyStreamInfo(*copy);
    ASSERT_TRUE(kx::kxRendererInterface::LoadCPUData(copy.get()));
    EXPECT_EQ(copy->Position3(1), Wm4::Vector3<float>(1.0f, 2.0f, 3.0f));

    // Loading the copy did not bring back the original's data; each buffer loads its own.
    ASSERT_TRUE(kx::kxRendererInterface::LoadCPUData(vertices.get()));
    EXPECT_EQ(vertices->Position3(1), Wm4::Vector3<float>(1.0f, 2.0f, 3.0f));
    // The file holds a vertex buffer, so the load is refused and the index buffer stays empty. It
    // remains usable: with the right path the next load succeeds.
    EXPECT_FALSE(kx::kxRendererInterface::LoadCPUData(indices.get()));
    EXPECT_FALSE(indices->isCPUDataLoaded());
    indices->setResourceFilePath(indexPath);
    ASSERT_TRUE(kx::kxRendererInterface::LoadCPUData(indices.get()));
    EXPECT_EQ(indices->GetData()[2], 7u);
}

// New buffers are zero-filled at every size, also on memory the process used before (a large one is
// cleared after its pages were asked for at once).
TEST(DynamicResources, NewBuffersAreZeroFilledOnReusedMemory) {
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    attributes.SetNormalChannels(3);
    const size_t vertexSize = size_t(attributes.GetVertexSize());
    // One vertex, then just below, exactly at and above 4 MiB. Sizes that are not a whole number
    // of vertices are rounded down by the division below.
    for (const size_t bytes : {size_t(24), (size_t(4) << 20) - 24, size_t(4) << 20, (size_t(6) << 20) + 4100,
                               (size_t(9) << 20) + 28}) {
        // Slightly more than the data, so that the item a buffer keeps past its end falls on dirty
        // memory too.
        leaveDirtyMemory(bytes + 8);
        kx::kxPointer<kx::kxVertexBuffer> vertices(
            new kx::kxVertexBuffer(attributes, int(bytes / vertexSize)));
        const unsigned char* vertexBytes = vertices->GetData();
        // A single comparison of the number of zero bytes with the size replaces millions of
        // expectations.
        EXPECT_EQ(std::count(vertexBytes, vertexBytes + vertices->GetDataSize(), 0),
                  std::ptrdiff_t(vertices->GetDataSize()))
            << bytes << " bytes of vertices";
        leaveDirtyMemory(bytes + 8);
        kx::kxPointer<kx::kxIndexBuffer> indices(
            new kx::kxIndexBuffer(int(bytes / 4), kx::kxIndexBuffer::IBT_32BIT));
        const uint32_t* indexValues = indices->GetData();
        EXPECT_EQ(std::count(indexValues, indexValues + indices->GetIndexQuantity(), 0u),
                  std::ptrdiff_t(indices->GetIndexQuantity()))
            << bytes << " bytes of indices";
    }
}

// Unset buffers, small and past the populated size, fresh and over a kept dirty block: the layout and
// quantity asked for (negative taken as 0), 32-bit indices, room for every item, which then reads back
// as written, and the zeroed padding item past the data.
TEST(DynamicResources, UnsetBuffersHoldWhatTheCallerWrites) {
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    attributes.SetNormalChannels(3);
    const size_t vertexSize = size_t(attributes.GetVertexSize());
    // Keeps the arrays freed in the dirty rounds on this thread, so that the unset buffers can be
    // given them.
    const kx::kxBufferReuseScope scope;
    // Zero bytes is a case of its own: a buffer without items must still have a non-null array
    // with the padding item in it.
    for (const size_t bytes : {size_t(0), size_t(24), (size_t(6) << 20) + 4104, size_t(9) << 20}) {
        for (const bool dirty : {false, true}) {
            if (dirty) {
                kx::kxPointer<kx::kxVertexBuffer> kept(
                    new kx::kxVertexBuffer(attributes, int(bytes / vertexSize)));
                // The 4 extra bytes dirty the padding item as well; otherwise it could still be
                // zero from this buffer, and the check below would prove nothing. Both buffers are
                // destroyed at the end of the block, which frees their arrays for reuse.
                std::memset(kept->GetData(), 0xab, kept->GetDataSize() + 4);
                kx::kxPointer<kx::kxIndexBuffer> keptIndices(new kx::kxIndexBuffer(int(bytes / 4)));
                std::memset(keptIndices->GetRawData(), 0xcd, keptIndices->GetDataSize() + 4);
            }
            const std::string name = std::to_string(bytes) + (dirty ? " bytes, dirty" : " bytes");
            kx::kxPointer<kx::kxVertexBuffer> vertices(
                kx::kxVertexBuffer::createUnset(attributes, int(bytes / vertexSize)));
            EXPECT_TRUE(vertices->GetAttributes() == attributes) << name;
            ASSERT_EQ(size_t(vertices->GetVertexQuantity()), bytes / vertexSize) << name;
            unsigned char* data = vertices->GetData();
            ASSERT_NE(data, nullptr) << name;
            // The pattern repeats after 256 bytes, as 13 is odd: 5, 18, 31 and so on, wrapping
            // from 252 at k = 19 to 9 at k = 20. It is read back in a second loop, after
            // everything is written, so bytes that overwrite one another would be noticed.
            for (size_t k = 0; k < vertices->GetDataSize(); ++k) data[k] = uint8_t(k * 13 + 5);
            size_t wrong = 0;
            for (size_t k = 0; k < vertices->GetDataSize(); ++k) wrong += data[k] != uint8_t(k * 13 + 5);
            EXPECT_EQ(wrong, 0u) << name;
            // Starts at 1 so that the zero can come from nowhere but the buffer.
            float padding = 1.0f;
            std::memcpy(&padding, data + vertices->GetDataSize(), 4);
            EXPECT_EQ(padding, 0.0f) << name;

            kx::kxPointer<kx::kxIndexBuffer> indices(kx::kxIndexBuffer::createUnset(int(bytes / 4)));
            EXPECT_EQ(indices->GetIndexType(), kx::kxIndexBuffer::IBT_32BIT) << name;
            ASSERT_EQ(size_t(indices->GetIndexQuantity()), bytes / 4) << name;
            uint32_t* values = indices->GetData();
            ASSERT_NE(values, nullptr) << name;
            // Unsigned arithmetic wraps modulo 2^32, and an odd factor maps different indices to
            // different values, so a misplaced item cannot go unnoticed.
            for (int i = 0; i < indices->GetIndexQuantity(); ++i) values[i] = uint32_t(i) * 2654435761u;
            wrong = 0;
            for (int i = 0; i < indices->GetIndexQuantity(); ++i)
                wrong += values[i] != uint32_t(i) * 2654435761u;
            EXPECT_EQ(wrong, 0u) << name;
            // Reading one item past the quantity is valid here because of the padding item.
            EXPECT_EQ(values[indices->GetIndexQuantity()], 0u) << name;
        }
    }
    kx::kxPointer<kx::kxVertexBuffer> none(kx::kxVertexBuffer::createUnset(attributes, -3));
    EXPECT_EQ(none->GetVertexQuantity(), 0);
    kx::kxPointer<kx::kxIndexBuffer> noIndices(kx::kxIndexBuffer::createUnset(-3));
    EXPECT_EQ(noIndices->GetIndexQuantity(), 0);
}

// Within a reuse scope a freed array goes to the next buffer of about its size (at most 1/8 larger),
// which is zero-filled again; loading over a kept block gives the stored bytes and nothing after them.
// Arrays below the reusable size and those of adoptResidentData come and go through new[] and
// delete[]. Each thread keeps its own blocks.
TEST(DynamicResources, ReuseScopeHandsFreedArraysToTheNextBuffersZeroFilled) {
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    attributes.SetNormalChannels(3);
    const int vertexSize = attributes.GetVertexSize();
    // About four times the reusable size, so that even the smallest case below (four fifths of it)
    // stays above the limit. A case that is not reused then fails on the size ratio, not on being
    // too small to keep.
    const int quantity = int(kx::scenegraph::kReusableBytes) / vertexSize * 4;
    const kx::kxBufferReuseScope scope;
    // Remains set after its buffer is gone; it is compared as an address and never read through.
    const void* kept = nullptr;
    {
        kx::kxPointer<kx::kxVertexBuffer> dirty(new kx::kxVertexBuffer(attributes, quantity));
        std::memset(dirty->GetData(), 0xab, dirty->GetDataSize());
        kept = dirty->GetData();
    }
    struct Case {
        int quantity;
        bool reused;
    };
    // With a kept block for 1000 vertices, a request for 900 finds it 11% larger and takes it. For
    // 800 it would be 25% larger, beyond the 1/8 allowed, and for 1001 it is too small.
    for (const Case& c : {Case{quantity, true}, Case{quantity - quantity / 10, true},
                          Case{quantity - quantity / 5, false}, Case{quantity + 1, false}}) {
        SCOPED_TRACE(c.quantity);
        kx::kxPointer<kx::kxVertexBuffer> vertices(new kx::kxVertexBuffer(attributes, c.quantity));
        const unsigned char* bytes = vertices->GetData();
        EXPECT_EQ(bytes == kept, c.reused);
        EXPECT_EQ(std::count(bytes, bytes + vertices->GetDataSize(), 0),
                  std::ptrdiff_t(vertices->GetDataSize()));
        // Dirties the block again before it goes back, so the next case that gets it must clear it
        // anew.
        if (bytes == kept) std::memset(vertices->GetData(), 0xab, vertices->GetDataSize());
    }

    // A stored index buffer of an odd 16-bit count loads over a dirty block: its bytes, then zeros.
    const int indexCount = int(kx::scenegraph::kReusableBytes) + 1;
    kx::kxPointer<kx::kxIndexBuffer> stored(new kx::kxIndexBuffer(indexCount, kx::kxIndexBuffer::IBT_16BIT));
    uint16_t* values = static_cast<uint16_t*>(stored->GetRawData());
    for (int i = 0; i < indexCount; ++i) values[i] = uint16_t(i * 7 + 1);
    kx::RegisterSceneContentFactories();
    std::vector<char> image;
    {
        kx::kxIoDeviceByteContainer<std::vector<char>> device(image);
        kx::kxBaseStream out(device);
        ASSERT_TRUE(out.SaveObject(*stored));
    }
    const void* dirtyIndices = nullptr;
    {
        // In bytes, for a reusable size K: the stored data takes 2 * (K + 1) = 2K + 2, and this
        // buffer (K / 2 + 2) * 4 = 2K + 8. It is large enough to be reused and its last 6 bytes
        // lie past the loaded data.
        kx::kxPointer<kx::kxIndexBuffer> dirty(new kx::kxIndexBuffer(indexCount / 2 + 2));
        std::memset(dirty->GetRawData(), 0xcd, dirty->GetDataSize());
        dirtyIndices = dirty->GetRawData();
    }
    kx::kxIoDeviceByteContainerReadOnly device(image);
    kx::kxBaseStream in(device);
    // The cast gives null for an object of another type, which the assertion below catches.
    kx::kxPointer<kx::kxIndexBuffer> loaded(kx::DynamicCast<kx::kxIndexBuffer>(in.LoadObject()));
    ASSERT_TRUE(loaded);
    // The same address proves that the load went into the dirty block; without this the check for
    // zeros would not show that anything was cleared.
    EXPECT_EQ(loaded->GetRawData(), dirtyIndices);
    EXPECT_TRUE(loaded->Equals(stored.get()));
    const unsigned char* after =
        static_cast<const unsigned char*>(loaded->GetRawData()) + loaded->GetDataSize();
    // These 6 bytes held 0xcd before the load, so the zeros were written by it.
    EXPECT_EQ(std::count(after, after + 6, 0), 6);

    // Arrays handed in are deleted with delete[], also within the scope.
    kx::kxPointer<kx::kxVertexBuffer> adopted(new kx::kxVertexBuffer(attributes, quantity));
    // One float more than the vertices need, for the padding item past the data.
    adopted->adoptResidentData(std::unique_ptr<float[]>(new float[size_t(quantity * vertexSize) / 4 + 1]()));
    // Dropping the last reference destroys the buffer here, while the scope is still active.
    adopted = nullptr;

    // Another thread does not see this thread's blocks.
    {
        // Destroyed at the end of the block, so its array waits in this thread's scope while the
        // other thread allocates. As it is not returned to the allocator, the other thread cannot
        // get the same address by chance.
        kx::kxPointer<kx::kxVertexBuffer> dirty(new kx::kxVertexBuffer(attributes, quantity));
        kept = dirty->GetData();
    }
    const void* elsewhere = nullptr;
    std::thread([&]() {
        // The other thread opens a scope of its own; sharing blocks between the two would give it
        // the kept address for this equal size.
        const kx::kxBufferReuseScope other;
        kx::kxPointer<kx::kxVertexBuffer> vertices(new kx::kxVertexBuffer(attributes, quantity));
        elsewhere = vertices->GetData();
    }).join();
    EXPECT_NE(elsewhere, kept);
}
