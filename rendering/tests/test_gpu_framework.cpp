// The renderer's basic item draws, the shader catalog's shared files (full-screen pass-through,
// texture to screen, cut-plane tests) and the golden-image comparison of the GL tests.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EngineScene.h"
#include "RendererFixture.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/glcontext/testsupport/GoldenImage.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace {

// The tests draw into small offscreen targets, read the pixels back and compare them with an image
// drawn another way, with the source texels or with arithmetic done on the CPU. The GL tests share
// a fixture that ties a pass context to an engine, a scene and the shader manager; a shader has to
// be in use before its uniforms are set and the draw is made. The golden-image tests need no GL:
// they build a gradient in memory, let the comparison write its files to a temporary folder and
// read those back through libpng.
const std::string kCatalog = KX_RENDERING_SHADER_CATALOG;

// Adds nothing to the interface, so the pass context gets an engine with just the base behaviour.
class IdleEngine : public kx::kxEngineInterface {};

// An RGBA8 framebuffer of its own, bound for drawing while the object lives.
class ColorTarget {
public:
    // Leaves the framebuffer bound, the viewport set to its size and the image cleared to opaque
    // black. It also unbinds the 2D texture of the active unit, so a texture to be sampled has to
    // be bound after the target is made.
    ColorTarget(int w, int h) : width(w), height(h) {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    ~ColorTarget() {
        // Goes back to the default framebuffer, not to the one bound before, so targets must
        // follow one another and not be nested. The viewport stays as the constructor set it.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &texture);
    }
    // Passes only a rectangle, so it reads whatever framebuffer is bound: call it while this
    // target is still the bound one.
    std::vector<unsigned char> pixels() const { return kxtest::ReadPixelsRGBA(0, 0, width, height); }
    int width, height;
    GLuint texture = 0, fbo = 0;
};

class GpuFrameworkTest : public kxtest::RendererTest {
protected:
    void SetUp() override {
        kxtest::RendererTest::SetUp();
        shaders = kx::kxGLRenderer::GetShaderManager();
        context.reset(new kx::kxOpenGLPassRenderingContext(engine));
        context->shaderManager = shaders;
        context->textureManager = pool();
        context->camera = content.cameraNode->getCamera();
        context->scene = content.scene.get();
    }
    GLint bound(GLenum what) {
        GLint value = -1;
        glGetIntegerv(what, &value);
        return value;
    }
    // sceneItem in white, ready for the item draws.
    void useWhiteItemShader() {
        ASSERT_TRUE(kxtest::LoadEngineCatalog(shaders));
        ASSERT_TRUE(shaders->use("sceneItem"));
        // The program has to be in use before glUniform4f, which writes to the current program.
        // The value stays with the program, so the test can activate the shader again later
        // without sending white again.
        shaders->getCurrent()->activate();
        glUniform4f(shaders->getCurrent()->getUniformLocation("diffuseMat"), 1, 1, 1, 1);
    }

