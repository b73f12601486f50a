// Cube-texture GPU requests: a 6-face, 3-level cube map through load and delete.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "RendererFixture.h"
#include "kxSceneGraph/kxCubeTexture.h"
#include "rendering/kxCubeTextureRequests.h"

namespace {

using Request = std::unique_ptr<kx::kxRequestInterfaceForDynamicResource>;

// Knows resources by identifier.
struct IdClient : kx::kxCoreResourceRequestInterface {
    // Plain pointers that own nothing: a test must keep the resources alive while requests look
    // them up here.
    std::map<uint64_t, kx::kxDynamicLoadingResource*> resources;
    void add(kx::kxDynamicLoadingResource* resource) { resources[resource->getResourceId()] = resource; }
    kx::kxDynamicLoadingResource* getDynamicResourceFromID(uint64_t id, bool) override {
        auto found = resources.find(id);
        // Null for an unknown identifier; the first test empties the map to reach this case.
        return found != resources.end() ? found->second : nullptr;
    }
};

// RGBA texel of a face and level.
uint32_t Texel(int face, int level) { return 0xFF000000u | uint32_t(face * 40) << 8 | uint32_t(level * 100); }

// Writes one uint32_t per pixel, so the image must have a four-byte format. Returns its argument,
// which lets calls nest.
kx::kxImage* FilledImage(kx::kxImage* image, uint32_t texel) {
    image->AllocateData();
    uint32_t* pixels = reinterpret_cast<uint32_t*>(image->GetData());
    for (uint64_t i = 0; i < image->GetQuantity(); ++i) {
        pixels[i] = texel;
    }
    return image;
}

// Six 4 x 4 faces with the 2 x 2 and 1 x 1 levels; maximum level 2.
kx::kxPointer<kx::kxCubeTexture> MakeCube() {
    kx::kxPointer<kx::kxCubeTexture> cube(new kx::kxCubeTexture());
    // The highest level index, not a count: levels 0, 1 and 2 are asked for.
    cube->maxMipLevel = 2;
    cube->filter = kx::kxTexture::LINEAR_LINEAR;
    for (int face = 0; face < 6; ++face) {
        kx::kxMipMapImage* image = new kx::kxMipMapImage(kx::kxImage::IT_RGBA8888, 4, 4);
        // Each face and level gets its own value: Texel(2, 1) is 0xFF000000 | 80 << 8 | 100 =
        // 0xFF005064. Both factors stay within a byte for faces 0..5 and levels 0..2.
        FilledImage(image, Texel(face, 0));
        image->addMipMapImage(FilledImage(new kx::kxImage(kx::kxImage::IT_RGBA8888, 2, 2), Texel(face, 1)));
        image->addMipMapImage(FilledImage(new kx::kxImage(kx::kxImage::IT_RGBA8888, 1, 1), Texel(face, 2)));
        // With a file to reload from, a face may drop its pixels after the upload, which the first
        // test checks.
        image->setResourceFilePath("/data/face.img");
        cube->setCubeImage(face, image);
    }
    return cube;
}

class CubeTextureTest : public kxtest::RendererTest {
protected:
    void SetUp() override {
        // The base comes first: it checks the GL context and sets up the renderer, and leaves the
        // cube builders to this class.
        kxtest::RendererTest::SetUp();
        kx::registerCubeTextureGPURequestBuilders();
    }
};

}  // namespace

