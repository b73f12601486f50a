// The annotation frame on Mesa's software rasteriser, driven as the annotation pass drives it: per
// frame the texture sources, then renderAnnotations, then the pass reads its three textures by name.
// Expected pixels come from the scene's own numbers (rectangles, camera) worked out here.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "annotations/rendering/kxGLCadAnnotationRenderer.h"
#include "annotations/testsupport/AnnotationPngHost.h"
#include "annotations/testsupport/TextReadBack.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSvg/kxSvgDriver.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "rendering/glcontext/testsupport/GoldenImage.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "rendering/tests/RendererFixture.h"

namespace {

using namespace kx;
using Vec = Wm4::Vector3<float>;

const std::string kCatalog = KX_RENDERING_SHADER_CATALOG;
const std::string kGoldenFolder = KX_ANNOTATION_TEST_DATA;
// 256 pixels over the 40 units of kExtent make 6.4 pixels per unit, the scale behind the pixel
// numbers in these tests.
constexpr int kSize = 256;
// The camera sees x and y from 0 to kExtent (orthographic, looking down -z).
constexpr float kExtent = 40.0f;

class IdleEngine : public kxEngineInterface {};

struct Rgba {
    unsigned char r, g, b, a;
};

// A texture's RGBA8 texels, bottom row first.
std::vector<unsigned char> readTexture(const TextureReference& texture) {
    // The texture must be kSize x kSize, since glGetTexImage writes the whole level into this
    // vector. The three-channel colour target is read as RGBA too, which lets one index formula
    // serve both pictures.
    std::vector<unsigned char> texels(size_t(kSize) * kSize * 4);
    glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

// Pixel column / row of world x / y.
int pixelOf(float world) { return int(std::floor(world / kExtent * float(kSize))); }

// The check is EXPECT because ASSERT needs a function that returns nothing; after a failure the
// caller gets whatever ReadSvgText left in item.
svg::ItemInterfacePointer svgOf(const std::string& body) {
    const std::string text = R"(<svg xmlns="http://www.w3.org/2000/svg">)" + body + "</svg>";
    svg::ItemInterfacePointer item;
    std::string message;
    EXPECT_TRUE(svg::ReadSvgText(text.data(), text.size(), item, message)) << message;
    return item;
}

// The anchor is the content's origin, with y running down: a body from (0, 0) to (16, 12) at
// anchor (4, 30, 0) covers x 4..20 and y 18..30. The colour is that of the frame behind the
// content.
kxPointer<kxCadAnnotation> annotation(const std::string& name, const Vec& anchor, const std::string& body,
                                      const uint8_t colour[3]) {
    kxPointer<kxCadAnnotation> a(new kxCadAnnotation());
    a->SetName(name);
    a->setAnchor(anchor);
    a->setColor(colour[0], colour[1], colour[2]);
    a->setContent(svgOf(body));
    return a;
}

// Origin and directions of the view keep their defaults; the tests place it through the
// transformation they hand to addViewInstance.
kxPointer<kxCadAnnotationView> viewOf(std::vector<kxPointer<kxCadAnnotation>> annotations) {
    kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
    view->SetName("view");
    view->editAnnotations() = std::move(annotations);
    return view;
}

// With this plane, coordinates in the view are world coordinates, so anchors and vertex positions
// can go straight into pixelOf.
kxGenericTransformation<float> identity() {
    kxGenericTransformation<float> t;
    t.MakeIdentity();
    return t;
}

// A 2 x 2 RGBA PNG written by Python's zlib and struct: red, green / blue, white at alpha 128.
const char kPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAE0lEQVR4nGP4z8DwHwyBNAg0AABJSQl4KKDbdwAAAABJRU5ErkJggg="
    "=";
const char kTruncatedPng[] = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAE0lEQQ==";

class AnnotationDrawing : public kxtest::RendererTest {
protected:
    void SetUp() override {
        kxtest::RendererTest::SetUp();
        shaders = kxGLRenderer::GetShaderManager();
        ASSERT_NE(shaders, nullptr);
        // gtest builds a new fixture per test, but a static flag lasts for the process, so the
        // catalog is normally parsed once. It is parsed again when the manager does not know the
        // shape shader.
        static bool catalogBuilt = false;
        if (shaders->get("annotationShape") == nullptr || !catalogBuilt) {
            shaders->setShaderFolder(kCatalog);
            ASSERT_TRUE(shaders->parseAndAnalyzeCatalogFile(kCatalog + "catalog.json"));
            catalogBuilt = true;
        }
        camera = kxPointer<kxCamera>(new kxCamera());
        // Centre (20, 20) with half extents of 20 shows x and y from 0 to 40. From z = 50 with
        // near 1 and far 100, depths from z = 49 down to -50 are visible.
        camera->setFrame(Vec(kExtent / 2, kExtent / 2, 50.0f), Vec(0, 0, -1), Vec(0, 1, 0));
        camera->setOrthographic(kExtent / 2, kExtent / 2, 1.0f, 100.0f);
        context.reset(new kxOpenGLPassRenderingContext(engine));
        context->shaderManager = shaders;
        context->textureManager = pool();
        context->camera = camera.get();
        context->viewportSize = Wm4::Vector2<int>(kSize, kSize);
        context->contextSize = context->viewportSize;
        glViewport(0, 0, kSize, kSize);
    }

    // One frame of the pass: engine frame start, sources, draw; then the pass's textures (none when
    // nothing was drawn).
    bool frame(kxGLCadAnnotationRenderer& scene) {
        // The order matters: the targets of the last frame go back to the pool first, the names
        // are set next, and only then does the renderer draw into them. Both textures are looked
        // up after the draw.
        pool()->releaseAllDynamicTextures();
        scene.setTextureSources(AnnotationTextureSource("PASS_COLOR"), AnnotationTextureSource("PASS_ID"),
                                AnnotationTextureSource("PASS_DEPTH"));
        bool rendered = false;
        scene.renderAnnotations(context.get(), rendered);
        color = named("PASS_COLOR", GL_RGB8, GL_RGB);
        picking = named("PASS_ID", GL_RGBA8, GL_RGBA);
        // An empty vector means that the pool had no such texture. A frame without visible
        // annotations must therefore leave neither name behind, and a drawn one must leave both.
        EXPECT_EQ(color.empty(), !rendered);
        EXPECT_EQ(picking.empty(), !rendered);
        return rendered;
    }

    std::vector<unsigned char> named(const std::string& name, unsigned internal, unsigned external) {
        TextureDescriptor description = kxtest::MakeDescriptor(kSize, kSize, internal, external);
        description.contextSized = true;
        const TextureReference texture = pool()->tryRequestNamedTexture(name, description);
        return texture.isValid() ? readTexture(texture) : std::vector<unsigned char>();
    }

    Rgba colorAt(int x, int y) const {
        // Row 0 is the bottom. Pixel (1, 2) starts at byte (2 * 256 + 1) * 4 = 2052. at() throws
        // on the empty vector of a frame that drew nothing.
        const unsigned char* p = &color.at((size_t(y) * kSize + size_t(x)) * 4);
        return Rgba{p[0], p[1], p[2], p[3]};
    }
    uint32_t idAt(int x, int y) const {
        const unsigned char* p = &picking.at((size_t(y) * kSize + size_t(x)) * 4);
        // Red is the low byte: (5, 2, 0) is 5 + 2 * 256 = 517. Alpha is left out, and 0 means no
        // annotation.
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }

    // The context refers to engine and camera, so both are declared before it and destroyed after
    // it.
    IdleEngine engine;
    kxShaderMgr* shaders = nullptr;
    kxPointer<kxCamera> camera;
    std::unique_ptr<kxOpenGLPassRenderingContext> context;
    std::vector<unsigned char> color, picking;
};

// Lets each channel be off by the tolerance, for rounding on the way to the 8-bit target; alpha is
// not compared.
bool sameColor(const Rgba& c, const uint8_t rgb[3], int tolerance = 2) {
    return std::abs(int(c.r) - rgb[0]) <= tolerance && std::abs(int(c.g) - rgb[1]) <= tolerance &&
           std::abs(int(c.b) - rgb[2]) <= tolerance;
}

// Two rectangles of 16 x 12 with a red square inside; the level-1 one lies partly under the level-3 one.
// Content y runs down from the anchor (the SVG's y axis).
const uint8_t kYellow[3] = {200, 200, 0}, kCyan[3] = {0, 160, 200}, kRed[3] = {255, 0, 0};
// The rectangle has no fill, so the annotation's own colour shows inside it; the red square tells
// content from frame.
const std::string kFramed = R"(<rect x="0" y="0" width="16" height="12" fill="none" stroke="black"/>)"
                            R"(<rect x="2" y="2" width="4" height="4" fill="red"/>)";

TEST_F(AnnotationDrawing, HigherLevelFramesStayOnTopWithTheirIdentifiers) {
    kxGLCadAnnotationRenderer scene(kxPointer<kxNode>(new kxNode()), AnnotationRendererCallbacks());
    // Top: x 4..20, y 18..30 at level 3. Below: x 12..28, y 10..22 at level 1, its red square at
    // x 14..18, y 16..20, under the top frame.
    const uint32_t top =
        scene.addViewInstance(viewOf({annotation("top", Vec(4, 30, 0), kFramed, kYellow)}), identity(), 3);
    // The higher level was added first, so plain drawing order would put the wrong frame on top
    // and fail the probes.
    const uint32_t below =
        scene.addViewInstance(viewOf({annotation("below", Vec(12, 22, 0), kFramed, kCyan)}), identity(), 1);
    const uint32_t topId = scene.getViewInstanceMap().at(top)->annotationIds.at(0);
    const uint32_t belowId = scene.getViewInstanceMap().at(below)->annotationIds.at(0);

    for (int round = 0; round < 2; ++round) {  // the second frame reuses the pool's textures
        SCOPED_TRACE(round);
        ASSERT_TRUE(frame(scene));
        ASSERT_EQ(color.size(), size_t(kSize) * kSize * 4);
        ASSERT_EQ(picking.size(), color.size());
        struct Probe {
            const char* what;
            float x, y;
            const uint8_t* rgb;
            uint32_t id;
        };
        // The frames overlap in x 12..20, y 18..22. (15, 19) lies there and in the lower red
        // square, x 14..18, y 16..20, so yellow proves that the square is covered too; (15, 17) is
        // just under the top frame's edge at y = 18 and shows red.
        const Probe probes[] = {
            {"top frame alone", 10, 20, kYellow, topId},
            {"overlap: top frame wins", 16, 20.5f, kYellow, topId},
            {"top red square", 8, 27, kRed, topId},
            {"lower frame alone", 24, 12, kCyan, belowId},
            {"lower red square hidden under the top frame", 15, 19, kYellow, topId},
            {"lower red square below the top frame", 15, 17, kRed, belowId},
            {"outside", 35, 35, nullptr, 0},
            {"outside, left of both", 2, 5, nullptr, 0},
        };
        for (const Probe& p : probes) {
            SCOPED_TRACE(p.what);
            const int x = pixelOf(p.x), y = pixelOf(p.y);
            const Rgba c = colorAt(x, y);
            if (p.rgb != nullptr) {
                EXPECT_TRUE(sameColor(c, p.rgb)) << int(c.r) << " " << int(c.g) << " " << int(c.b);
            } else {
                EXPECT_EQ(int(c.r) + int(c.g) + int(c.b), 0);
            }
            EXPECT_EQ(idAt(x, y), p.id);
        }
    }
    // Identifiers only of the two annotations, and every pixel of each frame's inside holds its own.
    std::set<uint32_t> seen;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) seen.insert(idAt(x, y));
    // Blending or smoothing of identifiers along an edge would add a fourth value to this set.
    EXPECT_EQ(seen, (std::set<uint32_t>{0, topId, belowId}));
    // Two pixels are left out on each side for rounding at the outline, which leaves columns 27 to
    // 125 and rows 117 to 189. The red square is included, because content carries its
    // annotation's identifier as well.
    for (int y = pixelOf(18) + 2; y < pixelOf(30) - 2; ++y)
        for (int x = pixelOf(4) + 2; x < pixelOf(20) - 2; ++x) ASSERT_EQ(idAt(x, y), topId) << x << "," << y;
    EXPECT_TRUE(kxtest::CompareWithGolden(kGoldenFolder + "/levels_3_over_1.png", color, kSize, kSize));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(AnnotationDrawing, HiddenStateWordsAndNoLevelDrawNothing) {
    kxGLCadAnnotationRenderer scene(kxPointer<kxNode>(new kxNode()), AnnotationRendererCallbacks());
    EXPECT_FALSE(frame(scene)) << "no instance";
    const uint32_t shown = scene.addViewInstance(viewOf({annotation("a", Vec(4, 30, 0), kFramed, kYellow),
                                                         annotation("b", Vec(22, 30, 0), kFramed, kCyan)}),
                                                 identity(), 2);
    const std::vector<uint32_t> ids = scene.getViewInstanceMap().at(shown)->annotationIds;
    // Level 2 without 0x40 for the second annotation.
    ASSERT_TRUE(scene.setAnnotationState(ids[1], 0x02));
    ASSERT_TRUE(frame(scene));
    EXPECT_TRUE(sameColor(colorAt(pixelOf(10), pixelOf(20)), kYellow));
    EXPECT_EQ(idAt(pixelOf(10), pixelOf(20)), ids[0]);
    // The second annotation would fill x 22..38, y 18..30. Colour and identifier are both checked,
    // as a hidden annotation must not be pickable either.
    for (int y = pixelOf(18); y < pixelOf(30); ++y)
        for (int x = pixelOf(22); x < pixelOf(38); ++x) {
            ASSERT_EQ(idAt(x, y), 0u) << x << "," << y;
            const Rgba c = colorAt(x, y);
            ASSERT_EQ(int(c.r) + int(c.g) + int(c.b), 0) << x << "," << y;
        }
    // Both hidden: no level left, nothing drawn.
    ASSERT_TRUE(scene.setAnnotationState(ids[0], 0x02));
    EXPECT_FALSE(frame(scene));
}

TEST_F(AnnotationDrawing, TextPixelsLieInsideTheirGlyphQuads) {
    kxGLCadAnnotationRenderer scene(kxPointer<kxNode>(new kxNode()), AnnotationRendererCallbacks());
    const uint8_t blue[3] = {0, 0, 255};
    // Three letters must give three quads. The annotation's blue cannot pass for ink, because the
    // dark test below holds every channel to 60 at most.
    const std::string body = R"(<rect x="0" y="0" width="30" height="14" fill="white"/>)"
                             R"(<text x="2" y="10" font-size="10" fill="black">HEW</text>)";
    const uint32_t id =
        scene.addViewInstance(viewOf({annotation("t", Vec(4, 30, 0), body, blue)}), identity(), 1);
    ASSERT_TRUE(frame(scene));
    const annotation::PreprocessedViewData* data = scene.getSlotData(scene.getViewInstanceMap().at(id)->slot);
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->glyphVertices);
    ASSERT_TRUE(data->glyphTexture) << "made at the first drawn frame";
    EXPECT_FALSE(data->glyphImage);
    // Glyph quads in pixels, from their vertex positions.
    const kxVertexBuffer& quads = *data->glyphVertices;
    ASSERT_EQ(quads.GetVertexQuantity() % 4, 0);
    std::vector<std::array<int, 4>> boxes;
    for (int q = 0; q < quads.GetVertexQuantity(); q += 4) {
        // Starts inside out, with the minimum at 256 and the maximum at -1, so the first vertex
        // sets all four sides.
        std::array<int, 4> box = {kSize, kSize, -1, -1};
        for (int k = 0; k < 4; ++k) {
            const Vec p = quads.Position3(q + k);
            // One pixel more on each side absorbs rounding in pixelOf and in rasterisation: x = 6
            // gives 38.4, so column 38, and a minimum of 37.
            box[0] = std::min(box[0], pixelOf(p[0]) - 1);
            box[1] = std::min(box[1], pixelOf(p[1]) - 1);
            box[2] = std::max(box[2], pixelOf(p[0]) + 1);
            box[3] = std::max(box[3], pixelOf(p[1]) + 1);
        }
        boxes.push_back(box);
    }
    ASSERT_EQ(boxes.size(), 3u);
    int dark = 0, outside = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const Rgba c = colorAt(x, y);
            // Ink is a pixel of this annotation with all channels at 60 or less. The identifier
            // has to be asked for too, because the empty background is black as well.
            if (idAt(x, y) != id || c.r > 60 || c.g > 60 || c.b > 60) continue;
            ++dark;
            const bool inside = std::any_of(boxes.begin(), boxes.end(), [&](const std::array<int, 4>& b) {
                return x >= b[0] && x <= b[2] && y >= b[1] && y <= b[3];
            });
            outside += inside ? 0 : 1;
        }
    EXPECT_GT(dark, 60) << "the three letters show";
    EXPECT_EQ(outside, 0);
    // The white rectangle around the letters.
    const Rgba white = colorAt(pixelOf(5), pixelOf(29));
    // The probe is one unit below the rectangle's top at y = 30 and above the letters, whose
    // baseline is at y = 20.
    EXPECT_GT(int(white.r) + int(white.g) + int(white.b), 3 * 250);
    // A second frame keeps the texture made by the first.
    const kxTexture* texture = data->glyphTexture.get();
    ASSERT_TRUE(frame(scene));
    EXPECT_EQ(data->glyphTexture.get(), texture);
}

