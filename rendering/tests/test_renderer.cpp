// The GL renderer: construction state, texture uploads, buffer uploads and caches, GPU requests.
#include <GL/glew.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "RendererFixture.h"
#include "kxSceneGraph/kxCPURequests.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxTexture.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/kxGLMemoryObserver.h"
#include "rendering/kxVulkanConfiguration.h"

using kxtest::RendererTest;

// Checks the GL renderer's static state, uploads, caches and load requests, and the Vulkan report.
// Except for this test and the Vulkan ones, which need no fixture, the tests share the renderer
// and statistics of RendererTest and follow one path: upload through the renderer, read the result
// back with plain GL calls, compare, then delete. Request tests run execute first and then
// processResource until it returns true. The two Vulkan tests depend on their order: the last one
// maps the software driver for good, and the one before it skips itself when that driver is mapped
// already.
TEST(GLRendererState, ConstructionStaticsAndGBufferFormat) {
    EXPECT_EQ(kx::kxGLRenderer::GetTextureManager(), nullptr);  // nothing registered
    kx::kxGLRenderer renderer(nullptr);
    EXPECT_EQ(renderer.getCutPlaneUniformName(0, 0), "CutPlaneEqs[0]");
    EXPECT_EQ(renderer.getCutPlaneUniformName(0, 15), "CutPlaneEqs[15]");
    EXPECT_EQ(renderer.getCutPlaneUniformName(1, 15), "CutPlaneId[15]");
    EXPECT_EQ(renderer.getCutPlaneUniformName(2, 15), "CutPlaneGroupId[15]");
    EXPECT_FALSE(renderer.releaseLight(nullptr));
    EXPECT_FALSE(renderer.isAnisotropicFilteringSupported());
    // Registration is what makes the static manager getters work: both returned managers belong to
    // the renderer registered here, not to the mere existence of one.
    kx::kxRendererInterface::SetHardwareRenderer(&renderer);
    EXPECT_NE(kx::kxGLRenderer::GetTextureManager(), nullptr);
    EXPECT_NE(kx::kxGLRenderer::GetShaderManager(), nullptr);
    // Finalising alone takes the managers away. The renderer is still registered at this point, so
    // both getters return null because of this call and not because of the next
    // SetHardwareRenderer.
    renderer.finalizeHardwareRenderer();
    EXPECT_EQ(kx::kxGLRenderer::GetTextureManager(), nullptr);
    EXPECT_EQ(kx::kxGLRenderer::GetShaderManager(), nullptr);
    // The renderer is a local of this test, so it is deregistered before it goes out of scope;
    // otherwise later tests would find a registration for a destroyed object.
    kx::kxRendererInterface::SetHardwareRenderer(nullptr);
    EXPECT_FALSE(kx::kxGLRenderer::ReleaseTexture(nullptr));

    const kx::GBufferFormat format;
    EXPECT_EQ(uint32_t(format.target), uint32_t(GL_TEXTURE_2D));
    EXPECT_EQ(uint32_t(format.depthFormat), uint32_t(GL_DEPTH24_STENCIL8));
    EXPECT_EQ(format.precision, 0);
    EXPECT_EQ(format.componentCount, 4);
    EXPECT_TRUE(format.channels.empty());
    EXPECT_EQ(format.depthMode, kx::TM_Dynamic);

    struct Case {
        int major, minor;
        bool extension, supported;
    };
    // Either version 4.6 or the extension is enough: 4.5 without it fails, 4.6 passes on version
    // alone, 3.3 passes through the extension. The 5.0 row guards the comparison, since its minor
    // number 0 is below 6 and must not be tested apart from the major one.
    const Case cases[] = {{4, 5, false, false}, {4, 6, false, true}, {5, 0, false, true}, {3, 3, true, true}};
    for (const Case& c : cases) {
        kx::kxGLConfiguration configuration;
        configuration.mMajorVersion = c.major;
        configuration.mMinorVersion = c.minor;
        if (c.extension) {
            configuration.mExtensions.push_back("GL_EXT_texture_filter_anisotropic");
        }
        EXPECT_EQ(kx::kxGLRenderer::DecideAnisotropicFiltering(configuration), c.supported)
            << c.major << c.minor;
    }
}

