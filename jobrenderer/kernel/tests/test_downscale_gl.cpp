// Downscaling of supersampled tiles on the headless context with the embedded program sources:
// alpha-weighted colour means, centre identifiers and vectorization data, farthest depth, against the same
// reductions computed here from the uploaded pixels, read from the "DOWNSCALED_*" textures the
// texture manager keeps; the GL state given back; refusals.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jobrenderer/kernel/ScreenshotBuffers.h"
#include "jobrenderer/kernel/ScreenshotDownscaler.h"
#include "jobrenderer/kernel/ScreenshotReadBack.h"
#include "jobrenderer/kernel/ScreenshotTileLoop.h"
#include "jobrenderer/kernel/ScreenshotTileReadBack.h"
#include "jobrenderer/resources/GLRendererResources.h"
#include "kxPNGDriver.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSystem/kxResources.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/kxGLRenderer.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"

namespace {

using tq::solvers::ScreenshotBufferKind;
using tq::solvers::ScreenshotDownscaleInputs;
using tq::solvers::ScreenshotDownscaler;

// The current GL renderer for a test: its texture manager keeps the downscaled textures.
struct RendererScope {
    // The renderer is made current before it is initialised. The destructor goes the other way and
    // clears the global pointer last, so nothing points at the member once it is gone.
    RendererScope() {
        kx::kxRendererInterface::SetHardwareRenderer(&renderer);
        renderer.initializeHardwareRenderer();
    }
    ~RendererScope() {
        renderer.finalizeHardwareRenderer();
        kx::kxRendererInterface::SetHardwareRenderer(nullptr);
    }
    kx::kxGLRenderer renderer{nullptr};
};

// The GL name of a downscaled output, which must be kept under its name at the tile's size.
GLuint output(const ScreenshotDownscaler& downscaler, ScreenshotBufferKind kind) {
    // The function returns a value, so it uses EXPECT and falls back to name 0 for a missing
    // texture; the caller carries on and the test is still marked as failed.
    const kx::TextureReference texture = downscaler.requestOutput(kind);
    EXPECT_TRUE(texture.isValid()) << ScreenshotDownscaler::outputName(kind);
    return texture.isValid() ? texture.getTextureId() : 0;
}

GLuint compileStage(GLenum stage, const std::string& resource, const std::vector<std::string>& defines) {
    std::string text;
    EXPECT_TRUE(kx::rc::GetResource("#/" + resource, text)) << resource;
    // GLSL wants #version ahead of everything else, so the defines go in after the first line:
    // with WITH_ID_TEXTURE the source reads version line, "#define WITH_ID_TEXTURE", then the
    // rest. In a text without a line break npos + 1 wraps to 0 and the defines come first.
    const size_t firstLine = text.find('\n') + 1;
    std::string header;
    for (const std::string& define : defines) header += "#define " + define + "\n";
    const std::string source = text.substr(0, firstLine) + header + text.substr(firstLine);
    const GLuint shader = glCreateShader(stage);
    const char* pointer = source.c_str();
    glShaderSource(shader, 1, &pointer, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    char log[2048] = {};
    glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
    EXPECT_TRUE(ok) << resource << ": " << log;
    return shader;
}

// Builds the program variant for the given flags. They must be the same two flags the
// ScreenshotDownscaler is constructed with, since the shader's outputs have to match the textures
// it attaches.
GLuint downscalingProgram(bool ids, bool vectorization) {
    std::vector<std::string> defines;
    if (ids) defines.push_back("WITH_ID_TEXTURE");
    if (vectorization) defines.push_back("FOR_VECTORIZATION");
    const GLuint vertex =
        compileStage(GL_VERTEX_SHADER, "PassThrough/PassThroughPositionTexCoord.vert", defines);
    const GLuint fragment = compileStage(GL_FRAGMENT_SHADER, "Solver/slvDownscaling.frag", defines);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Output locations take effect at link time, so they are bound before glLinkProgram. Binding a
    // name that the variant does not declare is allowed and has no effect.
    glBindFragDataLocation(program, 0, "fragColor");
    glBindFragDataLocation(program, 1, "fragId");
    glBindFragDataLocation(program, 2, "fragVectorization");
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    EXPECT_TRUE(ok);
    // The shaders are still attached, so this just marks them; GL frees them together with the
    // program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return program;
}

// Uploads level 0 alone. The filter passed in must therefore be one without mipmaps, as the
// default minifying filter would leave the texture incomplete.
GLuint texture(GLint internalFormat, GLsizei w, GLsizei h, GLenum format, GLenum type, const void* pixels,
               GLint filter) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // The pixel vectors have no row padding, hence alignment 1 for the upload; the GL default of 4
    // is put back afterwards.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, w, h, 0, format, type, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// Returns the texture's rows bottom first and tightly packed. Rows of 4-byte pixels are already
// multiples of the alignment 4, so the copy can take w * h * 4 bytes in one piece without looking
// at the stride.
std::vector<uint8_t> readRgba(GLuint name, uint32_t w, uint32_t h) {
    tq::solvers::AlignedBuffer rows;
    EXPECT_TRUE(rows.allocate(uint64_t(w) * h * 4, 4));
    uint64_t stride = 0;
    EXPECT_TRUE(tq::solvers::readTextureRows(name, GL_RGBA, GL_UNSIGNED_BYTE, 4, w, h, rows, stride));
    return std::vector<uint8_t>(rows.data(), rows.data() + uint64_t(w) * h * 4);
}

TEST(ScreenshotDownscaleGL, BlocksToPixels) {
    KX_REQUIRE_GL();
    tq::solvers::registerGLRendererResources();
    RendererScope renderer;
    struct Case {
        uint32_t factor, border, width, height;
        bool ids, vectorization;
    };
    // Each factor from 1 to 4 comes with another border, and the flags cover both outputs,
    // identifiers alone and neither.
    const Case cases[] = {{1, 2, 5, 3, true, true},
                          {2, 3, 4, 3, true, true},
                          {3, 1, 3, 2, true, false},
                          {4, 0, 2, 2, false, false}};
    // A fixed seed gives the same pixels on every run with the same C library, so a failure can be
    // repeated.
    srand(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "factor " << c.factor << " border " << c.border);
        // One column more than the blocks need, to show that the outer size may exceed border plus
        // blocks. Factor 2 with border 3 and 4 x 3 final pixels gives 6 + 8 + 1 = 15 by 6 + 6 = 12
        // samples.
        const uint32_t outerW = c.border * 2 + c.width * c.factor + 1;
        const uint32_t outerH = c.border * 2 + c.height * c.factor;
        std::vector<uint8_t> color(outerW * outerH * 4), ids(color.size()), vecto(color.size());
        std::vector<float> depth(outerW * outerH);
        for (size_t i = 0; i < color.size(); ++i) {
            color[i] = uint8_t(rand() & 255);
            ids[i] = uint8_t(rand() & 255);
            vecto[i] = uint8_t(rand() & 255);
        }
        // The first row of final pixels from transparent samples only.
        for (uint32_t y = 0; y < c.border + c.factor; ++y)
            for (uint32_t x = 0; x < outerW; ++x) color[(y * outerW + x) * 4 + 3] = 0;
        // The values are multiples of 1 / (2^24 - 1), the step of a 24-bit depth texture, so the
        // upload itself loses next to nothing. They stay below 1.
        for (float& d : depth) d = float(rand() % 16777215) / 16777215.0f;
        ScreenshotDownscaleInputs inputs;
        inputs.color = texture(GL_RGBA8, GLsizei(outerW), GLsizei(outerH), GL_RGBA, GL_UNSIGNED_BYTE,
                               color.data(), GL_LINEAR);
        // Identifiers, and the data and depth below, use GL_NEAREST because a blend of two
        // identifiers would be a third, unrelated one.
        inputs.ids = texture(GL_RGBA8, GLsizei(outerW), GLsizei(outerH), GL_RGBA, GL_UNSIGNED_BYTE,
                             ids.data(), GL_NEAREST);
        inputs.vectorization = texture(GL_RGBA8, GLsizei(outerW), GLsizei(outerH), GL_RGBA, GL_UNSIGNED_BYTE,
                                       vecto.data(), GL_NEAREST);
        inputs.depth = texture(GL_DEPTH_COMPONENT24, GLsizei(outerW), GLsizei(outerH), GL_DEPTH_COMPONENT,
                               GL_FLOAT, depth.data(), GL_NEAREST);
        inputs.outerWidth = outerW;
        inputs.outerHeight = outerH;
        inputs.border = c.border;

        const GLuint program = downscalingProgram(c.ids, c.vectorization);
        ScreenshotDownscaler downscaler(c.ids, c.vectorization);
        // An unusual viewport, so that the checks after the call can tell a restored state from a
        // default one.
        glViewport(1, 2, 33, 44);
        ASSERT_TRUE(downscaler.downscale(program, inputs, c.factor, c.width, c.height));
        // The queried values start at -1, so a query that wrote nothing cannot pass for the
        // expected 0.
        GLint viewport[4] = {}, current = -1, framebuffer = -1;
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
        EXPECT_EQ(viewport[0], 1);
        EXPECT_EQ(viewport[3], 44);
        // No program and no framebuffer were bound before the call, so giving the state back means
        // 0 for both.
        EXPECT_EQ(current, 0);
        EXPECT_EQ(framebuffer, 0);
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));

