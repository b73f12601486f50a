// G-buffer creation with the per-tile clear, the depth copy and the identifier unpacking, on
// G-buffer texels written directly; the expectations come from the G-buffer convention's own
// numbers (digits, edge rules) evaluated here on the CPU.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "StreamingPassFixture.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "skimwaveCore/zqUnit.h"
#include "streaming/passes/tqCopyDepthPass.h"
#include "streaming/passes/tqCreateGBufferPass.h"
#include "streaming/passes/zqUnpackIDPass.h"

namespace {

constexpr int kSize = 64;

// What the test writes into the G-buffer, per pixel (rows bottom-up).
struct Scene {
    // Texel layout that MakeScene fills: a normal texel is the normal in x, y, z and material
    // digit 0 in w; an object texel is the three identifier digits and material digit 1; an
    // extended texel is the normalised view depth, that depth times 100, the feature code over
    // 255, and 1.
    std::vector<int> ids;
    std::vector<float> normals;   // 4 per pixel
    std::vector<float> objects;   // 4 per pixel
    std::vector<float> extended;  // 4 per pixel
    std::vector<float> depths;
};

// Left half id 7, right half id 300, a 16 x 16 square of id 5000000 (all three digits used), a
// background column; normals turn by 90 degrees above row 40; view depth jumps at column 20;
// features on rows 10 (patch border), 11 (crease) and 12 (silhouette).
Scene MakeScene() {
    Scene s;
    const size_t count = size_t(kSize) * kSize;
    s.ids.resize(count);
    s.normals.resize(count * 4);
    s.objects.resize(count * 4);
    s.extended.resize(count * 4);
    s.depths.resize(count);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const size_t i = size_t(y) * kSize + size_t(x);
            int id = x < 32 ? 7 : 300;
            // The later assignment wins, so column 63 is background at any height; the square
            // spans columns 40 to 55 and rows 4 to 19 and doesn't reach it.
            if (x >= 40 && x < 56 && y >= 4 && y < 20) id = 5000000;
            if (x == 63) id = 0;
            s.ids[i] = id;
            const int material = 3000;
            // With base 2048, as idAt in the high-definition fill test decodes it, 5000000 = 832 +
            // 393 * 2048 + 1 * 2048 * 2048, and material 3000 = 952 + 1 * 2048.
            s.objects[i * 4 + 0] = float(zqtest::Digit(id, 0));
            s.objects[i * 4 + 1] = float(zqtest::Digit(id, 1));
            s.objects[i * 4 + 2] = float(zqtest::Digit(id, 2));
            s.objects[i * 4 + 3] = float(zqtest::Digit(material, 1));
            const bool turned = y >= 40;
            // The two normals are perpendicular, so their dot product across rows 39 and 40 is 0,
            // well under the 45 degree limit of ExpectedEdges.
            s.normals[i * 4 + 0] = turned ? 1.0f : 0.0f;
            s.normals[i * 4 + 1] = 0.0f;
            s.normals[i * 4 + 2] = turned ? 0.0f : 1.0f;
            s.normals[i * 4 + 3] = float(zqtest::Digit(material, 0));
            const float viewDepth = x < 20 ? 0.25f : 0.5f;
            s.extended[i * 4 + 0] = id == 0 ? 0.0f : viewDepth;
            s.extended[i * 4 + 1] = id == 0 ? 0.0f : viewDepth * 100.0f;
            s.extended[i * 4 + 2] =
                y == 10 ? 1.0f / 255.0f : (y == 11 ? 2.0f / 255.0f : (y == 12 ? 4.0f / 255.0f : 0.0f));
            s.extended[i * 4 + 3] = 1.0f;
            // Neighbouring columns differ by 1/128, far more than the 1e-6 tolerance of the depth
            // test, so a copy shifted by a column would be noticed. The largest surface depth is
            // 0.125 + 62/128 = 0.609, distinct from the background's 1.
            s.depths[i] = id == 0 ? 1.0f : 0.125f + float(x) / 128.0f;
        }
    }
    return s;
}

