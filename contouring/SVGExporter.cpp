/*
 * Turns line sets into an SVG document, one stroked group at a time. ExportParameters supplies the
 * fit from the view to the page; the exporter keeps a copy of it in one internal struct, together
 * with the styles, the texts and the open stream. Parameters have to be set before openFile,
 * because the header needs the page size; line sets follow, and closeFile ends the document. A set
 * is baked and chained first, then its vertices are projected, placed on the page and flipped in y
 * while the path text is written.
 */
#include "SVGExporter.h"

#include <cmath>
#include <locale>
#include <vector>

#include "kxSceneGraph/kxPointer.h"
#include "wm4/Wm4Math.h"

namespace ctr {

namespace {

constexpr float kDefaultPageWidth = 210.0f;
constexpr float kDefaultPageHeight = 297.0f;
constexpr float kCreaseWidth = 0.13333333f;
constexpr float kSilhouetteWidth = 0.2f;

// Text content for an XML element: markup characters escaped, and the control characters XML 1.0
// does not allow left out.
std::string escapeXmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // The cast matters where char is signed: the bytes of multi-byte UTF-8 characters
                // would be negative, fail the comparison and vanish from the text.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
                    out += c;
                }
        }
    }
    return out;
}

// A colour component times 255, truncated, within 0..255.
unsigned colorByte(float component) {
    const float scaled = component * 255.0f;
    // The negated comparison also catches NaN, whose conversion to unsigned would be undefined. In
    // range, 0.5 gives 127.5 and so 127.
    if (!(scaled > 0.0f)) {
        return 0;
    }
    return scaled >= 255.0f ? 255u : unsigned(scaled);
}

}  // namespace

ExportParameters::ExportParameters(const DiscreteProjectionSpace& space)
    : projectionSpace(space),
      pageSizeInMM(kDefaultPageWidth, kDefaultPageHeight),
      pageMatrix(true),
      pageOffset(0.0f, 0.0f) {
    // The fit reads projectionSpace and pageSizeInMM and overwrites the matrix and the offset, so
    // it has to run after the members are initialised.
    computeBestFitTransform();
}

void ExportParameters::setPageSizeInMM(const Wm4::Vector2<float>& size) { pageSizeInMM = size; }

void ExportParameters::computeBestFitTransform() {
    const Wm4::Vector2<float> frustum = projectionSpace.computeFrustumSizeXY();
    const float fx = frustum[0], fy = frustum[1];
    const float w = pageSizeInMM[0], h = pageSizeInMM[1];
    float a, d;
    if (h / fy >= w / fx) {
        a = w / 2.0f;
        d = (fy / fx) * (w / 2.0f);
    } else {
        a = (fx / fy) * (h / 2.0f);
        d = h / 2.0f;
    }
    pageMatrix = Wm4::Matrix2<float>(a, 0.0f, 0.0f, d);
    pageOffset = Wm4::Vector2<float>(w / 2.0f, h / 2.0f);
}