        EXPECT_EQ(downscaler.requestOutput(ScreenshotBufferKind::Id).isValid(), c.ids);
        EXPECT_EQ(downscaler.requestOutput(ScreenshotBufferKind::Depth).isValid(), c.vectorization)
            << "the depth is named only with vectorization data";
        const std::vector<uint8_t> outColor =
            readRgba(output(downscaler, ScreenshotBufferKind::Color), c.width, c.height);
        // Without identifiers the colour stands in, merely to have a vector of the right size; the
        // comparisons below are guarded by the same flag. The vectorization data is handled alike.
        const std::vector<uint8_t> outIds =
            c.ids ? readRgba(output(downscaler, ScreenshotBufferKind::Id), c.width, c.height) : outColor;
        const std::vector<uint8_t> outVecto =
            c.vectorization
                ? readRgba(output(downscaler, ScreenshotBufferKind::VectorizationData), c.width, c.height)
                : outColor;
        std::vector<float> outDepth(c.width * c.height);
        if (c.vectorization) {
            tq::solvers::AlignedBuffer rows;
            ASSERT_TRUE(rows.allocate(outDepth.size() * 4, 4));
            uint64_t stride = 0;
            ASSERT_TRUE(tq::solvers::readTextureRows(output(downscaler, ScreenshotBufferKind::Depth),
                                                     GL_DEPTH_COMPONENT, GL_FLOAT, 4, c.width, c.height, rows,
                                                     stride));
            // One float per pixel, so these rows have no padding either and can be copied whole.
            std::memcpy(outDepth.data(), rows.data(), outDepth.size() * 4);
        }
        int worst = 0;
        for (uint32_t y = 0; y < c.height; ++y) {
            for (uint32_t x = 0; x < c.width; ++x) {
                // The lower left sample of the pixel's block. With border 3 and factor 2, pixel x
                // = 1 covers samples 5 and 6.
                const uint32_t sx = c.border + c.factor * x, sy = c.border + c.factor * y;
                const size_t out = (y * c.width + x) * 4;
                float farthest = 0.0f;
                // Colour weighted by alpha (plain when the block is all transparent), alpha the mean.
                double alpha = 0.0;
                // The alpha sum is needed before the channel loop, which divides by it and uses it
                // to recognise a fully transparent block.
                for (uint32_t j = 0; j < c.factor; ++j)
                    for (uint32_t i = 0; i < c.factor; ++i)
                        alpha += color[((sy + j) * outerW + sx + i) * 4 + 3];
                for (int k = 0; k < 4; ++k) {
                    double sum = 0.0, weighted = 0.0;
                    for (uint32_t j = 0; j < c.factor; ++j) {
                        for (uint32_t i = 0; i < c.factor; ++i) {
                            const uint8_t* p = &color[((sy + j) * outerW + sx + i) * 4];
                            sum += p[k];
                            weighted += double(p[k]) * p[3];
                        }
                    }
                    // A sample of 100 at alpha 255 beside one of 200 at alpha 0 gives 100, where
                    // the plain mean would be 150. Alpha itself (k = 3) takes the plain mean, and
                    // so does a block whose alpha sum is 0, which would otherwise divide by zero;
                    // the cleared rows above make sure such blocks occur.
                    const double expected =
                        k < 3 && alpha > 0.0 ? weighted / alpha : sum / (c.factor * c.factor);
                    // Keeps the largest difference of the whole case, so one check after the loops
                    // reports it.
                    worst = std::max(worst, std::abs(int(outColor[out + k]) - int(std::lround(expected))));
                }
                for (uint32_t j = 0; j < c.factor; ++j)
                    for (uint32_t i = 0; i < c.factor; ++i)
                        farthest = std::max(farthest, depth[(sy + j) * outerW + sx + i]);
                // The centre offset is factor / 2 in integers: 0 for factor 1, and 1 for factors 2
                // and 3. For an even factor that is the upper right of the four middle samples,
                // not a point between them.
                const size_t centre = ((sy + c.factor / 2) * outerW + sx + c.factor / 2) * 4;
                for (int k = 0; k < 4; ++k) {
                    if (c.ids) {
                        EXPECT_EQ(outIds[out + k], ids[centre + k]) << x << "," << y;
                    }
                    if (c.vectorization) {
                        EXPECT_EQ(outVecto[out + k], vecto[centre + k]) << x << "," << y;
                    }
                }
                if (c.vectorization) {
                    // Allows two steps of the 24-bit depth for the conversions on the way in and
                    // out.
                    EXPECT_NEAR(outDepth[y * c.width + x], farthest, 2.0 / 16777215.0) << x << "," << y;
                }
            }
        }
        // One level of an 8-bit channel is left for the GPU's rounding; identifiers and
        // vectorization data above must match exactly.
        EXPECT_LE(worst, 1);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        glDeleteProgram(program);
        const GLuint names[4] = {inputs.color, inputs.ids, inputs.vectorization, inputs.depth};
        glDeleteTextures(4, names);
    }
    glViewport(0, 0, 64, 64);
}

