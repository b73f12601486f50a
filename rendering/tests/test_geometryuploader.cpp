// Fragmented upload of a geometry's buffers.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "RendererFixture.h"
#include "rendering/kxGeometryUploader.h"

namespace {

// A geometry of vertexBytes vertex bytes (4 a vertex) and indexCount 32-bit indices, with known bytes.
kx::kxPointer<kx::kxGeometry> MakeGeometry(int vertexBytes, int indexCount) {
    // One position channel makes a vertex a single 4-byte float, so vertexBytes has to be a
    // multiple of 4: 1000 bytes give 250 vertices.
    kx::kxAttributes layout;
    layout.SetPositionChannels(1);
    kx::kxVertexBuffer* vertices = new kx::kxVertexBuffer(layout, vertexBytes / 4);
    for (int i = 0; i < vertexBytes; ++i) {
        // The product wraps at 256, so byte 37 holds 259 - 256 = 3. As 7 is odd, 256 neighbouring
        // bytes all differ, and a fragment written at a wrong offset shows up in the comparison.
        vertices->GetData()[i] = static_cast<unsigned char>(i * 7);
    }
    kx::kxIndexBuffer* indices = new kx::kxIndexBuffer(indexCount);
    uint32_t* index = static_cast<uint32_t*>(indices->GetRawData());
    for (int i = 0; i < indexCount; ++i) {
        index[i] = uint32_t(1000 + i);
    }
    return kx::kxPointer<kx::kxGeometry>(new kx::kxGeometry(vertices, indices));
}

// Copies the first size bytes of the GL buffer behind a resource. The resource must already have
// its GL object, since the bindable is dereferenced unchecked; callers assert hasGPUData() first.
std::vector<unsigned char> ReadBack(unsigned target, kx::kxDynamicLoadingResource* buffer, size_t size) {
    std::vector<unsigned char> bytes(size);
    glBindBuffer(target, buffer->getBindable()->getCurrentIdentifier()->glName);
    glGetBufferSubData(target, 0, GLsizeiptr(size), bytes.data());
    glBindBuffer(target, 0);
    return bytes;
}

}  // namespace

using GeometryUploaderTest = kxtest::RendererTest;

TEST_F(GeometryUploaderTest, BudgetSpreadsTheBuffersOverCalls) {
    struct Case {
        uint64_t budget;
        std::vector<uint64_t> sent;  // per call
        std::vector<int> states;     // geometry state after each call
    };
    // The geometry has 1000 vertex and 200 index bytes. With 600 a call, the second call sends the
    // last 400 vertex bytes and all 200 index bytes, which uses up the budget, so the state stays
    // 2 and a third call sending 0 is needed to reach 3. With 700, the second call sends 300 + 200
    // and has budget left, so it finishes at once. With 100, the tenth call fills the vertex
    // buffer exactly and still reports 1.
    const Case cases[] = {
        {600, {600, 600, 0}, {1, 2, 3}},
        {700, {700, 500}, {1, 3}},
        {5000, {1200}, {3}},
        {100,
         {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 0},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        kx::kxPointer<kx::kxGeometry> geometry = MakeGeometry(1000, 50);  // 1000 + 200 bytes
        kx::GeometryUploader uploader;
        uploader.attachToGeometry(geometry);
        for (size_t call = 0; call < c.sent.size(); ++call) {
            SCOPED_TRACE(call);
            EXPECT_EQ(uploader.uploadFragment(c.budget), c.sent[call]);
            EXPECT_EQ(uploader.getState(), c.states[call]);
            // The geometry is offered for drawing only in state 3, while getGeometry() returns it
            // from the start.
            EXPECT_EQ(uploader.getDrawableGeometry() != nullptr, c.states[call] == 3);
            EXPECT_EQ(uploader.getGeometry(), geometry.get());
        }
        EXPECT_EQ(uploader.uploadFragment(c.budget), 0u);  // done uploads nothing more
        ASSERT_TRUE(geometry->VBuffer->hasGPUData());
        ASSERT_TRUE(geometry->IBuffer->hasGPUData());
        EXPECT_EQ(
            ReadBack(GL_ARRAY_BUFFER, geometry->VBuffer, 1000),
            std::vector<unsigned char>(geometry->VBuffer->GetData(), geometry->VBuffer->GetData() + 1000));
        const unsigned char* indexBytes = static_cast<const unsigned char*>(geometry->IBuffer->GetRawData());
        // 50 indices of 4 bytes each make the 200 bytes compared here.
        EXPECT_EQ(ReadBack(GL_ELEMENT_ARRAY_BUFFER, geometry->IBuffer, 200),
                  std::vector<unsigned char>(indexBytes, indexBytes + 200));
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

TEST_F(GeometryUploaderTest, ZeroBudgetDetachAndEmptyBuffers) {
    kx::GeometryUploader uploader;
    EXPECT_EQ(uploader.uploadFragment(100), 0u);  // nothing attached
    kx::kxPointer<kx::kxGeometry> geometry = MakeGeometry(1000, 50);
    uploader.attachToGeometry(geometry);
    // A zero budget doesn't even start the upload: the state stays 0 with a geometry attached.
    EXPECT_EQ(uploader.uploadFragment(0), 0u);
    EXPECT_EQ(uploader.getState(), 0);

    // Detaching in the middle of the vertex buffer deletes its GL buffer; nothing is bound.
    GLuint probe = 0;
    EXPECT_EQ(uploader.uploadFragment(300), 300u);
    // The name of the half-filled buffer is taken from the current binding, so this relies on
    // uploadFragment leaving the vertex buffer bound.
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, reinterpret_cast<GLint*>(&probe));
    ASSERT_NE(probe, 0u);
    EXPECT_TRUE(glIsBuffer(probe));
    uploader.detach();
    EXPECT_FALSE(glIsBuffer(probe));
    EXPECT_FALSE(geometry->VBuffer->hasGPUData());
    EXPECT_EQ(uploader.getGeometry(), nullptr);
    // Only the local pointer still counts, so detach() has given up the uploader's reference.
    EXPECT_EQ(geometry->GetReferences(), 1);

    // Empty buffers complete at their first fragment.
    kx::kxPointer<kx::kxGeometry> empty = MakeGeometry(0, 0);
    uploader.attachToGeometry(empty);
    // Both buffers complete in this one call although no byte is sent, taking the state from 0
    // straight to 3.
    EXPECT_EQ(uploader.uploadFragment(10), 0u);
    EXPECT_EQ(uploader.getState(), 3);
    EXPECT_TRUE(empty->VBuffer->hasGPUData());
    EXPECT_TRUE(empty->IBuffer->hasGPUData());

    // Plain resource uploader: a buffer that fits goes up in one call.
    kx::GLResourceUploader single;
    EXPECT_EQ(single.uploadFragment(10, nullptr), 0u);  // idle
    kx::kxPointer<kx::kxIndexBuffer> indices(new kx::kxIndexBuffer(4));
    single.reset(indices);
    EXPECT_EQ(single.getState(), 1);
    bool failure = false;
    // Four indices take 16 bytes, exactly the budget, and the state is 3 after the same call. The
    // geometry uploader above needs a further call after an exact fit.
    EXPECT_EQ(single.uploadFragment(16, &failure), 16u);
    EXPECT_FALSE(failure);
    EXPECT_EQ(single.getState(), 3);
    EXPECT_TRUE(indices->hasGPUData());
    single.reset();
    EXPECT_TRUE(indices->hasGPUData());  // a completed buffer keeps its GL object
    EXPECT_EQ(indices->GetReferences(), 1);
}
