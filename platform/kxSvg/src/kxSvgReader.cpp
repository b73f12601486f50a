// SVG text to the item model.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "kxSvg/kxSvgDriver.h"
#include "kxSvgNumbers.h"

namespace kx {
namespace svg {

namespace {

constexpr float kPi = 3.14159265358979f;

// libxml2 hands out plain pointers, each with its own release function. These deleters let
// unique_ptr free documents, strings and parser contexts on early returns too.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlStringFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
struct CtxtFree {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// The type test matters because libxml2 gives text nodes a name as well, "text", which would match
// the SVG element of that name. Names are compared without their prefix, so svg:rect matches
// "rect".
bool named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Attribute text by local name (whatever its namespace prefix), or null when absent.
std::optional<std::string> attribute(const xmlNode* node, const char* name) {
    // Matching the local name lets xlink:href answer to "href" and xml:space to "space". If two
    // attributes of an element share a local name, the first in document order wins.
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        if (std::strcmp(reinterpret_cast<const char*>(a->name), name) == 0) {
            // The string is a copy that the caller must free, hence the unique_ptr. It may be null
            // for an empty attribute; that becomes "", so nullopt keeps the single meaning
            // "absent".
            std::unique_ptr<xmlChar, XmlStringFree> value(xmlNodeListGetString(node->doc, a->children, 1));
            return std::string(value ? reinterpret_cast<const char*>(value.get()) : "");
        }
    }
    return std::nullopt;
}

// An absent attribute gives the fallback without any parsing. Text that is present goes to
// parseLength, which receives the same fallback.
float number(const xmlNode* node, const char* name, float fallback = 0) {
    const std::optional<std::string> text = attribute(node, name);
    return text ? impl::parseLength(*text, fallback) : fallback;
}

// Joins the text of the node and its descendants in document order: a text element holding "a", a
// tspan with "b" and then "c" gives "abc". Comments match neither branch and add nothing.
std::string textContent(const xmlNode* node) {
    std::string text;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content != nullptr) text += reinterpret_cast<const char*>(child->content);
        } else if (child->type == XML_ELEMENT_NODE) {
            text += textContent(child);
        }
    }
    return text;
}

// The transform attribute: a list of matrix, translate, scale, rotate, skewX and skewY, composed left
// to right. False for a list that cannot be read (SVG then ignores the attribute).
bool parseTransform(const std::string& text, Matrix3f& out) {
    // Built apart from out, which is written after the whole list has been read. A bad third
    // function therefore does not leave the first two applied.
    Matrix3f result;
    const char* p = text.data();
    const char* end = p + text.size();
    for (;;) {
        impl::skipSeparators(p, end);
        if (p >= end) break;
        const char* nameStart = p;
        while (p < end && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) ++p;
        const std::string name(nameStart, p);
        while (p < end && impl::isSvgSpace(*p)) ++p;
        if (p >= end || *p != '(') return false;
        ++p;
        std::vector<float> v;
        impl::skipSeparators(p, end);
        float value = 0;
        // The loop ends at the closing parenthesis, at the end of the text or at something that is
        // not a number. The check after it accepts the first case and rejects the other two.
        while (p < end && *p != ')' && impl::readNumber(p, end, value)) {
            v.push_back(value);
            impl::skipSeparators(p, end);
        }
        if (p >= end || *p != ')') return false;
        ++p;
        Matrix3f m;
        if (name == "matrix" && v.size() == 6) {
            m = Matrix3f::FromSvg(v[0], v[1], v[2], v[3], v[4], v[5]);
        } else if (name == "translate" && (v.size() == 1 || v.size() == 2)) {
            // The six arguments are the two upper matrix rows, so the offsets stand third and
            // sixth. A missing second value means 0 for translate but a copy of the first for
            // scale: scale(2) doubles both axes.
            m = Matrix3f(1, 0, v[0], 0, 1, v.size() == 2 ? v[1] : 0);
        } else if (name == "scale" && (v.size() == 1 || v.size() == 2)) {
            m = Matrix3f(v[0], 0, 0, 0, v.size() == 2 ? v[1] : v[0], 0);
        } else if (name == "rotate" && (v.size() == 1 || v.size() == 3)) {
            const float a = v[0] * kPi / 180.0f;
            const float c = std::cos(a), s = std::sin(a);
            // For rotate(90), c is 0 and s is 1, so the point (1, 0) goes to (0, 1).
            m = Matrix3f(c, -s, 0, s, c, 0);
            if (v.size() == 3) {
                // Moves the pivot to the origin, turns, and moves back. With rotate(90 10 0) the
                // point (20, 0) becomes (10, 0), then (0, 10), then (10, 10), while the pivot (10,
                // 0) stays where it is.
                m = Matrix3f(1, 0, v[1], 0, 1, v[2]) * m * Matrix3f(1, 0, -v[1], 0, 1, -v[2]);
            }
        } else if (name == "skewX" && v.size() == 1) {
            m = Matrix3f(1, std::tan(v[0] * kPi / 180.0f), 0, 0, 1, 0);
        } else if (name == "skewY" && v.size() == 1) {
            m = Matrix3f(1, 0, 0, std::tan(v[0] * kPi / 180.0f), 1, 0);
        } else {
            // An unknown name and a wrong number of values both end here and reject the whole
            // list.
            return false;
        }
        // Multiplying on the right makes the last listed function act on a point first:
        // "translate(10) scale(2)" takes x = 1 to 2 and then to 12.
        result = result * m;
    }
    out = result;
    return true;
}

