/*
 * Turns an id buffer and an edge buffer into one SVG group scaled from pixels to millimetres.
 * Object areas are extracted first, because they can form a layer of their own and can also be
 * added to edge layers. The edge buffer is then traced once for all layers, and each layer with
 * lines becomes one path. The public function runs this and turns standard and OpenCV exceptions
 * into a logged failure.
 */
#include "VectorizeBuffers.h"

#include <opencv2/core.hpp>

#include "VectorContourPath.h"
#include "kxSystem/kxLogObject.h"

namespace tq {
namespace solvers {

namespace {

bool vectorize(const kx::kxImage& idImage, const kx::kxImage& edgeImage,
               const VectorizationParameters& parameters, std::shared_ptr<kx::svg::Node>& result) {
    auto group = std::make_shared<kx::svg::Group>();
    // Millimetres per pixel, about 0.0847 at 300 dpi. Contours are added in pixel units and only
    // this group transform converts them.
    const float scale = 1.0f / pixelsPerMillimeter(parameters.dpi);
    if (scale != 1.0f) {
        kx::svg::Matrix3f matrix = kx::svg::Matrix3f::IDENTITY;
        matrix(0, 0) = scale;
        matrix(1, 1) = scale;
        group->setTransform(matrix);
    }

    std::list<ObjectArea> areas;
    if (parameters.extractAreas) {
        ObjectAreaExtractor extractor(parameters.areaParameters, idImage);
        if (!extractor.extract(areas)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to extract object areas";
            return false;
        }
        // Without a layer name the areas get no group, but they stay in the list for the edge
        // layers that ask for them.
        if (parameters.areaLayerName) {
            auto areasGroup = std::make_shared<kx::svg::Group>();
            areasGroup->id = *parameters.areaLayerName;
            areasGroup->classList = "areas";
            // The paths inherit "none" for both, so the areas stay invisible until a style sheet
            // for the class "areas" gives them a fill.
            areasGroup->editRenderingProperties().stroke = "none";
            areasGroup->editRenderingProperties().fill = "none";
            for (const ObjectArea& area : areas) {
                kx::svg::PathBuilder builder;
                for (const std::vector<cv::Point>& contour : area.contours)
                    appendContourToPath(contour, builder);
                auto path = builder.createPathItem(true);
                if (!path) continue;
                path->id = std::to_string(area.id);
                areasGroup->addChild(path, true);
            }
            group->addChild(areasGroup, false);
        }
    }

    // Every layer's mask from one pass over the edge buffer.
    std::vector<uint32_t> masks;
    // Masks and names are filled in layer order, and the loop further down picks each layer's
    // polylines by that same position. The three sequences must keep the same order and length.
    std::vector<std::string> names;
    for (const EdgeLayerParameters& layer : parameters.edgeLayers) {
        masks.push_back(layer.edgeMask);
        names.push_back(layer.name);
    }
    std::vector<std::list<EdgePolyline>> layerPolylines;
    EdgeContourExtractor(parameters.edgeParameters, edgeImage).extract(layerPolylines, masks, names);
    size_t layerIndex = 0;
    for (const EdgeLayerParameters& layer : parameters.edgeLayers) {
        const std::list<EdgePolyline>& polylines = layerPolylines[layerIndex++];
        kx::svg::PathBuilder builder;
        for (const EdgePolyline& polyline : polylines) appendContourToPath(polyline.points, builder);
        // The outlines join the layer's own path and so share its colour and width. When area
        // extraction is off the list is empty and this adds nothing.
        if (layer.withObjectAreas) {
            for (const ObjectArea& area : areas) {
                for (const std::vector<cv::Point>& contour : area.contours)
                    appendContourToPath(contour, builder);
            }
        }
        auto path = builder.createPathItem(true);
        if (!path) continue;
        path->id = layer.name;
        kx::svg::RenderingProperties& p = path->editRenderingProperties();
        p.stroke = layer.color;
        if (layer.opacity != 1.0f) p.opacity = layer.opacity;
        // The layer width is in millimetres, while the group transform scales strokes too, so it
        // is first converted to pixels: 0.25 mm at 300 dpi becomes 2.95, which the transform
        // brings back to 0.25.
        p.strokeWidth = pixelsPerMillimeter(parameters.dpi) * layer.width;
        p.lineCap = kx::svg::RenderingProperties::CapRound;
        p.lineJoin = kx::svg::RenderingProperties::JoinRound;
        group->addChild(path, false);
    }
    // Assigned only at the end, so a failure or an exception leaves the caller's pointer as it
    // was.
    result = std::move(group);
    return true;
}

}  // namespace

bool vectorizeBuffers(const kx::kxImage& idImage, const kx::kxImage& edgeImage,
                      const VectorizationParameters& parameters, std::shared_ptr<kx::svg::Node>& result) {
    try {
        return vectorize(idImage, edgeImage, parameters, result);
    } catch (const cv::Exception& e) {
        KX_LOG_CRITICAL(nullptr) << "Catch an opencv error " << e.what();
    } catch (const std::exception& e) {
        KX_LOG_CRITICAL(nullptr) << "Catch an std exception " << e.what();
    }
    return false;
}

}  // namespace solvers
}  // namespace tq
