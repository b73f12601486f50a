/*
 * Turns rendered id and edge buffers into a vector page measured in millimetres and writes it out.
 * planVectorOutput comes first: it computes the page layout and translates the layer definitions
 * into vectorization parameters, and the plan it fills steers the later steps.
 * composeVectorDocument vectorizes the buffers with that plan and places the result on a page,
 * which saveVectorDocument writes to a device. saveVectorDebugDocuments draws its overlays into
 * the document it is given, so a save that must not show them has to come before it.
 */
#include "jobrenderer/solvers/VectorOutputDrawing.h"

#include <iomanip>
#include <locale>
#include <sstream>

#include "jobrenderer/vectorexport/VectorDebugDrawings.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSvg/kxSvgIODriver.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/kxLogObject.h"

namespace tq {
namespace solvers {

namespace {

// ObjectId has no bit and yields 0; planVectorOutput handles that type itself before calling here.
uint32_t edgeTypeBit(EdgeType type) {
    switch (type) {
        case EdgeType::FeatureCrease:
            return EdgeBitCrease;
        case EdgeType::FeaturePatchBorder:
            return EdgeBitPatchBorder;
        case EdgeType::FeatureSilhouette:
            return EdgeBitSilhouette;
        case EdgeType::EdgeDetectId:
            return EdgeBitId;
        case EdgeType::EdgeDetectNormal:
            return EdgeBitNormal;
        case EdgeType::EdgeDetectDepth:
            return EdgeBitDepth;
        case EdgeType::ObjectId:
            break;
    }
    return 0;
}

// The result is false in every case, so that callers can log and fail in one return statement.
bool failSave(const std::vector<std::string>& messages) {
    std::string joined;
    for (const std::string& message : messages) {
        if (!joined.empty()) joined += ", ";
        joined += message;
    }
    KX_LOG_CRITICAL(nullptr) << "Fail to save svg result : [" << joined << "]";
    return false;
}

bool saveToPath(const kx::svg::Document& document, const std::string& path) {
    std::vector<std::string> messages;
    if (kx::svg::kxSvgIOManager::edit().saveSvg(document, path, nullptr, kx::svg::SaveOptions(), messages))
        return true;
    // A failure without any message would log empty brackets, so the path is reported instead.
    if (messages.empty()) messages.push_back("cannot write " + path);
    return failSave(messages);
}

void saveDebugImage(const kx::kxImage& image, const std::string& path) {
    // Debug images are best effort: without an IO manager nothing is written, and the result of
    // the save is ignored.
    if (kx::kxIoManager::msInstance == nullptr) return;
    kx::kxIoManager::msInstance->imageIOManager.saveImage(image, path, nullptr, kx::SaveImageOptions());
}

// A length in millimetres as an SVG attribute: "210mm".
std::string millimetres(float value) {
    std::ostringstream text;
    // The global locale could write a decimal comma or group digits, which an SVG length does not
    // allow. Nine significant digits are enough to identify a float.
    text.imbue(std::locale::classic());
    text << std::setprecision(9) << value << "mm";
    return text.str();
}

// An empty dashes list leaves the dash array unset.
std::shared_ptr<kx::svg::Rect> frame(const char* id, float x, float y, float width, float height,
                                     const char* stroke, std::vector<kx::svg::UnitValue> dashes) {
    auto rect = std::make_shared<kx::svg::Rect>(x, y, width, height);
    rect->id = id;
    kx::svg::RenderingProperties& p = rect->editRenderingProperties();
    p.stroke = stroke;
    p.strokeWidth = 0.5f;
    if (!dashes.empty()) p.setDashArray(dashes);
    return rect;
}

}  // namespace

// Splits a colour into a hex string and a separate opacity. When the text does not parse, both
// outputs keep their earlier values.
bool convertLayerColor(const std::string& text, std::string& color, float& opacity) {
    uint8_t rgba[4] = {0, 0, 0, 255};
    if (!kx::svg::ParseSvgColor(text, rgba)) return false;
    bool shortForm = true;
    // The three-digit form is possible only if both hex digits agree in all three channels: 255,
    // 0, 170 gives "#F0A", while 255, 0, 171 needs "#FF00AB".
    for (int i = 0; i < 3; ++i) shortForm = shortForm && (rgba[i] >> 4) == (rgba[i] & 0x0F);
    color = "#";
    for (int i = 0; i < 3; ++i) {
        color += kx::hex::kUpperDigits[rgba[i] >> 4];
        if (!shortForm) color += kx::hex::kUpperDigits[rgba[i] & 0x0F];
    }
    // Alpha goes into the opacity, not the colour string: 128 becomes about 0.502.
    opacity = rgba[3] != 255 ? float(rgba[3] / 255.0) : 1.0f;
    return true;
}

bool planVectorOutput(const VectorialExportOutput& output, const std::string& debugDumpFolder,
                      const std::string& logPrefix, VectorOutputPlan& plan) {
    // Starts from a fresh plan, since edge layers are appended below and would pile up when a plan
    // is reused. After a false return the plan may be partly filled.
    plan = VectorOutputPlan();
    switch (computeVectorPageLayout(output, plan.layout)) {
        case VectorPageLayoutResult::Ok:
            break;
        case VectorPageLayoutResult::MarginsTooLarge:
            KX_LOG_CRITICAL(nullptr) << logPrefix << "Margin are bigger than the page !";
            return false;
        case VectorPageLayoutResult::NoDrawingSurface:
        case VectorPageLayoutResult::SurfaceTooLarge:
            KX_LOG_CRITICAL(nullptr) << logPrefix << "Fail to compute final draw surface !";
            return false;
    }
    const VectorPageLayout& layout = plan.layout;
    VectorizationParameters& parameters = plan.parameters;
    parameters.pixelSize[0] = layout.pixelSize[0];
    parameters.pixelSize[1] = layout.pixelSize[1];
    parameters.drawingSize[0] = layout.drawWidth;
    parameters.drawingSize[1] = layout.drawHeight;
    parameters.dpi = layout.dpi;
    parameters.areaParameters.maxObjectId = 16777216;
    parameters.areaParameters.minPixelCount = 10;
    parameters.areaParameters.minContourArea = 10;
    parameters.edgeParameters.approximationEpsilon = 1.42f;
    parameters.edgeParameters.minContourLength = 2.0f;

    // Without an area layer the name stays unset, which composeVectorDocument reads to choose the
    // page style.
    for (const AreaLayerDefinition& area : output.areaLayers) {
        parameters.extractAreas = true;
        parameters.areaLayerName = area.name;
    }
    for (const EdgeLayerDefinition& definition : output.edgeLayers) {
        parameters.edgeLayers.emplace_back();
        EdgeLayerParameters& layer = parameters.edgeLayers.back();
        layer.name = definition.name;
        // An empty colour is not an error: the layer keeps its default colour and opacity.
        if (!definition.color.empty() && !convertLayerColor(definition.color, layer.color, layer.opacity)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to parse layer color";
            return false;
        }
        layer.width = definition.width;
        for (const EdgeType type : definition.edgeTypes) {
            // Object outlines come from the areas, so this type turns on area extraction even when
            // no area layer is defined, and it leaves the edge mask alone.
            if (type == EdgeType::ObjectId) {
                layer.withObjectAreas = true;
                parameters.extractAreas = true;
            } else {
                layer.edgeMask |= edgeTypeBit(type);
            }
        }
    }

    // An empty folder switches all debug output off; the later steps test plan.dumpFolder for
    // this.
    if (!debugDumpFolder.empty()) {
        plan.dumpFolder = kx::kxDirUtils::JoinPath(debugDumpFolder, "vecto");
        parameters.dumpFolder = plan.dumpFolder;
        parameters.areaParameters.debugFolder = plan.dumpFolder + "/objarea";
        parameters.edgeParameters.debugFolder = plan.dumpFolder + "/edges";
        kx::kxDirUtils::MkpathUtf8(parameters.areaParameters.debugFolder);
        kx::kxDirUtils::MkpathUtf8(parameters.edgeParameters.debugFolder);
    }
    return true;
}

bool composeVectorDocument(const VectorialExportOutput& output, const VectorOutputPlan& plan,
                           const kx::kxImage& color, const kx::kxImage& id, const kx::kxImage& edge,
                           std::shared_ptr<kx::svg::Document>& document) {
    // Written before vectorizing, so the inputs are there to look at even if that step fails. The
    // colour image is used for nothing else here.
    if (!plan.dumpFolder.empty()) {
        saveDebugImage(color, kx::kxDirUtils::JoinPath(plan.dumpFolder, "in_color.png"));
        saveDebugImage(id, kx::kxDirUtils::JoinPath(plan.dumpFolder, "in_id.png"));
        saveDebugImage(edge, kx::kxDirUtils::JoinPath(plan.dumpFolder, "in_edges.png"));
    }
    std::shared_ptr<kx::svg::Node> group;
    if (!vectorizeBuffers(id, edge, plan.parameters, group)) return false;

    auto page = std::make_shared<kx::svg::Document>();
    const VectorPageLayout& layout = plan.layout;
    // Moves the drawing to its place on the page. The move is the left factor, so a transform the
    // group already has is applied first and the offset stays in page millimetres.
    if (layout.drawX != 0.0f || layout.drawY != 0.0f) {
        const kx::svg::Matrix3f move(1, 0, layout.drawX, 0, 1, layout.drawY);
        group->setTransform(group->hasTransform() ? move * group->getTransform() : move);
    }
    page->addChild(group, true);
    page->editStyle() = finalDebugStyle(plan.parameters.areaLayerName.has_value());
    // The origin is the paper's corner, not the margin's; drawX and drawY already include the
    // margins.
    kx::svg::BoundingBox box;
    box.addPoint(0, 0);
    box.addPoint(output.pageWidth, output.pageHeight);
    page->setViewbox(box);
    // The paper size, so that a viewer shows one user unit as one millimetre.
    page->width = millimetres(output.pageWidth);
    page->height = millimetres(output.pageHeight);
    page->editRenderingProperties().fill = "none";
    // Set only on success; after a failure the caller's pointer is unchanged.
    document = std::move(page);
    return true;
}

bool saveVectorDocument(const kx::svg::Document& document, kx::kxIoDevice& device,
                        const std::string& format) {
    std::vector<std::string> messages;
    if (kx::svg::kxSvgIOManager::edit().saveSvg(document, device, format, nullptr, kx::svg::SaveOptions(),
                                                messages))
        return true;
    return failSave(messages);
}

// Changes the document for good: a second call would put the first call's frames into the "final"
// files too. Without a dump folder it succeeds and leaves the document as it is.
bool saveVectorDebugDocuments(kx::svg::Document& document, const VectorialExportOutput& output,
                              const VectorOutputPlan& plan) {
    if (plan.dumpFolder.empty()) return true;
    const std::string& folder = plan.dumpFolder;
    // These copies must be written before the overlays are added below. If the first save fails,
    // the second is not tried.
    if (!saveToPath(document, kx::kxDirUtils::JoinPath(folder, "final.svg")) ||
        !saveToPath(document, kx::kxDirUtils::JoinPath(folder, "final.pdf")))
        return false;

    const VectorPageLayout& layout = plan.layout;
    using kx::svg::UnitValue;
    document.addChild(frame("Page border", 0, 0, output.pageWidth, output.pageHeight, "red", {}), true);
    // With margins of 10 on a 210 by 297 page this frame starts at 10, 10 and measures 190 by 277.
    document.addChild(frame("Margin border", output.marginLeft, output.marginTop,
                            output.pageWidth - output.marginLeft - output.marginRight,
                            output.pageHeight - output.marginTop - output.marginBottom, "blue",
                            {UnitValue(1, 0), UnitValue(2, 0)}),
                      true);
    document.addChild(frame("Drawing area (rendering viewport)", layout.drawX, layout.drawY, layout.drawWidth,
                            layout.drawHeight, "green", {UnitValue(1, 0), UnitValue(1, 0)}),
                      true);
    std::shared_ptr<kx::svg::Node> grid = createCentimeterGrid(layout.dpi);
    // An inch has 25.4 mm, so this converts dots to page units: at 300 dpi one dot is about 0.0847
    // mm.
    const float scale = 25.4f / layout.dpi;
    if (scale != 1.0f) {
        const kx::svg::Matrix3f uniform(scale, 0, 0, 0, scale, 0);
        // Here the scale is the right factor and acts first, so an offset in the grid's own
        // transform is not scaled.
        grid->setTransform(grid->hasTransform() ? grid->getTransform() * uniform : uniform);
    }
    document.addChild(grid, true);
    document.editStyle() = finalDebugStyle(true);
    return saveToPath(document, kx::kxDirUtils::JoinPath(folder, "final_debug.svg")) &&
           saveToPath(document, kx::kxDirUtils::JoinPath(folder, "final_debug.pdf"));
}

}  // namespace solvers
}  // namespace tq
