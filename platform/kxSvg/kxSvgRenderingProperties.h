#pragma once
// Presentation properties of an SVG item (fill, stroke and their details) and their inheritance.
//
// Every property is optional: unset means "inherited" until cascadeParent fills it from the parent's
// already cascaded properties. After the cascade, an unset fill paints black and an unset stroke paints
// nothing (the SVG initial values).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {
namespace svg {

// A length with its unit; unit 0 is the user unit.
struct UnitValue {
    UnitValue() = default;
    UnitValue(float value_, int unit_) : value(value_), unit(unit_) {}
    float value = 0;
    int unit = 0;
};

class RenderingProperties {
public:
    enum LineCap : int { CapButt = 0, CapRound = 1, CapSquare = 2 };
    enum LineJoin : int { JoinMiter = 0, JoinBevel = 1, JoinRound = 4 };

    struct DashEntry {
        float length = 0;  // dash or gap length, in user units
    };

    std::optional<std::string> fill;                  // paint text: "none", "#rrggbb", "red", "rgb(...)"
    std::optional<float> fillOpacity;                 // 0 to 1
    std::optional<std::string> stroke;                // paint text, as fill
    std::optional<float> strokeOpacity;               // 0 to 1
    std::optional<float> strokeWidth;                 // user units
    std::optional<int> lineCap;                       // LineCap
    std::optional<int> lineJoin;                      // LineJoin
    std::optional<std::vector<DashEntry>> dashArray;  // empty: solid ("none")
    // Opacity 0 to 1 of the item as a whole; the cascade hands the nearest set value down, which
    // drivers that paint item by item apply to both paints.
    std::optional<float> opacity;

    // Sets the dash pattern from lengths in user units (unit 0); false, unchanged, for other units.
    bool setDashArray(const std::vector<UnitValue>& lengths);

    // Sets every unset property to the parent's value.
    void cascadeParent(const RenderingProperties& parent);

    // True when the fill (stroke) paints a colour: not "none" and understood.
    bool hasFill() const;
    bool hasStroke() const;
    // Colour and opacity in 0..1; false (outputs untouched) when there is no paint.
    bool parseFillColor(float& red, float& green, float& blue, float& alpha) const;
    bool parseStrokeColor(float& red, float& green, float& blue, float& alpha) const;

    // Sets the property named by an SVG attribute or style name ("fill", "stroke-width",
    // "stroke-dasharray", ...) from its text; unknown names and values are ignored. "inherit" unsets.
    void setFromSvg(const std::string& name, const std::string& value);
    // Calls setFromSvg for each "name: value" declaration of a style attribute.
    void setFromStyle(const std::string& style);
    // The set properties as (SVG name, text) pairs, in a fixed order.
    std::vector<std::pair<std::string, std::string>> toSvgAttributes() const;

    bool operator==(const RenderingProperties& o) const;
};

// Parses an SVG colour ("#rgb", "#rrggbb", "rgb(r, g, b)" with numbers or percentages, or one of the
// basic colour keywords). False for "none", "transparent" and anything else.
bool ParseSvgColor(const std::string& text, float& red, float& green, float& blue);
// The same colour as bytes; rgba[3] is 255, or 0 for "transparent" (then true as well).
bool ParseSvgColor(const std::string& text, uint8_t rgba[4]);

}  // namespace svg
}  // namespace kx