// A text without fill colour is black, and so is the frame of an annotation without colour: the text
// of the sample build's annotation reads back (against FreeType's "R5" in the font fontconfig
// gives for "Arial", better than its look-alikes) on a pale frame only.
TEST_F(AnnotationDrawing, DefaultBlackTextReadsBackOnAPaleFrame) {
    const std::string font = kxtest::shellOutput("fc-match -f '%{file}' Arial");
    ASSERT_FALSE(font.empty());
    const kxtest::InkMask expected = kxtest::InkOfText(font, "R5");
    ASSERT_FALSE(expected.empty());
    const uint8_t pale[3] = {255, 244, 190}, black[3] = {0, 0, 0};
    for (const uint8_t* colour : {pale, black}) {
        kxGLCadAnnotationRenderer scene(kxPointer<kxNode>(new kxNode()), AnnotationRendererCallbacks());
        scene.addViewInstance(viewOf({annotation("n1", Vec(4, 20, 0), "<g><text>R5</text></g>", colour)}),
                              identity(), 1);
        ASSERT_TRUE(frame(scene));
        std::vector<unsigned char> grey(size_t(kSize) * kSize);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                // On a white page: pixels without an identifier hold nothing drawn.
                const Rgba c = colorAt(x, kSize - 1 - y);
                // The rows are turned over, since the mask counts from the top. A pale frame pixel
                // becomes (255 + 244 + 190) / 3 = 229 and black ink 0, so the text stands out; on
                // the black frame both are 0.
                grey[size_t(y) * kSize + size_t(x)] =
                    idAt(x, kSize - 1 - y) == 0 ? 255 : uint8_t((int(c.r) + int(c.g) + int(c.b)) / 3);
            }
        const kxtest::InkMask ink = kxtest::InkOf(grey, kSize, kSize);
        const double match = kxtest::InkMatch(ink, expected);
        // colour points at one of the two arrays, so this compares addresses, not colour values.
        if (colour == black) {
            EXPECT_LT(match, 0.6) << "black on black: the ink is the frame's box";
            continue;
        }
        EXPECT_GT(ink.bottom - ink.top, 20) << "the glyphs are drawn tall enough to read";
        EXPECT_GT(match, 0.8);
        // A look-alike must lose by more than 0.05: with a match of 0.83, one at 0.79 would
        // already fail the test.
        for (const char* lookAlike : {"RS", "R6", "RB", "P5", "85"})
            EXPECT_GT(match, kxtest::InkMatch(ink, kxtest::InkOfText(font, lookAlike)) + 0.05) << lookAlike;
    }
}