    IdleEngine engine;
    kxtest::EngineScene content;
    // Declared after the engine and the scene it points into, and so destroyed before both.
    std::unique_ptr<kx::kxOpenGLPassRenderingContext> context;
    kx::kxShaderMgr* shaders = nullptr;
};

// Covered pixels of a white-on-black image, and the pixel (x, y) lit or not.
int Lit(const std::vector<unsigned char>& pixels) {
    int count = 0;
    // Looks at the red byte only, which is enough for white on black.
    for (size_t i = 0; i < pixels.size(); i += 4) count += pixels[i] > 128 ? 1 : 0;
    return count;
}
bool LitAt(const std::vector<unsigned char>& pixels, int width, int x, int y) {
    return pixels[(size_t(y) * size_t(width) + size_t(x)) * 4u] > 128;
}

// Pixel column of world x on the plane z = 0 seen by the scene's camera (eye at z = 3, 60 degrees).
int Column(float x, int size) {
    // At distance 3 the view reaches 3 * tan(30 degrees) = 1.732 to each side. For x = 0.75 and 48
    // pixels this gives 0.433, then 0.7165 * 48 = 34.4, so column 34. It holds for a square target
    // only.
    const float ndc = x / (3.0f * std::tan(30.0f * 3.14159265f / 180.0f));
    return int(std::floor((ndc * 0.5f + 0.5f) * float(size)));
}

// Draws the same two quads once through the batch and once by hand, and expects identical images.
// Equality alone would also hold for two black images, so the checks after it test single pixels
// and the covered area.
TEST_F(GpuFrameworkTest, BasicBatchDrawsTheGeometriesOfItsListWithThePerItemOperation) {
    useWhiteItemShader();
    const int size = 48;
    kx::kxPointer<kx::kxNode> notGeometry(new kx::kxNode());
    kx::kxPointer<kx::kxRenderableSpatial> bare(new kx::kxRenderableSpatial());
    std::vector<unsigned char> batchImage, singleImage;
    {
        // The braces end this target's life before the second one is made, so each image comes
        // from a framebuffer of its own.
        ColorTarget target(size, size);
        shaders->getCurrent()->activate();
        // The item in the middle is no geometry. It has to be passed over without disturbing the
        // quad after it, or the two images would differ.
        renderer->drawBasicBatch({content.left, bare.get(), content.right}, context.get(),
                                 &kx::kxGLRenderer::PreBasicPass, nullptr, nullptr);
        batchImage = target.pixels();
        EXPECT_EQ(bound(GL_ARRAY_BUFFER_BINDING), 0);
        EXPECT_EQ(bound(GL_ELEMENT_ARRAY_BUFFER_BINDING), 0);
    }
    {
        ColorTarget target(size, size);
        shaders->getCurrent()->activate();
        unsigned unit = 0;
        for (kx::kxGeometry* geometry : {content.left, content.right}) {
            // The per-item operation runs before the draw of its geometry, the same order the
            // batch has to keep.
            kx::kxGLRenderer::PreBasicPass(context.get(), geometry, unit, nullptr);
            renderer->drawBasicGeometry(geometry);
        }
        // A null geometry has to be accepted and to draw nothing: the image read next must still
        // equal the batch's.
        renderer->drawBasicGeometry(nullptr);
        singleImage = target.pixels();
        EXPECT_EQ(bound(GL_ARRAY_BUFFER_BINDING), 0);
    }
    EXPECT_EQ(batchImage, singleImage);
    // The left quad spans x -1 .. -0.1, the right one 0.5 .. 1.0 (moved by 0.5), y -0.8 .. 0.8 and
    // -0.6 .. 0.9: the gap between them stays black.
    const int row = size / 2;
    EXPECT_TRUE(LitAt(batchImage, size, Column(-0.5f, size), row));
    EXPECT_TRUE(LitAt(batchImage, size, Column(0.75f, size), row));
    EXPECT_FALSE(LitAt(batchImage, size, Column(0.2f, size), row));
    // Both areas through the projection: the view at z = 0 is 2 * 3 * tan(30 degrees) wide.
    const float view = 6.0f * std::tan(30.0f * 3.14159265f / 180.0f);
    // The quads cover 1.44 + 0.75 = 2.19 of a view of 12 square units, about 420 of the 2304
    // pixels. The 3% margin, some 12 pixels, allows for edges that cut through pixels.
    const float covered = (0.9f * 1.6f + 0.5f * 1.5f) / (view * view) * float(size * size);
    EXPECT_NEAR(float(Lit(batchImage)), covered, 0.03f * covered);
    kx::kxShader::release();
    // The manager keeps its own record of the current shader, so it is cleared together with the
    // GL state; otherwise the two would disagree.
    shaders->forgetCurrent();
}

TEST_F(GpuFrameworkTest, CatalogBuildsAndShowsATextureThroughThePassThroughQuad) {
    shaders->setShaderFolder(kCatalog);
    ASSERT_TRUE(shaders->parseAndAnalyzeCatalogFile(kCatalog + "catalog.json"));
    ASSERT_NE(shaders->get("FinalPass"), nullptr);
    ASSERT_NE(shaders->get("computePosition"), nullptr);
    const int size = 32;
    std::vector<unsigned char> texels(size_t(size * size * 4));
    // The byte pattern repeats after 251 bytes, which does not fit the row length of 128 bytes, so
    // no two of the 32 rows are alike. A shifted or flipped copy would not pass.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<unsigned char>((i * 37u) % 251u);
    kx::TextureReference source = pool()->requestTexture(kxtest::MakeDescriptor(size, size));
    glBindTexture(GL_TEXTURE_2D, source.getTextureId());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Has the size of the source texture, so each pixel centre falls on a texel centre and the
    // result can be compared byte for byte.
    ColorTarget target(size, size);
    context->viewportSize = Wm4::Vector2<int>(size, size);
    ASSERT_TRUE(shaders->use("FinalPass"));
    shaders->getCurrent()->activate();
    glUniform1i(shaders->getCurrent()->getUniformLocation("DiffuseMap"), 0);
    glActiveTexture(GL_TEXTURE0);
    // The source is bound again here because making the target unbound it. It goes to unit 0, the
    // unit the sampler uniform was just given.
    glBindTexture(GL_TEXTURE_2D, source.getTextureId());
    renderer->drawFullScreenTextureQuad(context.get());
    glBindTexture(GL_TEXTURE_2D, 0);
    kx::kxShader::release();
    shaders->forgetCurrent();
    EXPECT_EQ(target.pixels(), texels);  // nearest sampling at texel centres: a copy
    // The texture is on loan from the pool and is handed back once the comparison is done.
    pool()->releaseTexture(source);
}

std::string ReadText(const std::string& path) {
    // A file that cannot be opened gives an empty string, not an error, so the caller has to check
    // for that.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns a program name even when a stage or the link fails. An empty log is the sign of success,
// so callers check the log before using the program, and they delete the program themselves.
GLuint Program(const std::string& vertex, const std::string& fragment, std::string& log) {
    auto stage = [&](GLenum kind, const std::string& text) {
        GLuint shader = glCreateShader(kind);
        const char* source = text.c_str();
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            // Zero-filled, and GL cuts a longer message to fit, so the text appended is always
            // terminated.
            char buffer[2048] = {};
            glGetShaderInfoLog(shader, sizeof(buffer), nullptr, buffer);
            log += buffer;
        }
        return shader;
    };
    GLuint program = glCreateProgram();
    GLuint v = stage(GL_VERTEX_SHADER, vertex), f = stage(GL_FRAGMENT_SHADER, fragment);
    glAttachShader(program, v);
    glAttachShader(program, f);
    // Takes effect only at the next link, so it has to come before glLinkProgram.
    glBindAttribLocation(program, 0, "vertexPosition");
    glLinkProgram(program);
    // An attached shader is only marked for deletion here; it goes when the program is deleted.
    glDeleteShader(v);
    glDeleteShader(f);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) log += "link failed";
    return program;
}

