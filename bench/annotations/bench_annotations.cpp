// Preprocessing of one view of 2,000 annotations, each a framed 40-glyph text, against FreeType
// alone doing the layout's work on the same 80,000 glyphs: each distinct glyph rendered once into a
// cache (FT_Load_Char with rendering, the font the layout resolves, at the layout's raster size), as
// the layout caches them, and a quad of four vertices per glyph. Rounds alternate between the two;
// the medians and their ratio are printed (goal: 2 or less), with the shapes, texts and frames sections
// alone beside them. Then the frame benchmark
// (bench_annotation_frame.cpp, goal: 1.2 or less). Exits 1 when a preprocessing or a frame fails, 3
// when a goal is missed.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "annotations/preprocessing/CadAnnotationViewPreprocessor.h"
#include "annotations/testsupport/AnnotationTestScene.h"
#include "kxBenchTargets.h"

namespace {

using namespace kx;

constexpr int kAnnotations = 2000;
constexpr int kRounds = 7;

using Scene = kxtest::AnnotationTestScene;

// Builds the text of annotation i, exactly 40 characters long. The formatted string has 43 or 44
// characters, so the resize cuts its tail and the fill character goes unused: i = 1234 gives "Note
// 1234: R70.34 mm, depth 638, part Q1". The vertex check at the end of main relies on this length.
std::string label(int i) {
    char text[64];
    std::snprintf(text, sizeof(text), "Note %04d: R%d.%02d mm, depth %3d, part Q%05d", i, i % 97, i % 100,
                  (i * 7) % 1000, i * 13);
    std::string result(text);
    result.resize(40, '.');
    return result;
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller's round order stays intact. The list must not be empty, which
// main ensures by requiring at least one round; seven rounds pick index 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A glyph of the peer's cache: its bitmap, placement and advance.
struct CachedGlyph {
    // Set at the first attempt, even when FreeType fails, so a character is tried once per round.
    bool loaded = false;
    std::vector<unsigned char> bitmap;
    // In pixels; left and top run from the pen position on the baseline to the bitmap's upper left
    // corner, top counting upwards.
    int width = 0, rows = 0, left = 0, top = 0;
    float advance = 0.0f;
};

}  // namespace

// Declared outside the unnamed namespace because it needs external linkage to be defined in
// another source file.
int runFrameBenchmark(kxbench::Targets& targets);

int main(int argc, char** argv) {
    // A non-numeric argument becomes 0 here and ends in the usage message.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : kRounds;
    if (argc > 2 || rounds < 1) {
        std::fprintf(stderr, "usage: benchAnnotations [rounds]\n");
        return kxbench::kExitUsage;
    }
    kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
    view->SetName("bench");
    std::vector<std::string> texts;
    for (int i = 0; i < kAnnotations; ++i) {
        texts.push_back(label(i));
        auto text = std::make_shared<svg::Text>();
        text->text = texts.back();
        text->x = 0;
        text->y = 0;
        text->fontSize = 10;
        text->spacePreserve = true;  // every one of the 40 characters is a glyph
        auto border = std::make_shared<svg::Rect>(-1, -9, 120, 12);
        border->id = "border";
        border->editRenderingProperties().stroke = "black";
        auto group = std::make_shared<svg::Group>();
        group->addChild(border);
        group->addChild(text);
        kxPointer<kxCadAnnotation> annotation(new kxCadAnnotation());
        annotation->setContent(group);
        // Lays the annotations out in rows of 50. The steps of 130 and 15 exceed the 120 by 12
        // border, so neighbours don't overlap; annotation 123 lands in column 23, row 2, at (2990,
        // 30, 4).
        annotation->setAnchor(Wm4::Vector3<float>(float(i % 50) * 130, float(i / 50) * 15, float(i % 7)));
        view->editAnnotations().push_back(annotation);
    }
    Scene scene;
    kxGenericTransformation<float> identity;
    identity.MakeIdentity();
    const uint32_t viewIndex =
        scene.getViewInstanceMap().at(scene.addViewInstance(view, identity, 1))->viewIndex;

    text::TextSegmentToGlyph resolver(2, 1.0f);
    const text::Font* font = resolver.font("Arial");
    if (font == nullptr) {
        std::fprintf(stderr, "no font for Arial\n");
        return 1;
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The calls depend on each other in this order, and the first failure skips the rest. A width
    // of 0 makes FreeType use the height for both.
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, font->file().c_str(), 0, &face) != 0 ||
        FT_Set_Pixel_Sizes(face, 0, text::kPixelsPerEm) != 0) {
        std::fprintf(stderr, "FreeType cannot open %s\n", font->file().c_str());
        return 1;
    }

    std::vector<double> preprocessing, freetype, shapes, textSection, frames;
    size_t glyphVertices = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        {
            // Built anew each round inside the timed block, so construction, release and
            // destruction all count towards the total.
            annotation::CadAnnotationViewPreprocessor preprocessor(scene, AnnotationRendererCallbacks());
            annotation::PreprocessedViewData data(view.get(), viewIndex);
            if (!preprocessor.preprocessView(data) || !data.glyphVertices) {
                std::fprintf(stderr, "preprocessing failed\n");
                return 1;
            }
            // Read before the resources are released; the last round's count is the one checked at
            // the end.
            glyphVertices = size_t(data.glyphVertices->GetVertexQuantity());
            preprocessor.releaseViewResources(data);
        }
        preprocessing.push_back(seconds(start));