TEST_F(RendererTest, InitialisationRunsGLEWOnce) {
    // A second renderer is initialised while the fixture's own is alive. The count must still read
    // 1, so the GLEW set-up is shared by the process and not repeated for each renderer.
    kx::kxGLRenderer second(nullptr);
    second.initializeHardwareRenderer();
    EXPECT_EQ(kx::kxGLRenderer::GetGLEWInitializationCount(), 1);
    EXPECT_TRUE(renderer->isAnisotropicFilteringSupported());  // llvmpipe lists the extension
    second.finalizeHardwareRenderer();
}

// Each format mode either uploads a complete 4 x 4 level or is refused with a log and no name.
TEST_F(RendererTest, EveryFormatModeCompleteOrRefused) {
    kxtest::LogCapture log;
    const int size[3] = {4, 4, 1};
    const int wraps[3] = {4, 4, 4};
    // 256 bytes give each of the 16 texels 16 bytes, as much as four 32-bit floats take.
    std::vector<unsigned char> data(4 * 4 * 16, 0x11);
    for (int mode = 0; mode < 36; ++mode) {
        // Emptied for each mode, so that the count of one line further down belongs to this mode
        // alone.
        log.clear();
        // glGetError hands out one recorded flag at a time, so it is called until none is left. An
        // error from an earlier mode would otherwise be blamed on this one.
        while (glGetError() != GL_NO_ERROR) {
        }
        // Starts at 0 in each round because the upload reports through it: a refused mode must
        // leave it at 0, an accepted one must set it.
        unsigned name = 0;
        renderer->onLoad2DTextureWithoutMipMaping(name, mode, data.data(), size, 2, 0, 1.0f, Wm4::ColorRGBA(),
                                                  wraps, 1);
        if (!kx::kxGLRenderer::IsUploadableFormat(mode)) {
            EXPECT_EQ(name, 0u) << mode;
            ASSERT_EQ(log.lines().size(), 1u) << mode;
            EXPECT_EQ(log.lines()[0], "CRITICAL:Fail to upload texture: image format mode " +
                                          std::to_string(mode) + " has no GL format");
            continue;
        }
        ASSERT_NE(name, 0u) << mode;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "mode " << mode;
        GLint width = 0, internal = 0;
        // These queries name a target and not a texture, so they rely on the upload leaving the
        // new texture bound. A width of 4 shows that level 0 was really defined.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
        EXPECT_EQ(width, 4) << "mode " << mode;
        EXPECT_NE(kx::kxGLRenderer::GetLevelByteSize(mode, 4, 4), 0u) << mode;
        glBindTexture(GL_TEXTURE_2D, 0);
        renderer->deleteTextures(1, &name);
    }
    // The refused ones: the depth mode without a three-byte pixel type and the spare entries.
    for (int mode : {7, 34, 35, -1}) {
        // The loop above takes IsUploadableFormat at its word to choose a branch, so its answer is
        // pinned here for known modes. -1 lies outside the range 0 to 35 covered there.
        EXPECT_FALSE(kx::kxGLRenderer::IsUploadableFormat(mode)) << mode;
    }
    // DXT1 stores 4 x 4 texels in 8 bytes and partial blocks count as whole: width 5 needs 2
    // blocks, height 4 needs 1, so 2 * 1 * 8 = 16.
    EXPECT_EQ(kx::kxGLRenderer::GetLevelByteSize(2, 5, 4), 16u);  // two DXT1 blocks
}

