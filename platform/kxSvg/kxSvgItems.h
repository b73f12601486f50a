#pragma once
// The SVG document model: a tree of items, each with a kind, an optional own transformation and its
// own rendering properties. Groups (Node) own their children through shared pointers; a tree is read
// by any number of threads at once once built, and edited by one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kxSvg/kxSvgMatrix.h"
#include "kxSvg/kxSvgRenderingProperties.h"

namespace kx {
namespace svg {

enum ItemKind : uint8_t {
    KindDocument = 0,
    KindGroup = 1,
    KindLine = 2,
    KindRect = 3,
    KindCircle = 4,
    KindPath = 5,
    KindText = 6,
    KindImage = 7,
};

class ItemInterface {
public:
    virtual ~ItemInterface() = default;

    uint8_t getKind() const { return mKind; }
    bool isNode() const { return mKind == KindDocument || mKind == KindGroup; }

    bool hasTransform() const { return mHasTransform; }
    // The own transformation; the identity when the item has none.
    const Matrix3f& getTransform() const { return mTransform; }
    void setTransform(const Matrix3f& matrix) {
        mTransform = matrix;
        mHasTransform = true;
    }
    void clearTransform() {
        mTransform = Matrix3f::IDENTITY;
        mHasTransform = false;
    }

    const RenderingProperties& getRenderingProperties() const { return mProperties; }
    RenderingProperties& editRenderingProperties() { return mProperties; }

    std::string id;         // the "id" attribute, empty when none
    std::string classList;  // the "class" attribute, empty when none

protected:
    // Kinds outside ItemKind are for extensions; drivers refuse what they do not know.
    explicit ItemInterface(uint8_t kind) : mKind(kind) {}

private:
    uint8_t mKind;                    // ItemKind
    bool mHasTransform = false;       // mTransform was given
    Matrix3f mTransform;              // own transformation
    RenderingProperties mProperties;  // own, not cascaded, properties
};

using ItemInterfacePointer = std::shared_ptr<ItemInterface>;

class Node : public ItemInterface {
public:
    const std::vector<ItemInterfacePointer>& getChildren() const { return mChildren; }
    // A null child is ignored.
    void addChild(ItemInterfacePointer child) {
        if (child) mChildren.push_back(std::move(child));
    }
    // Appends when append is true, else makes the child the first one; a null child is ignored.
    template <class Item>
    void addChild(const std::shared_ptr<Item>& child, bool append) {
        if (!child) return;
        if (append) {
            mChildren.push_back(child);
        } else {
            mChildren.insert(mChildren.begin(), child);
        }
    }

protected:
    explicit Node(uint8_t kind) : ItemInterface(kind) {}

private:
    std::vector<ItemInterfacePointer> mChildren;
};

class Group : public Node {
public:
    Group() : Node(KindGroup) {}
};

struct Point2f {
    float x = 0;
    float y = 0;
};

// Axis-aligned box; invalid until the first point is added.
class BoundingBox {
public:
    BoundingBox() = default;
    BoundingBox(float minX, float minY, float width, float height)
        : mMin{minX, minY}, mMax{minX + width, minY + height}, mValid(width >= 0 && height >= 0) {}

    bool isValid() const { return mValid; }
    Point2f getMinPoint() const { return mMin; }
    Point2f getMaxPoint() const { return mMax; }
    float getWidth() const { return mMax.x - mMin.x; }
    float getHeight() const { return mMax.y - mMin.y; }
    void addPoint(float x, float y);
    void expandToContain(const Point2f& point) { addPoint(point.x, point.y); }

private:
    Point2f mMin;         // smallest corner, meaningful when mValid
    Point2f mMax;         // largest corner, meaningful when mValid
    bool mValid = false;  // at least one point was added
};

class Document : public Node {
public:
    Document() : Node(KindDocument) {}

    // The view box; false when none is set.
    bool getViewbox(BoundingBox& box) const {
        if (!mViewbox) return false;
        box = *mViewbox;
        return true;
    }
    void setViewbox(const BoundingBox& box) { mViewbox = box; }
    void clearViewbox() { mViewbox.reset(); }
    std::optional<BoundingBox>& editViewbox() { return mViewbox; }
    // The style-sheet text, written as the document's <style> element when set.
    std::optional<std::string>& editStyle() { return mStyle; }
    const std::optional<std::string>& getStyle() const { return mStyle; }