// The cut-plane include decides for one point per draw; the expectation is the plane arithmetic
// done here.
TEST_F(GpuFrameworkTest, CutPlaneIncludeCutsPointsAndBoxesAsTheirEquationsSay) {
    const std::string include = ReadText(kCatalog + "Common/cutplane.inc");
    ASSERT_FALSE(include.empty());
    const std::string vertex =
        "#version 130\nin vec3 vertexPosition;\nvoid main() { gl_Position = vec4(vertexPosition, 1.0); }\n";
    // One draw answers two questions: red tells whether the point is cut, green whether the box
    // is. The excluded bits are passed to the point test only.
    const std::string body =
        "uniform vec3 point;\nuniform vec3 halfExtent;\nuniform int excluded;\n"
        "void main() { gl_FragColor = vec4(isPointCut(point, excluded) ? 1.0 : 0.0, isBoxCut(point, "
        "halfExtent) ? 1.0 : 0.0, 0.0, 1.0); }\n";
    struct Plane {
        float eq[4];
        int id, group;
    };
    struct Case {
        const char* what;
        bool grouped;
        std::vector<Plane> planes;
        float point[3], half[3];
        int excluded;
    };
    // In "box across the plane" the distance is -0.5 and the reach 1, so the point is cut but the
    // box is not. In "excluded identifier" bit 3 spares the point, while the box, with -0.5 below
    // -0.1, is still cut.
    const std::vector<Case> cases = {
        {"kept by x >= 0", false, {{{1, 0, 0, 0}, 0, 0}}, {0.5f, 0, 0}, {0.1f, 0.1f, 0.1f}, 0},
        {"cut by x >= 0", false, {{{1, 0, 0, 0}, 0, 0}}, {-0.5f, 0, 0}, {0.1f, 0.1f, 0.1f}, 0},
        {"box across the plane", false, {{{1, 0, 0, 0}, 0, 0}}, {-0.5f, 0, 0}, {1, 1, 1}, 0},
        {"excluded identifier", false, {{{1, 0, 0, 0}, 3, 0}}, {-0.5f, 0, 0}, {0.1f, 0.1f, 0.1f}, 1 << 3},
        {"second of two planes",
         false,
         {{{1, 0, 0, 0}, 0, 0}, {{0, 1, 0, -1}, 1, 0}},
         {0.5f, 0.5f, 0},
         {0.1f, 0.1f, 0.1f},
         0},
        {"one group, one plane rejects",
         true,
         {{{1, 0, 0, 0}, 0, 2}, {{0, 1, 0, 0}, 1, 2}},
         {-0.5f, 0.5f, 0},
         {0.1f, 0.1f, 0.1f},
         0},
        {"one group, both reject",
         true,
         {{{1, 0, 0, 0}, 0, 2}, {{0, 1, 0, 0}, 1, 2}},
         {-0.5f, -0.5f, 0},
         {0.1f, 0.1f, 0.1f},
         0},
        {"two groups, one rejects",
         true,
         {{{1, 0, 0, 0}, 0, 1}, {{0, 1, 0, 0}, 1, 2}},
         {-0.5f, 0.5f, 0},
         {0.1f, 0.1f, 0.1f},
         0},
        {"grouped, a plane of group 0 cuts alone",
         true,
         {{{1, 0, 0, 0}, 0, 0}, {{0, 1, 0, 0}, 1, 0}, {{0, 0, 1, 0}, 2, 1}, {{0, 0, 1, 1}, 3, 1}},
         {-0.5f, 0.5f, 0.5f},
         {0.1f, 0.1f, 0.1f},
         0},
    };
    // Shared by the cases without a clear in between, since the full-screen quad overwrites the
    // pixels of the case before.
    ColorTarget target(4, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log;
        // The version line has to come first in GLSL, and the defines have to stand before the
        // include text that depends on them. The body goes last because it calls the include's
        // functions.
        const std::string defines = std::string("#version 130\n#define CUT_PLANES\n") +
                                    (c.grouped ? "#define CUT_PLANES_GROUPED\n" : "");
        GLuint program = Program(vertex, defines + include + body, log);
        ASSERT_TRUE(log.empty()) << log;
        glUseProgram(program);
        // A name the program does not use gives -1, and GL silently ignores a uniform sent there.
        // A misspelt name would therefore show up only as a wrong pixel.
        auto at = [&](const std::string& name) { return glGetUniformLocation(program, name.c_str()); };
        for (size_t i = 0; i < c.planes.size(); ++i) {
            const std::string index = "[" + std::to_string(i) + "]";
            glUniform4fv(at("CutPlaneEqs" + index), 1, c.planes[i].eq);
            glUniform1i(at("CutPlaneId" + index), c.planes[i].id);
            if (c.grouped) glUniform1i(at("CutPlaneGroupId" + index), c.planes[i].group);
        }
        glUniform1i(at("CutPlaneQty"), int(c.planes.size()));
        glUniform3fv(at("point"), 1, c.point);
        glUniform3fv(at("halfExtent"), 1, c.half);
        glUniform1i(at("excluded"), c.excluded);
        renderer->drawFullScreenQuad(context.get());
        const std::vector<unsigned char> pixels = target.pixels();
        glUseProgram(0);
        glDeleteProgram(program);

        // Expected: a plane rejects the point when eq . (p, 1) < 0; grouped, a plane of group 0 cuts
        // alone and another group cuts when all of its planes reject; the box is cut when one plane
        // rejects all of it.
        std::map<int, std::pair<bool, bool>> groups;  // group -> (used, all reject)
        bool pointCut = false, boxCut = false;
        for (const Plane& p : c.planes) {
            const float d = p.eq[0] * c.point[0] + p.eq[1] * c.point[1] + p.eq[2] * c.point[2] + p.eq[3];
            // The box's half extent measured along the plane normal. The corner farthest to the
            // kept side lies at d + reach, so the whole box is rejected when d < -reach.
            const float reach = std::fabs(p.eq[0]) * c.half[0] + std::fabs(p.eq[1]) * c.half[1] +
                                std::fabs(p.eq[2]) * c.half[2];
            boxCut |= d < -reach;
            // Comes after the box test, so an excluded plane still cuts boxes and is left out for
            // points only. With excluded = 8, just the plane with identifier 3 is skipped.
            if (((c.excluded >> p.id) & 1) != 0) continue;
            if (c.grouped && p.group != 0) {
                auto& g = groups[p.group];
                // A new map entry starts as (false, false), so the first plane of a group has to
                // set the flag; joining it with the initial false would keep the group from ever
                // cutting. Later planes can only take the flag away.
                g.second = g.first ? (g.second && d < 0) : d < 0;
                g.first = true;
            } else {
                pointCut |= d < 0;
            }
        }
        // One group whose planes all reject is enough to cut the point, whatever the other groups
        // say.
        for (const auto& g : groups) pointCut |= g.second.first && g.second.second;
        EXPECT_EQ(pixels[0], pointCut ? 255 : 0);
        EXPECT_EQ(pixels[1], boxCut ? 255 : 0);
    }
}