// Runs a series of independent uploads. Each one sets its parameters on a fresh name, is inspected
// through the bound target and is deleted before the next begins.
TEST_F(RendererTest, RowsFiltersAndManualLevels) {
    // 3 RGB8 texels (9 bytes a row) with GL_UNPACK_ALIGNMENT 4: rows uploaded one by one, unpadded.
    const unsigned char rgb[2 * 9] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    const int size[3] = {3, 2, 1};
    const int wraps[3] = {1, 1, 1};
    // With this alignment GL would step 12 bytes from row to row. A single upload of both rows
    // would start the second at byte 12 instead of 9 and read past the 18 bytes given.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    unsigned name = 0;
    renderer->onLoad2DTextureWithoutMipMaping(name, 0, rgb, size, 2, 0, 0.5f, Wm4::ColorRGBA(), wraps, 2);
    ASSERT_NE(name, 0u);
    glBindTexture(GL_TEXTURE_2D, name);
    unsigned char back[2 * 9] = {};
    // The same padding applies to reading back: at alignment 4 GL would write up to byte 21 of an
    // 18-byte array. The default of 4 is restored right after the read.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, back);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    EXPECT_EQ(std::memcmp(rgb, back, sizeof(rgb)), 0);
    GLint mag = 0, min = 0, wrapS = 0;
    GLfloat anisotropy = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
    EXPECT_EQ(mag, GL_NEAREST);
    EXPECT_EQ(min, GL_NEAREST_MIPMAP_NEAREST);
    EXPECT_EQ(wrapS, GL_REPEAT);
    // GL accepts no anisotropy below 1.0, and the 0.5 passed to the upload does not reach the
    // texture.
    EXPECT_EQ(anisotropy, 1.0f);
    // The observer is asked by GL name. The description belongs to the entry for this texture,
    // which is gone after deleteTextures, so it is read before that call.
    const kx::kxGLMemoryObserver::Description* description =
        renderer->getGLMemoryObserver()->findDescription(name);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->width, 3);
    renderer->deleteTextures(1, &name);
    EXPECT_EQ(renderer->getGLMemoryObserver()->findDescription(name), nullptr);

    // RGBA32F: nearest minification whatever the filter, no maximum level.
    const float texel[4] = {1, 2, 3, 4};
    const int one[3] = {1, 1, 1};
    // The name is passed by reference and still holds the deleted texture's number, so it is set
    // back to 0 within the argument itself. The later uploads do the same.
    renderer->onLoad2DTextureWithoutMipMaping(name = 0, 12, texel, one, 2, 3, 1.0f, Wm4::ColorRGBA(), wraps,
                                              5);
    GLint maxLevel = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    EXPECT_EQ(min, GL_NEAREST);
    // 1000 is GL's initial value for the maximum level, which shows that the upload left it alone.
    EXPECT_EQ(maxLevel, 1000);
    renderer->deleteTextures(1, &name);

    // Manual levels: exactly the given count, for plain and compressed modes alike.
    std::vector<unsigned char> level0(4 * 4 * 4, 200), level1(2 * 2 * 4, 100), block(16, 0);
    unsigned char* levels[2] = {level0.data(), level1.data()};
    // Three numbers for each level, in the order width, height, depth: level 0 is 4 x 4 x 1 and
    // level 1 is 2 x 2 x 1.
    const int sizes[6] = {4, 4, 1, 2, 2, 1};
    renderer->onLoad2DTextureWithManualMipMaping(name = 0, 1, levels, 2, sizes, 2, 1, 1.0f, Wm4::ColorRGBA(),
                                                 wraps, 5);
    GLint width1 = 0, width2 = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &width1);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH, &width2);
    EXPECT_EQ(width1, 2);
    // GL reports width 0 for a level that was never defined, so this proves that the upload
    // stopped after the two levels given instead of generating a third.
    EXPECT_EQ(width2, 0);
    renderer->deleteTextures(1, &name);
    unsigned char* blocks[1] = {block.data()};
    // The same sizes array is passed, but with a count of 1, so its second triple must be ignored.
    // The 4 x 4 level is a single compressed block, which the 16 bytes cover.
    renderer->onLoad2DTextureWithManualMipMaping(name = 0, 4, blocks, 1, sizes, 2, 0, 1.0f, Wm4::ColorRGBA(),
                                                 wraps, 1);
    GLint compressed = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
    EXPECT_EQ(compressed, GL_TRUE);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &width1);
    EXPECT_EQ(width1, 0);  // level 1 was not read past the one given
    renderer->deleteTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, 0);

    kxtest::LogCapture log;
    // Debug lines are switched on just around this call, because the log instance is shared and
    // other tests count their captured lines.
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, true);
    renderer->onLoad1D3DTexture(name = 0, 1, level0.data(), sizes, 4, 0, 1.0f, Wm4::ColorRGBA(), wraps, 1);
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, false);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "DEBUG:kxTexture type not taken into account");
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    renderer->deleteTextures(1, &name);
    // GL keeps an error flag until it is read, and nothing above reads it, so this one check
    // covers the whole test.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Covers four things in turn: partial buffer writes, the state caches, the release functions and