TEST_F(AnnotationDrawing, RasterShowsThePngsColours) {
    kxGLCadAnnotationRenderer scene(kxPointer<kxNode>(new kxNode()), kxtest::AnnotationPngHost());
    const uint8_t grey[3] = {90, 90, 90};
    const std::string body =
        std::string(R"(<image x="0" y="0" width="20" height="20" href="data:image/png;base64,)") + kPng +
        R"("/>)";
    const uint32_t id =
        scene.addViewInstance(viewOf({annotation("r", Vec(10, 30, 0), body, grey)}), identity(), 1);
    ASSERT_TRUE(frame(scene));
    const uint32_t annotationId = scene.getViewInstanceMap().at(id)->annotationIds.at(0);
    // Quarters of x 10..30, y 10..30: the PNG's top row (red, green) at the top.
    struct Probe {
        float x, y;
        uint8_t rgb[3];
    };
    // Each of the four PNG pixels covers 10 x 10 units, and the probes are at their middles, where
    // linear sampling takes next to nothing from the neighbours. The white one is expected at full
    // white although it is half transparent: mixed with the grey 90 of the frame it would come out
    // near 173.
    const Probe probes[] = {
        {15, 25, {255, 0, 0}}, {25, 25, {0, 255, 0}}, {15, 15, {0, 0, 255}}, {25, 15, {255, 255, 255}}};
    for (const Probe& p : probes) {
        const Rgba c = colorAt(pixelOf(p.x), pixelOf(p.y));
        // Linear sampling a little off the texel centres.
        EXPECT_TRUE(sameColor(c, p.rgb, 8))
            << p.x << "," << p.y << ": " << int(c.r) << " " << int(c.g) << " " << int(c.b);
        EXPECT_EQ(idAt(pixelOf(p.x), pixelOf(p.y)), annotationId);
    }
}

