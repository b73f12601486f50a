/*
 * Estimates the bounding boxes of SVG items, converts alignment words and builds paths from loose
 * segments. The box comes from a recursive walk that carries the accumulated transformation down
 * the tree and feeds transformed corners or path points into a BoundingBox. Alignments are
 * exchanged as indices into one table of words. PathBuilder collects contours first and writes
 * them out as a single path on request.
 */
#include "kxSvg/kxSvgItems.h"

namespace kx {
namespace svg {

void BoundingBox::addPoint(float x, float y) {
    // The first point sets both corners, so the origin is not drawn in: (5, 7) then (2, 9) gives
    // minimum (2, 7) and maximum (5, 9).
    if (!mValid) {
        mMin = {x, y};
        mMax = {x, y};
        mValid = true;
        return;
    }
    if (x < mMin.x) mMin.x = x;
    if (y < mMin.y) mMin.y = y;
    if (x > mMax.x) mMax.x = x;
    if (y > mMax.y) mMax.y = y;
}

// Returns end points together with the explicit control points, whose hull encloses a cubic or
// quadratic curve. Arcs give just their end point and smooth curves omit the reflected control
// point, so the result suits an estimate. A primitive with too few values or an unknown kind ends
// the walk, keeping the points found so far.
std::vector<Point2f> CollectPathPoints(const Path& path) {
    std::vector<Point2f> points;
    Point2f current, start;
    for (const PathPrimitive& p : path.primitives) {
        const std::vector<float>& v = p.values;
        auto need = [&](size_t n) { return v.size() >= n; };
        const bool relative = p.kind == MoveToRel || p.kind == LineToRel || p.kind == CubicToRel ||
                              p.kind == SmoothCubicToRel || p.kind == QuadToRel ||
                              p.kind == SmoothQuadToRel || p.kind == ArcToRel;
        // The base stays fixed for the whole primitive: from (10, 10), a CubicToRel with 1 2 3 4 5
        // 6 gives (11, 12), (13, 14) and (15, 16).
        const Point2f base = relative ? current : Point2f{0, 0};
        auto addPairs = [&](size_t first, size_t count) {
            for (size_t k = 0; k < count; ++k) {
                points.push_back({base.x + v[first + 2 * k], base.y + v[first + 2 * k + 1]});
            }
        };
        switch (p.kind) {
            case MoveToAbs:
            case MoveToRel:
            case LineToAbs:
            case LineToRel:
            case SmoothQuadToAbs:
            case SmoothQuadToRel:
                if (!need(2)) return points;
                addPairs(0, 1);
                break;
            case CubicToAbs:
            case CubicToRel:
                if (!need(6)) return points;
                addPairs(0, 3);
                break;
            case SmoothCubicToAbs:
            case SmoothCubicToRel:
            case QuadToAbs:
            case QuadToRel:
                if (!need(4)) return points;
                addPairs(0, 2);
                break;
            case ArcToAbs:
            case ArcToRel:
                if (!need(7)) return points;
                points.push_back({base.x + v[5], base.y + v[6]});
                break;
            case HorizontalAbs:
            case HorizontalRel:
                if (!need(1)) return points;
                points.push_back({p.kind == HorizontalAbs ? v[0] : current.x + v[0], current.y});
                break;
            case VerticalAbs:
            case VerticalRel:
                if (!need(1)) return points;
                points.push_back({current.x, p.kind == VerticalAbs ? v[0] : current.y + v[0]});
                break;
            case ClosePath:
                points.push_back(start);
                break;
            default:
                return points;
        }
        // Every case that gets here has added a point, and the end point is added last, after any
        // control points.
        current = points.back();
        if (p.kind == MoveToAbs || p.kind == MoveToRel) start = current;
    }
    return points;
}

namespace {

void addTransformed(BoundingBox& box, const Matrix3f& m, float x, float y) {
    float px, py;
    m.apply(x, y, px, py);
    box.addPoint(px, py);
}

// All four corners are needed because a rotation can make any of them the extreme. Turned by 45
// degrees, (0, 0) and (1, 1) both land on x = 0 and alone would give a box without width.
void addBox(BoundingBox& box, const Matrix3f& m, float x, float y, float w, float h) {
    addTransformed(box, m, x, y);
    addTransformed(box, m, x + w, y);
    addTransformed(box, m, x, y + h);
    addTransformed(box, m, x + w, y + h);
}

void visit(const ItemInterface& item, BoundingBox& box,
           const std::function<bool(const ItemInterface&)>* filter, const Matrix3f& parent) {
    // Rejecting a group drops its whole subtree. A null pointer and an empty function both mean no
    // filter.
    if (filter != nullptr && *filter && !(*filter)(item)) {
        return;
    }
    // The parent stands on the left, so the item's own transformation acts first: under a parent
    // scaling by 2, an item moved by (3, 0) takes (1, 0) to (4, 0), then (8, 0).
    const Matrix3f m = item.hasTransform() ? parent * item.getTransform() : parent;
    switch (item.getKind()) {
        case KindDocument:
        case KindGroup:
            for (const ItemInterfacePointer& child : static_cast<const Node&>(item).getChildren()) {
                visit(*child, box, filter, m);
            }
            break;
        case KindLine: {
            const Line& l = static_cast<const Line&>(item);
            addTransformed(box, m, l.x1, l.y1);
            addTransformed(box, m, l.x2, l.y2);
            break;
        }
        case KindRect: {
            const Rect& r = static_cast<const Rect&>(item);
            addBox(box, m, r.x, r.y, r.width, r.height);
            break;
        }
        case KindCircle: {
            const Circle& c = static_cast<const Circle&>(item);
            addBox(box, m, c.cx - c.r, c.cy - c.r, 2 * c.r, 2 * c.r);
            break;
        }
        case KindPath:
            for (const Point2f& p : CollectPathPoints(static_cast<const Path&>(item))) {
                addTransformed(box, m, p.x, p.y);
            }
            break;
        case KindText: {
            const Text& t = static_cast<const Text&>(item);
            // The box rises from the baseline at y by one font size. Without a length, ten bytes
            // at the default size measure 0.6 · 16 · 10 = 96 wide.
            const float size = t.fontSize ? *t.fontSize : 16.0f;
            const float width =
                t.textLength ? *t.textLength : 0.6f * size * static_cast<float>(t.text.size());
            addBox(box, m, t.x, t.y - size, width, size);
            break;
        }
        case KindImage: {
            const Image& i = static_cast<const Image&>(item);
            addBox(box, m, i.x, i.y, i.width, i.height);
            break;
        }
        default:
            break;
    }
}

}  // namespace

// The box is extended, not reset, so calls for several items accumulate in it. The matrix acts
// outside the item's own transformation.
void ComputeEstimatedBoundingBox(const ItemInterface& item, BoundingBox& box,
                                 const std::function<bool(const ItemInterface&)>* filter,
                                 const Matrix3f* matrix) {
    visit(item, box, filter, matrix != nullptr ? *matrix : Matrix3f::IDENTITY);
}

namespace {
// The position in this table is the numeric alignment, so both conversions depend on its order.
const char* const kAlignments[] = {"none",     "xMinYMin", "xMidYMin", "xMaxYMin", "xMinYMid",
                                   "xMidYMid", "xMaxYMid", "xMinYMax", "xMidYMax", "xMaxYMax"};
}  // namespace

std::optional<uint32_t> ParseAspectRatioAlignment(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\n\r");
    if (start == std::string::npos) return std::nullopt;
    const size_t stop = text.find_first_of(" \t\n\r", start);
    // Only the first word is compared, with case: "xMidYMid meet" gives 5.
    const std::string word = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    for (uint32_t i = 0; i < 10; ++i) {
        if (word == kAlignments[i]) return i;
    }
    return std::nullopt;
}

std::string AspectRatioAlignmentText(uint32_t alignment) {
    return alignment < 10 ? kAlignments[alignment] : "xMidYMid";
}

}  // namespace svg
}  // namespace kx

