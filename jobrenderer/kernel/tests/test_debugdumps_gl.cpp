// The debug dumps of tile steps on the headless context's engine: the textures a step names, found
// only under their exact description, saved as PNG files that decode to their pixels.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "jobrenderer/kernel/ScreenshotDebugDumps.h"
#include "kxPNGDriver.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLEngine.h"

namespace {

// The set drops order and duplicates, so these comparisons check which dumps a step names; the
// size() checks below count the rows themselves.
std::set<std::string> dumpNames(const std::vector<tq::solvers::ScreenshotDumpRow>& rows) {
    std::set<std::string> names;
    for (const auto& row : rows) names.insert(row.dumpName);
    return names;
}

TEST(ScreenshotDebugDumps, RowsPerStep) {
    // Stand-alone descriptors with distinct formats; no GL context is needed, as the rows are
    // plain descriptions.
    kx::TextureDescriptor depth, color;
    depth.internalFormat = kx::TextureInternalFormat(GL_DEPTH24_STENCIL8);
    color.internalFormat = kx::TextureInternalFormat(GL_RGBA16F);
    using Names = std::set<std::string>;
    EXPECT_EQ(dumpNames(tq::solvers::screenshotDumpRows(0, 8, 8, &depth, &color)),
              (Names{"ld_ids", "ld_depth"}));
    // Null descriptors are accepted, and the rows that do not depend on them remain.
    EXPECT_EQ(dumpNames(tq::solvers::screenshotDumpRows(3, 8, 8, nullptr, nullptr)), (Names{"ld_ids"}));
    EXPECT_EQ(tq::solvers::screenshotDumpRows(4, 8, 8, &depth, &color).size(), 9u);
    EXPECT_EQ(tq::solvers::screenshotDumpRows(1, 8, 8, nullptr, nullptr).size(), 4u);
    EXPECT_EQ(dumpNames(tq::solvers::screenshotDumpRows(7, 8, 8, nullptr, nullptr)), (Names{"color"}));
    EXPECT_EQ(dumpNames(tq::solvers::screenshotDumpRows(6, 8, 8, nullptr, nullptr)), (Names{"blend"}));
    // Step -1 gives the same single row as step 6.
    EXPECT_EQ(dumpNames(tq::solvers::screenshotDumpRows(-1, 8, 8, nullptr, nullptr)), (Names{"blend"}));
    // A step past the last known one yields no rows, even with both descriptors given.
    EXPECT_TRUE(tq::solvers::screenshotDumpRows(8, 8, 8, &depth, &color).empty());
    const auto rows = tq::solvers::screenshotDumpRows(1, 30, 20, &depth, &color);
    // Here the order counts: row 0 is the depth, which takes over the format of the descriptor
    // passed in, and row 1 carries the requested width of 30.
    EXPECT_EQ(rows[0].textureName, "GBUFFER_DEPTH");
    EXPECT_EQ(uint32_t(rows[0].descriptor.internalFormat), uint32_t(GL_DEPTH24_STENCIL8));
    EXPECT_EQ(rows[1].descriptor.width, 30);
    EXPECT_TRUE(rows[1].descriptor.contextSized);
}

TEST(ScreenshotDebugDumps, SavesTheFoundTextures) {
    KX_REQUIRE_GL();
    kxtest::LogCapture log;
    std::unique_ptr<kx::kxOpenGLEngine> engine(new kx::kxOpenGLEngine(false));
    engine->initializeEngine();
    kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager();
    ASSERT_NE(textures, nullptr);
    // The context has the same 4 x 2 size that the rows below are made for.
    textures->pushContext(Wm4::Vector2<int>(4, 2));
    // The blend of step 6 as the pipeline leaves it, and a lighting texture of another format.
    const auto blendRows = tq::solvers::screenshotDumpRows(6, 4, 2, nullptr, nullptr);
    // Requested with the row's own descriptor, because the later search matches the whole
    // description and not just the name.
    kx::TextureReference blend = textures->requestTexture(blendRows[0].descriptor);
    ASSERT_TRUE(blend);
    // The dump looks textures up by name, so the texture must be registered as OUT_TEXTURE before
    // the first dump.
    textures->lockTextureWithName(blend, "OUT_TEXTURE");
    const unsigned char pixels[4 * 2 * 4] = {255, 0,   0,  255, 0,   255, 0,   255, 0,   0,  255,
                                             255, 9,   9,  9,   255, 10,  20,  30,  255, 40, 50,
                                             60,  255, 70, 80,  90,  255, 100, 110, 120, 255};
    const GLuint name = blend.getTextureId();
    glBindTexture(GL_TEXTURE_2D, name);
    // A row is 4 pixels of 4 bytes, 16 in all, which fits the default unpack alignment of 4.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);

    const kxtest::TempFolder tmp("kxdebugdumps");
    const std::string& dumps = tmp.path();
    // Maps "blend.png" to "/00000001_blend.png" in the temporary folder; the dump and the check
    // below share it.
    auto path = [&](const std::string& file) { return dumps + "/00000001_" + file; };
    // Step 6 finds it; step 2 asks for OUT_TEXTURE in another format: nothing.
    EXPECT_EQ(tq::solvers::dumpScreenshotTextures(*textures, blendRows, path), 1);
    EXPECT_EQ(tq::solvers::dumpScreenshotTextures(
                  *textures, tq::solvers::screenshotDumpRows(2, 4, 2, nullptr, nullptr), path),
              0);
    kx::kxPointer<kx::kxImage> saved;
    ASSERT_TRUE(kx::kxPNGDriver().loadImage(saved, path("blend.png"), nullptr, kx::LoadImageOptions()) &&
                saved);
    EXPECT_EQ(saved->GetWidth(), 4);
    EXPECT_EQ(saved->GetHeight(), 2);
    // The channels span 0 to 255, so the per-channel scaling keeps them; one of the rows is GL's row 0.
    const int bpp = saved->GetBytesPerPixel();
    // The decoded image may have 3 or 4 bytes per pixel, so its columns advance by bpp while the
    // source advances by 4.
    ASSERT_GE(bpp, 3);
    bool foundRow0 = false, foundRow1 = false;
    // Each saved row is compared with both uploaded rows, the second starting at byte 16, so the
    // check passes whichever way up the file is, provided both rows are there.
    for (int row = 0; row < 2; ++row) {
        bool same0 = true, same1 = true;
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 3; ++k) {
                same0 = same0 && saved->GetRow(uint64_t(row))[x * bpp + k] == pixels[x * 4 + k];
                same1 = same1 && saved->GetRow(uint64_t(row))[x * bpp + k] == pixels[16 + x * 4 + k];
            }
        foundRow0 = foundRow0 || same0;
        foundRow1 = foundRow1 || same1;
    }
    EXPECT_TRUE(foundRow0 && foundRow1);
    // A file that cannot be written: one WARNING, no file.
    log.clear();
    // The subfolder "missing" is not created, so the texture is found but its file cannot be
    // opened, and the count of saved files stays 0.
    EXPECT_EQ(tq::solvers::dumpScreenshotTextures(
                  *textures, blendRows, [&](const std::string& file) { return tmp.path("missing/" + file); }),
              0);
    EXPECT_TRUE(std::find(log.lines().begin(), log.lines().end(),
                          "WARNING:Fail to save texture as image blend") != log.lines().end());
    // The pushed context is popped while the texture manager still exists; the renderer is
    // finalized before the engine is destroyed.
    textures->popContext(true);
    engine->getRenderer()->finalizeHardwareRenderer();
    engine.reset();
}

}  // namespace