// The golden PNG read back through libpng directly, top row first.
std::vector<unsigned char> ReadPngRGBA(const std::string& path, int& width, int& height) {
    png_image image = {};
    // The simplified libpng interface wants a zeroed structure with the version set before the
    // first call. On failure the function returns an empty vector and leaves width and height as
    // they were.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // Set before the size is computed, because PNG_IMAGE_SIZE depends on the format. The stride of
    // 0 in the read below stands for tightly packed rows.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    width = int(image.width);
    height = int(image.height);
    return pixels;
}

class GoldenImage : public ::testing::Test {
protected:
    void SetUp() override {
        folder = mTmp.path();
        setenv("KX_GOLDEN_DIFF_DIR", folder.c_str(), 1);
        // A 16 x 8 gradient, bottom row first.
        pixels.resize(16 * 8 * 4);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) {
                unsigned char* p = &pixels[size_t((y * 16 + x) * 4)];
                // Red grows with x up to 240 and green with y up to 224, so each pixel tells its
                // own position. The constant blue of 100 leaves room for the changes from -40 to 3
                // made later without wrapping.
                p[0] = static_cast<unsigned char>(x * 16);
                p[1] = static_cast<unsigned char>(y * 32);
                p[2] = 100;
                p[3] = 255;
            }
        }
    }
    void TearDown() override {
        // Environment variables belong to the whole process. Both are removed here, so a test that
        // stops at a failed assertion cannot leave the update mode on for the next one.
        unsetenv("KX_GOLDEN_DIFF_DIR");
        unsetenv("KX_UPDATE_GOLDEN");
    }
    kxtest::TempFolder mTmp{"kxgolden"};
    std::string folder;
    std::vector<unsigned char> pixels;
};

