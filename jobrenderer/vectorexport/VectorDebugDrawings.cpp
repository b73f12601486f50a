/*
 * Builds and writes the debug output: style sheets, SVG drawings of single nodes, measuring grids
 * and raster images of matrices. The grid functions only build nodes in pixel coordinates, with
 * dpi turning millimetres into pixels. saveDebugSvg wraps a node in a document with the stage
 * style sheet, and saveMatAsImage converts a matrix to an image for the shared image IO manager.
 * The file writers give up quietly when there is no target or no manager.
 */
#include "VectorDebugDrawings.h"

#include <cmath>
#include <cstdio>

#include "VectorContourPath.h"
#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxImageIOManager.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSvg/kxSvgDriver.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace tq {
namespace solvers {

namespace {

// The hover rules match only direct path children of an element with the class "areas", so the
// drawing has to set that class. The "#edges_other" id rule outranks the plain path rule, which
// gives that element width 1 instead of 2.
const char kStageStyle[] =
    "\n"
    "\t\t\t@keyframes pulse {\n"
    "\t\t\t\t0%, 100% {\n"
    "\t\t\t\t\tfilter: saturate(100%);\n"
    "\t\t\t\t\topacity: 0.5;\n"
    "\t\t\t\t\tstroke: yellow\n"
    "\t\t\t\t}\n"
    "\t\t\t\t50% {\n"
    "\t\t\t\t\tfilter: saturate(0%);\n"
    "\t\t\t\t\topacity: 0.9;\n"
    "\t\t\t\t\tstroke: gray\n"
    "\t\t\t\t}\n"
    "\t\t\t}\n"
    "\n"
    "\t\t\t.areas > path:not(:hover) {\n"
    "\t\t\t\tfill: gray;\n"
    "\t\t\t\tfill-opacity: 0.05;\n"
    "\t\t\t}\n"
    "\n"
    "\t\t\t.areas > path:hover {\n"
    "\t\t\t\tfill: gray;\n"
    "\t\t\t\tanimation: pulse 2s infinite;\n"
    "\t\t\t} \n"
    "\n"
    "\t\t\tpath {\n"
    "\t\t\t\tstroke-linejoin: round;\n"
    "\t\t\t\tstroke-width: 2;\n"
    "\t\t\t}\n"
    "\n"
    "\t\t\t#edges_other {\n"
    "\t\t\t\tstroke-width: 1;\n"
    "\t\t\t}\n"
    "\t\t";

// Unlike the stage sheet this one has no general path rule, so paths that are not hovered keep the
// stroke widths of the drawing itself. The pulse animates the width as well as the colour.
const char kFinalStyle[] =
    "\n"
    "\t\t\t@keyframes pulse {\n"
    "\t\t\t\t0%, 100% {\n"
    "\t\t\t\t\tfilter: saturate(100%);\n"
    "\t\t\t\t\topacity: 0.5;\n"
    "\t\t\t\t\tstroke-width: 2;\n"
    "\t\t\t\t\tstroke: yellow\n"
    "\t\t\t\t}\n"
    "\t\t\t\t50% {\n"
    "\t\t\t\t\tfilter: saturate(0%);\n"
    "\t\t\t\t\topacity: 0.9;\n"
    "\t\t\t\t\tstroke-width: 3;\n"
    "\t\t\t\t\tstroke: gray\n"
    "\t\t\t\t}\n"
    "\t\t\t}\n"
    "\n"
    "\t\t\t.areas > path:not(:hover) {\n"
    "\t\t\t\tfill: gray;\n"
    "\t\t\t\tfill-opacity: 0.05;\n"
    "\t\t\t}\n"
    "\n"
    "\t\t\t.areas > path:hover {\n"
    "\t\t\t\tstroke-width: 6;\n"
    "\t\t\t\tfill: gray;\n"
    "\t\t\t\tanimation: pulse 2s infinite;\n"
    "\t\t\t} "
    "\n\t\t";

// printf %.3g in the classic locale.
std::string dpiText(float dpi) {
    // Three significant digits: 300 gives "300" and 72.5 gives "72.5", but 1200 gives "1.2e+03".
    char text[32];
    std::snprintf(text, sizeof(text), "%.3g", static_cast<double>(dpi));
    return text;
}

// The fill is set to "none" because SVG fills paths with black by default, which would turn the
// open scale bar into a solid block.
void styleStroke(kx::svg::ItemInterface& item, const char* stroke, float opacity, float width) {
    kx::svg::RenderingProperties& p = item.editRenderingProperties();
    p.fill = "none";
    p.stroke = stroke;
    p.opacity = opacity;
    p.strokeWidth = width;
}

}  // namespace

const std::string& stageDebugStyle() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const std::string sStyle(kStageStyle);
    return sStyle;
}

