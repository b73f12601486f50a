#pragma once
// The values an export job's document takes for the keys it leaves out, and the bounds its values
// must keep, chosen once for every export solver of the plug-in (raster and vector alike).

#include <cstddef>
#include <cstdint>

namespace tq {
namespace solvers {
namespace schemadefaults {

// ---- raster and vector outputs
constexpr uint32_t kSupersampling = 1;              // "resolution"/"supersampling"
constexpr bool kIncludeIdBuffer = false;            // "includeidbuffer"
constexpr bool kFlatShading = false;                // "flatshading"
constexpr const char* kEdgeDetect = "none";         // "edgedetect": no outlines
constexpr int32_t kFormatQuality = 80;              // "formatquality"
constexpr const char* kProjection = "perspective";  // "viewpoint"/"projection"

// ---- vector outputs' layers
constexpr const char* kLayerName = "layer";     // a layer's "name"
constexpr const char* kLayerColor = "#000000";  // a layer's "color"
constexpr float kLayerWidth = 0.25f;            // a layer's "width", in millimetres

// ---- bounds
// The supersampling is the renderer kernel's: its tiles (at most 1024 pixels wide, a border of 22 x
// supersampling pixels on each side) leave no inner pixel past 22, so a larger factor is refused when
// the job is read rather than when its output is rendered.
constexpr uint32_t kMaxImageSide = 32768;         // width and height: 1 to this
constexpr uint32_t kMaxSupersampling = 22;        // supersampling: 1 to this
constexpr int32_t kMaxFormatQuality = 100;        // quality: 0 to this
constexpr std::size_t kMaxResultNameBytes = 200;  // "resultname" and "name"

}  // namespace schemadefaults
}  // namespace solvers
}  // namespace tq