namespace kx {
namespace svg {

void PathBuilder::startContour(bool open) {
    mContours.emplace_back();
    mContours.back().open = open;
}

void PathBuilder::appendLine(const Point2f& from, const Point2f& to) {
    if (mContours.empty()) startContour(true);
    mContours.back().lines.emplace_back(from, to);
}

// Nothing to do: a contour lasts until the next startContour, and lines appended before that still
// join it.
void PathBuilder::endContour() {}

void PathBuilder::clearBuilder() { mContours.clear(); }

// Returns null when no segment is kept, so callers must test the result.
std::shared_ptr<Path> PathBuilder::createPathItem(bool dropZeroLength) const {
    std::shared_ptr<Path> path;
    for (const Contour& contour : mContours) {
        bool started = false;
        Point2f last;
        for (const auto& [from, to] : contour.lines) {
            if (dropZeroLength && from.x == to.x && from.y == to.y) continue;
            if (!path) path = std::make_shared<Path>();
            // A move is written only where a segment doesn't begin exactly at the previous end:
            // (0, 0)-(1, 0) followed by (1, 0)-(1, 1) becomes one move and two lines.
            if (!started || from.x != last.x || from.y != last.y) {
                path->primitives.push_back({MoveToAbs, {from.x, from.y}});
                started = true;
            }
            path->primitives.push_back({LineToAbs, {to.x, to.y}});
            last = to;
        }
        if (started && !contour.open) path->primitives.push_back({ClosePath, {}});
    }
    return path;
}

}  // namespace svg
}  // namespace kx