// Number of values one use of a path command takes. The result also tells whether a character is a
// command at all: 0 is a valid command without values, -1 is no command.
int valueCount(char command) {
    switch (command) {
        case 'M':
        case 'm':
        case 'L':
        case 'l':
        case 'T':
        case 't':
            return 2;
        case 'H':
        case 'h':
        case 'V':
        case 'v':
            return 1;
        case 'C':
        case 'c':
            return 6;
        case 'S':
        case 's':
        case 'Q':
        case 'q':
            return 4;
        case 'A':
        case 'a':
            return 7;
        case 'Z':
        case 'z':
            return 0;
        default:
            return -1;
    }
}

// Expects a letter that valueCount accepts. Z and z have no case of their own and reach the
// default, as would any other character.
uint8_t primitiveKind(char command) {
    switch (command) {
        case 'M':
            return MoveToAbs;
        case 'm':
            return MoveToRel;
        case 'L':
            return LineToAbs;
        case 'l':
            return LineToRel;
        case 'C':
            return CubicToAbs;
        case 'c':
            return CubicToRel;
        case 'H':
            return HorizontalAbs;
        case 'h':
            return HorizontalRel;
        case 'V':
            return VerticalAbs;
        case 'v':
            return VerticalRel;
        case 'S':
            return SmoothCubicToAbs;
        case 's':
            return SmoothCubicToRel;
        case 'Q':
            return QuadToAbs;
        case 'q':
            return QuadToRel;
        case 'T':
            return SmoothQuadToAbs;
        case 't':
            return SmoothQuadToRel;
        case 'A':
            return ArcToAbs;
        case 'a':
            return ArcToRel;
        default:
            return ClosePath;
    }
}

// Path data; like SVG renderers, keeps what was read before the first error.
std::vector<PathPrimitive> parsePathData(const std::string& d) {
    std::vector<PathPrimitive> out;
    const char* p = d.data();
    const char* end = p + d.size();
    char command = 0;
    for (;;) {
        impl::skipSeparators(p, end);
        if (p >= end) break;
        // A command letter replaces the current one; anything else repeats the current command
        // with new values. Close-path cannot be repeated this way: it takes no values, so p would
        // not advance and the loop would add primitives without end.
        if (valueCount(*p) >= 0) {
            command = *p++;
        } else if (command == 0 || command == 'Z' || command == 'z') {
            break;  // numbers without a command
        }
        const int count = valueCount(command);
        PathPrimitive primitive;
        primitive.kind = primitiveKind(command);
        for (int i = 0; i < count; ++i) {
            impl::skipSeparators(p, end);
            float value = 0;
            // Flags are read as a single digit because path data may run them together. In "a5 5 0
            // 0110 0" the flags are 0 and 1 and the end point is 10, 0; readNumber would take
            // "0110" as one number.
            if ((command == 'A' || command == 'a') && (i == 3 || i == 4) && p < end &&
                (*p == '0' || *p == '1')) {
                value = static_cast<float>(*p++ - '0');  // flags may touch the next number
            } else if (!impl::readNumber(p, end, value)) {
                // The half-read primitive is dropped and the complete ones are kept, so "M0 0 L5"
                // yields just the move.
                return out;
            }
            primitive.values.push_back(value);
        }
        out.push_back(std::move(primitive));
        // Repeated coordinates after a move-to are line-tos.
        if (command == 'M') command = 'L';
        if (command == 'm') command = 'l';
    }
    return out;
}

