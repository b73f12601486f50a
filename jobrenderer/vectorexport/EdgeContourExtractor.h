#pragma once
// Polylines of one edge layer traced from the edge buffer (4 bytes a pixel, read as a little-endian
// word of edge-type bits).

#include <cstdint>
#include <list>
#include <memory>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

#include "kxSceneGraph/kxImage.h"
#include "kxSvg/kxSvgItems.h"

namespace tq {
namespace solvers {

struct EdgeExtractionParameters {
    float approximationEpsilon = 2.0f;  // polygon approximation tolerance, pixels
    std::string debugFolder;            // debug images and drawings; empty: none
    float minContourLength = 4.0f;      // shorter open contours are dropped, pixels

    bool hasDebugFolder() const { return !debugFolder.empty(); }
};

struct EdgePolyline {
    int32_t index = 0;              // 1 for the first contour kept, then 2, 3, ...
    std::vector<cv::Point> points;  // whole-image pixel coordinates
};

class EdgeContourExtractor {
public:
    // Keeps references to both; the caller keeps them alive.
    EdgeContourExtractor(const EdgeExtractionParameters& parameters, const kx::kxImage& edgeImage)
        : mParameters(parameters), mEdgeImage(edgeImage) {}

    // Replaces out with the polylines of the pixels sharing a bit with edgeMask. layerName names the
    // debug images only; it is made file-name safe first.
    void extract(std::list<EdgePolyline>& out, uint32_t edgeMask, const std::string& layerName) const;
    // The same for several layers from one pass over the buffer: out[i] gets the polylines of
    // edgeMasks[i], named layerNames[i] (both of the same size).
    void extract(std::vector<std::list<EdgePolyline>>& out, const std::vector<uint32_t>& edgeMasks,
                 const std::vector<std::string>& layerNames) const;

private:
    void trace(std::list<EdgePolyline>& out, const cv::Mat& binary, const cv::Rect& roi,
               const std::string& layerName) const;

    const EdgeExtractionParameters& mParameters;
    const kx::kxImage& mEdgeImage;
};

// One path per contour, stroked in name's colour, with id name.
std::shared_ptr<kx::svg::Node> buildContourDrawing(const std::vector<std::vector<cv::Point>>& contours,
                                                   const std::string& name);
// Group name, one path per polyline coloured and named after its index.
std::shared_ptr<kx::svg::Node> buildIndexedContourDrawing(const std::list<EdgePolyline>& polylines,
                                                          const std::string& name);

// The text with every character outside [A-Za-z0-9_-] replaced by '_', a leading '.' too, at most 64
// bytes; "_" for an empty text.
std::string fileNameSafe(const std::string& text);

}  // namespace solvers
}  // namespace tq