// True when some pixel within two of (x, y) holds the identifier.
bool idNear(const std::vector<unsigned char>& picking, int x, int y, uint32_t id) {
    // A 5 x 5 search makes up for thin lines that may be rounded to a neighbouring column or row.
    // Positions beyond the picture are skipped, so points at its edge can be asked for.
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px < 0 || py < 0 || px >= kSize || py >= kSize) continue;
            const unsigned char* p = &picking[(size_t(py) * kSize + size_t(px)) * 4];
            if ((uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) == id) return true;
        }
    return false;
}

TEST_F(AnnotationDrawing, LeadersDrawFromTheirPointsAndEveryProgramLinks) {
    kxGLCadAnnotationRenderer scene(kxPointer<kxNode>(new kxNode()), AnnotationRendererCallbacks());
    kxPointer<kxCadAnnotation> a = annotation("lead", Vec(4, 30, 0), kFramed, kYellow);
    // Starts on the frame's right edge at x = 20, so the probes from x = 24 on meet the line alone
    // and not the frame, which has the same identifier.
    a->editLineSegments().emplace_back(Vec(20, 24, 0), Vec(36, 24, 0));
    kxCadAnnotation::DynamicPoint point;
    point.point = Vec(30, 5, 0);
    point.offset = Wm4::Vector2<float>(16, 6);  // the anchor moved by (16, -6): (20, 24)
    a->editDynamicPoints().push_back(point);
    const uint32_t instance = scene.addViewInstance(viewOf({a}), identity(), 2);
    const uint32_t id = scene.getViewInstanceMap().at(instance)->annotationIds.at(0);
    ASSERT_TRUE(frame(scene));
    // The scene has no text and no picture, yet all six programs must be present and linked after
    // the frame.
    for (const char* name : {"annotationShape_Frame", "annotationShape_Content",
                             "annotationContentTextured_Text", "annotationContentTextured_Raster",
                             "annotationShape_StaticLeader", "annotationDynamicLeader_DynamicLeader"}) {
        ASSERT_NE(shaders->get(name), nullptr) << name;
        GLint linked = 0;
        glGetProgramiv(shaders->get(name)->getProgramId(), GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE) << name;
    }
    // The static segment along y = 24 and the dynamic leader from (30, 5) to (20, 24).
    for (float x : {24.0f, 28.0f, 34.0f}) EXPECT_TRUE(idNear(picking, pixelOf(x), pixelOf(24), id)) << x;
    for (float t : {0.2f, 0.5f, 0.8f}) {
        // The leader runs by (-10, 19) from its point: t = 0.5 gives (25, 14.5), and t = 0.8 gives
        // (22, 20.2), still right of the frame's edge at x = 20.
        const float x = 30.0f - 10.0f * t, y = 5.0f + 19.0f * t;
        EXPECT_TRUE(idNear(picking, pixelOf(x), pixelOf(y), id)) << t;
    }
    // Nothing else outside the frame.
    EXPECT_EQ(idAt(pixelOf(10), pixelOf(8)), 0u);
    EXPECT_EQ(idAt(pixelOf(36), pixelOf(10)), 0u);
}

