// One SVG item as PDF drawing operators, and the libharu error handler.

#include <cstdint>
#include <vector>

#include "kxPdfSaveCtx.h"
#include "kxSystem/kxBase64.h"

namespace kx {
namespace svg {

namespace {

// These are the standard fonts of PDF, which a viewer supplies itself, so no font file is
// embedded. The spelling is the one libharu expects; the constructor files each name under its
// lower-case form, which is why drawText can match families in any letter case.
const char* const kBaseFonts[] = {
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Symbol",      "ZapfDingbats"};

// A fixed ASCII set, independent of the locale; unlike std::isspace it also accepts negative char
// values, which UTF-8 bytes can have.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// For blank or empty text both indices meet, so the result is the empty string.
std::string trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b])) ++b;
    while (e > b && isSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// Only A to Z change; the bytes of multi-byte UTF-8 characters stay as they are.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

enum class ImageFormat { None, Png, Jpeg };

// Expects the part of the href before the comma, already trimmed and lower-cased by drawImage. The
// match is exact, so a prefix with a further parameter such as a charset gives None.
ImageFormat imageFormatOf(const std::string& prefix) {
    // The "img/" forms are what older writers of the system produce; "image/" is the standard one.
    if (prefix == "data:img/png;base64" || prefix == "data:image/png;base64") return ImageFormat::Png;
    if (prefix == "data:img/jpg;base64" || prefix == "data:img/jpeg;base64" ||
        prefix == "data:image/jpeg;base64" || prefix == "data:image/jpg;base64") {
        return ImageFormat::Jpeg;
    }
    return ImageFormat::None;
}

}  // namespace

PdfSaveCtx::PdfSaveCtx(kxSvgPdfDriver& owner, kxIoDevice& output, kxProgressNotifierInterface* notifier)
    : driver(owner), device(output), progress(notifier) {
    for (const char* name : kBaseFonts) {
        baseFontTable[lower(name)] = name;
    }
}

// Always false, so that a failing step can report and leave in one return statement. It does not
// raise stopFlag: drawItem does that when a step returns false.
bool PdfSaveCtx::fail(const std::string& message) {
    if (!failureRecorded) driver.addErrorMessage(message);
    failureRecorded = true;
    return false;
}

// libharu calls this inside the failing call, before that call returns, so the numeric message
// precedes the text that fail adds afterwards. userData is the context handed to HPDF_New. The
// document field may still be null at that moment, so only the driver and the two flags are used
// here.
void HPDF_STDCALL PdfSaveCtx::onHpdfError(HPDF_STATUS error, HPDF_STATUS detail, void* userData) {
    PdfSaveCtx* ctx = static_cast<PdfSaveCtx*>(userData);
    if (ctx == nullptr || ctx->hpdfErrorRecorded || ctx->failureRecorded) return;
    ctx->hpdfErrorRecorded = true;
    ctx->driver.addErrorMessage("HPDF error " + std::to_string(static_cast<int32_t>(error)) + ", " +
                                std::to_string(static_cast<int32_t>(detail)));
}

bool PdfSaveCtx::drawText(HPDF_Page page, const Text& item, const RenderingProperties& properties) {
    const std::string text = item.spacePreserve && *item.spacePreserve ? item.text : trim(item.text);
    if (HPDF_Page_BeginText(page) != HPDF_OK) return fail("Fail to start text block");

    // The whole family string must equal a standard name: "helvetica-bold" finds Helvetica-Bold,
    // while "Arial" or a list such as "Helvetica, sans-serif" stays with Times-Roman.
    std::string fontName = "Times-Roman";
    if (item.fontFamily) {
        auto found = baseFontTable.find(lower(*item.fontFamily));
        if (found != baseFontTable.end()) fontName = found->second;
    }
    HPDF_Font font = HPDF_GetFont(document, fontName.c_str(), "StandardEncoding");
    const float size = item.fontSize ? *item.fontSize : 16.0f;
    if (font == nullptr || HPDF_Page_SetFontAndSize(page, font, size) != HPDF_OK) {
        return fail("Fail to set text font");
    }
    float scale = 1.0f;
    // The width is measured with the font and size set just above, so this has to follow them. A
    // text that measures 40 with a textLength of 60 gets scale 1.5, applied to the horizontal axis
    // only. Empty text measures 0 and keeps scale 1, which avoids a division by zero.
    if (item.textLength) {
        const HPDF_REAL width = HPDF_Page_TextWidth(page, text.c_str());
        if (width > 0) scale = *item.textLength / width;
    }
    // -1: item coordinates have y downwards, the page transformation turns the glyphs upright again.
    if (HPDF_Page_SetTextMatrix(page, scale, 0, 0, -1, item.x, item.y) != HPDF_OK) {
        return fail("Fail to set text matrix");
    }
    const bool fill = properties.hasFill();
    const bool stroke = properties.hasStroke();
    // With neither paint the text is still written, but in invisible mode, so nothing shows on the
    // page.
    const HPDF_TextRenderingMode mode =
        fill && stroke ? HPDF_FILL_THEN_STROKE : (fill ? HPDF_FILL : (stroke ? HPDF_STROKE : HPDF_INVISIBLE));
    if (HPDF_Page_SetTextRenderingMode(page, mode) != HPDF_OK) return fail("Fail to set text rendering mode");
    float r = 0, g = 0, b = 0, a = 1;
    if (stroke) {
        properties.parseStrokeColor(r, g, b, a);
        if (HPDF_Page_SetRGBStroke(page, r, g, b) != HPDF_OK) return fail("Fail to set text stroke color");
        const float width = properties.strokeWidth ? *properties.strokeWidth : 1.0f;
        if (HPDF_Page_SetLineWidth(page, width) != HPDF_OK) return fail("Fail to set text stroke width");
    }
    if (fill) {
        properties.parseFillColor(r, g, b, a);
        if (HPDF_Page_SetRGBFill(page, r, g, b) != HPDF_OK) return fail("Fail to set text fill color");
    }
    // Mode, colours and line width act on glyphs shown after them, so they must all be set before
    // this call.
    if (HPDF_Page_ShowText(page, text.c_str()) != HPDF_OK) return fail("Fail to write text");
    if (HPDF_Page_EndText(page) != HPDF_OK) return fail("Fail to close text block");
    return true;
}

// Only builds the path and paints nothing; paintShape calls it once for the fill and once for the
// stroke. The casts rely on getKind naming the real type of the item. On failure part of the path
// may already be open, and the caller has to end it.
bool PdfSaveCtx::addShapePath(HPDF_Page page, const ItemInterface& item) {
    switch (item.getKind()) {
        case KindLine: {
            const Line& l = static_cast<const Line&>(item);
            if (HPDF_Page_MoveTo(page, l.x1, l.y1) != HPDF_OK ||
                HPDF_Page_LineTo(page, l.x2, l.y2) != HPDF_OK) {
                return fail("Fail to draw line");
            }
            return true;
        }
        case KindRect: {
            const Rect& r = static_cast<const Rect&>(item);
            if (HPDF_Page_Rectangle(page, r.x, r.y, r.width, r.height) != HPDF_OK)
                return fail("Fail to draw rect");
            return true;
        }
        case KindCircle: {
            const Circle& c = static_cast<const Circle&>(item);
            if (HPDF_Page_Circle(page, c.cx, c.cy, c.r) != HPDF_OK) return fail("Fail to draw circle");
            return true;
        }
        case KindPath:
            return addPathPrimitives(page, static_cast<const Path&>(item));
        default:
            return fail("Unsupported svg item " + std::to_string(item.getKind()));
    }
}

// libharu takes absolute coordinates only, so the current point is tracked here and relative
// values are added to it. Move to (10, 10), relative line (5, 0) and relative horizontal -3 give
// the points (10, 10), (15, 10) and (12, 10). libharu accepts a line only inside an open path, so
// a path has to begin with a move.
bool PdfSaveCtx::addPathPrimitives(HPDF_Page page, const Path& path) {
    float cx = 0, cy = 0;  // current point
    float sx = 0, sy = 0;  // start of the subpath
    for (const PathPrimitive& p : path.primitives) {
        const std::vector<float>& v = p.values;
        size_t wanted = 0;
        // These range tests depend on the order of the enumerators: the move and line kinds must
        // not lie above LineToRel, and the horizontal and vertical kinds must lie together.
        // Reordering them would let the switch below read v[0] or v[1] without a sufficient size
        // check.
        if (p.kind <= LineToRel) {
            wanted = 2;
        } else if (p.kind >= HorizontalAbs && p.kind <= VerticalRel) {
            wanted = 1;
        } else if (p.kind != ClosePath) {
            return fail("Unsupported svg path primitive " + std::to_string(p.kind));
        }
        if (v.size() < wanted) {
            // Malformed: refuse it rather than read past its values.
            return fail("Invalid svg path primitive " + std::to_string(p.kind));
        }
        // Cases that break only update the current point and share the LineTo after the switch;
        // moves and closes send their own operator and continue past it.
        switch (p.kind) {
            case MoveToAbs:
            case MoveToRel:
                cx = p.kind == MoveToAbs ? v[0] : cx + v[0];
                cy = p.kind == MoveToAbs ? v[1] : cy + v[1];
                if (HPDF_Page_MoveTo(page, cx, cy) != HPDF_OK) return fail("Fail to draw move path pen");
                // Remembered because closing the subpath returns the current point here.
                sx = cx;
                sy = cy;
                continue;
            case LineToAbs:
                cx = v[0];
                cy = v[1];
                break;
            case LineToRel:
                cx += v[0];
                cy += v[1];
                break;
            case HorizontalAbs:
                cx = v[0];
                break;
            case HorizontalRel:
                cx += v[0];
                break;
            case VerticalAbs:
                cy = v[0];
                break;
            case VerticalRel:
                cy += v[0];
                break;
            case ClosePath:
                if (HPDF_Page_ClosePath(page) != HPDF_OK) return fail("Fail to close path");
                // After a close, relative values count from the subpath's start: move to (10, 10),
                // line to (20, 10), close, relative line (5, 5) ends at (15, 15).
                cx = sx;
                cy = sy;
                continue;
        }
        if (HPDF_Page_LineTo(page, cx, cy) != HPDF_OK) return fail("Fail to draw line path");
    }
    return true;
}

bool PdfSaveCtx::drawImage(HPDF_Page page, const Image& item) {
    auto cached = imageCache.find(item.href);
    if (cached == imageCache.end()) {
        // The null entry goes in before any decoding, so each early return below leaves the href
        // marked as failed. A later draw of the same href then skips the decoding and ends at the
        // null test.
        cached = imageCache.emplace(item.href, nullptr).first;
        // Without a comma the whole href becomes the prefix, matches no format and is refused, so
        // a plain file name or web address is not loaded.
        const size_t comma = item.href.find(',');
        const std::string prefix = trim(lower(item.href.substr(0, comma)));
        const std::string payload = comma == std::string::npos ? item.href : item.href.substr(comma + 1);
        const ImageFormat format = imageFormatOf(prefix);
        if (format == ImageFormat::None) {
            return fail("Unsupported svg image " + prefix);
        }
        // Data URIs are often wrapped over several lines.
        std::string compact;
        compact.reserve(payload.size());
        for (char c : payload) {
            if (!isSpace(c)) compact += c;
        }
        std::vector<unsigned char> bytes;
        // The size limit protects the narrowing cast below, as libharu takes a 32-bit count.
        if (!base64Decode(compact, bytes, Base64CharSet::StandardUnpadded) || bytes.empty() ||
            bytes.size() > UINT32_MAX) {
            return fail("Fail to decode svg image");
        }
        const HPDF_UINT size = static_cast<HPDF_UINT>(bytes.size());
        cached->second = format == ImageFormat::Png ? HPDF_LoadPngImageFromMem(document, bytes.data(), size)
                                                    : HPDF_LoadJpegImageFromMem(document, bytes.data(), size);
    }
    // Reached for fresh and cached images alike; a null here means libharu rejected the data now
    // or an earlier attempt failed.
    if (cached->second == nullptr) return fail("Fail to parse svg image");
    // Drawn with its top row at y, as the item coordinates (y downwards) place it.
    if (HPDF_Page_DrawImage(page, cached->second, item.x, item.y + item.height, item.width, -item.height) !=
        HPDF_OK) {
        return fail("Fail to draw image");
    }
    return true;
}

}  // namespace svg
}  // namespace kx