TEST_F(GoldenImage, UpdateWritesAnUprightPngThatLibpngReads) {
    const std::string path = folder + "/gradient.png";
    setenv("KX_UPDATE_GOLDEN", "1", 1);
    ASSERT_TRUE(kxtest::CompareWithGolden(path, pixels, 16, 8));
    // With the variable gone, the comparison at the end of the test checks the file instead of
    // writing it again.
    unsetenv("KX_UPDATE_GOLDEN");
    int width = 0, height = 0;
    const std::vector<unsigned char> read = ReadPngRGBA(path, width, height);
    ASSERT_EQ(width, 16);
    ASSERT_EQ(height, 8);
    // Top row of the file = last row of the pixels.
    EXPECT_EQ(read[1], 7 * 32);
    // Row 7 of the file is the bottom row, so column 3 there has red 3 * 16 = 48 and green 0. An
    // image written upside down would have green 224 here.
    EXPECT_EQ(read[size_t((7 * 16 + 3) * 4)], 3 * 16);
    EXPECT_EQ(read[size_t((7 * 16 + 3) * 4) + 1], 0);
    EXPECT_TRUE(kxtest::CompareWithGolden(path, pixels, 16, 8));
}

TEST_F(GoldenImage, ToleranceAndShareOfDifferingPixels) {
    const std::string path = folder + "/gradient.png";
    setenv("KX_UPDATE_GOLDEN", "1", 1);
    ASSERT_TRUE(kxtest::CompareWithGolden(path, pixels, 16, 8));
    unsetenv("KX_UPDATE_GOLDEN");
    struct Case {
        const char* what;
        int delta;
        int changed;  // pixels changed, from the first
        double share;
        bool matches;
    };
    // One pixel of 128 is 0.78% and passes a share of 1%; two are 1.56% and fail. A difference of
    // 2 is tolerated everywhere, while 3 already counts as differing.
    const std::vector<Case> cases = {
        {"2 on every pixel", 2, 128, 0.0, true},
        {"3 on one pixel, none allowed", 3, 1, 0.0, false},
        {"3 on one pixel of 128, 1% allowed", 3, 1, 0.01, true},
        {"3 on two pixels, 1% allowed", 3, 2, 0.01, false},
        {"-40 on one pixel, 1% allowed", -40, 1, 0.01, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> changed = pixels;
        for (int i = 0; i < c.changed; ++i) {
            // Pixels are changed from index 0, the start of the bottom row, and in blue only. That
            // is why the saved images are examined at the bottom left.
            unsigned char& blue = changed[size_t(i * 4 + 2)];
            blue = static_cast<unsigned char>(int(blue) + c.delta);
        }
        EXPECT_EQ(bool(kxtest::CompareWithGolden(path, changed, 16, 8, c.share)), c.matches);
    }
    // The last failure saved the actual image and a difference image of 16 per unit.
    int width = 0, height = 0;
    // The files come from the case with two changed pixels, since the case after it matches. The
    // difference of 3 is stored as 3 * 16 = 48, in the first two pixels only.
    const std::vector<unsigned char> diff = ReadPngRGBA(folder + "/gradient.diff.png", width, height);
    ASSERT_EQ(diff.size(), size_t(16 * 8 * 4));
    const size_t bottomLeft = size_t((7 * 16) * 4);  // first two pixels of the bottom row
    EXPECT_EQ(diff[bottomLeft + 2], 48);
    EXPECT_EQ(diff[bottomLeft + 4 + 2], 48);
    EXPECT_EQ(diff[bottomLeft + 8 + 2], 0);
    EXPECT_EQ(diff[bottomLeft + 3], 255);
    const std::vector<unsigned char> actual = ReadPngRGBA(folder + "/gradient.actual.png", width, height);
    ASSERT_EQ(actual.size(), diff.size());
    // The saved actual image holds the changed colour itself, 100 + 3, and not the golden one.
    EXPECT_EQ(actual[bottomLeft + 2], 103);
    // A wrong size or a missing file fails with its reason.
    const ::testing::AssertionResult small =
        kxtest::CompareWithGolden(path, std::vector<unsigned char>(8 * 8 * 4), 8, 8);
    EXPECT_FALSE(small);
    // The message has to name the size of the golden image, 16 x 8, and not just the 8 x 8 that
    // was passed in.
    EXPECT_NE(std::string(small.message()).find("16 x 8"), std::string::npos) << small.message();
    EXPECT_FALSE(kxtest::CompareWithGolden(folder + "/none.png", pixels, 16, 8));
}

}  // namespace