TEST(ScreenshotDownscaleGL, Refusals) {
    KX_REQUIRE_GL();
    RendererScope renderer;
    kxtest::LogCapture log;
    ScreenshotDownscaler downscaler(true, false);
    // The program names follow from the two flags alone, so they can be checked without a program.
    EXPECT_STREQ(ScreenshotDownscaler::programName(true, false), "SolverDownscalingInstanceId");
    EXPECT_STREQ(ScreenshotDownscaler::programName(false, true), "SolverDownscalingNoIds");
    EXPECT_STREQ(ScreenshotDownscaler::programName(true, true),
                 "SolverDownscalingInstanceIdVectorizationData");
    ScreenshotDownscaleInputs inputs;
    // The names 1 here and below are placeholders, not textures made by this test: the calls have
    // to be refused on their arguments, before GL work that could raise an error.
    inputs.color = 1;
    inputs.outerWidth = 10;
    inputs.outerHeight = 10;
    inputs.border = 2;
    // The size itself fits, 2 + 4 * 2 = 10, so the absent identifier texture is what gets this
    // call refused.
    EXPECT_FALSE(downscaler.downscale(1, inputs, 2, 4, 4));  // no id texture
    inputs.ids = 1;
    EXPECT_FALSE(downscaler.downscale(1, inputs, 2, 5, 4));  // 2 + 10 past the outer 10
    // Factor 0 is refused although the textures are now named and the size would fit.
    EXPECT_FALSE(downscaler.downscale(1, inputs, 0, 4, 4));
    // One CRITICAL line per refusal, three in all; the prefix comparison leaves the rest of the
    // message open.
    EXPECT_EQ(std::count_if(
                  log.lines().begin(), log.lines().end(),
                  [](const std::string& l) { return l.rfind("CRITICAL:Screenshot downscale of ", 0) == 0; }),
              3);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A supersampled picture defined at every pixel (X, Y), y upwards, outside the image too.
void pictureColor(int64_t X, int64_t Y, uint8_t* rgba) {
    // Masking with 255 also works for negative coordinates, which border pixels can have: X = -2,
    // Y = 0 gives -14 & 255 = 242. Alpha is 255 throughout, so the weighted mean equals the plain
    // one.
    rgba[0] = uint8_t((X * 7 + Y * 3) & 255);
    rgba[1] = uint8_t((X ^ Y) & 255);
    rgba[2] = uint8_t((X * Y) & 255);
    rgba[3] = 255;
}
// Blocks of 5 x 7 samples share an identifier from 1 to 500. (12, 15) gives 2 + 2 * 613 = 1228,
// remainder 228, identifier 229. Adding 500 before the second remainder keeps negative coordinates
// in range: (-5, 0) gives -1, then 499, identifier 500. Identifier 0 does not occur.
uint32_t pictureId(int64_t X, int64_t Y) { return uint32_t(1 + ((X / 5 + (Y / 7) * 613) % 500 + 500) % 500); }

TEST(ScreenshotTilesGL, TilesJoinIntoTheWholeImage) {
    KX_REQUIRE_GL();
    tq::solvers::registerGLRendererResources();
    RendererScope renderer;
    struct Case {
        int32_t width, height;
        zq::zqScreenshotFrustumSplitter::SSAA factor;
        size_t jobs;
    };
    // The job counts are asserted below, so that the joins between tiles really are exercised at
    // both factors.
    const Case cases[] = {{1100, 300, zq::zqScreenshotFrustumSplitter::SSAA_2X, 3},
                          {2000, 1000, zq::zqScreenshotFrustumSplitter::SSAA_1X, 6}};
    const GLuint program = downscalingProgram(true, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << int(c.factor));
        kx::kxCamera camera;
        camera.setPerspective(60.0f, float(c.width) / float(c.height), 0.1f, 100.0f);
        zq::zqScreenshotFrustumSplitter splitter;
        float aspect = 0.0f;
        // The jobs are sorted with compareTileJobs, the order that the row check below relies on.
        ASSERT_TRUE(splitter.createJobs(c.width, c.height, c.factor, camera, false,
                                        kx::kxCamera::CFP_HORIZONTAL, aspect, tq::solvers::compareTileJobs));
        ASSERT_EQ(splitter.getJobsCount(), c.jobs);
        const uint32_t s = uint32_t(c.factor);
        tq::solvers::ScreenshotReadBackOptions options;
        options.width = uint32_t(c.width);
        options.height = uint32_t(c.height);
        options.supersampling = s;
        // The row buffer is allocated once from these sizes, so they must cover the largest tile
        // of the splitter, not the first.
        options.maxTileWidth = uint32_t(splitter.getMaxTileWidth());
        options.maxTileHeight = uint32_t(splitter.getMaxTileHeight());
        options.border = uint32_t(splitter.getTileBorder());
        options.withIds = true;
        options.swapFolder = "/tmp";
        // At 3 bytes a pixel the smaller image takes 1100 * 300 * 3 = 990,000 bytes per buffer, so
        // colour and identifiers together exceed the shared 1,048,576.
        options.memoryBudget = 1u << 20;  // the id and colour buffers spill to their swap files
        const kxtest::TempFolder dumps("kxtiledumps");
        const std::string& dumpFolder = dumps.path();
        options.debugDumpPath = [&](const std::string& name) { return dumpFolder + "/" + name; };
        tq::solvers::ScreenshotTileReadBack readBack(options);
        ASSERT_TRUE(readBack.isValid());
        zq::ScreenshotStateBuffer states;
        // States are indexed by identifier, so 501 entries cover 0 to 500.
        ASSERT_TRUE(states.resize(501));

        // Starts above any row number in use; from then on rows may repeat or fall but not rise.
        // This loop uses up the splitter's sequence, which is why the read-backs below pick jobs
        // by index.
        int previousRow = 1 << 30;
        for (const zq::zqScreenshotJob* job = splitter.nextJob(); job != nullptr; job = splitter.nextJob()) {
            EXPECT_LE(job->row, previousRow);
            previousRow = job->row;
        }
        // The second case reads its tiles back last first: a dump is named by its job's index in the
        // splitter, not by when it was read.
        for (size_t k = 0; k < splitter.getJobsCount(); ++k) {
            // The loop variable is a reference, so its address tells which case is running. With 6
            // jobs the second case reads 5, 4, down to 0.
            const int32_t index = int32_t(&c == &cases[1] ? splitter.getJobsCount() - 1 - k : k);
            const zq::zqScreenshotJob* job = &splitter.getJobs()[size_t(index)];
            // Sized by the render dimensions, which include the border around the tile's own
            // pixels.
            std::vector<uint8_t> color(size_t(job->renderWidth) * size_t(job->renderHeight) * 4),
                ids(color.size());
            for (int32_t j = 0; j < job->renderHeight; ++j) {
                for (int32_t i = 0; i < job->renderWidth; ++i) {
                    const size_t at = (size_t(j) * size_t(job->renderWidth) + size_t(i)) * 4;
                    // The picture is sampled at coordinates of the whole image, not of the tile,
                    // so neighbouring tiles hold the same values where their borders overlap.
                    pictureColor(job->renderX + i, job->renderY + j, &color[at]);
                    const uint32_t id = pictureId(job->renderX + i, job->renderY + j);
                    // The identifier is spread over red, green and blue, lowest byte first: 300
                    // becomes 44, 1, 0.
                    ids[at] = uint8_t(id);
                    ids[at + 1] = uint8_t(id >> 8);
                    ids[at + 2] = uint8_t(id >> 16);
                    ids[at + 3] = 255;
                }
            }
            ScreenshotDownscaleInputs inputs;
            inputs.color = texture(GL_RGBA8, job->renderWidth, job->renderHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                                   color.data(), GL_LINEAR);
            inputs.ids = texture(GL_RGBA8, job->renderWidth, job->renderHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                                 ids.data(), GL_NEAREST);
            // The same state buffer goes to every tile, so its marks add up over the whole image.
            EXPECT_TRUE(readBack.readBackTile(*job, index, program, inputs, &states));
            const GLuint names[2] = {inputs.color, inputs.ids};
            glDeleteTextures(2, names);
        }
        kx::kxPointer<kx::kxImage> image, idImage;
        ASSERT_TRUE(readBack.finalBuffers().getFinalBuffer(image, tq::solvers::ScreenshotBufferKind::Color));
        ASSERT_TRUE(readBack.finalBuffers().getFinalBuffer(idImage, tq::solvers::ScreenshotBufferKind::Id));
        // Confirms that the small budget did move the colour buffer to its swap file, so the image
        // just fetched went through it.
        EXPECT_TRUE(readBack.finalBuffers().device(tq::solvers::ScreenshotBufferKind::Color)->isSwapping());

        std::vector<bool> seen(501, false);
        int worst = 0;
        size_t wrongIds = 0;
        for (int32_t yTop = 0; yTop < c.height; ++yTop) {
            // The final image has its top row first while the picture counts upwards: in an image
            // 300 high, row 0 is y = 299.
            const int64_t y = c.height - 1 - yTop;
            const uint8_t* row = image->GetRow(uint64_t(yTop));
            const uint8_t* idRow = idImage->GetRow(uint64_t(yTop));
            for (int32_t x = 0; x < c.width; ++x) {
                // The expected colour is the mean of the s x s samples behind the final pixel,
                // taken from the picture directly; tile limits play no part, so a misplaced seam
                // shows up as a difference.
                int sum[3] = {0, 0, 0};
                for (uint32_t j = 0; j < s; ++j)
                    for (uint32_t i = 0; i < s; ++i) {
                        uint8_t rgba[4];
                        pictureColor(int64_t(x) * s + i, y * s + j, rgba);
                        for (int k = 0; k < 3; ++k) sum[k] += rgba[k];
                    }
                for (int k = 0; k < 3; ++k)
                    worst = std::max(
                        worst, std::abs(int(row[x * 3 + k]) - int(std::lround(double(sum[k]) / (s * s)))));
                // The same centre rule as in the block test: at factor 2 final x = 10 reads sample
                // 21, at factor 1 sample 10.
                const uint32_t id = pictureId(int64_t(x) * s + s / 2, y * s + s / 2);
                const uint32_t got = uint32_t(idRow[x * 3]) | uint32_t(idRow[x * 3 + 1]) << 8 |
                                     uint32_t(idRow[x * 3 + 2]) << 16;
                // Counted and checked once after the loop; a check per pixel could print up to two
                // million failures.
                wrongIds += got != id ? 1u : 0u;
                // Marks the expected identifier, not the one read, so the state check below is
                // independent of the read image.
                seen[id] = true;
            }
        }
        EXPECT_LE(worst, 1);
        EXPECT_EQ(wrongIds, 0u);
        // Checks both directions: each identifier in the final image is marked, and those that are
        // not, 0 among them, are left unmarked. Marks from border pixels or from samples other
        // than the centres would show here.
        for (uint32_t id = 0; id < 501; ++id) {
            const bool marked =
                (states.begin()[id] & zq::ScreenshotStateBuffer::IS_VisibleInFinalIdBuffer) != 0;
            EXPECT_EQ(marked, bool(seen[id])) << id;
        }
        EXPECT_FALSE(readBack.hasError());

        // The tile dumps, upright and without row padding: each is its crop of the final image.
        uint32_t index = 0;
        for (const zq::zqScreenshotJob* job = splitter.getJobs().data(); index < splitter.getJobsCount();
             ++job, ++index) {
            const std::string path = dumpFolder + "/tile_" + std::to_string(index) + ".png";
            kx::kxPointer<kx::kxImage> dump;
            ASSERT_TRUE(kx::kxPNGDriver().loadImage(dump, path, nullptr, kx::LoadImageOptions()) && dump)
                << path;
            tq::solvers::ScreenshotTilePlacement tile;
            ASSERT_TRUE(tq::solvers::placeTile(*job, s, tile));
            ASSERT_EQ(dump->GetWidth(), int(tile.width));
            ASSERT_EQ(dump->GetHeight(), int(tile.height));
            // The placement counts y0 from the bottom and the image from the top. For instance, a
            // tile 400 high at y0 = 0 in an image 1000 high starts at row 600.
            const uint32_t top = uint32_t(c.height) - tile.y0 - tile.height;
            for (uint32_t r = 0; r < tile.height; ++r) {
                // The final image was compared with the picture above, so it can serve as the
                // reference; 3 bytes a pixel on both sides, and comparing row by row leaves any
                // row padding out.
                EXPECT_EQ(std::memcmp(dump->GetRow(r), image->GetRow(top + r) + tile.x0 * 3, tile.width * 3),
                          0)
                    << path << " row " << r;
            }
        }
        EXPECT_EQ(index, c.jobs);
    }
    glDeleteProgram(program);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The tile loop over real read-backs: frames are the picture uploaded into the outer tile; the
// last tile's identifier texture can be withheld, as a tile whose unpacking failed.
class UploadedTiles : public tq::solvers::ScreenshotTileSteps {
public:
    // The splitter and the read-back are held by reference and must outlive this object.
    UploadedTiles(zq::zqScreenshotFrustumSplitter& splitter, tq::solvers::ScreenshotTileReadBack& readBack,
                  GLuint program)
        : mSplitter(splitter), mReadBack(readBack), mProgram(program) {}
    ~UploadedTiles() override { release(); }

    size_t jobCount() const override { return mSplitter.getJobsCount(); }
    // Advances the splitter; prepareTile and readBackTile then work on its current job, so they
    // depend on this call having come first.
    const zq::zqScreenshotJob* nextJob() override { return mSplitter.nextJob(); }
    void prepareTile(const zq::zqScreenshotJob& job) override {
        // Drops the previous tile's textures before new names overwrite them.
        release();
        std::vector<uint8_t> color(size_t(job.renderWidth) * size_t(job.renderHeight) * 4), ids(color.size());
        for (int32_t j = 0; j < job.renderHeight; ++j) {
            for (int32_t i = 0; i < job.renderWidth; ++i) {
                const size_t at = (size_t(j) * size_t(job.renderWidth) + size_t(i)) * 4;
                pictureColor(job.renderX + i, job.renderY + j, &color[at]);
                // Just the red channel is filled, so identifier 300 is uploaded as 44; the test
                // below compares that one byte.
                ids[at] = uint8_t(pictureId(job.renderX + i, job.renderY + j));
            }
        }
        mInputs.color = texture(GL_RGBA8, job.renderWidth, job.renderHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                                color.data(), GL_LINEAR);
        // The job index counts from 0, so with 2 jobs the last tile is the one at index 1.
        const bool last = mSplitter.getCurrentJobIndex() + 1 == int32_t(mSplitter.getJobsCount());
        // Name 0 stands for an absent texture, the case the downscaler refuses when identifiers
        // are asked for.
        mInputs.ids = withholdLastIds && last ? 0
                                              : texture(GL_RGBA8, job.renderWidth, job.renderHeight, GL_RGBA,
                                                        GL_UNSIGNED_BYTE, ids.data(), GL_NEAREST);
    }
    // Rendering steps succeed at once, since the finished picture is uploaded in prepareTile.
    bool runScreenshotStep(int, kx::kxProgressNotifierBase&) override { return true; }
    void accumulateStates(zq::ScreenshotStateBuffer&) override {}
    bool readBackTile(zq::ScreenshotStateBuffer* finalIdState) override {
        return mReadBack.readBackTile(*mSplitter.getCurrentJob(), mSplitter.getCurrentJobIndex(), mProgram,
                                      mInputs, finalIdState);
    }
    bool getFinalBuffer(kx::kxPointer<kx::kxImage>& image, tq::solvers::ScreenshotBufferKind kind) override {
        return mReadBack.finalBuffers().getFinalBuffer(image, kind);
    }
    bool hasError() const override { return mReadBack.hasError(); }
    // A plain balance of pushes and pops, which the test expects back at 0.
    void pushTextureContext(int, int) override { ++contexts; }
    void setTextureContextSize(int, int) override {}
    void popTextureContext() override { --contexts; }

    bool withholdLastIds = false;
    int contexts = 0;

private:
    // May be called repeatedly: GL ignores name 0 when deleting, and the names are reset
    // afterwards. That covers the first tile, a withheld identifier texture and the destructor.
    void release() {
        const GLuint names[2] = {mInputs.color, mInputs.ids};
        glDeleteTextures(2, names);
        mInputs = ScreenshotDownscaleInputs();
    }

    zq::zqScreenshotFrustumSplitter& mSplitter;
    tq::solvers::ScreenshotTileReadBack& mReadBack;
    GLuint mProgram;
    ScreenshotDownscaleInputs mInputs;
};

TEST(ScreenshotTilesGL, LoopOverRealReadBacks) {
    KX_REQUIRE_GL();
    tq::solvers::registerGLRendererResources();
    RendererScope renderer;
    const GLuint program = downscalingProgram(true, false);
    // The second round differs in nothing but the withheld texture, so its failure can be put down
    // to that.
    for (const bool withhold : {false, true}) {
        SCOPED_TRACE(withhold ? "last tile without identifiers" : "every tile whole");
        kxtest::LogCapture log;
        kx::kxCamera camera;
        camera.setPerspective(60.0f, 2.0f, 0.1f, 100.0f);
        zq::zqScreenshotFrustumSplitter splitter;
        float aspect = 0.0f;
        ASSERT_TRUE(splitter.createJobs(1200, 600, zq::zqScreenshotFrustumSplitter::SSAA_1X, camera, false,
                                        kx::kxCamera::CFP_HORIZONTAL, aspect, tq::solvers::compareTileJobs));
        // Two tiles are the least that let one succeed before the last one fails.
        ASSERT_EQ(splitter.getJobsCount(), 2u);
        tq::solvers::ScreenshotReadBackOptions options;
        options.width = 1200;
        options.height = 600;
        options.maxTileWidth = uint32_t(splitter.getMaxTileWidth());
        options.maxTileHeight = uint32_t(splitter.getMaxTileHeight());
        options.border = uint32_t(splitter.getTileBorder());
        options.withIds = true;
        options.swapFolder = "/tmp";
        tq::solvers::ScreenshotTileReadBack readBack(options);
        // Declared after the splitter and the read-back, so it is destroyed before them and
        // deletes its textures while the renderer still exists.
        UploadedTiles tiles(splitter, readBack, program);
        tiles.withholdLastIds = withhold;
        kx::kxProgressNotifierCancelSupportOnly progress;
        kx::kxPointer<kx::kxImage> color, ids;
        tq::solvers::ScreenshotImages images;
        images.color = &color;
        images.id = &ids;
        EXPECT_EQ(tq::solvers::runScreenshotTiles(tiles, progress, nullptr, nullptr, images), !withhold);
        // Has to hold in the failing round as well: an aborted loop must still pop the contexts it
        // pushed.
        EXPECT_EQ(tiles.contexts, 0);
        // Both images come out or neither does; the tile read back before the failure does not
        // yield a partial image.
        EXPECT_EQ(bool(color), !withhold);
        EXPECT_EQ(bool(ids), !withhold);
        const bool logged = std::any_of(log.lines().begin(), log.lines().end(), [](const std::string& line) {
            return line == "CRITICAL:Failed to retrieve downscaled textures, aborting";
        });
        // The message is expected in the failing round and must be absent from the other one.
        EXPECT_EQ(logged, withhold);
        if (color) {
            uint8_t rgba[4];
            // Row 10 from the top of 600 is y = 589. At factor 1 there is no averaging, so the
            // values match exactly: red is (4900 + 1767) & 255 = 11, and the identifier is 1 +
            // (140 + 84 * 613) % 500 = 133, which fits the one byte uploaded.
            pictureColor(700, 599 - 10, rgba);  // final (700, 10) from the top
            EXPECT_EQ(color->GetRow(10)[700 * 3], rgba[0]);
            EXPECT_EQ(ids->GetRow(10)[700 * 3], uint8_t(pictureId(700, 589)));
        }
    }
    glDeleteProgram(program);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