// The edge word of pixel (x, y) by the rules of the vector export's edge buffer.
uint32_t ExpectedEdges(const Scene& s, int x, int y, double threshold) {
    // Each pixel is compared with its right and upper neighbour. On the last column and row the
    // neighbour is the pixel itself, which can't differ, so no edge arises there from the missing
    // side.
    const int xr = x + 1 < kSize ? x + 1 : x, yt = y + 1 < kSize ? y + 1 : y;
    const size_t i = size_t(y) * kSize + size_t(x);
    const size_t r = size_t(y) * kSize + size_t(xr), t = size_t(yt) * kSize + size_t(x);
    uint32_t word = 0xFF000000u;
    // The identifier edge is the one test a background pixel takes part in; the return below keeps
    // normal, depth and feature bits off it.
    if (s.ids[i] != s.ids[r] || s.ids[i] != s.ids[t]) word |= 0x200000u;
    if (s.ids[i] == 0) return word;
    // The absolute value makes opposite normals count as parallel. 0.7071 is the cosine of 45
    // degrees.
    auto cosine = [&](size_t a, size_t b) {
        double dot = 0;
        for (int c = 0; c < 3; ++c) dot += double(s.normals[a * 4 + c]) * double(s.normals[b * 4 + c]);
        return std::fabs(dot);
    };
    if ((s.ids[r] != 0 && cosine(i, r) < 0.70710678118) || (s.ids[t] != 0 && cosine(i, t) < 0.70710678118))
        word |= 0x4000u;
    // One background neighbour rules out the depth edge for the pixel altogether, even if the
    // other neighbour jumps.
    if (s.ids[r] != 0 && s.ids[t] != 0) {
        const double jump = std::max(std::fabs(double(s.extended[r * 4]) - s.extended[i * 4]),
                                     std::fabs(double(s.extended[t * 4]) - s.extended[i * 4]));
        if (jump > threshold) word |= 0x400000u;
    }
    // Feature codes 1, 2 and 4 land in the top bits of the red, green and blue bytes. Pixel (19,
    // 10) gets 0xFF400080, from the depth jump to column 20 and the patch border; pixel (31, 39)
    // gets 0xFF204000, from the identifier change to its right and the turned normal above.
    if (y == 10) word |= 0x80u;
    if (y == 11) word |= 0x8000u;
    if (y == 12) word |= 0x800000u;
    return word;
}

// Fixture that runs the passes in a real pipeline. A test builds it, runs one frame so that the
// G-buffer textures exist, writes known texels into them and runs another frame, in which copy and
// unpack read those texels. The G-buffer pass must not clear in that second frame.
class DepthCopyUnpackTest : public zqtest::StreamingPassTest {
protected:
    // globals (optional), G-buffer, depth copy, unpacking.
    void build(bool withGlobals, bool extended) {
        // Pipeline order is data order: the globals come before the passes that read them, the
        // G-buffer before its two readers, and unpack after copy, so unpack is the last to publish
        // DEPTH_COPY.
        kx::kxPipeline* pipeline = prepare(content.scene.get(), content.cameraNode.get(), kSize);
        if (withGlobals) {
            globals = new zqtest::GlobalsPass();
            pipeline->addPass(globals);
        }
        gbuffer = new tq::CreateGBufferPass("gbuffer");
        gbuffer->setFormat(zqtest::StreamingGBufferFormat(extended));
        pipeline->addPass(gbuffer);
        copy = new tq::client::CopyDepthPass("copy");
        pipeline->addPass(copy);
        unpack = new zq::UnpackIDPass("unpack", *manager);
        pipeline->addPass(unpack);
    }
    void write(const Scene& s) {
        zqtest::WriteTextureFloats(gbuffer->getFBO()->getBoundTexture(0), s.normals);
        zqtest::WriteTextureFloats(gbuffer->getFBO()->getBoundTexture(1), s.objects);
        // The third layer is absent without the extended format.
        if (gbuffer->getFBO()->getBoundTexture(2).isValid())
            zqtest::WriteTextureFloats(gbuffer->getFBO()->getBoundTexture(2), s.extended);
        zqtest::WriteDepth(gbuffer->getFBO()->getBoundDepthTexture(), s.depths);
    }
    float firstNormalTexel() {
        const std::vector<float> texels = kxtest::ReadTextureFloats(gbuffer->getFBO()->getBoundTexture(0));
        return texels.empty() ? -1.0f : texels[0];
    }

    kxtest::PlaneAndSphere content;
    zqtest::GlobalsPass* globals = nullptr;
    tq::CreateGBufferPass* gbuffer = nullptr;
    tq::client::CopyDepthPass* copy = nullptr;
    zq::UnpackIDPass* unpack = nullptr;
};

TEST_F(DepthCopyUnpackTest, NewTileDecidesTheClear) {
    build(true, false);
    // The first frame creates the textures that write() fills.
    ASSERT_TRUE(engine->updateEngine());
    const Scene s = MakeScene();
    // "NewTile" false keeps the content and the names; true clears.
    globals->newTile = false;
    write(s);
    ASSERT_TRUE(engine->updateEngine());
    EXPECT_EQ(firstNormalTexel(), s.normals[0]);
    ASSERT_TRUE(engine->updateEngine());
    EXPECT_EQ(firstNormalTexel(), s.normals[0]);
    globals->newTile = true;
    ASSERT_TRUE(engine->updateEngine());
    EXPECT_EQ(firstNormalTexel(), 0.0f);
}