TEST_F(AnnotationDrawing, DashedStrokesSendSixValuesAndLeaveGaps) {
    kxGLCadAnnotationRenderer scene(kxPointer<kxNode>(new kxNode()), AnnotationRendererCallbacks());
    // A white frame (the square) under a horizontal stroke at y = 20 with eight dash values: the first
    // six make a 2-on, 2-off pattern of period 12 in view units.
    const std::string body = R"(<rect x="0" y="0" width="32" height="16" fill="white"/>)"
                             R"(<path d="M 2 8 L 30 8" fill="none" stroke="black" )"
                             R"(stroke-dasharray="2 2 2 2 2 2 9 9"/>)";
    // The square covers x 4..36, y 12..28 and the stroke runs from (6, 20) to (34, 20). The frame
    // is white as well, so dark pixels along that line come from the dashes.
    const uint8_t white[3] = {255, 255, 255};
    scene.addViewInstance(viewOf({annotation("dashes", Vec(4, 28, 0), body, white)}), identity(), 1);
    ASSERT_TRUE(frame(scene));
    const kxShader* content = shaders->get("annotationShape_Content");
    ASSERT_NE(content, nullptr);
    GLint count = -1;
    // Uniform values stay in the program after the draw, so they can be read back here; the scene
    // has a single stroke, so no later one has replaced them.
    glGetUniformiv(content->getProgramId(), content->getUniformLocation("uDashArraySize"), &count);
    EXPECT_EQ(count, 6);
    float sixth = 0;
    // Index 5 is the last value kept and must be a 2; a 9 would mean that the wrong six values
    // were sent.
    glGetUniformfv(content->getProgramId(), glGetUniformLocation(content->getProgramId(), "uDashArray[5]"),
                   &sixth);
    EXPECT_EQ(sixth, 2.0f);
    // Along the stroke: dark and white pixels both, about half of each.
    int dark = 0, light = 0;
    // Columns 44 to 210, one unit inside either end of the stroke. With dash and gap equally long,
    // some 83 of the 167 are dark, so asking for more than 40 of each leaves room for soft edges.
    for (int x = pixelOf(7); x < pixelOf(33); ++x) {
        // The darkest of the 14 rows around y = 20 decides, so neither the stroke's thickness nor
        // its exact row matters.
        int darkest = 255;
        for (int y = pixelOf(19); y <= pixelOf(21); ++y) darkest = std::min(darkest, int(colorAt(x, y).r));
        (darkest < 128 ? dark : light) += 1;
    }
    EXPECT_GT(dark, 40);
    EXPECT_GT(light, 40);
}

