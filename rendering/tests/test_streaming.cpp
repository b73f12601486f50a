// Real geometries through the request engine: streamed by the controller, they end resident and
// draw as geometries loaded synchronously.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "RendererFixture.h"
#include "kxSceneGraph/kxCubeTexture.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSceneGraph/kxScene.h"
#include "rendering/kxCoreResourceRequestClient.h"
#include "rendering/kxCubeTextureRequests.h"

namespace {

// A triangle over the lower-left half of clip space, shifted by dx.
kx::kxPointer<kx::kxGeometry> Triangle(float dx, uint64_t id) {
    // Positions alone make a vertex of 12 bytes, so a triangle takes 36 bytes of vertices and 12
    // of indices. Draw's stride and the expected memory figure both depend on this layout.
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    kx::kxVertexBuffer* vertices = new kx::kxVertexBuffer(layout, 3);
    const float corners[3][3] = {{-1.0f, -1.0f, 0.0f}, {1.0f, -1.0f, 0.0f}, {-1.0f, 1.0f, 0.0f}};
    for (int i = 0; i < 3; ++i) {
        vertices->Position3(i) = Wm4::Vector3<float>(corners[i][0] + dx, corners[i][1], corners[i][2]);
    }
    kx::kxIndexBuffer* indices = new kx::kxIndexBuffer(3);
    // The indices are written as 32-bit values, matching the GL_UNSIGNED_INT that Draw passes to
    // glDrawElements.
    uint32_t* index = static_cast<uint32_t*>(indices->GetRawData());
    for (uint32_t i = 0; i < 3; ++i) {
        index[i] = i;
    }
    kx::kxPointer<kx::kxGeometry> geometry(new kx::kxGeometry(vertices, indices));
    geometry->renderableId = id;
    return geometry;
}

GLuint Program() {
    const char* vertex =
        "#version 130\nin vec3 position;\nvoid main() { gl_Position = vec4(position, 1.0); }\n";
    const char* fragment = "#version 130\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";
    GLuint program = glCreateProgram();
    for (auto stage : {std::make_pair(GLenum(GL_VERTEX_SHADER), vertex),
                       std::make_pair(GLenum(GL_FRAGMENT_SHADER), fragment)}) {
        GLuint shader = glCreateShader(stage.first);
        glShaderSource(shader, 1, &stage.second, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        // Deleting an attached shader only marks it; GL frees it when the program goes, so Draw
        // has just the program to delete.
        glDeleteShader(shader);
    }
    // An attribute location takes effect at link time, so it must be bound before glLinkProgram
    // for attribute 0 to be the position.
    glBindAttribLocation(program, 0, "position");
    glLinkProgram(program);
    return program;
}

// Gives 0, which GL reads as no buffer, while the resource has no current identifier.
GLuint NameOf(kx::kxDynamicLoadingResource* buffer) {
    const kx::kxResourceIdentifier* identifier = buffer->getBindable()->getCurrentIdentifier();
    return identifier != nullptr ? identifier->glName : 0;
}

// Pixels of the geometries' GL buffers drawn white on black into a 16 x 16 framebuffer.
std::vector<unsigned char> Draw(const std::vector<kx::kxGeometry*>& geometries) {
    GLuint fbo = 0;
    GLuint colour = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 16, 16);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glViewport(0, 0, 16, 16);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The framebuffer has only a colour attachment, and overlapping triangles are all white, so
    // neither depth nor drawing order affects the picture.
    glDisable(GL_DEPTH_TEST);
    const GLuint program = Program();
    glUseProgram(program);
    glEnableVertexAttribArray(0);
    for (kx::kxGeometry* geometry : geometries) {
        glBindBuffer(GL_ARRAY_BUFFER, NameOf(geometry->VBuffer));
        // GL records the buffer bound to GL_ARRAY_BUFFER at this call, so the bind must come first
        // and both calls are repeated for each geometry.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, NameOf(geometry->IBuffer));
        glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, nullptr);
    }
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glUseProgram(0);
    glDeleteProgram(program);
    std::vector<unsigned char> pixels(16 * 16 * 4);
    // The pixels must be read while the framebuffer is still bound. Rows start at the bottom, so
    // byte 0 is the red of the lower-left pixel.
    glReadPixels(0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &colour);
    glDeleteFramebuffers(1, &fbo);
    return pixels;
}

}  // namespace

using StreamingTest = kxtest::RendererTest;

// A 2 x 2 RGBA image.
kx::kxImage* Pixels(kx::kxImage* image) {
    // The storage must exist before it is filled. A 2 x 2 image of four bytes per pixel takes 16
    // bytes, the size used in the memory check.
    image->AllocateData();
    std::fill(image->GetData(), image->GetData() + image->GetByteSize(), 200);
    return image;
}

