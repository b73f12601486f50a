// Textures with their own mip-map levels: every level uploaded through the GPU requests and read
// back from GL; a chain whose levels disagree with the base is refused.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

#include "RendererFixture.h"
#include "kxSceneGraph/kxMipMapImage.h"
#include "kxSceneGraph/kxTexture.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

// An image whose bytes are (level, index) patterns, so that levels cannot be mistaken.
template <class Image>
Image* Filled(Image* image, int level) {
    image->AllocateData();
    for (uint64_t i = 0; i < image->GetByteSize(); ++i) {
        // The index part stays at 60 or below, so it does not run into the next level's step of
        // 64: level 1 covers 64 to 124 and level 2 covers 128 to 188. 61 is odd, so it does not
        // line up with rows whose length is a power of two, and a shifted row shows.
        image->GetData()[i] = static_cast<unsigned char>(level * 64 + int(i % 61u));
    }
    return image;
}

// Builds the base and its halved levels down to 1 x 1. levelFormat goes to level 2 alone, so a
// chain can have one wrong level between right ones. The caller takes over the returned pointer.
kx::kxMipMapImage* Chain(int size, kx::kxImage::FormatMode levelFormat) {
    kx::kxMipMapImage* base = Filled(new kx::kxMipMapImage(kx::kxImage::IT_RGBA8888, size, size), 0);
    int level = 1;
    // Size 16 gives levels of 8, 4, 2 and 1, numbered 1 to 4. Size 8 gives 4, 2 and 1, so its
    // level 2 is the 2 x 2 image.
    for (int s = size / 2; s >= 1; s /= 2, ++level) {
        base->addMipMapImage(
            Filled(new kx::kxImage(level == 2 ? levelFormat : kx::kxImage::IT_RGBA8888, s, s), level));
    }
    return base;
}

using MipMapTest = kxtest::RendererTest;

TEST_F(MipMapTest, ManualLevelsAreUploadedAndReadBackEqual) {
    kx::kxPointer<kx::kxMipMapImage> image(Chain(16, kx::kxImage::IT_RGBA8888));
    // The count leaves out the base: four added levels and the base make the five GL levels read
    // below.
    ASSERT_EQ(image->getMipMapCount(), 4);
    kx::kxPointer<kx::kxTexture> texture(new kx::kxTexture(image.get()));
    texture->mipMapMode = 1;
    texture->maxMipLevel = 4;
    texture->filter = kx::kxTexture::FilterType(5);
    renderer->loadGPUData(texture.get(), true);
    ASSERT_TRUE(texture->hasGPUData());
    glBindTexture(GL_TEXTURE_2D, texture->getGLName());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int level = 0; level <= 4; ++level) {
        SCOPED_TRACE(level);
        // The image list starts at the first reduced level, so GL level 1 is entry 0.
        const kx::kxImage* expected = level == 0 ? image.get() : image->getMipMapImage(level - 1);
        GLint width = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
        EXPECT_EQ(width, 16 >> level);
        std::vector<unsigned char> back(size_t(expected->GetByteSize()), 0);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
        EXPECT_EQ(back, std::vector<unsigned char>(expected->GetData(),
                                                   expected->GetData() + expected->GetByteSize()));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_NE(image->GetData(), nullptr);  // kept as asked
}

TEST_F(MipMapTest, LevelsThatDisagreeWithTheBaseAreRefused) {
    struct Case {
        const char* what;
        kx::kxImage* image;
        int mipMapMode;
        bool uploaded;
        size_t lines;
    };
    // The table below holds plain pointers, so these three smart pointers must live as long as its
    // cases.
    kx::kxPointer<kx::kxMipMapImage> mixed(Chain(8, kx::kxImage::IT_RGB888));
    kx::kxPointer<kx::kxMipMapImage> good(Chain(8, kx::kxImage::IT_RGBA8888));
    kx::kxPointer<kx::kxImage> plain(Filled(new kx::kxImage(kx::kxImage::IT_RGBA8888, 8, 8), 0));
    // The rows tell two refusals apart: a level that does not match the base is logged, while
    // manual mode on an image without levels is refused silently. Mode 0 uploads the image
    // although it has levels.
    const std::vector<Case> cases = {
        {"a level of another format", mixed.get(), 1, false, 1},
        {"manual mode without levels", plain.get(), 1, false, 0},
        {"levels drawn without mip-maps", good.get(), 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kx::kxPointer<kx::kxTexture> texture(new kx::kxTexture(c.image));
        texture->mipMapMode = c.mipMapMode;
        texture->maxMipLevel = 3;
        // A new capture for each case starts the line count at zero.
        kxtest::LogCapture logs;
        renderer->loadGPUData(texture.get(), true);
        EXPECT_EQ(texture->hasGPUData(), c.uploaded);
        EXPECT_EQ(logs.lines().size(), c.lines);
        if (c.lines > 0) {
            EXPECT_EQ(logs.lines()[0].rfind("CRITICAL:Fail to upload the mip-map levels of texture", 0), 0u);
        }
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

}  // namespace