TEST_F(DepthCopyUnpackTest, WithoutNewTileOnlyTheRebuildClears) {
    build(false, false);
    ASSERT_TRUE(engine->updateEngine());
    const Scene s = MakeScene();
    write(s);
    ASSERT_TRUE(engine->updateEngine());
    ASSERT_TRUE(engine->updateEngine());
    EXPECT_EQ(firstNormalTexel(), s.normals[0]);
    gbuffer->setFormat(zqtest::StreamingGBufferFormat(false));
    ASSERT_TRUE(engine->updateEngine());
    EXPECT_EQ(firstNormalTexel(), 0.0f);
}

TEST_F(DepthCopyUnpackTest, DepthCopyAndIdentifierBytes) {
    build(true, false);
    // Set before the second frame, or the G-buffer pass would clear the texels written below
    // before copy and unpack see them.
    globals->newTile = false;
    ASSERT_TRUE(engine->updateEngine());
    const Scene s = MakeScene();
    write(s);
    ASSERT_TRUE(engine->updateEngine());

    // The copy pass's depth and the unpacking's depth both equal the G-buffer depth.
    const std::vector<float> copied = zqtest::ReadDepth(copy->getFBO()->getBoundDepthTexture());
    const std::vector<float> unpackedDepth = zqtest::ReadDepth(unpack->getFBO()->getBoundDepthTexture());
    ASSERT_EQ(copied.size(), s.depths.size());
    ASSERT_EQ(unpackedDepth.size(), s.depths.size());
    int depthMismatches = 0;
    for (size_t i = 0; i < s.depths.size(); ++i) {
        // Adding the comparison counts bad texels of both copies together, so a broken pass gives
        // one failure instead of thousands.
        depthMismatches += std::fabs(copied[i] - s.depths[i]) > 1e-6f;
        depthMismatches += std::fabs(unpackedDepth[i] - s.depths[i]) > 1e-6f;
    }
    EXPECT_EQ(depthMismatches, 0);
    // "DEPTH_COPY" is locked and is the unpacking's (the later producer takes the name).
    const kx::TextureReference named =
        zqtest::Named("DEPTH_COPY", GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, kSize);
    ASSERT_TRUE(named.isValid());
    EXPECT_EQ(named.getTextureId(), unpack->getFBO()->getBoundDepthTexture().getTextureId());

    const kx::TextureReference ids =
        zqtest::Named("UNPACKED_INSTANCE_IDS", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kSize);
    ASSERT_TRUE(ids.isValid());
    const std::vector<unsigned char> bytes = zqtest::ReadBytes(ids);
    ASSERT_EQ(bytes.size(), s.ids.size() * 4);
    int idMismatches = 0;
    for (size_t i = 0; i < s.ids.size(); ++i) {
        // Base 2048 digits have become base 256 bytes: 300 is 44, 1, 0 and 5000000 is 64, 75, 76.
        const int id = bytes[i * 4] + 256 * bytes[i * 4 + 1] + 65536 * bytes[i * 4 + 2];
        idMismatches += id != s.ids[i] || bytes[i * 4 + 3] != 255;
    }
    EXPECT_EQ(idMismatches, 0);
    // No vectorisation flag: one colour attachment.
    EXPECT_EQ(unpack->getFBO()->getDescriptor().getColorDescriptors().size(), 1u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(DepthCopyUnpackTest, EdgeBitsOfTheVectorExport) {
    build(true, true);
    globals->newTile = false;
    // Must be set before the first frame, since the number of attachments is chosen once.
    globals->vectorization = true;
    manager->setBuildProperties(zq::zqBuildProperties());  // millimetres
    // Near 1 and far 1001 give a depth range of 1000 mm, so the threshold of 10 mm becomes 0.01.
    content.cameraNode->getCamera()->setPerspective(45.0f, 1.0f, 1.0f, 1001.0f);
    ASSERT_TRUE(engine->updateEngine());
    const Scene s = MakeScene();
    write(s);
    ASSERT_TRUE(engine->updateEngine());
    ASSERT_EQ(unpack->getFBO()->getDescriptor().getColorDescriptors().size(), 2u);
    const kx::TextureReference edges =
        zqtest::Named("UNPACKED_VECTORIZATION_DATA", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kSize);
    ASSERT_TRUE(edges.isValid());
    const std::vector<unsigned char> bytes = zqtest::ReadBytes(edges);
    ASSERT_EQ(bytes.size(), s.ids.size() * 4);
    float frustum[6];
    content.cameraNode->getCamera()->GetFrustum(frustum);
    const double threshold =
        zq::UnpackIDPass::DepthThresholdNorm(zq::zqUnit::Millimeter, frustum[4], frustum[5]);
    ASSERT_GT(threshold, 0.0);
    ASSERT_LT(threshold, 0.25);  // the scene's jump of 0.25 is over it
    int mismatches = 0, idEdges = 0, depthEdges = 0, normalEdges = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const size_t i = size_t(y) * kSize + size_t(x);
            const uint32_t word = uint32_t(bytes[i * 4]) | uint32_t(bytes[i * 4 + 1]) << 8 |
                                  uint32_t(bytes[i * 4 + 2]) << 16 | uint32_t(bytes[i * 4 + 3]) << 24;
            const uint32_t expected = ExpectedEdges(s, x, y, threshold);
            // The post-increment counts every mismatch but lets the first five alone be printed.
            if (word != expected && mismatches++ < 5) {
                ADD_FAILURE() << "pixel " << x << ", " << y << ": 0x" << std::hex << word << " instead of 0x"
                              << expected;
            }
            idEdges += (word & 0x200000u) != 0;
            depthEdges += (word & 0x400000u) != 0;
            normalEdges += (word & 0x4000u) != 0;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Guards against an empty match: each of these kinds of edge has to occur at least once in the
    // image.
    EXPECT_GT(idEdges, 0);
    EXPECT_GT(depthEdges, 0);
    EXPECT_GT(normalEdges, 0);
    // Beside the background column the view depth falls from 0.5 to nothing, past the threshold,
    // yet depth edges lie between two surfaces only: none there.
    for (int y = 0; y < kSize; ++y) {
        const size_t i = size_t(y) * kSize + 62;
        // Byte 2 holds bits 16 to 23 of the word, so 0x200000 is 32 here and 0x400000 is 64.
        EXPECT_NE(bytes[i * 4 + 2] & 32, 0) << y;  // the identifier change
        EXPECT_EQ(bytes[i * 4 + 2] & 64, 0) << y;
    }
    // A later frame without the flag keeps the two attachments (chosen once).
    globals->vectorization = false;
    ASSERT_TRUE(engine->updateEngine());
    EXPECT_EQ(unpack->getFBO()->getDescriptor().getColorDescriptors().size(), 2u);
}

TEST(UnpackIDPass, DepthThresholdInTheBuildUnit) {
    // 10 mm in metres over a depth range of 100.
    EXPECT_NEAR(zq::UnpackIDPass::DepthThresholdNorm(zq::zqUnit::Meter, 0.5, 100.5), 0.0001, 1e-12);
    // 10 / 1000 = 0.01, with no unit conversion.
    EXPECT_NEAR(zq::UnpackIDPass::DepthThresholdNorm(zq::zqUnit::Millimeter, 0.0, 1000.0), 0.01, 1e-12);
    // An empty depth range gives 0 instead of a division by zero.
    EXPECT_EQ(zq::UnpackIDPass::DepthThresholdNorm(zq::zqUnit::Meter, 5.0, 5.0), 0.0);
}

// An engine without the streaming catalog: both passes skip the frame with one WARNING each.
class MissingProgramTest : public kxtest::DeferredEngineTest {};

TEST_F(MissingProgramTest, PassesDrawNothingAndSayItOnce) {
    // Capture starts before the passes exist, so no warning is missed.
    kxtest::LogCapture log;
    kxtest::PlaneAndSphere content;
    zq::zqVisualStateTable table(*engine);
    zq::zqGeometryManager manager(table, 0);
    kx::kxPipeline* pipeline = prepare(content.scene.get(), content.cameraNode.get(), kSize);
    tq::CreateGBufferPass* gbuffer = new tq::CreateGBufferPass("gbuffer");
    gbuffer->setFormat(zqtest::StreamingGBufferFormat(false));
    pipeline->addPass(gbuffer);
    tq::client::CopyDepthPass* copy = new tq::client::CopyDepthPass("copy");
    pipeline->addPass(copy);
    zq::UnpackIDPass* unpack = new zq::UnpackIDPass("unpack", manager);
    pipeline->addPass(unpack);
    ASSERT_TRUE(engine->updateEngine());
    // The second frame shows that the warning isn't repeated.
    ASSERT_TRUE(engine->updateEngine());
    EXPECT_FALSE(copy->getFBO()->getBoundDepthTexture().isValid());
    EXPECT_FALSE(
        zqtest::Named("UNPACKED_INSTANCE_IDS", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kSize).isValid());
    int copyLines = 0, unpackLines = 0;
    for (const std::string& line : log.lines()) {
        copyLines += line == "WARNING:Pass 'copy' copies no depth: no program 'tqCopyDepth'";
        unpackLines += line == "WARNING:Pass 'unpack' unpacks nothing: no program 'zqUnpackID'";
    }
    EXPECT_EQ(copyLines, 1);
    EXPECT_EQ(unpackLines, 1);
    GLint depthFunc = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    // GL_LESS is OpenGL's initial depth function; a pass that skips its frame must leave it so.
    EXPECT_EQ(depthFunc, GLint(GL_LESS));
}

}  // namespace
