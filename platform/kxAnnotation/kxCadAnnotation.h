#pragma once

// One CAD annotation: its drawing in the plane of its view (line segments in view coordinates,
// (x, y, 0) with x along the view's X direction), a colour, a flag byte and optional vector content
// (an SVG item tree, shared). Reference counted; hold it through kxPointer.
//
// Besides the drawing it carries its placement (anchor, rotation angle in radians, scale) and its
// leaders: vector drawings placed at a 3D origin, 3D circular arcs, and dynamic points (a 3D point
// with a 2D offset that follows the annotation's rotation and scale).
//
// Variant form (saveToVariantMap / FromVariantMap); every key but "name" may be absent:
//   {"name": text, "color": [r, g, b] (0..255), "flags": integer 0..255,
//    "segments": [[sx, sy, sz, ex, ey, ez], ...], "svg": SVG text of the content (absent when none),
//    "anchor": [x, y, z], "angle": number, "scale": number,
//    "leaders": [{"origin": [x, y, z], "svg": SVG text (absent when none)}, ...],
//    "arcs": [[cx, cy, cz, radius, start angle, end angle], ...],
//    "dynamicPoints": [[x, y, z, offset x, offset y], ...]}
// The content is read back as the SVG document that holds the written tree.
//
// Stream record (Save / Load, after the kxObject record; little-endian):
//   3 bytes colour (r, g, b), 1 byte flags,
//   u32 segment count n, n × 6 f32 (start x y z, end x y z),
//   header byte: bit 0 content present, bits 1..7 the record version (0 or 1),
//   the content as SVG text (i32 length + bytes) when present;
//   version 1 goes on with
//   anchor 3 f32, angle f32, scale f32,
//   u32 leader count, per leader: origin 3 f32, presence byte (0 none, 1 drawing), SVG text,
//   u32 arc count, per arc 6 f32 (centre x y z, radius, start angle, end angle),
//   u32 dynamic point count, per point 5 f32 (x y z, offset x y).
// Version 0 records (no placement, no leaders) load with anchor 0, angle 0, scale 1. Save writes
// version 0 when the annotation has nothing beyond it, so such records stay readable everywhere.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "kxSceneGraph/kxObject.h"
#include "kxSvg/kxSvgItems.h"
#include "kxSystem/kxVariant.h"
#include "wm4/Wm4Vector2.h"
#include "wm4/Wm4Vector3.h"

namespace kx {

class kxCadAnnotation : public kxObject {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    struct LineSegment {
        LineSegment() = default;
        LineSegment(const Wm4::Vector3<float>& from, const Wm4::Vector3<float>& to) : start(from), end(to) {}
        Wm4::Vector3<float> start = Wm4::Vector3<float>::ZERO;
        Wm4::Vector3<float> end = Wm4::Vector3<float>::ZERO;
    };

    struct Leader {
        svg::ItemInterfacePointer drawing;  // may be null
        Wm4::Vector3<float> origin = Wm4::Vector3<float>::ZERO;
    };

    struct Arc {
        Wm4::Vector3<float> center = Wm4::Vector3<float>::ZERO;
        float radius = 0.0f;
        float startAngle = 0.0f;  // radians
        float endAngle = 0.0f;    // radians
    };

    struct DynamicPoint {
        Wm4::Vector3<float> point = Wm4::Vector3<float>::ZERO;
        Wm4::Vector2<float> offset = Wm4::Vector2<float>::ZERO;
    };

    kxCadAnnotation();
    ~kxCadAnnotation() override;

    std::vector<LineSegment>& editLineSegments() { return mSegments; }
    const std::vector<LineSegment>& getLineSegments() const { return mSegments; }
    void setColor(uint8_t red, uint8_t green, uint8_t blue) {
        mColor[0] = red;
        mColor[1] = green;
        mColor[2] = blue;
    }
    const uint8_t* getColor() const { return mColor; }
    void setFlags(uint8_t flags) { mFlags = flags; }
    uint8_t getFlags() const { return mFlags; }
    // Shared with copies; may be null.
    void setContent(svg::ItemInterfacePointer content) { mContent = std::move(content); }
    const svg::ItemInterfacePointer& getContent() const { return mContent; }

    void setAnchor(const Wm4::Vector3<float>& anchor) { mAnchor = anchor; }
    const Wm4::Vector3<float>& getAnchor() const { return mAnchor; }
    void setAngle(float radians) { mAngle = radians; }
    float getAngle() const { return mAngle; }
    void setScale(float scale) { mScale = scale; }
    float getScale() const { return mScale; }

    std::vector<Leader>& editLeaders() { return mLeaders; }
    const std::vector<Leader>& getLeaders() const { return mLeaders; }
    std::vector<Arc>& editArcs() { return mArcs; }
    const std::vector<Arc>& getArcs() const { return mArcs; }
    std::vector<DynamicPoint>& editDynamicPoints() { return mDynamicPoints; }
    const std::vector<DynamicPoint>& getDynamicPoints() const { return mDynamicPoints; }

    // A new annotation with the same values (the content tree is shared, it is never edited).
    kxCadAnnotation* deepCopy() const;

    // Writes the variant form into out (replacing its entries); false when the content cannot be
    // written as SVG (the message goes to error).
    bool saveToVariantMap(kxVariant::kxVariantMapImpl& out, std::string* error = nullptr) const;
    // A new annotation read from the variant form, or null with the reason appended to errors.
    static kxCadAnnotation* FromVariantMap(const kxVariant::kxVariantMapImpl& map,
                                           std::list<std::string>& errors);

    bool Load(kxBaseStream& stream) override;
    bool Save(kxBaseStream& stream) const override;
    static kxRttiInterface* Factory(kxBaseStream& stream);

    // The JSON array [x, y, z] as a list of three reals.
    static kxVariant::kxVariantListImpl Vector3fToJson(const Wm4::Vector3<float>& vector);
    // Reads [x, y, z] (three numbers); false leaves out untouched.
    static bool Vector3fFromJson(const kxVariant& value, Wm4::Vector3<float>& out);

    // True when the annotation holds placement or leader data that the first record form lacks.
    bool hasVersion1Data() const;

private:
    bool loadVersion1(kxBaseStream& stream);
    bool readPlacementAndLeaders(const kxVariant::kxVariantMapImpl& map, std::list<std::string>& errors);

    std::vector<LineSegment> mSegments;  // drawing, view coordinates
    uint8_t mColor[3] = {0, 0, 0};       // red, green, blue
    uint8_t mFlags = 0;                  // free use of the producer
    svg::ItemInterfacePointer mContent;  // vector content, may be null
    Wm4::Vector3<float> mAnchor = Wm4::Vector3<float>::ZERO;
    float mAngle = 0.0f;
    float mScale = 1.0f;
    std::vector<Leader> mLeaders;
    std::vector<Arc> mArcs;
    std::vector<DynamicPoint> mDynamicPoints;
};

}  // namespace kx
