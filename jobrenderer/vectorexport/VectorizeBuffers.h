#pragma once
// One output's id and edge buffers into one group of paths in buffer pixels, scaled to millimetres.

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "EdgeContourExtractor.h"
#include "ObjectAreaExtractor.h"
#include "kxSceneGraph/kxImage.h"
#include "kxSvg/kxSvgItems.h"

namespace tq {
namespace solvers {

// Edge-type bits of the edge buffer.
enum EdgeBufferBits : uint32_t {
    EdgeBitPatchBorder = 0x80,
    EdgeBitNormal = 0x4000,
    EdgeBitCrease = 0x8000,
    EdgeBitId = 0x200000,
    EdgeBitDepth = 0x400000,
    EdgeBitSilhouette = 0x800000,
};

struct EdgeLayerParameters {
    std::string name = "n/a";      // id of the layer's path
    uint32_t edgeMask = 0;         // OR of EdgeBufferBits
    std::string color = "red";     // stroke colour text
    float opacity = 1.0f;          // colour alpha / 255
    float width = 1.0f;            // stroke width, millimetres
    bool withObjectAreas = false;  // the path also draws every object contour
};

struct VectorizationParameters {
    std::string dumpFolder;
    std::optional<std::string> areaLayerName;  // the areas group's id, when there is one
    ObjectAreaParameters areaParameters;
    bool extractAreas = false;
    EdgeExtractionParameters edgeParameters;
    float pixelSize[2] = {0, 0};    // drawing size, pixels
    float drawingSize[2] = {0, 0};  // drawing size, millimetres
    float dpi = -1.0f;
    std::list<EdgeLayerParameters> edgeLayers;
};

// True with result set to the new group; false (logged, result untouched) when the areas cannot be
// extracted or OpenCV or the standard library throws.
bool vectorizeBuffers(const kx::kxImage& idImage, const kx::kxImage& edgeImage,
                      const VectorizationParameters& parameters, std::shared_ptr<kx::svg::Node>& result);

}  // namespace solvers
}  // namespace tq
