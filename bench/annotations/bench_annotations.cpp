// Preprocessing of one view of 2,000 annotations, each a framed 40-glyph text, against FreeType
// alone rasterising the same 80,000 glyphs (FT_Load_Char with rendering, the font the layout
// resolves, at the layout's raster size). Rounds alternate between the two; the medians and their
// ratio are printed. Then the frame benchmark (bench_annotation_frame.cpp). Exits non-zero when a
// preprocessing or a frame fails.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "annotations/preprocessing/CadAnnotationViewPreprocessor.h"
#include "annotations/testsupport/AnnotationTestScene.h"

namespace {

using namespace kx;

constexpr int kAnnotations = 2000;
constexpr int kRounds = 7;

using Scene = kxtest::AnnotationTestScene;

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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int runFrameBenchmark();

int main() {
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
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, font->file().c_str(), 0, &face) != 0 ||
        FT_Set_Pixel_Sizes(face, 0, text::kPixelsPerEm) != 0) {
        std::fprintf(stderr, "FreeType cannot open %s\n", font->file().c_str());
        return 1;
    }

    std::vector<double> preprocessing, freetype;
    size_t glyphVertices = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        {
            annotation::CadAnnotationViewPreprocessor preprocessor(scene, AnnotationRendererCallbacks());
            annotation::PreprocessedViewData data(view.get(), viewIndex);
            if (!preprocessor.preprocessView(data) || !data.glyphVertices) {
                std::fprintf(stderr, "preprocessing failed\n");
                return 1;
            }
            glyphVertices = size_t(data.glyphVertices->GetVertexQuantity());
            preprocessor.releaseViewResources(data);
        }
        preprocessing.push_back(seconds(start));

        start = std::chrono::steady_clock::now();
        unsigned long checksum = 0;
        for (const std::string& text : texts) {
            for (char c : text) {
                if (FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(c)), FT_LOAD_RENDER) == 0) {
                    checksum += face->glyph->bitmap.rows;
                }
            }
        }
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
        "annotations %d, glyph vertices %zu; preprocessing median %.4f s, FreeType alone %.4f s, ratio "
        "%.2f\n",
        kAnnotations, glyphVertices, p, f, p / f);
    const int status = glyphVertices == size_t(4 * 40 * kAnnotations) ? 0 : 1;
    return status | runFrameBenchmark();
}