TEST_F(StreamingTest, StreamedGeometriesEndResidentAndDrawAsSynchronousOnes) {
    // The cube texture builders have to be known before the controller starts turning resources
    // into requests.
    kx::registerCubeTextureGPURequestBuilders();
    // The second triangle is shifted by 0.5 of a clip space 2 units wide, which is 4 of the 16
    // pixels, so losing either one changes the picture.
    std::vector<kx::kxPointer<kx::kxGeometry>> streamed = {Triangle(0.0f, 1), Triangle(0.5f, 2)};
    // A texture of the first geometry and a cube texture of an item of its own: requests built
    // from identifiers reach their images through the client.
    kx::kxPointer<kx::kxTexture> texture(
        new kx::kxTexture(Pixels(new kx::kxImage(kx::kxImage::IT_RGBA8888, 2, 2))));
    streamed[0]->setTextureState(new kx::kxTextureState());
    streamed[0]->getTextureState()->addTexture(texture);
    kx::kxPointer<kx::kxCubeTexture> cube(new kx::kxCubeTexture());
    for (int face = 0; face < 6; ++face) {
        cube->setCubeImage(face, Pixels(new kx::kxMipMapImage(kx::kxImage::IT_RGBA8888, 2, 2)));
    }
    kx::kxPointer<kx::kxRenderableSpatial> sky(new kx::kxRenderableSpatial());
    sky->renderableId = 9;
    // This item has no vertex or index buffer; its cube texture is reached through the resource
    // list alone.
    sky->resourceList.push_back(cube);
    std::vector<kx::kxPointer<kx::kxGeometry>> loaded = {Triangle(0.0f, 3), Triangle(0.5f, 4)};
    {
        kx::kxPointer<kx::kxScene> scene(new kx::kxScene());
        kx::kxEngineInterface engine;
        engine.setScene(scene);
        kx::kxVisibleSetProducer producer;
        for (auto& geometry : streamed) {
            producer.visibleSet.push_back(geometry.get());
        }
        producer.visibleSet.push_back(sky);
        kx::kxCoreResourceRequestClient client(false);
        client.addVisibleSetProducer(&producer);
        // Declared after the client, producer and engine it works with, the controller is
        // destroyed before them.
        kx::kxResourceController controller;
        ASSERT_TRUE(controller.startProcessing({&client}, 2));
        auto resident = [&] {
            if (!texture->hasGPUData() || !cube->hasGPUData()) {
                return false;
            }
            for (auto& geometry : streamed) {
                if (!geometry->VBuffer->hasGPUData() || !geometry->IBuffer->hasGPUData()) {
                    return false;
                }
            }
            return true;
        };
        // The loop waits for resident resources and an empty request queue, because the memory
        // figure is compared right after it. The limit on rounds turns a stalled stream into a
        // failed assertion instead of an endless test.
        for (int i = 0; i < 200000 && !(resident() && controller.getPendingRequestCount() == 0); ++i) {
            controller.mainthread_update(&engine);
            std::this_thread::yield();
        }
        ASSERT_TRUE(resident());
        // Two geometries of 48 bytes, one 16-byte texture and six 16-byte cube faces: 96 + 16 + 96
        // = 208.
        EXPECT_EQ(client.getMemoryInUse(), 2 * (36 + 12) + 16 + 6 * 16);
        EXPECT_TRUE(client.checkMemory());
        controller.stopProcessing();
        // These geometries were never in the visible set, so the renderer's direct loading is the
        // only way their buffers get data.
        for (auto& geometry : loaded) {
            ASSERT_TRUE(renderer->loadGPUData(geometry->VBuffer, false));
            ASSERT_TRUE(renderer->loadGPUData(geometry->IBuffer, false));
        }
        const std::vector<unsigned char> pixels = Draw({streamed[0].get(), streamed[1].get()});
        const std::vector<unsigned char> reference = Draw({loaded[0].get(), loaded[1].get()});
        EXPECT_EQ(pixels, reference);
        // Two blank pictures would be equal as well, so the reference itself is checked: the
        // lower-left pixel lies in the first triangle, and the upper-right one, at byte 1020, lies
        // beyond both slanted edges.
        EXPECT_EQ(reference[0], 255);                // lower-left corner covered
        EXPECT_EQ(reference[(16 * 16 - 1) * 4], 0);  // upper-right corner not
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    // The client went first; the buffers still hold their GL objects until they go.
    EXPECT_TRUE(streamed[0]->VBuffer->hasGPUData());
}