// The state renderAnnotations touches, read back from GL.
struct GLStateProbe {
    GLboolean depthTest, stencilTest, cullFace, depthMask;
    GLint depthFunc, stencilFunc, stencilRef, stencilValueMask, stencilWriteMask, stencilFail,
        stencilDepthFail, stencilPass, framebuffer, program, activeTexture;
    GLfloat lineWidth;
    static GLStateProbe read() {
        GLStateProbe s{};
        s.depthTest = glIsEnabled(GL_DEPTH_TEST);
        s.stencilTest = glIsEnabled(GL_STENCIL_TEST);
        s.cullFace = glIsEnabled(GL_CULL_FACE);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depthMask);
        glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunc);
        glGetIntegerv(GL_STENCIL_FUNC, &s.stencilFunc);
        glGetIntegerv(GL_STENCIL_REF, &s.stencilRef);
        glGetIntegerv(GL_STENCIL_VALUE_MASK, &s.stencilValueMask);
        glGetIntegerv(GL_STENCIL_WRITEMASK, &s.stencilWriteMask);
        glGetIntegerv(GL_STENCIL_FAIL, &s.stencilFail);
        glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &s.stencilDepthFail);
        glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &s.stencilPass);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.framebuffer);
        glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
        glGetFloatv(GL_LINE_WIDTH, &s.lineWidth);
        return s;
    }
    bool operator==(const GLStateProbe& o) const {
        return depthTest == o.depthTest && stencilTest == o.stencilTest && cullFace == o.cullFace &&
               depthMask == o.depthMask && depthFunc == o.depthFunc && stencilFunc == o.stencilFunc &&
               stencilRef == o.stencilRef && stencilValueMask == o.stencilValueMask &&
               stencilWriteMask == o.stencilWriteMask && stencilFail == o.stencilFail &&
               stencilDepthFail == o.stencilDepthFail && stencilPass == o.stencilPass &&
               framebuffer == o.framebuffer && program == o.program && activeTexture == o.activeTexture &&
               lineWidth == o.lineWidth;
    }
};