// the triangle counter. Each leaves the shared GL state usable for the next.
TEST_F(RendererTest, BufferRangesCachesAndStatistics) {
    kxtest::LogCapture log;
    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned name = 0;
    renderer->onLoadVBuffer(name, bytes, 8, 4, 4);  // allocates 8, writes bytes 4..7 from data + 4
    ASSERT_NE(name, 0u);
    // The second call passes the existing name and fills bytes 0 to 3. Comparing all 8 bytes then
    // shows that the buffer was reused: new storage would have lost bytes 4 to 7 from the first
    // call.
    renderer->onLoadVBuffer(name, bytes, 8, 0, 4);
    unsigned char back[8] = {};
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 8, back);
    EXPECT_EQ(std::memcmp(back, bytes, 8), 0);
    // A range past the total is refused and writes nothing.
    renderer->onLoadVBuffer(name, bytes, 8, 6, 4);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &name);
    // Only the range 6 + 4 = 10, which exceeds the total of 8, may have logged. One line therefore
    // also confirms that both earlier writes were accepted.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("CRITICAL:Fail to upload buffer range", 0), 0u);
    // Starts at a value that neither call can produce. 0xFFFFFFFF is the largest size that fits in
    // 32 bits; one more is refused and leaves 0 rather than a truncated number.
    unsigned narrowed = 7;
    EXPECT_TRUE(kx::kxGLRenderer::CheckedUploadSize(0xFFFFFFFFull, narrowed));
    EXPECT_FALSE(kx::kxGLRenderer::CheckedUploadSize(0x100000000ull, narrowed));
    EXPECT_EQ(narrowed, 0u);

    // Caches: a set with the cached value makes no GL call.
    renderer->forceGlColorMask(1, 1, 1, 1);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);  // behind the cache's back
    renderer->setGlColorMask(1, 1, 1, 1);
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    // Still false although 1 was requested: the setter compared with its cached value, found it
    // equal and skipped GL. Code that changes the mask directly must use the force variant to
    // bring both back in step.
    EXPECT_EQ(mask[0], GL_FALSE);
    renderer->forceGlColorMask(1, 1, 1, 1);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_EQ(mask[0], GL_TRUE);
    // The four channel flags are packed one to a byte, so all of them being 1 gives 0x01010101.
    EXPECT_EQ(renderer->getGlColorMask(), 0x01010101u);
    renderer->forceGlViewport(0, 0, 3, 3);
    glViewport(0, 0, 9, 9);
    renderer->setGlViewport(0, 0, 3, 3);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The viewport cache behaves like the colour mask: width 9 survives because the cache still
    // holds 3.
    EXPECT_EQ(viewport[2], 9);
    // Forced, since cache and GL disagree at this point and a plain set could be skipped.
    renderer->forceGlViewport(0, 0, 64, 64);

    // Releases: two identifiers both deleted by the vertex release; the index release takes one.
    kx::kxBindable bindable;
    GLuint names[2] = {};
    glGenBuffers(2, names);
    bindable.addIdentifier(&kx::kxGLRenderer::ReleaseVBuffer, new kx::kxResourceIdentifier(names[0]));
    bindable.addIdentifier(&kx::kxGLRenderer::ReleaseVBuffer, new kx::kxResourceIdentifier(names[1]));
    EXPECT_TRUE(renderer->releaseVBuffer(&bindable));
    EXPECT_EQ(bindable.getIdentifierCount(), 0u);
    // With no identifiers left the vertex release returns false, whereas the index release below
    // returns true for the same empty bindable and false just for null. A true from it does not
    // mean that a buffer was deleted.
    EXPECT_FALSE(renderer->releaseVBuffer(&bindable));
    EXPECT_TRUE(renderer->releaseIBuffer(&bindable));
    EXPECT_FALSE(renderer->releaseIBuffer(nullptr));
    EXPECT_FALSE(renderer->releaseTexture(&bindable));  // not a physical texture id

    // Triangle statistics at level 3 only.
    kx::kxIndexBuffer indices(12, kx::kxIndexBuffer::IBT_32BIT);
    struct Case {
        unsigned mode;
        int64_t triangles;
    };
    // For 12 indices: triangles give 12 / 3 = 4; quads give 12 / 4 = 3, each worth two triangles,
    // so 6; a quad strip gives (12 - 2) / 2 = 5 quads, so 10; lines add nothing.
    const Case cases[] = {{GL_TRIANGLES, 4}, {GL_QUADS, 6}, {GL_QUAD_STRIP, 10}, {GL_LINES, 0}};
    GLuint elements = 0;
    glGenBuffers(1, &elements);
    // No vertex buffer is passed to the draws, and the indices come from whatever element buffer
    // is bound, so it stays bound for the whole loop. 48 bytes are 12 indices of 4 bytes.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, 48, indices.GetRawData(), GL_STATIC_DRAW);
    for (const Case& c : cases) {
        statistics.level = 3;
        statistics.reset();
        renderer->drawGeometry(c.mode, nullptr, &indices, 1);
        EXPECT_EQ(statistics.triangleCount, c.triangles) << c.mode;
        // The counter is not reset before this second draw, so an unchanged total shows that level
        // 2 adds nothing.
        statistics.level = 2;
        renderer->drawGeometry(c.mode, nullptr, &indices, 1);
        EXPECT_EQ(statistics.triangleCount, c.triangles);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &elements);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(RendererTest, ChunkedBufferUploadAndCPUCopies) {
    // The chunk size is a static shared by all handlers. It is lowered here so that small buffers
    // need several calls, and put back once the chunked uploads are done.
    const uint64_t savedChunk = kx::kxDynamicLoadingResourceHandler::msMaxUploadSize;
    kx::kxDynamicLoadingResourceHandler::msMaxUploadSize = 40;
    kx::kxAttributes layout;
    layout.SetPositionChannels(1);                                                 // 4 bytes a vertex
    kx::kxPointer<kx::kxVertexBuffer> buffer(new kx::kxVertexBuffer(layout, 25));  // 100 bytes = 2.5 chunks
    for (int i = 0; i < 25; ++i) {
        // Marks the first byte of each vertex with its index, so that a chunk written at the wrong
        // offset shows up in the comparison.
        buffer->GetData()[4 * i] = static_cast<unsigned char>(i);
    }
    std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> request(
        kx::kxDynamicLoadingResource::CreateGPULoadRequest(buffer, nullptr));
    ASSERT_TRUE(request);
    request->execute(nullptr);
    // Starts at 1 because the call that returns true ends the loop without entering its body. The
    // uploads reach byte 40, 80 and 100, giving false, false, true and a count of 3.
    int calls = 1;
    // The second argument decides whether the CPU copy survives the upload: true here, false for
    // the index buffer below.
    while (!request->processResource(buffer, true, false)) {
        ++calls;
    }
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(request->getReturnCode(), kx::kxDynamicLoadingResourceHandler::RC_Success);
    ASSERT_TRUE(buffer->hasGPUData());
    EXPECT_TRUE(buffer->isCPUDataLoaded());  // kept
    unsigned char back[100] = {};
    glBindBuffer(GL_ARRAY_BUFFER, buffer->getBindable()->getCurrentIdentifier()->glName);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 100, back);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(std::memcmp(back, buffer->GetData(), 100), 0);
    // Already on the GPU: finished at once.
    EXPECT_TRUE(request->processResource(buffer, true, false));

    // Exactly 2 chunks: two calls that return false, a third that sends 0 bytes and binds.
    kx::kxPointer<kx::kxIndexBuffer> indices(
        new kx::kxIndexBuffer(20, kx::kxIndexBuffer::IBT_32BIT));  // 80 bytes
    request.reset(kx::kxDynamicLoadingResource::CreateGPULoadRequest(indices, nullptr));
    request->execute(nullptr);
    // The request returns true just when a chunk comes out shorter than the limit. After 40 and 80
    // bytes nothing shows yet that the data has ended, so a size that is an exact multiple costs
    // one extra call.
    EXPECT_FALSE(request->processResource(indices, false, false));
    EXPECT_FALSE(request->processResource(indices, false, false));
    EXPECT_TRUE(request->processResource(indices, false, false));
    EXPECT_TRUE(indices->hasGPUData());
    EXPECT_FALSE(indices->isCPUDataLoaded());  // not kept
    kx::kxDynamicLoadingResourceHandler::msMaxUploadSize = savedChunk;

    // Deletes: a resource without a file path keeps its CPU copy unless forced.
    std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> erase(
        kx::kxDynamicLoadingResource::CreateGPUDeleteRequest(buffer, nullptr));
    ASSERT_TRUE(erase);
    EXPECT_EQ(erase->requestFlags, 10u);
    EXPECT_TRUE(erase->processResource(buffer, false, false));
    EXPECT_FALSE(buffer->hasGPUData());
    EXPECT_TRUE(buffer->isCPUDataLoaded());
    buffer->setResourceFilePath("/data/buffer.bin");
    // The same request is run again with the GPU data already gone. It still succeeds, and now
    // that a path is set it also drops the CPU copy.
    EXPECT_TRUE(erase->processResource(buffer, false, false));
    EXPECT_FALSE(buffer->isCPUDataLoaded());

    // Relation codes.
    std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> load(
        kx::kxDynamicLoadingResource::CreateGPULoadRequest(indices, nullptr));
    std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> load2(
        kx::kxDynamicLoadingResource::CreateGPULoadRequest(indices, nullptr));
    std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> drop(
        kx::kxDynamicLoadingResource::CreateGPUDeleteRequest(indices, nullptr));
    // 4 stands for two loads of one resource and 1 for a load and a delete of it, whichever side
    // asks. 8 is returned for different resources, as erase targets the vertex buffer, and for
    // null.
    EXPECT_EQ(load->getRelationWith(load2.get()), 4);
    EXPECT_EQ(load->getRelationWith(drop.get()), 1);
    EXPECT_EQ(drop->getRelationWith(load.get()), 1);
    EXPECT_EQ(load->getRelationWith(erase.get()), 8);
    EXPECT_EQ(load->getRelationWith(nullptr), 8);
}

