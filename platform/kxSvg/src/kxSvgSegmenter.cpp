/*
 * Turns the shapes of an item tree into line segments and fill triangles. The constructor walks
 * the tree, and its callback reduces each line, rectangle, circle or path to subpaths in the
 * item's own coordinates. Then makePrimitive maps the points through the matrix, writes index
 * pairs for the stroke and triangulates the interior. Curves are flattened before that mapping, so
 * the chord tolerance is measured in item units and not in final ones. Failures are gathered in
 * one error flag while the remaining shapes are still processed. Two separate helpers apply the
 * XML white space rules to text.
 */
#include "kxSvg/kxSvgSegmenter.h"

#include <algorithm>
#include <cmath>

#include "kxSvg/kxSvgVisitor.h"

namespace kx {
namespace svg {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr unsigned kCurveSegments = 16;       // per Bézier curve
constexpr unsigned kArcMinimumSegments = 32;  // per full turn
constexpr float kArcTolerance = 0.01f;        // chord deviation, user units

struct Subpath {
    std::vector<Point2f> points;
    bool closed = false;
};

bool finite(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Values a primitive must carry. An unknown kind gives the largest size_t, which no vector size
// equals, so the comparison in pathSubpaths rejects it as well.
size_t valueCount(uint8_t kind) {
    switch (kind) {
        case MoveToAbs:
        case MoveToRel:
        case LineToAbs:
        case LineToRel:
        case SmoothQuadToAbs:
        case SmoothQuadToRel:
            return 2;
        case CubicToAbs:
        case CubicToRel:
            return 6;
        case HorizontalAbs:
        case HorizontalRel:
        case VerticalAbs:
        case VerticalRel:
            return 1;
        case SmoothCubicToAbs:
        case SmoothCubicToRel:
        case QuadToAbs:
        case QuadToRel:
            return 4;
        case ClosePath:
            return 0;
        case ArcToAbs:
        case ArcToRel:
            return 7;
        default:
            return size_t(-1);
    }
}

// Angle from u to v, in (-π, π].
double angleBetween(double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

// The SVG arc from `from` to `to` (endpoint form) appended to points, without its first point.
void appendSvgArc(const Point2f& from, float rxIn, float ryIn, float rotationDegrees, bool largeArc,
                  bool sweepFlag, const Point2f& to, std::vector<Point2f>& points) {
    double rx = std::fabs(double(rxIn));
    double ry = std::fabs(double(ryIn));
    // Equal end points mean no arc at all. This has to come before the centre is computed, since
    // two equal points do not determine one.
    if ((from.x == to.x && from.y == to.y)) {
        return;
    }
    // A zero radius makes the arc a straight line, and the divisions by rx and ry below depend on
    // this exit.
    if (rx == 0 || ry == 0) {
        points.push_back(to);
        return;
    }
    const double phi = double(rotationDegrees) * 3.14159265358979323846 / 180.0;
    const double c = std::cos(phi), s = std::sin(phi);
    const double dx = (double(from.x) - double(to.x)) / 2, dy = (double(from.y) - double(to.y)) / 2;
    // Half the vector between the end points, turned into the ellipse's own axes. In that frame
    // the end points are (x1, y1) and (-x1, -y1), with the midpoint as origin.
    const double x1 = c * dx + s * dy, y1 = -s * dx + c * dy;
    const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    // Radii too small to reach both points are enlarged evenly until they just do. From (0, 0) to
    // (10, 0) with radius 1, x1 is -5 and lambda is 25, so both radii become 5 and the centre
    // falls on (5, 0).
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After the enlargement above the numerator is zero in theory, but rounding can make it
    // slightly negative; max keeps the square root from giving NaN.
    double coefficient = denominator > 0 ? std::sqrt(std::max(0.0, numerator / denominator)) : 0;
    // Two ellipses of this size pass through both points. The two flags together choose between
    // them, and the sign selects the centre.
    if (largeArc == sweepFlag) coefficient = -coefficient;
    const double cx1 = coefficient * rx * y1 / ry, cy1 = -coefficient * ry * x1 / rx;
    const double cx = c * cx1 - s * cy1 + (double(from.x) + double(to.x)) / 2;
    const double cy = s * cx1 + c * cy1 + (double(from.y) + double(to.y)) / 2;
    const double start = angleBetween(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double sweep = angleBetween((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // angleBetween gives the short way round. The sweep flag fixes the direction, so a turn of the
    // wrong sign is replaced by its complement: -90 degrees becomes 270 when the flag is set.
    if (!sweepFlag && sweep > 0) sweep -= 2 * 3.14159265358979323846;
    if (sweepFlag && sweep < 0) sweep += 2 * 3.14159265358979323846;
    std::vector<Point2f> arc;
    std::vector<uint32_t> unused;
    // Falls back to a straight line when the values do not fit a finite float, or when the sweep
    // is 0 and just one point comes back.
    if (!SegmentationUtils::SegmentEllipticalArc(Point2f{float(cx), float(cy)}, float(rx), float(ry),
                                                 float(phi), float(start), float(sweep), arc, unused, false,
                                                 kArcMinimumSegments, kArcTolerance) ||
        arc.size() < 2) {
        points.push_back(to);
        return;
    }
    // The first point is already the end of the subpath. The last one is replaced by the given end
    // point, since a rounded copy would miss the exact comparison that makePrimitive uses to find
    // a repeated closing point.
    points.insert(points.end(), arc.begin() + 1, arc.end() - 1);
    points.push_back(to);  // exactly the end point
}

void appendCubic(const Point2f& p0, const Point2f& p1, const Point2f& p2, const Point2f& p3,
                 std::vector<Point2f>& points) {
    // Starts at 1 because p0 is already in the list. At the last step t is exactly 1, so the curve
    // ends on p3 without rounding error.
    for (unsigned k = 1; k <= kCurveSegments; ++k) {
        const float t = float(k) / float(kCurveSegments), u = 1 - t;
        const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        points.push_back(
            {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
    }
}

void appendQuad(const Point2f& p0, const Point2f& p1, const Point2f& p2, std::vector<Point2f>& points) {
    // Same scheme as for cubics. Halfway, at k = 8, the weights are 0.25, 0.5 and 0.25.
    for (unsigned k = 1; k <= kCurveSegments; ++k) {
        const float t = float(k) / float(kCurveSegments), u = 1 - t;
        const float a = u * u, b = 2 * u * t, c = t * t;
        points.push_back({a * p0.x + b * p1.x + c * p2.x, a * p0.y + b * p1.y + c * p2.y});
    }
}

// Subpaths of a path in its own coordinates; false at the first malformed primitive (what came
// before is kept).
bool pathSubpaths(const Path& path, std::vector<Subpath>& subpaths) {
    Point2f current, start, lastControl;
    uint8_t previous = ClosePath;
    bool started = false;
    for (const PathPrimitive& primitive : path.primitives) {
        const std::vector<float>& v = primitive.values;
        // Checked before any v[i] is read, so the indexing below stays within the vector.
        if (valueCount(primitive.kind) != v.size() || !finite(v)) {
            return false;
        }
        const bool relative = primitive.kind == MoveToRel || primitive.kind == LineToRel ||
                              primitive.kind == CubicToRel || primitive.kind == HorizontalRel ||
                              primitive.kind == VerticalRel || primitive.kind == SmoothCubicToRel ||
                              primitive.kind == QuadToRel || primitive.kind == SmoothQuadToRel ||
                              primitive.kind == ArcToRel;
        // Origin for relative coordinates. It is taken once per primitive, so all the points of a
        // relative curve are measured from where the curve starts.
        const float ox = relative ? current.x : 0, oy = relative ? current.y : 0;
        // Handled before the check for a closed subpath; otherwise a move after a close would
        // first leave behind a one-point subpath.
        if (primitive.kind == MoveToAbs || primitive.kind == MoveToRel) {
            current = start = {ox + v[0], oy + v[1]};
            subpaths.emplace_back();
            subpaths.back().points.push_back(current);
            started = true;
            previous = primitive.kind;
            lastControl = current;
            continue;
        }
        if (!started) {
            return false;  // drawing before any move
        }
        if (subpaths.back().closed) {
            // Drawing on after a close starts a new subpath at the close point.
            subpaths.emplace_back();
            subpaths.back().points.push_back(current);
        }
        // Taken after the possible emplace_back above, which may move the subpaths and leave an
        // earlier reference dangling.
        std::vector<Point2f>& points = subpaths.back().points;
        Point2f control = current;
        switch (primitive.kind) {
            case LineToAbs:
            case LineToRel:
                current = {ox + v[0], oy + v[1]};
                points.push_back(current);
                break;
            case HorizontalAbs:
            case HorizontalRel:
                current = {(relative ? current.x : 0) + v[0], current.y};
                points.push_back(current);
                break;
            case VerticalAbs:
            case VerticalRel:
                current = {current.x, (relative ? current.y : 0) + v[0]};
                points.push_back(current);
                break;
            case CubicToAbs:
            case CubicToRel:
            case SmoothCubicToAbs:
            case SmoothCubicToRel: {
                const bool smooth = primitive.kind == SmoothCubicToAbs || primitive.kind == SmoothCubicToRel;
                // The control point is mirrored if the previous primitive was a cubic; after
                // anything else the first control point is the current point. The quadratic case
                // below has the same rule for its own family.
                const bool afterCubic = previous == CubicToAbs || previous == CubicToRel ||
                                        previous == SmoothCubicToAbs || previous == SmoothCubicToRel;
                const Point2f first =
                    smooth
                        ? (afterCubic ? Point2f{2 * current.x - lastControl.x, 2 * current.y - lastControl.y}
                                      : current)
                        : Point2f{ox + v[0], oy + v[1]};
                // A smooth cubic carries no first control point, so its second one starts at index
                // 0 and not at 2.
                const size_t at = smooth ? 0 : 2;
                control = {ox + v[at], oy + v[at + 1]};
                const Point2f end{ox + v[at + 2], oy + v[at + 3]};
                appendCubic(current, first, control, end, points);
                current = end;
                break;
            }
            case QuadToAbs:
            case QuadToRel:
            case SmoothQuadToAbs:
            case SmoothQuadToRel: {
                const bool smooth = primitive.kind == SmoothQuadToAbs || primitive.kind == SmoothQuadToRel;
                const bool afterQuad = previous == QuadToAbs || previous == QuadToRel ||
                                       previous == SmoothQuadToAbs || previous == SmoothQuadToRel;
                // The mirrored point is stored as the control point too, so chained smooth curves
                // reflect it again. After a curve from (0, 0) with control (5, 10) and end (10,
                // 0), the next control is (15, -10).
                control =
                    smooth
                        ? (afterQuad ? Point2f{2 * current.x - lastControl.x, 2 * current.y - lastControl.y}
                                     : current)
                        : Point2f{ox + v[0], oy + v[1]};
                const size_t at = smooth ? 0 : 2;
                const Point2f end{ox + v[at], oy + v[at + 1]};
                appendQuad(current, control, end, points);
                current = end;
                break;
            }
            case ArcToAbs:
            case ArcToRel: {
                // The reader passes on whatever number stood in a flag's place, so other values
                // are rejected here.
                if ((v[3] != 0 && v[3] != 1) || (v[4] != 0 && v[4] != 1)) {
                    return false;
                }
                const Point2f end{ox + v[5], oy + v[6]};
                appendSvgArc(current, v[0], v[1], v[2], v[3] != 0, v[4] != 0, end, points);
                current = end;
                break;
            }
            case ClosePath:
                subpaths.back().closed = true;
                // Closing returns to the start of the subpath, and a following relative command
                // counts from there.
                current = start;
                break;
            default:
                return false;
        }
        lastControl = control;
        previous = primitive.kind;
    }
    return true;
}

// Line segments of the subpaths, and their interior.
SegmentedPrimitivePointer makePrimitive(std::vector<Subpath>& subpaths, const Matrix3f& matrix,
                                        const RenderingProperties& properties, const std::string& id,
                                        bool fill, bool& error) {
    // Stroke and fill start from the same mapped vertices. If triangulation fails, error is set
    // and the primitive is still returned with its stroke; error is never cleared here, so it can
    // collect failures over many calls.
    auto primitive = std::make_shared<SegmentedPrimitive>();
    primitive->renderingProperties = properties;
    primitive->id = id;
    std::vector<uint32_t> fillEdges;
    for (Subpath& subpath : subpaths) {
        std::vector<Point2f>& points = subpath.points;
        // A path that draws back to its start and then closes holds that point twice. "M0 0 L10 0
        // L10 10 L0 0 Z" goes from four points to three, which avoids a closing edge of length
        // zero.
        if (subpath.closed && points.size() > 1 && points.front().x == points.back().x &&
            points.front().y == points.back().y) {
            points.pop_back();
        }
        // A lone move, or a close directly after a close, leaves one point and draws nothing.
        if (points.size() < 2) {
            continue;
        }
        // Indices count from the vertices of the earlier subpaths. With base 4 and three closed
        // points the edges are 4-5, 5-6 and 6-4.
        const uint32_t base = uint32_t(primitive->strokeVertices.size());
        for (const Point2f& point : points) {
            Point2f mapped;
            matrix.apply(point.x, point.y, mapped.x, mapped.y);
            primitive->strokeVertices.push_back(mapped);
        }
        const uint32_t count = uint32_t(points.size());
        for (uint32_t k = 0; k + 1 < count; ++k) {
            primitive->strokeIndices.push_back(base + k);
            primitive->strokeIndices.push_back(base + k + 1);
        }
        // With two points the closing edge would just run back over the first one.
        if (subpath.closed && count > 2) {
            primitive->strokeIndices.push_back(base + count - 1);
            primitive->strokeIndices.push_back(base);
        }
        // For filling, each outline is closed by the modulo even if the subpath is open, as SVG
        // requires; the stroke stays open. The edges of all subpaths go into one triangulation, so
        // an inner outline is handled together with the outer one.
        if (fill && count > 2) {
            for (uint32_t k = 0; k < count; ++k) {
                fillEdges.push_back(base + k);
                fillEdges.push_back(base + (k + 1) % count);
            }
        }
    }
    if (!fillEdges.empty() && !TriangulatePoly(primitive->strokeVertices, fillEdges, primitive->fillVertices,
                                               primitive->fillIndices, 1, false)) {
        error = true;
    }
    return primitive;
}

}  // namespace

SegmenterVisitor::SegmenterVisitor(const Node& root) {
    ConstVisitor visitor;
    // Seeds both stacks with a neutral entry: the identity matrix and properties with nothing set.
    visitor.transformStack.push_back(Matrix3f::IDENTITY);
    visitor.renderingPropertiesStack.emplace_back();
    visitor.callback = [this](const ItemInterface& item, const Matrix3f& matrix,
                              const RenderingProperties& properties) {
        std::vector<Subpath> subpaths;
        bool fill = true;
        switch (item.getKind()) {
            case KindLine: {
                const auto& line = static_cast<const Line&>(item);
                subpaths.push_back({{{line.x1, line.y1}, {line.x2, line.y2}}, false});
                fill = false;
                break;
            }
            case KindRect: {
                const auto& rect = static_cast<const Rect&>(item);
                // Written as a negated test so that NaN sizes are skipped along with zero and
                // negative ones. No error is raised for them.
                if (!(rect.width > 0 && rect.height > 0)) return true;
                subpaths.push_back({{{rect.x, rect.y},
                                     {rect.x + rect.width, rect.y},
                                     {rect.x + rect.width, rect.y + rect.height},
                                     {rect.x, rect.y + rect.height}},
                                    true});
                break;
            }
            case KindCircle: {
                const auto& circle = static_cast<const Circle&>(item);
                if (!(circle.r > 0)) return true;
                Subpath loop;
                std::vector<uint32_t> unused;
                if (!SegmentationUtils::SegmentEllipticalArc({circle.cx, circle.cy}, circle.r, circle.r, 0, 0,
                                                             kTwoPi, loop.points, unused, false,
                                                             kArcMinimumSegments * 2, kArcTolerance)) {
                    mError = true;
                    return true;
                }
                loop.closed = true;
                subpaths.push_back(std::move(loop));
                break;
            }
            case KindPath:
                // On failure the subpaths read before the bad primitive stay in the list and are
                // still drawn.
                if (!pathSubpaths(static_cast<const Path&>(item), subpaths)) {
                    mError = true;
                }
                break;
            default:
                return true;  // groups descend; texts and images are drawn elsewhere
        }
        SegmentedPrimitivePointer primitive =
            makePrimitive(subpaths, matrix, properties, item.id, fill, mError);
        // Items that leave no vertices, such as a path with a single move, add no primitive, so
        // positions in mPrimitives do not match item positions.
        if (!primitive->strokeVertices.empty()) {
            mPrimitives.push_back(std::move(primitive));
        }
        return true;
    };
    visitItem<const ItemInterface>(root, visitor, nullptr);
}

namespace SegmentationUtils {

// Appends points along an elliptical arc, both ends included, with angles in radians. A negative
// sweep runs the other way, and a sweep of 0 gives the start point alone. Invalid input returns
// false before anything is appended.
bool SegmentEllipticalArc(const Point2f& center, float radiusX, float radiusY, float rotation,
                          float startAngle, float sweep, std::vector<Point2f>& points,
                          std::vector<uint32_t>& indices, bool lineIndices, unsigned minimumSegments,
                          float tolerance) {
    const float values[] = {center.x, center.y, radiusX, radiusY, rotation, startAngle, sweep, tolerance};
    if (!std::all_of(std::begin(values), std::end(values), [](float v) { return std::isfinite(v); }) ||
        radiusX < 0 || radiusY < 0) {
        return false;
    }
    const double turn = 2 * 3.14159265358979323846;
    const double span = std::fabs(double(sweep));
    unsigned segments = 0;
    if (span > 0) {
        // A single-precision turn is a hair over 2π: no extra segment for it.
        double count = std::ceil(double(minimumSegments) * span / turn - 1e-4);
        const double radius = std::max(radiusX, radiusY);
        if (tolerance > 0 && double(tolerance) < radius) {
            // Largest angle whose chord strays from a circle of the larger radius by no more than
            // the tolerance. For a full circle of radius 10 and tolerance 0.01 it is about 0.0895,
            // which gives 71 segments and beats a minimum of 64; for radius 1 it asks for 23, so
            // the minimum holds.
            const double step = 2 * std::acos(1 - double(tolerance) / radius);
            if (step > 0) count = std::max(count, std::ceil(span / step - 1e-4));
        }
        // At least one segment for any sweep other than 0, and at most 4096, so a huge radius
        // cannot make the list grow without limit; beyond that the tolerance may be exceeded.
        segments = unsigned(std::min(4096.0, std::max(1.0, count)));
    }
    // Points are appended to what the caller already has, so the line indices are offset by the
    // earlier size.
    const uint32_t base = uint32_t(points.size());
    const double c = std::cos(double(rotation)), s = std::sin(double(rotation));
    for (unsigned k = 0; k <= segments; ++k) {
        const double t =
            double(startAngle) + (segments == 0 ? 0.0 : double(sweep) * double(k) / double(segments));
        const double ex = double(radiusX) * std::cos(t), ey = double(radiusY) * std::sin(t);
        points.push_back(
            {float(double(center.x) + c * ex - s * ey), float(double(center.y) + s * ex + c * ey)});
    }
    if (lineIndices) {
        for (unsigned k = 0; k < segments; ++k) {
            indices.push_back(base + k);
            indices.push_back(base + k + 1);
        }
    }
    return true;
}

}  // namespace SegmentationUtils

// Line breaks are removed and not replaced, so "a", a newline and "b" become "ab". Tabs turn into
// spaces before runs are collapsed, which lets a mix of both shrink to one space.
std::string ApplySvgXMLSpaceDefault(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n' || c == '\r') continue;
        if (c == '\t') c = ' ';
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out.push_back(c);
    }
    // Runs are already collapsed, so one space at most is left to remove at the end.
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Each line break or tab becomes one space, so the length stays the same and runs, leading and
// trailing spaces are kept.
std::string ApplySvgXMLSpacePreserve(const std::string& text) {
    std::string out = text;
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    return out;
}

}  // namespace svg
}  // namespace kx