// Presentation attributes go in first and the style attribute second, so a style of "fill:blue"
// overwrites a fill attribute of "red". Values are stored for this element alone; nothing is taken
// over from the parent here.
void readCommon(const xmlNode* node, ItemInterface& item) {
    static const char* const kPresentation[] = {
        "fill",         "fill-opacity",   "stroke",          "stroke-opacity",
        "stroke-width", "stroke-linecap", "stroke-linejoin", "stroke-dasharray"};
    RenderingProperties& properties = item.editRenderingProperties();
    for (const char* name : kPresentation) {
        if (std::optional<std::string> value = attribute(node, name)) properties.setFromSvg(name, *value);
    }
    if (std::optional<std::string> style = attribute(node, "style")) properties.setFromStyle(*style);
    if (std::optional<std::string> transform = attribute(node, "transform")) {
        Matrix3f m;
        // When the list cannot be read, setTransform is not called and the item keeps the
        // transform it was created with.
        if (parseTransform(*transform, m)) item.setTransform(m);
    }
    if (std::optional<std::string> id = attribute(node, "id")) item.id = *id;
}

// Declared ahead because readChildren and readElement call each other, going one call deeper for
// each level of nested groups.
ItemInterfacePointer readElement(const xmlNode* node);

void readChildren(const xmlNode* node, Node& parent) {
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        // Text and comment nodes between elements are passed over. For an element that is not
        // drawn, readElement returns null, and that null is handed to addChild.
        if (child->type == XML_ELEMENT_NODE) parent.addChild(readElement(child));
    }
}

// Turns a points list into path primitives, so polylines and polygons need no item type of their
// own and follow the same route as paths later on.
std::shared_ptr<Path> pointsPath(const xmlNode* node, bool close) {
    auto path = std::make_shared<Path>();
    const std::vector<float> v = impl::parseNumberList(attribute(node, "points").value_or(""));
    // The bound i + 1 drops an unpaired last number: "0,0 10,0 5" gives a move to (0, 0) and a
    // line to (10, 0).
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
        path->primitives.push_back({static_cast<uint8_t>(i == 0 ? MoveToAbs : LineToAbs), {v[i], v[i + 1]}});
    }
    // An empty list gets no close. A lone ClosePath would count as drawing before any move and
    // make pathSubpaths report an error.
    if (close && !path->primitives.empty()) path->primitives.push_back({ClosePath, {}});
    return path;
}

// Creates the item that suits the element name, fills in its geometry, and leaves paint, transform
// and id to readCommon. A null result drops the whole subtree, which keeps shapes inside defs from
// being drawn in place.
ItemInterfacePointer readElement(const xmlNode* node) {
    ItemInterfacePointer item;
    if (named(node, "g") || named(node, "svg") || named(node, "a") || named(node, "switch")) {
        auto group = std::make_shared<Group>();
        readChildren(node, *group);
        item = group;
    } else if (named(node, "line")) {
        item = std::make_shared<Line>(number(node, "x1"), number(node, "y1"), number(node, "x2"),
                                      number(node, "y2"));
    } else if (named(node, "rect")) {
        item = std::make_shared<Rect>(number(node, "x"), number(node, "y"), number(node, "width"),
                                      number(node, "height"));
    } else if (named(node, "circle")) {
        item = std::make_shared<Circle>(number(node, "cx"), number(node, "cy"), number(node, "r"));
    } else if (named(node, "path")) {
        auto path = std::make_shared<Path>();
        path->primitives = parsePathData(attribute(node, "d").value_or(""));
        item = path;
    } else if (named(node, "polyline") || named(node, "polygon")) {
        item = pointsPath(node, named(node, "polygon"));
    } else if (named(node, "text")) {
        auto text = std::make_shared<Text>();
        text->x = number(node, "x");
        text->y = number(node, "y");
        text->text = textContent(node);
        std::optional<std::string> family = attribute(node, "font-family");
        std::optional<std::string> size = attribute(node, "font-size");
        std::optional<std::string> decoration = attribute(node, "text-decoration");
        // Fonts are not among the properties that setFromSvg knows, so the style is scanned here
        // once more for the text fields. Later declarations overwrite earlier ones.
        if (std::optional<std::string> style = attribute(node, "style")) {
            // Font declarations of the style win over the attributes.
            size_t start = 0;
            while (start < style->size()) {
                size_t stop = style->find(';', start);
                if (stop == std::string::npos) stop = style->size();
                const std::string declaration = style->substr(start, stop - start);
                const size_t colon = declaration.find(':');
                if (colon != std::string::npos) {
                    const std::string name = impl::trimmed(declaration.substr(0, colon));
                    if (name == "font-family") family = impl::trimmed(declaration.substr(colon + 1));
                    if (name == "font-size") size = impl::trimmed(declaration.substr(colon + 1));
                    if (name == "text-decoration") decoration = impl::trimmed(declaration.substr(colon + 1));
                }
                // Steps over the semicolon. After the last declaration stop equals the size, so
                // start ends up beyond it and the loop finishes.
                start = stop + 1;
            }
        }
        if (family) text->fontFamily = *family;
        if (size) text->fontSize = impl::parseLength(*size, 16.0f);
        // Any value other than "none" sets the same 1, so underline and line-through are not told
        // apart.
        if (decoration && !decoration->empty() && *decoration != "none") text->decoration = 1;
        // Presence is tested first so that a missing attribute leaves the item's own default in
        // place instead of storing 0.
        if (attribute(node, "textLength")) text->textLength = number(node, "textLength");
        if (std::optional<std::string> space = attribute(node, "space"))
            text->spacePreserve = *space == "preserve";
        item = text;
    } else if (named(node, "image")) {
        auto image = std::make_shared<Image>();
        image->x = number(node, "x");
        image->y = number(node, "y");
        image->width = number(node, "width");
        image->height = number(node, "height");
        image->href = attribute(node, "href").value_or("");
        if (std::optional<std::string> ratio = attribute(node, "preserveAspectRatio"))
            image->alignment = ParseAspectRatioAlignment(*ratio);
        item = image;
    } else {
        return nullptr;  // defs, style, metadata, unknown elements: not drawn
    }
    readCommon(node, *item);
    return item;
}

}  // namespace