namespace {
// A client that knows resources by identifier.
struct Client : kx::kxCoreResourceRequestInterface {
    // A plain pointer that owns nothing: the test must keep the resource alive for as long as
    // requests use this client.
    kx::kxDynamicLoadingResource* resource = nullptr;
    kx::kxDynamicLoadingResource* getDynamicResourceFromID(uint64_t id, bool) override {
        // Any other identifier gives null, which is how the orphan request below ends with
        // RC_NotFound.
        return resource != nullptr && resource->getResourceId() == id ? resource : nullptr;
    }
};
}  // namespace

// Takes one texture through the direct renderer calls, then through an identifier-based request,
// then through the cases that fail or upload nothing. Later steps reuse the texture and request of
// earlier ones, so their order matters.
TEST_F(RendererTest, TextureRequests) {
    kxtest::LogCapture log;
    kx::kxPointer<kx::kxImage> image(new kx::kxImage(kx::kxImage::IT_RGBA8888, 2, 2));
    ASSERT_TRUE(image->AllocateData());
    // 2 x 2 texels of 4 bytes make the 16 bytes filled here.
    std::memset(image->GetData(), 0x7F, 16);
    kx::kxPointer<kx::kxTexture> texture(new kx::kxTexture(image));
    EXPECT_TRUE(renderer->loadGPUData(texture, true));
    ASSERT_NE(texture->getGLName(), 0u);
    EXPECT_TRUE(image->GetData() != nullptr);
    const unsigned unit = 3;
    renderer->enableTexture(texture, unit);
    GLint bound = 0;
    // This query reports the binding of the active unit, so it sees the texture only because
    // enableTexture leaves unit 3 active. Unit 0 is selected again below for the code that
    // follows.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), texture->getGLName());
    renderer->disableTexture();
    glActiveTexture(GL_TEXTURE0);
    EXPECT_TRUE(renderer->deleteGPUData(texture));
    EXPECT_EQ(texture->getGLName(), 0u);

    // From an identifier, with the worker half on another thread.
    Client client;
    // The client is given the image and not the texture: the texture's request looks up its pixels
    // through the client, while the texture itself is passed to processResource.
    client.resource = image;
    // Declared before the request, which receives it as a plain pointer. Locals are destroyed in
    // reverse order, so the handler outlives the request.
    std::unique_ptr<kx::kxDynamicLoadingResourceHandler> handler(texture->createHandler());
    std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> request(
        kx::kxDynamicLoadingResource::CreateGPULoadRequest(texture->getResourceId(), &client, handler.get()));
    ASSERT_TRUE(request);
    std::thread worker([&] { request->execute(nullptr); });
    // Joined before processResource, which needs the results of execute. The GL work stays on this
    // thread because a context is current on one thread at a time.
    worker.join();
    EXPECT_TRUE(request->processResource(texture, false, true));  // forced: the pixels go
    EXPECT_NE(texture->getGLName(), 0u);
    EXPECT_EQ(image->GetData(), nullptr);
    EXPECT_EQ(request->getReturnCode(), kx::kxDynamicLoadingResourceHandler::RC_Success);

    // No texture request without an image request.
    kx::kxDynamicLoadingResourceHandler notATexture;
    EXPECT_EQ(kx::kxDynamicLoadingResource::CreateGPULoadRequest(1, &client, &notATexture), nullptr);
    EXPECT_EQ(kx::kxDynamicLoadingResource::CreateGPUDeleteRequest(1, &client, nullptr), nullptr);
    kx::kxTextureHandler noImage;  // its image handler names no resource the client has
    std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> orphan(
        kx::kxDynamicLoadingResource::CreateGPULoadRequest(99, &client, &noImage));
    // The request is created although the client knows no such image. The lookup happens in
    // execute, so a missing resource appears in the return code and not as a null request.
    ASSERT_TRUE(orphan);
    orphan->execute(nullptr);
    EXPECT_EQ(orphan->getReturnCode(), kx::kxDynamicLoadingResourceHandler::RC_NotFound);
    kx::kxPointer<kx::kxTexture> bare(new kx::kxTexture());
    EXPECT_EQ(kx::kxDynamicLoadingResource::CreateGPULoadRequest(bare, nullptr), nullptr);
    EXPECT_FALSE(renderer->loadGPUData(bare, false));

    // An image without pixels: nothing bound, the failure reported. Dimension 0: one DEBUG line.
    kx::kxPointer<kx::kxTexture> empty(new kx::kxTexture(new kx::kxImage(kx::kxImage::IT_RGBA8888, 2, 2)));
    EXPECT_FALSE(renderer->loadGPUData(empty, false));
    EXPECT_EQ(empty->getGLName(), 0u);
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, true);
    // Drops what the failing steps above logged, so that just the delete and load at dimension 0
    // are counted.
    log.clear();
    texture->dimension = 0;
    renderer->deleteGPUData(texture);
    // Forcing the upload earlier freed the first image's pixels, so a new image is needed; without
    // pixels the load would fail before dimension 0 could matter.
    kx::kxPointer<kx::kxImage> pixels(new kx::kxImage(kx::kxImage::IT_RGB888, 1, 1));
    pixels->AllocateData();
    texture->setImage(pixels);
    // Returns true although nothing is uploaded and the name stays 0. A caller that needs a
    // texture must look at the name as well.
    EXPECT_TRUE(renderer->loadGPUData(texture, false));
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, false);
    EXPECT_EQ(texture->getGLName(), 0u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "DEBUG:texture dimension not supported");

    // Relation codes between texture and buffer requests.
    std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> load(
        kx::kxDynamicLoadingResource::CreateGPULoadRequest(texture, nullptr));
    std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> drop(
        kx::kxDynamicLoadingResource::CreateGPUDeleteRequest(texture, nullptr));
    kx::kxPointer<kx::kxIndexBuffer> indices(new kx::kxIndexBuffer(3));
    std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> buffer(
        kx::kxDynamicLoadingResource::CreateGPULoadRequest(indices, nullptr));
    EXPECT_EQ(load->getRelationWith(drop.get()), 1);
    // One load was created from the object and the other from its identifier, yet they are
    // recognised as concerning the same texture.
    EXPECT_EQ(load->getRelationWith(request.get()), 4);
    EXPECT_EQ(load->getRelationWith(buffer.get()), 8);
}

