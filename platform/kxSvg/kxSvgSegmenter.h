#pragma once
// Segmentation of an item tree into line lists and triangles, the elliptical-arc flattening it uses,
// and the white-space handling of xml:space.
//
// SegmenterVisitor walks a tree (accumulated transformations, cascaded properties) and gives one
// primitive per drawn item (line, rect, circle, path): its outline as line segments (index pairs) and
// its interior as triangles (index triples, the non-zero rule of SVG), both in the tree's
// root coordinates, whatever the item's paint; the caller drops what its paint does not draw. Texts
// and images give no primitive. A path with a malformed primitive (wrong value count, a non-finite
// value, arc flags other than 0 and 1, a path not starting with a move) keeps what came before it and
// sets hasError.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "kxSvg/kxSvgItems.h"

namespace kx {
namespace svg {

struct SegmentedPrimitive {
    std::vector<Point2f> strokeVertices;
    std::vector<uint32_t> strokeIndices;  // two per line segment
    std::vector<Point2f> fillVertices;
    std::vector<uint32_t> fillIndices;        // three per triangle
    RenderingProperties renderingProperties;  // cascaded
    std::string id;                           // the item's id, empty when none
};

using SegmentedPrimitivePointer = std::shared_ptr<SegmentedPrimitive>;

class SegmenterVisitor {
public:
    explicit SegmenterVisitor(const Node& root);

    bool hasError() const { return mError; }
    // In tree order; the caller may take the elements over.
    std::list<SegmentedPrimitivePointer>& getSegmentedPrimitives() { return mPrimitives; }

private:
    bool mError = false;
    std::list<SegmentedPrimitivePointer> mPrimitives;
};

namespace SegmentationUtils {

// Flattens the arc of the ellipse at center with radii (radiusX, radiusY), its X axis turned by
// rotation (radians), from startAngle over sweep (radians, signed) into n + 1 points appended to
// points, n = max(ceil(minimumSegments · |sweep| / 2π), the count keeping every chord within
// tolerance of the ellipse), at most 4096; n is 0 for a zero sweep. With lineIndices, the n index
// pairs (b + k, b + k + 1), b the count of points before the call, are appended to indices.
// False, with nothing appended, for non-finite arguments or negative radii.
bool SegmentEllipticalArc(const Point2f& center, float radiusX, float radiusY, float rotation,
                          float startAngle, float sweep, std::vector<Point2f>& points,
                          std::vector<uint32_t>& indices, bool lineIndices, unsigned minimumSegments,
                          float tolerance);

}  // namespace SegmentationUtils

// SVG's xml:space="default": newlines removed, tabs become spaces, leading and trailing spaces
// stripped, runs of spaces collapsed to one.
std::string ApplySvgXMLSpaceDefault(const std::string& text);
// xml:space="preserve": every newline and tab becomes a space; nothing is removed.
std::string ApplySvgXMLSpacePreserve(const std::string& text);

}  // namespace svg

// Triangulates the closed outlines that edges (index pairs into points) draw, with the GLU
// tessellator: fillRule 0 even-odd, 1 non-zero, 2 positive, 3 negative, 4 absolute value at least 2.
// With append, the triangles' points are appended to outPoints and their indices (offset by the
// points already there) to outIndices; without, both are replaced. Points the tessellator adds at
// crossings are appended too. False (outputs as they were) for an index out of range, a fill rule
// outside 0..4 or a tessellator error.
bool TriangulatePoly(const std::vector<svg::Point2f>& points, const std::vector<uint32_t>& edges,
                     std::vector<svg::Point2f>& outPoints, std::vector<uint32_t>& outIndices, int fillRule,
                     bool append);

}  // namespace kx