// Returns true with item set, or false with message set. item is assigned at the very end, so a
// failed read leaves the caller's pointer as it was.
bool ReadSvgText(const char* data, size_t size, ItemInterfacePointer& item, std::string& message) {
    // xmlCtxtReadMemory takes the length as an int; a larger size would be cut by the cast below.
    if (size > static_cast<size_t>(INT32_MAX)) {
        message = "Fail to parse svg document : document too large";
        return false;
    }
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        message = "Fail to parse svg document : no parser context";
        return false;
    }
    // NONET keeps libxml2 from fetching anything over the network. NOERROR and NOWARNING stop it
    // from printing, while the last error stays in the context for the message built below. The
    // document is owned apart from the context and needs its own release.
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlCtxtReadMemory(ctxt.get(), data, static_cast<int>(size), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        // The error belongs to the context, so its text is copied. libxml2 ends its messages with
        // a newline, which is trimmed so that the line number follows on the same line.
        const xmlError* error = xmlCtxtGetLastError(ctxt.get());
        std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (error != nullptr) text += " (line " + std::to_string(error->line) + ")";
        message = "Fail to parse svg document : " + text;
        return false;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || !named(root, "svg")) {
        message = "Not an svg document : root element " +
                  std::string(root != nullptr ? reinterpret_cast<const char*>(root->name) : "missing");
        return false;
    }
    auto document = std::make_shared<Document>();
    const std::vector<float> viewBox = impl::parseNumberList(attribute(root, "viewBox").value_or(""));
    // A list without exactly four numbers, or with a negative width or height, is ignored and the
    // document keeps its default view box. Zero sizes pass.
    if (viewBox.size() == 4 && viewBox[2] >= 0 && viewBox[3] >= 0) {
        document->setViewbox(BoundingBox(viewBox[0], viewBox[1], viewBox[2], viewBox[3]));
    }
    // Kept as text, so a unit or percentage such as "100%" survives.
    document->width = attribute(root, "width").value_or("");
    document->height = attribute(root, "height").value_or("");
    // Title and description are taken from direct children of the root, and a repeated one
    // replaces the earlier. Deeper ones go through readElement, which returns null for them.
    for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
        if (named(child, "title")) {
            document->title = textContent(child);
        } else if (named(child, "desc")) {
            document->description = textContent(child);
        } else if (child->type == XML_ELEMENT_NODE) {
            document->addChild(readElement(child));
        }
    }
    readCommon(root, *document);
    item = document;
    return true;
}

}  // namespace svg
}  // namespace kx
