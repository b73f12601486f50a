#pragma once
// The render passes' engine fixture with the streaming catalog loaded after rendering's, a visual
// state table and a geometry manager, and helpers to write and read G-buffer texels directly.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rendering/tests/DeferredTestFixture.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"

namespace zqtest {

inline std::string StreamingCatalogFolder() { return ZQ_STREAMING_SHADER_CATALOG; }

// The G-buffer of the streaming passes: normal, identifier and extended layers, all static, 16-bit.
inline kx::GBufferFormat StreamingGBufferFormat(bool extended) {
    kx::GBufferFormat format;
    format.depthFormat = kx::TextureInternalFormat(GL_DEPTH24_STENCIL8);
    format.depthMode = kx::TM_Static;
    format.precision = 0;
    format.componentCount = 4;
    format.channels = {{kx::TM_Static, "GBUFFER_NORMAL_3_MAT_1"}, {kx::TM_Static, "GBUFFER_OBJID_3_MAT_1"}};
    if (extended) format.channels.push_back({kx::TM_Static, "GBUFFER_VIEWZNORM_1_NA_1_FEATURE_1_NA_1"});
    format.depthName = "GBUFFER_DEPTH";
    return format;
}

// Digit k of v as the G-buffer convention states it, computed in double precision.
inline double Digit(double v, int k) {
    const double scale = k == 0 ? 1.0 : (k == 1 ? 2048.0 : 4194304.0);
    const double quotient = std::floor((v + 0.01) / scale);
    return quotient - 2048.0 * std::floor(quotient / 2048.0);
}

// Declares the pipeline's globals the streaming passes read: "WithVectorizationData" (bool*) and
// "NewTile" (bool).
class GlobalsPass : public kx::kxOpenGLPass {
public:
    GlobalsPass() : kx::kxOpenGLPass("globals") {}
    void run() override {}
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        kx::kxPipeline::DeclareOutputVariable("WithVectorizationData", "bool*", &vectorization, context);
        kx::kxPipeline::DeclareOutputVariable("NewTile", "bool", &newTile, context);
    }
    bool vectorization = false;
    bool newTile = true;
};

class StreamingPassTest : public kxtest::DeferredEngineTest {
protected:
    void SetUp() override {
        kxtest::DeferredEngineTest::SetUp();
        if (HasFatalFailure()) return;
        shaders()->setShaderFolder(StreamingCatalogFolder());
        ASSERT_TRUE(shaders()->parseAndAnalyzeCatalogFile(StreamingCatalogFolder() + "catalog.json"));
        table.reset(new zq::zqVisualStateTable(*engine));
        manager.reset(new zq::zqGeometryManager(*table, 0));
    }
    void TearDown() override {
        manager.reset();
        table.reset();
        kxtest::DeferredEngineTest::TearDown();
    }

    std::unique_ptr<zq::zqVisualStateTable> table;
    std::unique_ptr<zq::zqGeometryManager> manager;
};

// RGBA floats into level 0 of a 2D float texture.
inline void WriteTextureFloats(const kx::TextureReference& texture, const std::vector<float>& texels) {
    const kx::TextureDescriptor& d = texture.getDescriptor();
    glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, d.width, d.height, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Depth values (0 to 1) into a GL_DEPTH24_STENCIL8 texture.
inline void WriteDepth(const kx::TextureReference& texture, const std::vector<float>& depths) {
    const kx::TextureDescriptor& d = texture.getDescriptor();
    std::vector<uint32_t> packed(depths.size());
    for (size_t i = 0; i < depths.size(); ++i) packed[i] = uint32_t(std::lround(depths[i] * 16777215.0)) << 8;
    glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, d.width, d.height, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                    packed.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

inline std::vector<float> ReadDepth(const kx::TextureReference& texture) {
    std::vector<float> depths;
    if (!texture.isValid()) return depths;
    const kx::TextureDescriptor& d = texture.getDescriptor();
    depths.resize(size_t(d.width) * size_t(d.height));
    glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return depths;
}

inline std::vector<unsigned char> ReadBytes(const kx::TextureReference& texture) {
    std::vector<unsigned char> bytes;
    if (!texture.isValid()) return bytes;
    const kx::TextureDescriptor& d = texture.getDescriptor();
    bytes.resize(size_t(d.width) * size_t(d.height) * 4);
    glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return bytes;
}

// The texture locked under name, found through the pool (empty when none matches the description).
inline kx::TextureReference Named(const std::string& name, unsigned internal, unsigned external,
                                  unsigned type, int size) {
    kx::TextureDescriptor d;
    d.mode = kx::TM_Dynamic;
    d.width = d.height = size;
    d.internalFormat = kx::TextureInternalFormat(internal);
    d.externalFormat = kx::TextureExternalFormat(external);
    d.type = kx::TextureType(type);
    d.magFilter = kx::TextureMagFilter(GL_NEAREST);
    d.minFilter = kx::TextureMinFilter(GL_NEAREST);
    d.contextSized = true;
    return kx::kxGLRenderer::GetTextureManager()->tryRequestNamedTexture(name, d);
}

}  // namespace zqtest