TEST_F(AnnotationDrawing, TouchedGLStateReadsTheSameAfterwards) {
    // A host state far from the steps' own: a framebuffer of its own, odd tests and masks.
    GLuint hostFbo = 0, hostTexture = 0;
    glGenTextures(1, &hostTexture);
    glBindTexture(GL_TEXTURE_2D, hostTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &hostFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, hostTexture, 0);
    // Culling, the depth function, the masks, the stencil function and operations, the line width
    // and the texture unit are all away from GL's defaults, so code that resets to the defaults
    // instead of restoring what it found fails the comparison.
    glEnable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_GREATER);
    glDepthMask(GL_FALSE);
    glDisable(GL_STENCIL_TEST);
    glStencilFunc(GL_NOTEQUAL, 9, 0x3c);
    glStencilMask(0xa5);
    glStencilOp(GL_INCR, GL_DECR, GL_INVERT);
    glLineWidth(3.0f);
    glActiveTexture(GL_TEXTURE3);

    struct Case {
        const char* what;
        int instances;
        bool hide;
    };
    // The two empty cases cover the calls that draw nothing; they owe the host the same state as a
    // full draw.
    for (const Case& c :
         {Case{"drawn", 1, false}, Case{"no level", 1, true}, Case{"no instance", 0, false}}) {
        SCOPED_TRACE(c.what);
        kxGLCadAnnotationRenderer scene(kxPointer<kxNode>(new kxNode()), AnnotationRendererCallbacks());
        // Unlike the host's 3.0, so a width that is not put back shows.
        scene.editRendererSettings().lineWidth = 2.0f;
        if (c.instances > 0) {
            const uint32_t id = scene.addViewInstance(
                viewOf({annotation("a", Vec(4, 30, 0), kFramed, kYellow)}), identity(), 1);
            // State word 1 is level 1 without the 0x40 bit, which hides the only annotation.
            if (c.hide) scene.setAnnotationState(scene.getViewInstanceMap().at(id)->annotationIds[0], 1);
        }
        scene.setTextureSources(AnnotationTextureSource("PASS_COLOR"), AnnotationTextureSource("PASS_ID"),
                                AnnotationTextureSource("PASS_DEPTH"));
        // Bound again for each case, and the probe is read after the scene is built, so that only
        // what renderAnnotations changes is measured.
        glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
        const GLStateProbe before = GLStateProbe::read();
        bool rendered = false;
        scene.renderAnnotations(context.get(), rendered);
        EXPECT_EQ(rendered, c.instances > 0 && !c.hide);
        EXPECT_TRUE(before == GLStateProbe::read());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    glActiveTexture(GL_TEXTURE0);
    // The framebuffer is unbound before it is deleted, and the odd settings are taken back so that
    // they do not reach later drawing in this context.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &hostFbo);
    glDeleteTextures(1, &hostTexture);
    glDisable(GL_CULL_FACE);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glStencilFunc(GL_ALWAYS, 0, 0xff);
    glStencilMask(0xff);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glLineWidth(1.0f);
}