std::string finalDebugStyle(bool enabled) { return enabled ? std::string(kFinalStyle) : std::string(); }

void saveDebugSvg(const std::shared_ptr<kx::svg::Node>& node, const std::string& name, int32_t width,
                  int32_t height, const std::string& folder) {
    // Tested before the file is opened, so a stage that produced nothing leaves no empty drawing
    // behind.
    if (!node || node->getChildren().empty() || folder.empty()) return;
    kx::svg::Document document;
    document.editStyle() = stageDebugStyle();
    // The box comes from the given size and not from the node's extent, so drawings saved with the
    // same size line up when compared.
    kx::svg::BoundingBox box;
    box.expandToContain({0.0f, 0.0f});
    box.expandToContain({static_cast<float>(width), static_cast<float>(height)});
    document.editViewbox() = box;
    document.addChild(node, true);
    kx::kxIoDeviceFileStream file(kx::kxDirUtils::JoinPath(folder, name + ".svg"), kx::kxIoDevice::Write,
                                  true);
    if (!file.isOpen()) return;
    kx::svg::kxSvgDriver driver;
    driver.saveSvg(document, file, "svg", nullptr, kx::svg::SaveOptions());
    file.close();
}

std::shared_ptr<kx::svg::Node> createDebugGrid(int32_t widthPx, int32_t heightPx, float dpi) {
    // Pixels per millimetre: about 11.81 at 300 dpi. Every millimetre position below is multiplied
    // by it.
    const float p = dpi / 25.4f;
    auto result = std::make_shared<kx::svg::Group>();
    auto grid = std::make_shared<kx::svg::Group>();
    grid->id = "grid " + dpiText(dpi) + "dpi";
    result->addChild(grid, true);

    kx::svg::PathBuilder bar;
    // Three lines form a bracket from x = 0 to 10 mm with its base at y = 10 mm and ends rising to
    // 8 mm; at 300 dpi it is about 118 pixels wide.
    bar.appendLine({0, 8 * p}, {0, 10 * p});
    bar.appendLine({0, 10 * p}, {10 * p, 10 * p});
    bar.appendLine({10 * p, 10 * p}, {10 * p, 8 * p});
    if (auto path = bar.createPathItem(false)) {
        styleStroke(*path, "#125c5c", 1.0f, 3.0f);
        grid->addChild(path, true);
    }
    auto label = std::make_shared<kx::svg::Text>();
    label->text = "1cm @" + dpiText(dpi) + "dpi";
    label->editRenderingProperties().fill = "black";
    kx::svg::Matrix3f translation = kx::svg::Matrix3f::IDENTITY;
    // The third column of the matrix holds the translation, which puts the label 1 mm from the
    // left and 8 mm down, inside the bracket.
    translation(0, 2) = p;
    translation(1, 2) = 8 * p;
    label->setTransform(translation);
    grid->addChild(label, true);

    kx::svg::PathBuilder major, medium, minor;
    // The index counts millimetres: 0, 50 and 100 go to the major lines, 10, 20 and 30 to the
    // medium ones, the rest to the minor ones. Multiples of 50 must be tested first, as they are
    // multiples of 10 too.
    auto lineBuilder = [&](int index) -> kx::svg::PathBuilder& {
        if (index % 50 == 0) return major;
        if (index % 10 == 0) return medium;
        return minor;
    };
    // The bound is the width in millimetres and is exclusive. At 300 dpi a width of 118 pixels is
    // 9.99 mm, so the last line drawn is index 9.
    for (int i = 0; static_cast<float>(i) < static_cast<float>(widthPx) / p; ++i) {
        lineBuilder(i).appendLine({i * p, 0}, {i * p, static_cast<float>(heightPx)});
    }
    for (int j = 0; static_cast<float>(j) < static_cast<float>(heightPx) / p; ++j) {
        lineBuilder(j).appendLine({0, j * p}, {static_cast<float>(widthPx), j * p});
    }
    if (auto path = major.createPathItem(false)) {
        styleStroke(*path, "#125c5c", 0.8f, 2.0f);
        grid->addChild(path, true);
    }
    // A grid of 10 mm or less in both directions has no medium line, hence the test before
    // styling.
    if (auto path = medium.createPathItem(false)) {
        styleStroke(*path, "#125c5c", 0.5f, 1.0f);
        grid->addChild(path, true);
    }
    if (auto path = minor.createPathItem(false)) {
        styleStroke(*path, "#125c5c", 0.2f, 1.0f);
        path->editRenderingProperties().setDashArray({kx::svg::UnitValue(1, 0), kx::svg::UnitValue(2, 0)});
        grid->addChild(path, true);
    }

    auto pixels = std::make_shared<kx::svg::Group>();
    pixels->id = "grid px";
    result->addChild(pixels, true);
    const float s = 10 * p;
    const float c = std::ceil(s);
    if (s > 0) {
        kx::svg::PathBuilder builder;
        for (int k = 0; static_cast<float>(k) < s; ++k) builder.appendLine({float(k), 0}, {float(k), c});
        for (int k = 0; static_cast<float>(k) < s; ++k) builder.appendLine({0, float(k)}, {c, float(k)});
        if (auto path = builder.createPathItem(false)) {
            styleStroke(*path, "#FFE39E", 0.4f, 0.1f);
            pixels->addChild(path, true);
        }
    }
    return result;
}

