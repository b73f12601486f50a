/*
 * Stores SVG paint and stroke settings as optional values, where an empty optional means "not
 * stated on this element" and can be filled by cascadeParent. Text comes in through setFromSvg,
 * directly or one declaration at a time from setFromStyle, and goes out again through
 * toSvgAttributes. Paints stay as text until a query runs them through ParseSvgColor, so an
 * unreadable colour shows up there and not when it is set. Opacities, widths, caps, joins and
 * dashes are converted on entry.
 */
#include "kxSvg/kxSvgRenderingProperties.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kxSvgNumbers.h"
#include "kxSystem/kxHex.h"

namespace kx {
namespace svg {

namespace {

struct NamedColor {
    const char* name;
    unsigned rgb;
};

const NamedColor kNamedColors[] = {
    {"black", 0x000000},    {"white", 0xffffff},    {"red", 0xff0000},       {"lime", 0x00ff00},
    {"green", 0x008000},    {"blue", 0x0000ff},     {"yellow", 0xffff00},    {"cyan", 0x00ffff},
    {"aqua", 0x00ffff},     {"magenta", 0xff00ff},  {"fuchsia", 0xff00ff},   {"gray", 0x808080},
    {"grey", 0x808080},     {"silver", 0xc0c0c0},   {"maroon", 0x800000},    {"olive", 0x808000},
    {"navy", 0x000080},     {"purple", 0x800080},   {"teal", 0x008080},      {"orange", 0xffa500},
    {"darkgray", 0xa9a9a9}, {"darkgrey", 0xa9a9a9}, {"lightgray", 0xd3d3d3}, {"lightgrey", 0xd3d3d3},
};

// NaN is tested first because it fails both comparisons and would otherwise come out unchanged; it
// counts as fully opaque or full intensity.
float clamp01(float v) { return std::isnan(v) ? 1.0f : (v < 0 ? 0 : (v > 1 ? 1 : v)); }

// Accepts a number or a percentage, so "50%" gives 0.5 and "3" is clamped to 1. On failure value
// is left alone, which lets the caller keep an earlier setting.
bool parseOpacity(const std::string& text, float& value) {
    const std::string t = impl::trimmed(text);
    const char* p = t.data();
    const char* end = p + t.size();
    float v = 0;
    if (!impl::readNumber(p, end, v)) return false;
    if (p < end && *p == '%') v /= 100.0f;
    value = clamp01(v);
    return true;
}

// An unset fill paints black and an unset stroke paints nothing, as SVG's initial values say.
// "none" needs no case of its own: ParseSvgColor does not know it as a colour and returns false,
// which means "not painted".
bool parsePaint(const std::optional<std::string>& paint, bool unsetPaintsBlack, float& r, float& g,
                float& b) {
    if (!paint) {
        if (!unsetPaintsBlack) return false;
        r = g = b = 0;
        return true;
    }
    return ParseSvgColor(*paint, r, g, b);
}

}  // namespace

// Tries hex, then rgb(), then the colour names, on trimmed lower-case text. The outputs are
// written once the whole colour has been read, so they are untouched when the result is false.
bool ParseSvgColor(const std::string& input, float& red, float& green, float& blue) {
    const std::string text = impl::lowerAscii(impl::trimmed(input));
    // Names of four or seven letters, such as "blue", get past this test too; the check for #
    // sends them on to the table below.
    if (text.size() == 4 || text.size() == 7) {
        if (text[0] == '#') {
            int v[6];
            const size_t n = text.size() - 1;
            for (size_t i = 0; i < n; ++i) {
                v[i] = kx::hex::digitValue(text[i + 1]);
                if (v[i] < 0) return false;
            }
            if (n == 3) {
                // A short digit stands for itself doubled, and 17 times the digit gives that: f
                // becomes 15 * 17 = 255 and 8 becomes 136, the same as 0x88.
                red = v[0] * 17 / 255.0f;
                green = v[1] * 17 / 255.0f;
                blue = v[2] * 17 / 255.0f;
            } else {
                red = (v[0] * 16 + v[1]) / 255.0f;
                green = (v[2] * 16 + v[3]) / 255.0f;
                blue = (v[4] * 16 + v[5]) / 255.0f;
            }
            return true;
        }
    }
    // The comparison comes first because back() needs a non-empty string, which a matching prefix
    // guarantees.
    if (text.compare(0, 4, "rgb(") == 0 && text.back() == ')') {
        const char* p = text.data() + 4;
        const char* end = text.data() + text.size() - 1;
        float c[3];
        for (int i = 0; i < 3; ++i) {
            impl::skipSeparators(p, end);
            if (!impl::readNumber(p, end, c[i])) return false;
            if (p < end && *p == '%') {
                // Brings percentages to the 0 to 255 scale of plain numbers, so one division
                // serves both: 100% becomes 255 and then 1. Values out of range, such as 300, are
                // clamped and not rejected.
                c[i] = c[i] * 255.0f / 100.0f;
                ++p;
            }
            c[i] = clamp01(c[i] / 255.0f);
        }
        while (p < end && impl::isSvgSpace(*p)) ++p;
        // Anything left before the closing parenthesis, such as a fourth component, makes the
        // colour invalid.
        if (p != end) return false;
        red = c[0];
        green = c[1];
        blue = c[2];
        return true;
    }
    for (const NamedColor& color : kNamedColors) {
        if (text == color.name) {
            red = ((color.rgb >> 16) & 0xff) / 255.0f;
            green = ((color.rgb >> 8) & 0xff) / 255.0f;
            blue = (color.rgb & 0xff) / 255.0f;
            return true;
        }
    }
    return false;
}

// Fills the empty fields and leaves set ones alone, so the child's own values win. For several
// levels, call it with the nearest ancestor first, or with a parent that has already been
// cascaded.
void RenderingProperties::cascadeParent(const RenderingProperties& parent) {
    if (!fill) fill = parent.fill;
    if (!fillOpacity) fillOpacity = parent.fillOpacity;
    if (!stroke) stroke = parent.stroke;
    if (!strokeOpacity) strokeOpacity = parent.strokeOpacity;
    if (!strokeWidth) strokeWidth = parent.strokeWidth;
    if (!lineCap) lineCap = parent.lineCap;
    if (!lineJoin) lineJoin = parent.lineJoin;
    if (!dashArray) dashArray = parent.dashArray;
    if (!opacity) opacity = parent.opacity;
}

// True when the paint gives a colour. Opacity is not looked at, so a fill with opacity 0 still
// counts.
bool RenderingProperties::hasFill() const {
    float r, g, b;
    return parsePaint(fill, true, r, g, b);
}

bool RenderingProperties::hasStroke() const {
    float r, g, b;
    return parsePaint(stroke, false, r, g, b);
}

// On false, alpha is not written. An unset opacity means 1, fully opaque.
bool RenderingProperties::parseFillColor(float& red, float& green, float& blue, float& alpha) const {
    if (!parsePaint(fill, true, red, green, blue)) return false;
    alpha = fillOpacity ? *fillOpacity : 1.0f;
    return true;
}

bool RenderingProperties::parseStrokeColor(float& red, float& green, float& blue, float& alpha) const {
    if (!parsePaint(stroke, false, red, green, blue)) return false;
    alpha = strokeOpacity ? *strokeOpacity : 1.0f;
    return true;
}

// Unknown names are ignored. "inherit" empties the field, which puts it back in reach of
// cascadeParent. An unreadable opacity or an unknown cap or join keyword keeps the value set
// before.
void RenderingProperties::setFromSvg(const std::string& name, const std::string& rawValue) {
    const std::string value = impl::trimmed(rawValue);
    const bool inherit = value == "inherit";
    float number = 0;
    if (name == "fill") {
        // Stored unchecked, so text that is no colour is kept and can be written out again.
        fill = inherit ? std::nullopt : std::optional<std::string>(value);
    } else if (name == "stroke") {
        stroke = inherit ? std::nullopt : std::optional<std::string>(value);
    } else if (name == "fill-opacity") {
        if (inherit)
            fillOpacity.reset();
        else if (parseOpacity(value, number))
            fillOpacity = number;
    } else if (name == "opacity") {
        if (inherit)
            opacity.reset();
        else if (parseOpacity(value, number))
            opacity = number;
    } else if (name == "stroke-opacity") {
        if (inherit)
            strokeOpacity.reset();
        else if (parseOpacity(value, number))
            strokeOpacity = number;
    } else if (name == "stroke-width") {
        if (inherit)
            strokeWidth.reset();
        else if (!value.empty())
            strokeWidth = impl::parseLength(value, 1.0f);
    } else if (name == "stroke-linecap") {
        if (inherit)
            lineCap.reset();
        else if (value == "butt")
            lineCap = CapButt;
        else if (value == "round")
            lineCap = CapRound;
        else if (value == "square")
            lineCap = CapSquare;
    } else if (name == "stroke-linejoin") {
        if (inherit)
            lineJoin.reset();
        else if (value == "miter")
            lineJoin = JoinMiter;
        else if (value == "bevel")
            lineJoin = JoinBevel;
        else if (value == "round")
            lineJoin = JoinRound;
    } else if (name == "stroke-dasharray") {
        if (inherit) {
            dashArray.reset();
        } else {
            // "none" stores an empty list and not an empty optional. The difference matters in
            // cascadeParent: an empty list counts as set and blocks the parent's dashes, while an
            // unset field takes them over.
            std::vector<DashEntry> entries;
            if (value != "none") {
                for (float v : impl::parseNumberList(value)) entries.push_back(DashEntry{v});
            }
            dashArray = entries;
        }
    }
}

// Splits at semicolons and then at the first colon, so a value may contain further colons. In
// "fill:red;stroke:blue" the pieces start at 0 and 9; pieces without a colon are skipped, and a
// repeated name ends with its last value.
void RenderingProperties::setFromStyle(const std::string& style) {
    size_t start = 0;
    while (start < style.size()) {
        size_t end = style.find(';', start);
        if (end == std::string::npos) end = style.size();
        const std::string declaration = style.substr(start, end - start);
        const size_t colon = declaration.find(':');
        if (colon != std::string::npos) {
            setFromSvg(impl::trimmed(declaration.substr(0, colon)), declaration.substr(colon + 1));
        }
        start = end + 1;
    }
}

// Writes the fields that are set, in a fixed order, so inherited defaults are not spelled out.
std::vector<std::pair<std::string, std::string>> RenderingProperties::toSvgAttributes() const {
    std::vector<std::pair<std::string, std::string>> out;
    if (fill) out.emplace_back("fill", *fill);
    if (fillOpacity) out.emplace_back("fill-opacity", impl::formatNumber(*fillOpacity));
    if (stroke) out.emplace_back("stroke", *stroke);
    if (strokeOpacity) out.emplace_back("stroke-opacity", impl::formatNumber(*strokeOpacity));
    if (strokeWidth) out.emplace_back("stroke-width", impl::formatNumber(*strokeWidth));
    if (lineCap) {
        out.emplace_back("stroke-linecap",
                         *lineCap == CapRound ? "round" : (*lineCap == CapSquare ? "square" : "butt"));
    }
    if (lineJoin) {
        out.emplace_back("stroke-linejoin",
                         *lineJoin == JoinBevel ? "bevel" : (*lineJoin == JoinRound ? "round" : "miter"));
    }
    if (opacity) out.emplace_back("opacity", impl::formatNumber(*opacity));
    if (dashArray) {
        std::string text;
        for (const DashEntry& entry : *dashArray) {
            if (!text.empty()) text += ' ';
            text += impl::formatNumber(entry.length);
        }
        // An empty list must be written as "none" to read back as an empty list. Entries 5 and 3
        // give "5 3".
        out.emplace_back("stroke-dasharray", text.empty() ? std::string("none") : text);
    }
    return out;
}

// Paints are compared as text, so "red" and "#ff0000" differ although they give the same colour.
// For dashes, unset and an empty list differ as well.
bool RenderingProperties::operator==(const RenderingProperties& o) const {
    auto sameDashes = [](const std::optional<std::vector<DashEntry>>& a,
                         const std::optional<std::vector<DashEntry>>& b) {
        if (a.has_value() != b.has_value()) return false;
        if (!a) return true;
        if (a->size() != b->size()) return false;
        for (size_t i = 0; i < a->size(); ++i) {
            if ((*a)[i].length != (*b)[i].length) return false;
        }
        return true;
    };
    return fill == o.fill && fillOpacity == o.fillOpacity && stroke == o.stroke &&
           strokeOpacity == o.strokeOpacity && strokeWidth == o.strokeWidth && lineCap == o.lineCap &&
           lineJoin == o.lineJoin && opacity == o.opacity && sameDashes(dashArray, o.dashArray);
}

// Accepts lengths whose unit is 0. The list is built aside, so one entry with another unit returns
// false and leaves the current dashes in place.
bool RenderingProperties::setDashArray(const std::vector<UnitValue>& lengths) {
    std::vector<DashEntry> entries;
    for (const UnitValue& length : lengths) {
        if (length.unit != 0) return false;
        entries.push_back({length.value});
    }
    dashArray = std::move(entries);
    return true;
}

// Byte form of the colour, with alpha 0 for "transparent" and 255 for the rest. "#f80" gives 255,
// 136, 0, 255. On failure rgba is not written.
bool ParseSvgColor(const std::string& text, uint8_t rgba[4]) {
    if (impl::trimmed(text) == "transparent") {
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
        return true;
    }
    float r, g, b;
    if (!ParseSvgColor(text, r, g, b)) return false;
    // Rounds to the nearest byte; a plain cast would cut 127.5 to 127 and could lose a step on
    // values just below a whole number.
    auto byte = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    rgba[0] = byte(r);
    rgba[1] = byte(g);
    rgba[2] = byte(b);
    rgba[3] = 255;
    return true;
}

}  // namespace svg
}  // namespace kx