namespace {
// "key = value" of the first device in `vulkaninfo --summary`.
std::string vulkaninfoValue(const std::string& key) {
    FILE* pipe = popen("vulkaninfo --summary 2>/dev/null", "r");
    if (pipe == nullptr) {
        return "";
    }
    std::string text;
    char buffer[4096];
    // fread returns 0 at the end of the output, which ends the loop. Output longer than the
    // 4096-byte buffer is gathered piece by piece.
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        text.append(buffer, n);
    }
    pclose(pipe);
    // The leading tab ties the key to the start of an indented line, so it cannot match inside a
    // longer word. The first hit belongs to the first device listed.
    const size_t at = text.find("\t" + key);
    if (at == std::string::npos) {
        return "";
    }
    // Adding 2 steps over the equals sign and the space. If the last line has no newline, the
    // length becomes huge and substr cuts it at the end of the text.
    const size_t start = text.find("= ", at) + 2;
    return text.substr(start, text.find('\n', start) - start);
}
}  // namespace

TEST(VulkanReport, DriversStayMappedTheLoaderDoesNot) {
    // The process's mappings as the kernel lists them.
    const auto mapped = [](const std::string& file) {
        FILE* maps = fopen("/proc/self/maps", "r");
        bool found = false;
        char line[4096];
        // The null test comes first, so a failed open skips the loop and reads as not mapped.
        // Reading stops at the first line with a match.
        while (maps != nullptr && !found && fgets(line, sizeof(line), maps) != nullptr)
            found = std::strstr(line, file.c_str()) != nullptr;
        if (maps != nullptr) fclose(maps);
        return found;
    };
    // With the driver mapped beforehand, the check after the report would pass without the report
    // having loaded anything, so the test is skipped.
    if (mapped("/libvulkan_lvp.so")) GTEST_SKIP() << "the software Vulkan driver is mapped already";
    kx::kxVariant::kxVariantMapImpl report;
    kx::kxVulkanConfiguration::GetVulkanConfiguration(report);
    ASSERT_TRUE(report["devices"].isList()) << "no instance was made";
    EXPECT_TRUE(mapped("/libvulkan_lvp.so"));
    // The leading slash and the dot keep this from matching the driver, whose file name also
    // begins with libvulkan. A versioned name such as libvulkan.so.1 would still be found.
    EXPECT_FALSE(mapped("/libvulkan.so"));
}