TEST_F(CubeTextureTest, SixFacesOfThreeLevelsCompleteThenReleased) {
    kx::kxPointer<kx::kxCubeTexture> cube = MakeCube();
    IdClient client;
    client.add(cube);
    // The faces are resources with identifiers of their own, so they are made known beside the
    // cube.
    for (int face = 0; face < 6; ++face) {
        client.add(cube->editCubeImage(face));
    }
    // From an identifier, with a handler that is gone before the request runs.
    std::unique_ptr<kx::kxDynamicLoadingResourceHandler> handler(cube->createHandler());
    // Four bytes per texel: 64 for 4 x 4, 16 for 2 x 2 and 4 for 1 x 1, times six faces, 504 in
    // all.
    EXPECT_EQ(handler->memorySize, 6 * (64 + 16 + 4));
    Request load(
        kx::kxDynamicLoadingResource::CreateGPULoadRequest(cube->getResourceId(), &client, handler.get()));
    ASSERT_TRUE(load);
    handler.reset();
    EXPECT_EQ(load->getThreadCPUMemoryAllocation(), 6 * (64 + 16 + 4));
    // Two steps in fixed order: execute settles the return code, then mainthread_execute has to
    // run where the GL context is current, as it creates the texture.
    load->execute(nullptr);
    EXPECT_EQ(load->getReturnCode(), kx::kxDynamicLoadingResourceHandler::RC_Success);
    EXPECT_TRUE(load->mainthread_execute());
    ASSERT_TRUE(cube->hasGPUData());
    // Kept to show later that a repeated load makes no second texture and that the delete frees
    // this one.
    const GLuint name = cube->getGLName();

    glBindTexture(GL_TEXTURE_CUBE_MAP, name);
    // Starts at a value the upload never sets, so a query that fails is noticed.
    GLint maxLevel = -1;
    glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    EXPECT_EQ(maxLevel, 2);
    for (int face = 0; face < 6; ++face) {
        for (int level = 0; level <= 2; ++level) {
            SCOPED_TRACE(testing::Message() << "face " << face << " level " << level);
            // The six face targets are consecutive GL constants, from +x to -z.
            const GLenum target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(face);
            GLint width = 0;
            glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &width);
            // 4, 2 and 1 for levels 0, 1 and 2. It is an assertion because the buffer below is
            // sized from this width.
            ASSERT_EQ(width, 4 >> level);
            std::vector<uint32_t> texels(size_t(width * width));
            glGetTexImage(target, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            // As no two of the 18 images share a colour, a swapped face or level fails here.
            EXPECT_EQ(texels, std::vector<uint32_t>(texels.size(), Texel(face, level)));
        }
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The faces have a file: their CPU data went with the upload.
    EXPECT_FALSE(cube->getCubeImage(2)->isCPUDataLoaded());
    // Already on the GPU: nothing more.
    EXPECT_TRUE(load->processResource(cube, false, false));
    EXPECT_EQ(cube->getGLName(), name);

    Request drop(kx::kxDynamicLoadingResource::CreateGPUDeleteRequest(cube, &client));
    ASSERT_TRUE(drop);
    EXPECT_EQ(drop->requestFlags, 10u);
    drop->execute(nullptr);
    EXPECT_TRUE(drop->mainthread_execute());
    EXPECT_FALSE(cube->hasGPUData());
    // Checks with GL itself that the texture is gone, not just the cube's own record of it.
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_EQ(drop->getReturnCode(), kx::kxDynamicLoadingResourceHandler::RC_Success);

    // An identifier that no longer resolves: finished, nothing done.
    client.resources.clear();
    // Creation still works since the cube is passed in; the lookup in the emptied client comes
    // when the request runs.
    Request again(kx::kxDynamicLoadingResource::CreateGPULoadRequest(cube, &client));
    EXPECT_TRUE(again->mainthread_execute());
    EXPECT_FALSE(cube->hasGPUData());
}

// Breaks chosen faces and checks which code a load reports. The client stays empty throughout:
// execute takes what it needs from the request, and processResource is handed the cube.
TEST_F(CubeTextureTest, MissingLevelsUploadNothingAndFaceCodesComeInOrder) {
    IdClient client;
    struct Case {
        const char* what;
        int brokenFaceA;  // face made a plain image (not found), -1 none
        int brokenFaceB;  // face without pixels (no data), -1 none
        int code;
    };
    // In the third case face 1 is not found and face 4 has no data; the expected code is that of
    // face 1, the first broken face in order.
    const Case cases[] = {
        {"all good", -1, -1, 0},
        {"face 3 missing", 3, -1, kx::kxDynamicLoadingResourceHandler::RC_NotFound},
        {"face 1 and 4", 1, 4, kx::kxDynamicLoadingResourceHandler::RC_NotFound},
        {"face 0 without data", -1, 0, kx::kxDynamicLoadingResourceHandler::RC_NoData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kx::kxPointer<kx::kxCubeTexture> cube = MakeCube();
        if (c.brokenFaceA >= 0) {
            // It has pixels of the right size but is no kxMipMapImage, and that alone makes the
            // face count as not found.
            cube->setCubeImage(c.brokenFaceA,
                               FilledImage(new kx::kxImage(kx::kxImage::IT_RGBA8888, 4, 4), 0));
        }
        if (c.brokenFaceB >= 0) {
            // The image object stays in place without its pixels, which gives a different code
            // from a missing face.
            cube->editCubeImage(c.brokenFaceB)->freeResidentData();
        }
        Request load(kx::kxDynamicLoadingResource::CreateGPULoadRequest(cube, &client));
        load->execute(nullptr);
        EXPECT_EQ(load->getReturnCode(), c.code);
        // True means finished, not uploaded: the broken cubes return it too, and hasGPUData tells
        // them apart.
        EXPECT_TRUE(load->processResource(cube, true, false));
        EXPECT_EQ(cube->hasGPUData(), c.code == 0);
    }

    // A cube whose maximum level asks for more levels than the faces carry is not uploaded.
    kx::kxPointer<kx::kxCubeTexture> cube = MakeCube();
    // Asks for levels 0 to 3, while a 4 x 4 face ends at 1 x 1 with level 2.
    cube->maxMipLevel = 3;
    Request load(kx::kxDynamicLoadingResource::CreateGPULoadRequest(cube, &client));
    load->execute(nullptr);
    EXPECT_TRUE(load->processResource(cube, true, false));
    EXPECT_FALSE(cube->hasGPUData());
}

TEST_F(CubeTextureTest, BuildersAndRelations) {
    IdClient client;
    kx::kxPointer<kx::kxCubeTexture> cube = MakeCube();
    kx::kxCubeTextureHandler cubeHandler;
    // The client does not know identifier 7. The handler passed along is enough to choose the cube
    // builder, so creation succeeds without the resource.
    Request load(kx::kxDynamicLoadingResource::CreateGPULoadRequest(7, &client, &cubeHandler));
    Request load2(kx::kxDynamicLoadingResource::CreateGPULoadRequest(cube, &client));
    Request drop(kx::kxDynamicLoadingResource::CreateGPUDeleteRequest(7, &client, &cubeHandler));
    Request drop2(kx::kxDynamicLoadingResource::CreateGPUDeleteRequest(cube, &client));
    // A request of another kind, built by the 2D texture builder from the base fixture, for the
    // relation checks below.
    kx::kxPointer<kx::kxImage> image(FilledImage(new kx::kxImage(kx::kxImage::IT_RGBA8888, 1, 1), 0));
    kx::kxPointer<kx::kxTexture> texture(new kx::kxTexture(image));
    Request textureLoad(kx::kxDynamicLoadingResource::CreateGPULoadRequest(texture, &client));
    ASSERT_TRUE(load && load2 && drop && drop2 && textureLoad);
    EXPECT_EQ(load->resourceId, 7u);
    EXPECT_EQ(load2->resourceId, cube->getResourceId());
    EXPECT_EQ(load->requestFlags, 0u);
    EXPECT_EQ(drop->requestFlags, 10u);
    EXPECT_EQ(load->schedulingWords.words[1], 1u);
    EXPECT_EQ(load->getRelationWith(nullptr), 8);
    // Two cube loads give 4 although their identifiers differ (7 and the cube's own), as do two
    // deletes. A load against a delete gives 1 in both directions, and null or a 2D texture
    // request gives 8.
    EXPECT_EQ(load->getRelationWith(load2.get()), 4);
    EXPECT_EQ(load->getRelationWith(drop.get()), 1);
    EXPECT_EQ(load->getRelationWith(textureLoad.get()), 8);
    EXPECT_EQ(drop->getRelationWith(drop2.get()), 4);
    EXPECT_EQ(drop->getRelationWith(load.get()), 1);
    EXPECT_EQ(drop->getRelationWith(nullptr), 8);
    // Built from an empty cube handler: no face has anything to read.
    load->execute(nullptr);
    EXPECT_EQ(load->getReturnCode(), kx::kxDynamicLoadingResourceHandler::RC_NotFound);
}