// Takes a horizontal step as long as the page is wide back through the inverse page matrix,
// unprojects both its ends at normalised depth -1 and divides their world distance by the width.
// When the width limits the fit, the step is 2, the full normalised width. The page offset would
// cancel in the difference, so it is not used.
float ExportParameters::getWorldUnitsPerMM() const {
    const float a = pageMatrix[0][0], b = pageMatrix[0][1], c = pageMatrix[1][0], d = pageMatrix[1][1];
    const float determinant = a * d - b * c;
    float inverse[2][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
    // A matrix too close to singular leaves the inverse at zero; both ends of the step then
    // coincide and the result is 0.
    if (std::fabs(determinant) > Wm4::Math<float>::ZERO_TOLERANCE) {
        const float f = 1.0f / determinant;
        inverse[0][0] = f * d;
        inverse[0][1] = -f * b;
        inverse[1][0] = -f * c;
        inverse[1][1] = f * a;
    }
    const float width = pageSizeInMM[0];
    const float dx = inverse[0][0] * width, dy = inverse[1][0] * width;
    auto unprojectNormalized = [this](float x, float y) {
        const Wm4::Vector4<float> p =
            Wm4::Vector4<float>(x, y, -1.0f, 1.0f) * projectionSpace.inverseViewProjection;
        // A point at infinity has no finite position, so the largest float stands in and the
        // division by zero is avoided.
        if (p[3] == 0.0f) {
            const float far = Wm4::Math<float>::MAX_REAL;
            return Wm4::Vector3<float>(far, far, far);
        }
        return Wm4::Vector3<float>(p[0] / p[3], p[1] / p[3], p[2] / p[3]);
    };
    return (unprojectNormalized(dx, dy) - unprojectNormalized(0.0f, 0.0f)).Length() / width;
}

// State behind the exporter, and the code that produces the SVG text from it.
struct SVGExporter::tInternal {
    std::string title = "Illustration";
    std::string description;
    std::ofstream stream;                                // the open document
    std::unique_ptr<ExportParameters> exportParameters;  // own copy; null until set
    std::map<std::string, SVGLineStyle> lineStyles;

    // SVG coordinates of a vertex of set.
    Wm4::Vector2<float> pagePoint(const LineSegmentSet& set, uint32_t vertex) const {
        // writeLineSet tests this pointer before it asks for any point.
        const ExportParameters& parameters = *exportParameters;
        const Wm4::Vector3<float> p =
            set.getWorldTransformation().ApplyForward(set.getVBuffer()->Position3(int(vertex)), true);
        const Wm4::Vector4<float> clip =
            Wm4::Vector4<float>(p[0], p[1], p[2], 1.0f) * parameters.projectionSpace.viewProjection;
        const float x = clip[0] / clip[3], y = clip[1] / clip[3];
        const Wm4::Matrix2<float>& m = parameters.pageMatrix;
        const float pageX = m[0][0] * x + m[0][1] * y + parameters.pageOffset[0];
        const float pageY = m[1][0] * x + m[1][1] * y + parameters.pageOffset[1];
        // SVG y grows downwards: on a page 297 mm high, a page y of 297 becomes 0, the top edge.
        return Wm4::Vector2<float>(pageX, parameters.pageSizeInMM[1] - pageY);
    }

    void writePoint(const Wm4::Vector2<float>& point) {
        stream << double(point[0]) << ',' << double(point[1]);
    }

    bool writeHeader() {
        if (!exportParameters || !stream.good()) {
            return false;
        }
        const double w = exportParameters->pageSizeInMM[0], h = exportParameters->pageSizeInMM[1];
        stream << "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w
               << "mm\" height=\"" << h << "mm\" viewBox=\"0 0 " << w << ' ' << h << "\" >" << std::endl;
        if (!title.empty()) {
            stream << "<title>" << escapeXmlText(title) << "</title>" << std::endl;
        }
        if (!description.empty()) {
            stream << "<desc>" << escapeXmlText(description) << "</desc>" << std::endl;
        }
        // std::endl flushes after each element, so a failed write already shows in the stream
        // state here.
        return stream.good();
    }

    // One group of paths: a segment that starts where the previous one ended continues its path.
    bool writeLineSet(const LineSegmentSet& set, const std::string& styleName) {
        if (!exportParameters) {
            return false;
        }
        if (set.getVBuffer() == nullptr || set.getIBuffer() == nullptr) {
            return true;
        }
        // An unknown style, like an index out of range below, is refused before the first output,
        // so a rejected set leaves the document as it was.
        const auto style = lineStyles.find(styleName);
        if (style == lineStyles.end()) {
            return false;
        }
        const kx::kxIndexBuffer& lines = *set.getIBuffer();
        const uint32_t* indices = lines.GetData();
        const uint32_t vertexCount = uint32_t(set.getVBuffer()->GetVertexQuantity());
        // An odd index at the end is ignored: 5 indices make 2 segments.
        const size_t segmentCount = size_t(lines.GetIndexQuantity()) / 2;
        if (lines.GetIndexQuantity() < 2 || indices == nullptr) {
            return true;
        }
        for (size_t i = 0; i < segmentCount * 2; ++i) {
            if (indices[i] >= vertexCount) {
                return false;  // not a set of this vertex buffer
            }
        }
        const SVGLineStyle& s = style->second;
        // The tag is left open inside the stroke-width attribute; the first pass of the loop below
        // closes it.
        stream << "<g"
               << " fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\" stroke=\"rgb("
               << colorByte(s.color[0]) << ',' << colorByte(s.color[1]) << ',' << colorByte(s.color[2])
               << ")\" stroke-width=\"" << double(s.width);
        // Continuation is decided by index, not by position. Indices 0,1, 1,2, 3,4 give one path
        // through vertices 0, 1 and 2 and a second one from 3 to 4.
        for (size_t k = 0; k < segmentCount; ++k) {
            if (k > 0 && indices[2 * k] == indices[2 * k - 1]) {
                stream << 'L';
                writePoint(pagePoint(set, indices[2 * k + 1]));
                stream << ' ';
                continue;
            }
            // Ends whatever is still open: the group tag before the first path, the previous path
            // element before a later one.
            stream << (k == 0 ? "\">" : "\"/>") << std::endl;
            stream << "  <path d=\"M";
            writePoint(pagePoint(set, indices[2 * k]));
            stream << " L";
            writePoint(pagePoint(set, indices[2 * k + 1]));
            stream << ' ';
        }
        stream << "\"/>" << std::endl << "</g>" << std::endl;
        return stream.good();
    }
};

SVGExporter::SVGExporter() : internal(new tInternal()) {
    internal->lineStyles["crease"] = SVGLineStyle{Wm4::ColorRGB(0.0f, 0.0f, 0.0f), kCreaseWidth};
    internal->lineStyles["silhouette"] = SVGLineStyle{Wm4::ColorRGB(0.0f, 0.0f, 0.0f), kSilhouetteWidth};
}

// Defined here because unique_ptr needs the complete tInternal to delete it.
SVGExporter::~SVGExporter() = default;

// Parameters replaced after openFile affect the sets written later, but not the page size already
// in the header.
void SVGExporter::setExportParameters(const ExportParameters& parameters) {
    internal->exportParameters.reset(new ExportParameters(parameters));
}

void SVGExporter::setTitle(const std::string& title) { internal->title = title; }

void SVGExporter::setDescription(const std::string& description) { internal->description = description; }

const std::map<std::string, SVGLineStyle>& SVGExporter::getLineStyles() const { return internal->lineStyles; }

SVGLineStyle SVGExporter::getLineStyle(const std::string& name) const {
    const auto style = internal->lineStyles.find(name);
    return style != internal->lineStyles.end() ? style->second : SVGLineStyle();
}

// Styles are looked up when a set is written, so a change reaches only later sets.
void SVGExporter::setLineStyle(const std::string& name, const SVGLineStyle& style) {
    internal->lineStyles[name] = style;
}

bool SVGExporter::openFile(const std::string& path) {
    std::ofstream& stream = internal->stream;
    if (stream.is_open()) {
        return false;
    }
    // Error bits outlast closeFile, so those of an earlier document are cleared before the stream
    // is reused.
    stream.clear();
    // A global locale with a decimal comma would make the "x,y" pairs of the paths unreadable.
    stream.imbue(std::locale::classic());
    stream.open(path, std::ios::out | std::ios::trunc);
    if (!stream.is_open()) {
        stream.setstate(std::ios::failbit);
        return false;
    }
    return internal->writeHeader();
}

bool SVGExporter::closeFile() {
    std::ofstream& stream = internal->stream;
    if (!stream.is_open()) {
        return false;
    }
    stream << "</svg>" << std::endl;
    // Records whether the closing tag got out; close can still fail by itself, which the last test
    // catches.
    const bool good = stream.good();
    stream.close();
    return good && stream.good();
}

// The smart pointers release the intermediate sets on every return. The style is looked up last,
// so a set with nothing visible succeeds even under an unknown name.
bool SVGExporter::streamLineSegments(const LineSegmentSet& set, const std::string& styleName) {
    if (!internal->stream.is_open() || !internal->stream.good()) {
        return false;
    }
    const kx::kxPointer<LineSegmentSet> baked(LineSegmentSet::BakeVisibleSegments(&set));
    if (!baked) {
        return true;
    }
    std::vector<LineSegmentSet::ArcFeature> features;
    const kx::kxPointer<LineSegmentSet> polylines(LineSegmentSet::BuildPolylines(*baked, features, true));
    if (!polylines) {
        return true;
    }
    return internal->writeLineSet(*polylines, styleName);
}

// Stops at the first failure, and groups written before it stay in the file. SVG paints later
// elements over earlier ones, so silhouettes cover creases where they meet.
bool SVGExporter::streamGeometricFeatures(const GeometricFeatures& features) {
    if (!internal->stream.is_open() || !internal->stream.good()) {
        return false;
    }
    if (features.creaseEdges && !streamLineSegments(*features.creaseEdges, "crease")) {
        return false;
    }
    if (features.silhouetteEdges && !streamLineSegments(*features.silhouetteEdges, "silhouette")) {
        return false;
    }
    return !features.intersectionEdges || streamLineSegments(*features.intersectionEdges, "silhouette");
}

}  // namespace ctr
