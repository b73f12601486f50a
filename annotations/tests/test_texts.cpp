// Texts of annotation views: glyph quads against FreeType read directly, the atlas shared by equal
// glyphs, defaults of family and size, decoration lines and fallbacks.

#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <cstring>

#include "annotations/preprocessing/CadAnnotationViewPreprocessor.h"
#include "kxSvg/kxSvgDriver.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using namespace kx;
using namespace kx::annotation;
using Vec = Wm4::Vector3<float>;

// The overrides return null, 0 or false, so the only working part is the base class's view
// bookkeeping, which add() relies on.
struct Scene : CadAnnotationRendererInterface {
    Scene() : CadAnnotationRendererInterface(kxPointer<kxNode>(new kxNode())) {}
    const kxBoundingVolume* getAnnotationBoundingVolume(unsigned, unsigned long,
                                                        kxGenericTransformation<float>*) const override {
        return nullptr;
    }
    unsigned createSubClassData(const ViewInstance&) override { return 0; }
    void processSubClassData(const ViewInstance&) override {}
    bool updateSubClassDataPositions(unsigned, const ViewInstance&) override { return false; }
    void releaseSubClassData(unsigned) override {}
    const kxBoundingVolume* getViewBoundingVolume(unsigned, std::vector<const kxBoundingVolume*>*) override {
        return nullptr;
    }
    // Registers the view under an identity transform, so expected coordinates stay in the
    // annotation's own drawing units, and returns the index PreprocessedViewData is built with.
    uint32_t add(const kxPointer<kxCadAnnotationView>& view) {
        kxGenericTransformation<float> identity;
        identity.MakeIdentity();
        return getViewInstanceMap().at(addViewInstance(view, identity, 1))->viewIndex;
    }
};

// Wraps body in an svg root element, so a test writes just its text elements. A parse failure is
// reported with the reader's message but does not stop the test.
kxPointer<kxCadAnnotation> textAnnotation(const std::string& body) {
    const std::string text = R"(<svg xmlns="http://www.w3.org/2000/svg">)" + body + "</svg>";
    svg::ItemInterfacePointer item;
    std::string message;
    EXPECT_TRUE(svg::ReadSvgText(text.data(), text.size(), item, message)) << message;
    kxPointer<kxCadAnnotation> annotation(new kxCadAnnotation());
    annotation->setContent(item);
    return annotation;
}

// One vertex of a glyph quad: its place in the drawing plane, y up, and its normalised place in
// the atlas.
struct Corner {
    float x, y, s, t;
};

// Reads vertex i by byte offsets taken from the buffer's own layout, so a changed vertex format
// does not break the tests. The copies take three position floats (12 bytes, z is then dropped)
// and two texture floats (8 bytes). i must be below the vertex quantity.
Corner corner(const kxVertexBuffer& buffer, int i) {
    const kxAttributes& layout = buffer.GetAttributes();
    const unsigned char* at = buffer.GetData() + size_t(i) * size_t(layout.GetVertexSize());
    float position[3], texture[2];
    std::memcpy(position, at + layout.GetPositionOffset(), 12);
    std::memcpy(texture, at + layout.GetTCoordOffset(1), 8);
    return Corner{position[0], position[1], texture[0], texture[1]};
}