std::shared_ptr<kx::svg::Node> createCentimeterGrid(float dpi) {
    // The extra 0.1 mm makes room for the closing centimetre line: at 300 dpi n is 119, which is
    // 10.08 mm, so index 10 is still drawn. A plain factor of 10 would give 118 pixels and end at
    // index 9.
    const int32_t n = static_cast<int32_t>(dpi / 25.4f * 10.1f);
    return createDebugGrid(n, n, dpi);
}

bool saveMatAsImage(const std::string& path, const cv::Mat& matrix) {
    // The low 12 bits of the flags hold the depth and channel count; the mask drops the others,
    // such as the continuity flag, which would defeat the comparisons.
    const int type = matrix.flags & 0xFFF;
    kx::kxImage::FormatMode mode;
    if (type == CV_8UC3) {
        mode = kx::kxImage::IT_RGB888;
    } else if (type == CV_8UC4) {
        mode = kx::kxImage::IT_RGBA8888;
    } else if (type == CV_8UC1) {
        mode = kx::kxImage::IT_R8UI;
    } else {
        return false;
    }
    if (kx::kxIoManager::msInstance == nullptr) return false;
    kx::kxPointer<kx::kxImage> image(new kx::kxImage(mode, matrix.cols, matrix.rows));
    if (!image->AllocateData()) return false;
    const int channels = matrix.channels();
    for (int y = 0; y < matrix.rows; ++y) {
        // Rows are addressed one by one because the matrix may have gaps between them, for
        // instance when it is a region of a larger one.
        const unsigned char* in = matrix.ptr<unsigned char>(y);
        unsigned char* out = image->GetRow(static_cast<uint64_t>(y));
        if (channels == 1) {
            std::copy(in, in + matrix.cols, out);
            continue;
        }
        // OpenCV stores blue first while the image formats chosen above want red first, so bytes 0
        // and 2 swap: (10, 20, 30) becomes (30, 20, 10). Alpha keeps its place.
        for (int x = 0; x < matrix.cols; ++x, in += channels, out += channels) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (channels == 4) out[3] = in[3];
        }
    }
    return kx::kxIoManager::msInstance->imageIOManager.saveImage(*image, path, nullptr,
                                                                 kx::SaveImageOptions());
}

}  // namespace solvers
}  // namespace tq