    std::string width;        // "width" attribute text ("210mm"), empty when none
    std::string height;       // "height" attribute text, empty when none
    std::string title;        // text of the <title> child, empty when none
    std::string description;  // text of the <desc> child, empty when none

private:
    std::optional<BoundingBox> mViewbox;  // "viewBox", when set
    std::optional<std::string> mStyle;    // <style> text, when set
};

class Line : public ItemInterface {
public:
    Line() : ItemInterface(KindLine) {}
    Line(float x1_, float y1_, float x2_, float y2_)
        : ItemInterface(KindLine), x1(x1_), y1(y1_), x2(x2_), y2(y2_) {}
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

class Rect : public ItemInterface {
public:
    Rect() : ItemInterface(KindRect) {}
    Rect(float x_, float y_, float w, float h) : ItemInterface(KindRect), x(x_), y(y_), width(w), height(h) {}
    float x = 0, y = 0, width = 0, height = 0;
};

class Circle : public ItemInterface {
public:
    Circle() : ItemInterface(KindCircle) {}
    Circle(float cx_, float cy_, float r_) : ItemInterface(KindCircle), cx(cx_), cy(cy_), r(r_) {}
    float cx = 0, cy = 0, r = 0;
};

// Path primitive kinds and the values each carries.
enum PathPrimitiveKind : uint8_t {
    MoveToAbs = 0,          // x y
    MoveToRel = 1,          // dx dy
    LineToAbs = 2,          // x y
    LineToRel = 3,          // dx dy
    CubicToAbs = 4,         // x1 y1 x2 y2 x y
    CubicToRel = 5,         // the same, relative
    HorizontalAbs = 6,      // x
    HorizontalRel = 7,      // dx
    VerticalAbs = 8,        // y
    VerticalRel = 9,        // dy
    SmoothCubicToAbs = 10,  // x2 y2 x y
    SmoothCubicToRel = 11,  // the same, relative
    QuadToAbs = 12,         // x1 y1 x y
    QuadToRel = 13,         // the same, relative
    ClosePath = 14,         // none
    SmoothQuadToAbs = 15,   // x y
    SmoothQuadToRel = 16,   // the same, relative
    ArcToAbs = 17,          // rx ry rotation large-arc sweep x y
    ArcToRel = 18,          // the same, relative
};

struct PathPrimitive {
    uint8_t kind = MoveToAbs;  // PathPrimitiveKind
    std::vector<float> values;
};

class Path : public ItemInterface {
public:
    Path() : ItemInterface(KindPath) {}
    std::vector<PathPrimitive> primitives;
};

class Text : public ItemInterface {
public:
    Text() : ItemInterface(KindText) {}
    float x = 0, y = 0;  // start of the baseline
    std::string text;    // UTF-8, as in the document (not trimmed)
    std::optional<std::string> fontFamily;
    std::optional<float> fontSize;
    std::optional<float> textLength;
    std::optional<bool> spacePreserve;  // xml:space: true "preserve", false "default"
    uint8_t decoration = 0;             // non-zero: a decoration line ("text-decoration" other than "none")
};

class Image : public ItemInterface {
public:
    Image() : ItemInterface(KindImage) {}
    float x = 0, y = 0, width = 0, height = 0;
    std::string href;  // usually a data URI
    // preserveAspectRatio: 0 none, 1 xMinYMin, 2 xMidYMin, 3 xMaxYMin, 4 xMinYMid, 5 xMidYMid,
    // 6 xMaxYMid, 7 xMinYMax, 8 xMidYMax, 9 xMaxYMax (meet); absent when the attribute is.
    std::optional<uint32_t> alignment;
};

// Collects straight-line contours and turns them into one path: each contour is a move to its first
// point and lines; a line that does not start where the previous one ended starts with a move.
class PathBuilder {
public:
    // open: false ends the contour with a close-path.
    void startContour(bool open);
    void appendLine(const Point2f& from, const Point2f& to);
    void endContour();
    void clearBuilder();
    // A new path of the contours so far, or null when no contour holds a line. dropZeroLength: lines
    // of zero length are left out (a contour of such lines only is then left out too).
    std::shared_ptr<Path> createPathItem(bool dropZeroLength) const;

private:
    struct Contour {
        bool open = false;
        std::vector<std::pair<Point2f, Point2f>> lines;
    };
    std::vector<Contour> mContours;  // contours in order, the last one possibly still open
};

// The alignment code of a preserveAspectRatio text ("xMidYMid meet", "none"); nothing for others.
std::optional<uint32_t> ParseAspectRatioAlignment(const std::string& text);
// The preserveAspectRatio text of an alignment code.
std::string AspectRatioAlignmentText(uint32_t alignment);

// Box of a tree: every drawn item's estimated extent through its accumulated transformation, starting
// from matrix (the identity when null). filter, when given, decides which items (and subtrees) count.
// Texts are estimated from their font size (0.6 em per byte). box is extended, not reset.
void ComputeEstimatedBoundingBox(const ItemInterface& item, BoundingBox& box,
                                 const std::function<bool(const ItemInterface&)>* filter,
                                 const Matrix3f* matrix);

// The end points of each primitive of a path, in absolute coordinates, in order (control points
// included, for estimates); stops at the first primitive it does not understand.
std::vector<Point2f> CollectPathPoints(const Path& path);

}  // namespace svg
}  // namespace kx