TEST_F(AnnotationDrawing, BadInputCostsItsLogLineAndTheRestDraws) {
    kxtest::LogCapture log;
    kxGLCadAnnotationRenderer scene(kxPointer<kxNode>(new kxNode()), kxtest::AnnotationPngHost());
    // This green has no red in it, so a red channel of 255 below has to come from the red or white
    // square, not from the frame.
    const uint8_t green[3] = {0, 200, 0};
    const std::string truncated =
        std::string(R"(<rect x="0" y="0" width="8" height="8" fill="red"/>)"
                    R"(<image x="0" y="0" width="8" height="8" href="data:image/png;base64,)") +
        kTruncatedPng + R"("/>)";
    // The 3 stands where the arc syntax allows only 0 or 1 for a flag. The rectangle after it must
    // still be drawn.
    const std::string brokenArc = R"(<path d="M 0 0 L 8 0 A 1 1 0 3 0 2 2" stroke="black"/>)"
                                  R"(<rect x="0" y="0" width="8" height="8" fill="red"/>)";
    const std::string unknownFont =
        R"(<rect x="0" y="0" width="8" height="8" fill="white"/>)"
        R"(<text x="1" y="6" font-family="No Such Face 9" font-size="5">A</text>)";
    const uint32_t first =
        scene.addViewInstance(viewOf({annotation("png", Vec(2, 38, 0), truncated, green),
                                      annotation("arc", Vec(12, 38, 0), brokenArc, green),
                                      annotation("font", Vec(22, 38, 0), unknownFont, green)}),
                              identity(), 1);
    // Identifiers past the state texture: one warning, the others still drawn.
    scene.setNextAnnotationId(kxGLCadAnnotationRenderer::kMaxAnnotationIds - 1);
    // "last" takes identifier kMaxAnnotationIds - 1, the highest that has a state texel; "past"
    // takes kMaxAnnotationIds, one beyond the end.
    const uint32_t late = scene.addViewInstance(viewOf({annotation("last", Vec(2, 20, 0), kFramed, kYellow),
                                                        annotation("past", Vec(22, 20, 0), kFramed, kCyan)}),
                                                identity(), 1);
    ASSERT_TRUE(frame(scene));
    // Counting rather than searching also catches a warning that is logged twice.
    auto count = [&](const std::string& piece) {
        return std::count_if(log.lines().begin(), log.lines().end(),
                             [&](const std::string& line) { return line.find(piece) != std::string::npos; });
    };
    EXPECT_EQ(count("Errors occurred while processing the annotation \"arc\""), 1);
    EXPECT_EQ(count("Font family \"No Such Face 9\" is not installed"), 1);
    EXPECT_EQ(count("has no state texel"), 1);
    const std::vector<uint32_t> ids = scene.getViewInstanceMap().at(first)->annotationIds;
    // Each of the three draws its red or white square with its identifier.
    for (int i = 0; i < 3; ++i) {
        // The squares start at x = 2, 12 and 22 and reach from y = 30 to 38, so (6, 34), (16, 34)
        // and (26, 34) are their middles.
        const int x = pixelOf(2.0f + 10.0f * float(i) + 4.0f), y = pixelOf(34.0f);
        EXPECT_EQ(idAt(x, y), ids[size_t(i)]) << i;
        const Rgba c = colorAt(x, y);
        EXPECT_EQ(c.r, 255) << i;
    }
    const std::vector<uint32_t> lateIds = scene.getViewInstanceMap().at(late)->annotationIds;
    ASSERT_EQ(lateIds[0], kxGLCadAnnotationRenderer::kMaxAnnotationIds - 1);
    // (10, 12) is inside the frame of "last", x 2..18, y 8..20; the next probe, (30, 12), is where
    // "past" would be, x 22..38 at the same height.
    EXPECT_EQ(idAt(pixelOf(10), pixelOf(12)), lateIds[0]);
    // The identifier past the texture reads the zero word of the texture's edge: hidden, not written.
    EXPECT_EQ(idAt(pixelOf(30), pixelOf(12)), 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