        // Where the time goes: the shapes section (the borders), then the texts section alone.
        {
            // Construction stays outside these timings, unlike in the total above, so the sections
            // needn't add up to it.
            annotation::CadAnnotationViewPreprocessor preprocessor(scene, AnnotationRendererCallbacks());
            annotation::PreprocessedViewData data(view.get(), viewIndex);
            start = std::chrono::steady_clock::now();
            const bool shaped = preprocessor.preprocessShapes(data);
            shapes.push_back(seconds(start));
            start = std::chrono::steady_clock::now();
            if (!shaped || !preprocessor.preprocessAnnotationTexts(data)) {
                std::fprintf(stderr, "texts section failed\n");
                return kxbench::kExitFailed;
            }
            textSection.push_back(seconds(start));
            start = std::chrono::steady_clock::now();
            preprocessor.preprocessFrames(data);
            frames.push_back(seconds(start));
            preprocessor.releaseViewResources(data);
        }

        start = std::chrono::steady_clock::now();
        unsigned long checksum = 0;
        {
            // Starts empty each round, so every round pays again for rendering the distinct
            // glyphs.
            std::array<CachedGlyph, 256> cache;
            std::vector<float> quads;  // x, y, u, v per vertex
            // 16 floats are four vertices of four values: 2,000 x 40 x 16 = 1,280,000, reserved at
            // once so that growth doesn't distort the timing.
            quads.reserve(size_t(kAnnotations) * 40 * 16);
            for (const std::string& text : texts) {
                float pen = 0.0f;
                for (char c : text) {
                    // char may be signed, and a negative value would index outside the cache.
                    const unsigned char code = static_cast<unsigned char>(c);
                    CachedGlyph& glyph = cache[code];
                    if (!glyph.loaded) {
                        glyph.loaded = true;
                        // On failure the entry keeps its zeros, which yields an empty quad and no
                        // pen movement.
                        if (FT_Load_Char(face, FT_ULong(code), FT_LOAD_RENDER) == 0) {
                            const FT_Bitmap& bitmap = face->glyph->bitmap;
                            glyph.width = int(bitmap.width);
                            glyph.rows = int(bitmap.rows);
                            glyph.left = face->glyph->bitmap_left;
                            glyph.top = face->glyph->bitmap_top;
                            // FreeType gives the advance in 1/64 pixel: 640 becomes 10.
                            glyph.advance = float(face->glyph->advance.x) / 64.0f;
                            // The pitch is negative for bitmaps stored bottom up; its magnitude is
                            // the bytes per row.
                            const size_t pitch = size_t(bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch);
                            if (bitmap.buffer != nullptr)
                                glyph.bitmap.assign(bitmap.buffer, bitmap.buffer + pitch * bitmap.rows);
                        }
                    }
                    // y grows downwards here, hence the negated top. With pen 20, left 1, top 7
                    // and a 5 x 7 bitmap, the quad spans x 21 to 26 and y -7 to 0.
                    const float x0 = pen + float(glyph.left), y0 = -float(glyph.top);
                    const float x1 = x0 + float(glyph.width), y1 = y0 + float(glyph.rows);
                    quads.insert(quads.end(), {x0, y0, 0, 0, x1, y0, 1, 0, x1, y1, 1, 1, x0, y1, 0, 1});
                    pen += glyph.advance;
                    // Gives the loop a result that is used later; a sum of 0 means no glyph had
                    // any rows.
                    checksum += unsigned(glyph.rows);
                }
            }
            // A wrong quad count is reported through the same zero.
            if (quads.size() != size_t(kAnnotations) * 40 * 16) checksum = 0;
        }
        // Taken after the block closes, so freeing the cache and quads counts too.
        freetype.push_back(seconds(start));
        if (checksum == 0) {
            std::fprintf(stderr, "FreeType rendered nothing\n");
            return 1;
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    const double p = median(preprocessing), f = median(freetype);
    std::printf(
        "annotations %d, glyph vertices %zu; preprocessing median %.4f s, FreeType with a glyph cache "
        "and a quad per glyph %.4f s, ratio %.2f\n",
        kAnnotations, glyphVertices, p, f, p / f);
    std::printf("sections alone: shapes %.4f s, texts %.4f s (ratio %.2f to FreeType), frames %.4f s\n",
                median(shapes), median(textSection), median(textSection) / f, median(frames));
    kxbench::Targets targets;
    targets.atMost("preprocessing / FreeType with a glyph cache", p / f, 2.0);
    targets.report("texts section / FreeType with a glyph cache", median(textSection) / f);
    // Expects four vertices for each of the 40 characters: 320,000 in all.
    const int status = glyphVertices == size_t(4 * 40 * kAnnotations) ? 0 : kxbench::kExitFailed;
    // Runs even when the vertex count is wrong, so its figures are still printed.
    const int frame = runFrameBenchmark(targets);
    // A wrong vertex count takes precedence over the frame benchmark's status, and either over a
    // missed target.
    return targets.exitCode(status != 0 ? status : frame);
}
