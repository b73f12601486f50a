#pragma once

// One CAD annotation: its drawing in the plane of its view (line segments in view coordinates,
// (x, y, 0) with x along the view's X direction), a colour, a flag byte and optional vector content
// (an SVG item tree, shared). Reference counted; hold it through kxPointer.
//
// Variant form (saveToVariantMap / FromVariantMap):
//   {"name": text, "color": [r, g, b] (0..255), "flags": integer 0..255,
//    "segments": [[sx, sy, sz, ex, ey, ez], ...], "svg": SVG text of the content (absent when none)}
// The content is read back as the SVG document that holds the written tree.
//
// Stream record (Save / Load, after the kxObject record; little-endian):
//   3 bytes colour (r, g, b), 1 byte flags,
//   u32 segment count n, n × 6 f32 (start x y z, end x y z),
//   presence byte (0 none, 1 content) then the content as SVG text (i32 length + bytes).

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "kxSceneGraph/kxObject.h"
#include "kxSvg/kxSvgItems.h"
#include "kxSystem/kxVariant.h"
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

private:
    std::vector<LineSegment> mSegments;  // drawing, view coordinates
    uint8_t mColor[3] = {0, 0, 0};       // red, green, blue
    uint8_t mFlags = 0;                  // free use of the producer
    svg::ItemInterfacePointer mContent;  // vector content, may be null
};

}  // namespace kx