// FreeType's bitmap of a character of a font file at the raster size.
struct Reference {
    explicit Reference(const std::string& file) {
        EXPECT_EQ(FT_Init_FreeType(&library), 0);
        EXPECT_EQ(FT_New_Face(library, file.c_str(), 0, &face), 0);
        // A width of 0 tells FreeType to use the height for both. The size has to be the atlas's
        // raster size, as the bitmaps are later compared byte for byte.
        EXPECT_EQ(FT_Set_Pixel_Sizes(face, 0, text::kPixelsPerEm), 0);
    }
    ~Reference() {
        // The face goes first: closing the library also destroys the faces still open in it.
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    // The returned slot belongs to the face and is overwritten by the next load, so use it before
    // loading another character and while this object lives.
    FT_GlyphSlot load(char c) {
        EXPECT_EQ(FT_Load_Char(face, FT_ULong(c), FT_LOAD_RENDER), 0);
        return face->glyph;
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

TEST(AnnotationTexts, GlyphQuadsSitWhereFreeTypePutsTheGlyphs) {
    struct Case {
        const char* attributes;
        float size;  // drawing units of the laid-out text
    };
    // The sizes show a factor of 0.75 from font-size to drawing units: 20 gives 15. The default of
    // 7.5 is thus what a font-size of 10 would give. The first two cases name no family and must
    // still match Arial.
    for (const Case& c :
         {Case{"", 7.5f}, Case{R"( font-size="20")", 15}, Case{R"( font-family="Arial")", 7.5f}}) {
        Scene scene;
        CadAnnotationViewPreprocessor preprocessor(scene, AnnotationRendererCallbacks());
        kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
        view->editAnnotations() = {
            textAnnotation(std::string("<text x=\"2\" y=\"3\"") + c.attributes + ">H</text>")};
        PreprocessedViewData data(view.get(), scene.add(view));
        ASSERT_TRUE(preprocessor.preprocessView(data)) << c.attributes;
        ASSERT_TRUE(data.glyphVertices);
        ASSERT_EQ(data.glyphVertices->GetVertexQuantity(), 4);
        ASSERT_TRUE(data.glyphImage);

        // Serves just to find the font file, so that the reference reads the same file as the
        // engine resolves for Arial.
        text::TextSegmentToGlyph engine(2, 1.0f);
        Reference reference(engine.font("Arial")->file());
        const FT_GlyphSlot slot = reference.load('H');
        // Drawing units per raster pixel; it turns FreeType's pixel metrics into expected
        // coordinates.
        const float unit = c.size / float(text::kPixelsPerEm);
        const float left = 2 + float(slot->bitmap_left) * unit;
        // bitmap_top counts pixels from the baseline up to the top row, so subtracting the row
        // count gives the lower edge. The text's y of 3 points down and becomes −3.
        const float bottom =
            float(slot->bitmap_top - int(slot->bitmap.rows)) * unit - 3;  // y up, baseline at −3
        // Vertices 0 and 2 are the lower left and upper right corners, which together give the
        // quad's origin and extent.
        const Corner c0 = corner(*data.glyphVertices, 0), c2 = corner(*data.glyphVertices, 2);
        EXPECT_NEAR(c0.x, left, 1e-4) << c.attributes;
        EXPECT_NEAR(c0.y, bottom, 1e-4) << c.attributes;
        EXPECT_NEAR(c2.x - c0.x, float(slot->bitmap.width) * unit, 1e-4);
        EXPECT_NEAR(c2.y - c0.y, float(slot->bitmap.rows) * unit, 1e-4);
        // The texture corners cover the glyph's pixels in the atlas, bottom row first.
        const kxImage& atlas = *data.glyphImage;
        // Scaling by the atlas size turns texture coordinates back into whole pixels; rounding
        // absorbs the float error that truncation would turn into an off-by-one.
        const int x0 = int(std::lround(c0.s * float(atlas.GetWidth())));
        const int y0 = int(std::lround(c0.t * float(atlas.GetHeight())));
        EXPECT_EQ(int(std::lround((c2.s - c0.s) * float(atlas.GetWidth()))), int(slot->bitmap.width));
        const int rows = int(slot->bitmap.rows);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < int(slot->bitmap.width); ++x) {
                // The glyph's coverage is in the fourth byte of each atlas pixel. FreeType stores
                // the top row first, hence the flipped row: with 10 rows, y = 0 compares with
                // bitmap row 9. Rows are stepped by pitch, which may exceed the width.
                ASSERT_EQ(atlas.GetRow(uint64_t(y0 + y))[4 * (x0 + x) + 3],
                          slot->bitmap.buffer[(rows - 1 - y) * slot->bitmap.pitch + x]);
            }
        }
    }
}

TEST(AnnotationTexts, SharedGlyphsDecorationsRangesAndFallbacks) {
    kxtest::LogCapture log;
    Scene scene;
    CadAnnotationViewPreprocessor preprocessor(scene, AnnotationRendererCallbacks());
    kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
    view->SetName("notes");
    // Three glyphs in two texts; the underline and the length apply to the first text alone.
    kxPointer<kxCadAnnotation> first =
        textAnnotation(R"(<text text-decoration="underline" textLength="30">AB</text><text y="10">A</text>)");
    kxPointer<kxCadAnnotation> unknownFont = textAnnotation(R"(<text font-family="No Such Face 9">A</text>)");
    kxPointer<kxCadAnnotation> none(new kxCadAnnotation());
    view->editAnnotations() = {first, unknownFont, none};
    PreprocessedViewData data(view.get(), scene.add(view));
    ASSERT_TRUE(preprocessor.preprocessView(data));
    // Three quads from the first annotation, one from the fallback text and none from the
    // annotation without content. The repeated "A" shares atlas pixels but still has a quad of its
    // own.
    ASSERT_EQ(data.glyphVertices->GetVertexQuantity(), 4 * 4);
    ASSERT_TRUE(data.textLineVertices);
    // The underline is one segment with two end points for the whole of "AB", not one per glyph.
    EXPECT_EQ(data.textLineVertices->GetVertexQuantity(), 2);
    // One WARNING for the unknown family, which falls back and draws.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "WARNING:Font family \"No Such Face 9\" is not installed, using \"Arial\"");

    const PreprocessedAnnotationData& a = data.annotations.at(first.get());
    ASSERT_TRUE(a.glyphRange);
    // Ranges index the buffer shared by the whole view, so corners are addressed relative to
    // begin.
    const int begin = a.glyphRange->firstVertex();
    // endVertex is exclusive: three glyphs of four vertices give 12.
    EXPECT_EQ(a.glyphRange->endVertex() - begin, 12);
    // The two "A" quads share their atlas place.
    const Corner firstA = corner(*data.glyphVertices, begin),
                 secondA = corner(*data.glyphVertices, begin + 8);
    EXPECT_EQ(firstA.s, secondA.s);
    EXPECT_EQ(firstA.t, secondA.t);
    // The text length stretches the second glyph: its x moves to fit 30 units.
    const Corner b = corner(*data.glyphVertices, begin + 4);
    // Unstretched, B would start less than one em, 7.5 units, after A, so a gap above 10 can come
    // only from the requested length.
    EXPECT_GT(b.x - firstA.x, 10);
    const PreprocessedAnnotationData& empty = data.annotations.at(none.get());
    ASSERT_TRUE(empty.glyphRange);
    // An annotation without content still gets a range, of zero length.
    EXPECT_EQ(empty.glyphRange->firstVertex(), empty.glyphRange->endVertex());
    EXPECT_TRUE(a.textCorners.empty());  // released with the other temporaries

    // A view without texts makes no atlas.
    kxPointer<kxCadAnnotationView> plain(new kxCadAnnotationView());
    plain->editAnnotations() = {kxPointer<kxCadAnnotation>(new kxCadAnnotation())};
    PreprocessedViewData nothing(plain.get(), scene.add(plain));
    ASSERT_TRUE(preprocessor.preprocessView(nothing));
    // Image and buffer stay null instead of being empty, so users of the data have to test them
    // first.
    EXPECT_FALSE(nothing.glyphImage);
    EXPECT_FALSE(nothing.glyphVertices);
}

}  // namespace