TEST(VulkanReport, LavapipeAsVulkaninfoSummary) {
    // Keeps the software Vulkan driver mapped after the loader unloads it, so that a leak check at
    // exit can name its allocations (the sanitizer runs suppress them by module).
    dlopen("/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    // Vulkan packs the major number from bit 22 and the minor from bit 12: 0x00401000 is 0x400000
    // + 0x1000, so major 1, minor 1, patch 0.
    EXPECT_EQ(kx::kxVulkanConfiguration::VersionText(0x00401000), "1.1.0");
    // An identifier without a known name is printed in decimal: 0x10005 is 65541. The device below
    // reports this same vendor.
    EXPECT_EQ(kx::kxVulkanConfiguration::VendorName(0x10005), "unknown 65541");
    EXPECT_EQ(kx::kxVulkanConfiguration::VendorName(0x10DE), "NVIDIA");
    EXPECT_EQ(kx::kxVulkanConfiguration::DeviceTypeName(4), "Cpu");
    kx::kxVariant::kxVariantMapImpl report;
    kx::kxVulkanConfiguration::GetVulkanConfiguration(report);
    ASSERT_NE(report["version"].toString(), "n/a");
    ASSERT_TRUE(report["devices"].isList());
    // A reference into the report, which must stay unchanged while it is used. Index 0 matches
    // vulkaninfoValue, which also reads the first device.
    const kx::kxVariant::kxVariantMapImpl& device = *report["devices"].toList()->at(0).toMap();
    EXPECT_EQ(device.at("type").toString(), "Cpu");
    EXPECT_EQ(device.at("vendor").toString(), "unknown 65541");
    // The expected text comes from a separate vulkaninfo process on the same machine, so no driver
    // name or version is fixed here. If the tool cannot run, the helper returns an empty string
    // and the comparison fails.
    EXPECT_EQ(device.at("name").toString(), vulkaninfoValue("deviceName"));
    EXPECT_EQ(device.at("api").toString(), vulkaninfoValue("apiVersion"));
    EXPECT_FALSE(report["extensions"].toList()->empty());
}
